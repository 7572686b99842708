// Kills a sync pass with SIGKILL at every local step, at the fake's requests and at 500
// seeded random points, then runs clean passes and checks what survives: no version of any
// file is lost, the cloud never holds a partial file, the biome settles within three passes,
// and every state file still parses.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>
#include <set>

#include "core/base/crypto.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/biome/files_api.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/fake_cloud.hpp"

namespace tep_core::biome_files {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

constexpr char kLab[] = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f62";

class BiomeCrash : public cloud::testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    base_.emplace("QUAMOR_BASE_URL", fake_->https_url());
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
    token_ = fake_->token();
  }

  // A biome that was synced once, then changed on both sides in every way the pass handles.
  void prepare() {
    fake_->reset();
    token_ = fake_->token();
    fs::remove_all(dir_.path() / "project");
    fs::remove_all(dir_.path() / "biome");
    root_ = dir_.path() / "project";
    biome_ = dir_.path() / "biome";
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
    const Json start = {{"keep.txt", "keep v1"},
                        {"renamed-here/a.txt", "move me locally"},
                        {"renamed-there/b.txt", "moved in cloud"},
                        {"edit-here.txt", "edit here v1"},
                        {"edit-there.txt", "edit there v1"},
                        {"both.txt", "both v1"},
                        {"delete-here.txt", "delete here"},
                        {"delete-there.txt", "delete there"}};
    fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"files", start}});
    auto first = pass();
    ASSERT_TRUE(first) << first.error().message();
    fs::create_directories(root_ / "moved-here");
    fs::rename(root_ / "renamed-here" / "a.txt", root_ / "moved-here" / "a.txt");
    write_file(root_ / "edit-here.txt", "edit here v2");
    write_file(root_ / "both.txt", "both local v2");
    write_file(root_ / "new-here" / "n.txt", "new here");
    fs::remove(root_ / "delete-here.txt");
    Json cloud = start;
    cloud.erase("renamed-there/b.txt");
    cloud["elsewhere/b.txt"] = "moved in cloud";
    cloud["edit-there.txt"] = "edit there v2";
    cloud["both.txt"] = "both cloud v2";
    cloud["new-there.txt"] = "new there";
    cloud.erase("delete-there.txt");
    cloud.erase("renamed-here/a.txt");
    cloud["renamed-here/a.txt"] = "move me locally";
    fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"files", cloud}});
    versions_ = everything();
  }

  Result<FilesSync> pass() {
    auto operation = cloud::Operation::begin(env_);
    if (!operation) return fail(operation.error());
    auto api = FilesApi::create(fake_->https_url(), kLab, token_, *operation);
    if (!api) return fail(api.error());
    return api->sync(root_, biome_);
  }

  // Every content present anywhere: the project (copies and trash included) and the cloud's
  // current and kept versions.
  std::multiset<std::string> everything() {
    std::multiset<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file() &&
          e.path().string().find("/.tepwork/project.json") == std::string::npos)
        out.insert(read_file(e.path()));
    const Json files = fake_->control("POST", "/module/biome_files", Json{{"id", kLab}});
    for (const auto& [_, text] : files["files"].items()) out.insert(text.get<std::string>());
    for (const auto& kept : files["kept"]) out.insert(kept[1].get<std::string>());
    return out;
  }

  process::ExitStatus drive(const std::string& point, long nth) {
    process::Command command(BIOME_SYNC_DRIVER);
    command.add_args({(dir_.path() / "data").string(), root_.string(), biome_.string(), kLab,
                      token_, point, std::to_string(nth)});
    auto child = process::spawn(command);
    EXPECT_TRUE(child) << child.error().message();
    if (!child) return {};
    auto status = child->wait();
    EXPECT_TRUE(status);
    return status ? *status : process::ExitStatus{};
  }

  void check_survivors(const std::string& what) {
    SCOPED_TRACE(what);
    // The state files parse.
    ASSERT_TRUE(read_state(biome_ / "files.json")) << "files.json";
    // The biome settles within three clean passes.
    bool settled = false;
    for (int k = 0; k < 3 && !settled; ++k) {
      auto r = pass();
      ASSERT_TRUE(r) << r.error().message();
      settled = std::get<Synced>(*r).changed == 0;
    }
    ASSERT_TRUE(settled) << "three clean passes still changed files";
    DigestMap local;
    ASSERT_TRUE(scan(root_, root_, local));
    const auto state = read_state(biome_ / "files.json").value();
    EXPECT_EQ(state.synced, local);
    const Json files = fake_->control("POST", "/module/biome_files", Json{{"id", kLab}});
    DigestMap cloud;
    for (const auto& [path, text] : files["files"].items())
      cloud[path] = sha256_hex(text.get<std::string>());
    EXPECT_EQ(cloud, local);
    for (const auto& e : fs::recursive_directory_iterator(root_))
      EXPECT_FALSE(is_download_name(e.path().filename().string())) << e.path();
    // No version lost, and the cloud holds only whole versions.
    const auto after = everything();
    for (const auto& v : versions_) EXPECT_TRUE(after.count(v)) << "lost: " << v;
    for (const auto& [_, text] : files["files"].items())
      EXPECT_TRUE(versions_.count(text.get<std::string>())) << "partial in cloud: " << text;
    for (const auto& kept : files["kept"])
      EXPECT_TRUE(versions_.count(kept[1].get<std::string>())) << "partial kept: " << kept[1];
  }

  tep_core::testing::TempDir dir_{"biome-crash"};
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  std::optional<tep_core::testing::ScopedEnv> base_, trust_;
  std::string token_;
  fs::path root_, biome_;
  std::multiset<std::string> versions_;
};

