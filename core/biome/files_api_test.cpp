/*
 * Runs the files client against a fake cloud, with real folders in a temporary directory. A test
 * usually sets the cloud's files with `project`, edits the local folder, calls the `sync` helper,
 * and then compares the folder, the fake's files and its request log. The helper begins a new
 * operation and client per call, so what one sync knows of an earlier one comes from disk or from
 * the fake.
 */
#include "core/biome/files_api.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/fake_cloud.hpp"

namespace tep_core::biome_files {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Names the project in the fake and in the request address alike, so scripted routes and real
// requests meet.
constexpr char kLab[] = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f61";

class BiomeFilesApi : public cloud::testing::FakeCloudSuite {
 protected:
  // The order matters: the base class sets up the fake, whose certificate file must be trusted
  // before the client connects, and the cloud is switched on before a test begins an operation.
  // `biome_` is only named here, not created.
  void SetUp() override {
    FakeCloudSuite::SetUp();
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
    token_ = fake_->token();
    root_ = fs::canonical(dir_.path()) / "project";
    biome_ = fs::canonical(dir_.path()) / "biome";
    fs::create_directories(root_);
    project({});
  }
  // Calling this with `{}` passes a null value, which is sent as an empty object: a project
  // without files.
  void project(const Json& files, bool writable = true) {
    fake_->control("POST", "/module/biome_project",
                   Json{{"id", kLab},
                        {"files", files.is_null() ? Json::object() : files},
                        {"writable", writable}});
  }
  Json cloud_files() { return fake_->control("POST", "/module/biome_files", Json{{"id", kLab}}); }
  // Failures to begin, to create the client and to sync all come back the same way. The client is
  // declared after the operation it points to, so it is destroyed first.
  Result<FilesSync> sync() {
    auto operation = cloud::Operation::begin(env_);
    if (!operation) return fail(operation.error());
    auto api = FilesApi::create(fake_->https_url(), kLab, token_, *operation);
    if (!api) return fail(api.error());
    return api->sync(root_, biome_);
  }
  std::vector<std::string> refused() {
    std::vector<std::string> out;
    for (const auto& entry : fake_->requests())
      if (entry.contains("rejected")) out.push_back(entry.dump());
    return out;
  }
  std::string path_of(const std::string& suffix) {
    return std::string("/api/desktop/lab/projects/") + kLab + suffix;
  }

  // Declared before `env_`, whose initializer uses this directory's path.
  tep_core::testing::TempDir dir_{"biome-files"};
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  std::optional<tep_core::testing::ScopedEnv> trust_;
  std::string token_;
  fs::path root_, biome_;
};

TEST_F(BiomeFilesApi, FirstSyncBothWaysThenNothing) {
  project(Json{{"from cloud/a b.txt", "cloud text"}, {"same.txt", "same"}});
  write_file(root_ / "mine.txt", "mine");
  write_file(root_ / "same.txt", "same");
  auto first = sync();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<Synced>(*first));
  // There are three distinct paths across both sides. The expected count is 3 although `same.txt`
  // already holds equal text.
  EXPECT_EQ(std::get<Synced>(*first).changed, 3u);
  EXPECT_TRUE(std::get<Synced>(*first).writable);
  EXPECT_EQ(read_file(root_ / "from cloud" / "a b.txt"), "cloud text");
  EXPECT_EQ(cloud_files()["files"]["mine.txt"], "mine");
  // With nothing edited in between, a count of 0 shows that the first sync recorded all three
  // files.
  auto second = sync();
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<Synced>(*second).changed, 0u);
  // The message is evaluated only on failure, so `front()` is not called on an empty list.
  EXPECT_TRUE(refused().empty()) << refused().front();
}