TEST_F(BiomeCrash, KilledAtEveryLocalStep) {
  for (const char* point : {"cloud-renamed", "relocate-linked", "uploaded", "cloud-trashed",
                            "receive-written", "receive-displaced", "keep-copy-mid",
                            "displace-moved", "save-before", "save-after", "journal-folded"}) {
    for (long nth = 1; nth <= 2; ++nth) {
      prepare();
      const auto status = drive(point, nth);
      // The fixture reaches every step at least once, so the first occurrence always kills.
      if (nth == 1) {
        EXPECT_EQ(status.signal, std::optional<int>(SIGKILL)) << point;
      }
      check_survivors(std::string(point) + " #" + std::to_string(nth) + " " + status.describe());
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(BiomeCrash, KilledWhenTheCloudSeesARequest) {
  for (const char* method : {"GET", "PUT", "PATCH", "DELETE"}) {
    for (int nth = 1; nth <= 2; ++nth) {
      prepare();
      // The fake kills the driver as it receives the request, before it answers.
      process::Command command(BIOME_SYNC_DRIVER);
      command.add_args({(dir_.path() / "data").string(), root_.string(), biome_.string(), kLab,
                        token_, "none", "0"});
      auto child = process::spawn(command);
      ASSERT_TRUE(child);
      fake_->control(
          "POST", "/module/biome_kill",
          Json{{"pid", child->pid()}, {"method", method}, {"contains", "/files"}, {"nth", nth}});
      ASSERT_TRUE(child->wait());
      check_survivors(std::string("fake kill at ") + method + " #" + std::to_string(nth));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(BiomeCrash, SeededRandomKillPoints) {
  prepare();
  drive("count", 0);
  // The count is printed by the driver; a pass through this fixture takes a few dozen steps.
  std::mt19937 random(20261220);
  std::uniform_int_distribution<long> step(1, 40);
  for (int run = 0; run < 500; ++run) {
    prepare();
    const long nth = step(random);
    drive("any", nth);
    check_survivors("random step " + std::to_string(nth) + " of run " + std::to_string(run));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tep_core::biome_files