// Uploads are sent as the file is read, with their length announced (the fake refuses a
// chunked body): a file of several buffers arrives byte for byte, and so does an empty one.
TEST_F(BiomeFilesApi, UploadsArriveWholeWithTheirLength) {
  std::string large;
  // Adds whole lines until the text reaches at least 3,145,735 bytes. The numbering makes a lost,
  // repeated or swapped buffer change the content.
  for (int line = 0; large.size() < (3u << 20) + 7; ++line) large += fmt::format("line {}\n", line);
  write_file(root_ / "large.txt", large);
  write_file(root_ / "empty.txt", "");
  auto synced = sync();
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(std::get<Synced>(*synced).changed, 2u);
  const Json files = cloud_files()["files"];
  EXPECT_EQ(files["empty.txt"], "");
  ASSERT_TRUE(files["large.txt"].is_string());
  EXPECT_EQ(files["large.txt"].get<std::string>().size(), large.size());
  // Compared inside `EXPECT_TRUE` so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(files["large.txt"] == large);
  EXPECT_TRUE(refused().empty()) << refused().front();
}

TEST_F(BiomeFilesApi, RenameQueryIsFormEncodedAndConditional) {
  project(Json{{"a/b.txt", "x"}});
  // The first sync records `a/b.txt`; without that record the move below could not be told from an
  // unrelated new file.
  ASSERT_TRUE(sync());
  fs::rename(root_ / "a" / "b.txt", root_ / "c d.txt");
  auto moved = sync();
  ASSERT_TRUE(moved) << moved.error().message();
  // Without this flag the test would pass even if no PATCH was sent, as the loop would check
  // nothing.
  bool seen = false;
  for (const auto& entry : fake_->requests()) {
    if (entry["method"] != "PATCH") continue;
    EXPECT_EQ(entry["target"], path_of("/files?path=a%2Fb.txt&to=c+d.txt"));
    seen = true;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(cloud_files()["files"]["c d.txt"], "x");
}

TEST_F(BiomeFilesApi, RedirectIsNotFollowed) {
  fake_->script("GET", path_of("/files"), Json{{"mode", "redirect"}, {"status", 302}});
  auto r = sync();
  ASSERT_FALSE(r);
  // The message carries the 302 itself, which shows that the redirect's own answer was judged and
  // not that of its target.
  EXPECT_EQ(r.error().message(), "Quamor returned HTTP 302");
}

TEST_F(BiomeFilesApi, RemovedBiomeAnswersTheRemoval) {
  fake_->control(
      "POST", "/module/biome_project",
      Json{{"id", kLab},
           {"removed", {{"removed", "AAAAAAAA-1111-2222-3333-444444444444"}, {"deleted", true}}}});
  auto r = sync();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(std::holds_alternative<Removed>(*r));
  EXPECT_TRUE(std::get<Removed>(*r).deleted);
  // The first two bodies are accepted with `deleted` false, as the flag is absent or a string. The
  // others fail on the id: 11 digits in the last group, an underscore for a hyphen, a `g` that is
  // not hexadecimal, and a number.
  struct Case {
    const char* body;
    bool ok;
    bool deleted;
  } cases[] = {
      {R"({"removed":"aaaaaaaa-1111-2222-3333-444444444444"})", true, false},
      {R"({"removed":"aaaaaaaa-1111-2222-3333-444444444444","deleted":"true"})", true, false},
      {R"({"removed":"aaaaaaaa-1111-2222-3333-44444444444"})", false, false},
      {R"({"removed":"aaaaaaaa_1111-2222-3333-444444444444"})", false, false},
      {R"({"removed":"gaaaaaaa-1111-2222-3333-444444444444"})", false, false},
      {R"({"removed":5})", false, false},
  };
  for (const auto& c : cases) {
    auto removal = removal_answer(c.body);
    ASSERT_EQ(removal.has_value(), c.ok) << c.body;
    if (c.ok)
      EXPECT_EQ(removal->deleted, c.deleted) << c.body;
    else
      EXPECT_EQ(removal.error().message(), "Invalid removal confirmation");
  }
}

TEST_F(BiomeFilesApi, SuccessfulListDeletesRemovalMarkerEvenWhenManifestFails) {
  write_file(biome_ / "removal.json", "{}");
  // The manifest parses, but its path `../x` leads out of the folder. The failure therefore comes
  // after the marker was removed.
  fake_->script(
      "GET", path_of("/files"),
      Json{{"status", 200},
           {"body", Json{{"writable", true},
                         {"files", Json::array({Json{{"path", "../x"},
                                                     {"sha256", std::string(64, 'a')}}})}}}});
  auto r = sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid biome file manifest");
  EXPECT_FALSE(fs::exists(biome_ / "removal.json"));
}

// A web page answering 200 (a captive portal, a wrong base address) is never a success, on
// any route, and files.json keeps only what really happened.
TEST_F(BiomeFilesApi, HtmlPageWithStatus200IsNeverASuccess) {
  // One file for each changing method: `gone.txt` leads to a DELETE, `old.txt` to a PATCH and
  // `edit.txt` to a PUT. They are synced first so that the edits below count as changes to known
  // files.
  project(Json{{"gone.txt", "g"}, {"old.txt", "o"}, {"edit.txt", "e1"}});
  ASSERT_TRUE(sync());
  const std::string saved = read_file(biome_ / "files.json");
  fs::remove(root_ / "gone.txt");
  fs::rename(root_ / "old.txt", root_ / "new.txt");
  write_file(root_ / "edit.txt", "e2");
  for (const char* method : {"DELETE", "PATCH", "PUT"})
    fake_->script(method, path_of("/files"), Json{{"mode", "html200"}});
  auto r = sync();
  ASSERT_FALSE(r);
  // Finding both names in one message shows that a failed file does not keep the sync from trying
  // the others.
  EXPECT_NE(r.error().message().find("gone.txt: "), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("edit.txt: "), std::string::npos) << r.error().message();
  EXPECT_EQ(read_file(biome_ / "files.json"), saved);
  // The list and the download are refused too.
  fake_->reset();
  project(Json{{"x.txt", "x"}});
  fake_->script("GET", path_of("/files"), Json{{"mode", "html200"}});
  EXPECT_FALSE(sync());
}

TEST_F(BiomeFilesApi, CloudTurnedOffStopsBeforeSending) {
  project(Json{{"a.txt", "a"}});
  auto begun = cloud::Operation::begin(env_);
  ASSERT_TRUE(begun);
  // Held in an optional, like the client below, so the test can end both before it joins the
  // thread.
  std::optional<cloud::Operation> operation(std::move(*begun));
  auto made = FilesApi::create(fake_->https_url(), kLab, token_, *operation);
  ASSERT_TRUE(made);
  std::optional<FilesApi> api(std::move(*made));
  std::thread off([&] { (void)cloud::set_enabled(env_, cloud::Switch::Off); });
  // Turning off waits for the operation, which sees itself cancelled at its next check.
  bool stopped = false;
  // Waits up to 500 times 10 milliseconds, 5 seconds in all. The outcome is asserted only after
  // the join, because leaving the test with a joinable thread would terminate the program.
  for (int k = 0; k < 500 && !stopped; ++k) {
    stopped = !api->check();
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Counted before the call, so an equal count afterwards shows that `paths` failed without
  // sending a request.
  const auto before = fake_->requests().size();
  auto r = api->paths();
  // The client goes first because it points to the operation. Joining before the operation ends
  // would hang, since the thread is waiting for it.
  api.reset();
  operation.reset();
  off.join();
  ASSERT_TRUE(stopped) << "the operation was not cancelled within 5 seconds";
  ASSERT_FALSE(r);
  EXPECT_EQ(fake_->requests().size(), before);
}

TEST_F(BiomeFilesApi, TruncatedDownloadLeavesNothingBehind) {
  project(Json{{"big.txt", std::string(5000, 'b')}});
  fake_->control("POST", "/module/biome_stall", Json{{"value", 100}});
  auto r = sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "big.txt: big.txt changed during download; retry");
  EXPECT_FALSE(fs::exists(root_ / "big.txt"));
  // Looks for leftover temporary download files, which the check of the final name above would
  // miss.
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_FALSE(is_download_name(e.path().filename().string()));
  // With the stall lifted, the same sync delivers all 5000 bytes, so the failed attempt was not
  // recorded as done.
  fake_->control("POST", "/module/biome_stall", Json{{"value", nullptr}});
  ASSERT_TRUE(sync());
  EXPECT_EQ(read_file(root_ / "big.txt"), std::string(5000, 'b'));
}

}  // namespace
}  // namespace tep_core::biome_files
