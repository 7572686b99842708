// Updates: minisign vectors made with Debian's minisign at test time, the two commands
// against a loopback update server with a fake cloud gate, and an install killed at random
// points by a child that leaves either the old or the new application whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <thread>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/crypto.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/cloud/gate.hpp"
#include "core/platform/updater.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace updater = tep_core::platform::updater;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Looks the tool up on the PATH and gives it no stdin, with a limit of 60 seconds. A failure is
// recorded but does not end the test, so a caller goes on with whatever output came back, or with
// an empty string when the process could not be run. `argv` must hold at least the program name.
std::string run_ok(const std::vector<std::string>& argv) {
  tep_core::process::Command c(argv.front());
  c.args.assign(argv.begin() + 1, argv.end());
  c.search_path(tep_core::process::PathSearch::Yes).set_stdin(tep_core::process::Stdio::Null);
  auto out = tep_core::process::run_capture(c, std::chrono::seconds(60));
  EXPECT_TRUE(out && out->status.success())
      << argv.front() << ": " << (out ? out->stderr_text : out.error().message());
  return out ? out->stdout_text : "";
}

// A minisign key pair without a password, made for this test.
struct Keys {
  explicit Keys(const fs::path& dir) : pk(dir / "key.pub"), sk(dir / "key.sec") {
    fs::create_directories(dir);
    // `-W` makes the secret key without a password, so neither this call nor a later signing has
    // to ask for one; stdin is null and could not answer.
    run_ok({"minisign", "-G", "-W", "-p", pk.string(), "-s", sk.string()});
  }
  std::string public_key() const { return read_file(pk); }
  // The text given with `-t` is the trusted comment, which the signature file carries and protects
  // as well. `-l` selects the legacy format, which signs the file's bytes instead of their hash.
  // Both forms are written to the same `.minisig` path, so the text is returned at once and a
  // second signing of the same file does not disturb it.
  std::string sign(const fs::path& file, bool legacy = false) const {
    std::vector<std::string> argv = {"minisign", "-S",          "-s", sk.string(),
                                     "-m",       file.string(), "-t", "release 2.0.0"};
    if (legacy) argv.push_back("-l");
    run_ok(argv);
    return read_file(file.string() + ".minisig");
  }
  fs::path pk, sk;
};

// `line` counts from zero and `at` is an offset within that line; the text must have that many
// lines. The swap between 'A' and 'B' always changes the character yet stays inside the base64
// alphabet, so the signature still decodes and fails on its value, not on its form.
std::string flip_in_line(std::string signature, int line, std::size_t at) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = signature.find('\n', start) + 1;
  char& c = signature[start + at];
  c = c == 'A' ? 'B' : 'A';
  return signature;
}

TEST(Updater, MinisignVectors) {
  tep_core::testing::TempDir dir("sig");
  Keys keys(dir.path());
  Keys other(dir.path() / "other");  // another key id
  const fs::path file = dir.path() / "update.tar.gz";
  write_file(file, std::string(100000, 'q') + "payload");
  const std::string key = keys.public_key();
  const std::string prehashed = keys.sign(file);
  const std::string legacy = keys.sign(file, true);

  EXPECT_TRUE(updater::verify(file, prehashed, key));
  EXPECT_TRUE(updater::verify(file, legacy, key));
  // The key may also come as the base64 of the whole key file, as the build carries it.
  EXPECT_TRUE(updater::verify(file, prehashed, tep_core::base64_encode(key)));

  const std::string bad =
      "The update's signature does not match this application's key, so it was not installed.";
  EXPECT_EQ(updater::verify(file, flip_in_line(prehashed, 1, 30), key).error().message(), bad);
  EXPECT_EQ(updater::verify(file, flip_in_line(prehashed, 3, 10), key).error().message(), bad);
  std::string comment = prehashed;
  // The replacement has the same 13 characters in length, so only the wording of the trusted
  // comment differs. The file and its own signature still match, and the refusal comes from the
  // second signature alone.
  comment.replace(comment.find("release 2.0.0"), 13, "release 9.0.0");
  EXPECT_EQ(updater::verify(file, comment, key).error().message(), bad);
  // Here the signature is intact but carries the id of a different key, which has its own message.
  EXPECT_EQ(updater::verify(file, prehashed, other.public_key()).error().message(),
            "The update was signed with another key, so it was not installed.");
  for (bool is_legacy : {false, true}) {
    const std::string sig = is_legacy ? legacy : prehashed;
    std::string bytes = read_file(file);
    // One bit is flipped for the check and flipped back after it, so the second round starts from
    // the file that was signed.
    bytes[5000] ^= 1;
    write_file(file, bytes);
    EXPECT_EQ(updater::verify(file, sig, key).error().message(), bad) << is_legacy;
    bytes[5000] ^= 1;
    write_file(file, bytes);
  }
}

TEST(Updater, VersionsAndEndpoints) {
  // Parts compare as numbers, so 10 is above 9 although it sorts lower as text. A pre-release
  // comes before the release of the same number.
  EXPECT_TRUE(updater::is_newer("1.10.0", "1.9.3"));
  EXPECT_TRUE(updater::is_newer("2.0.0", "2.0.0-beta.1"));
  EXPECT_FALSE(updater::is_newer("1.2.3", "1.2.3"));
  EXPECT_FALSE(updater::is_newer("1.2.2", "1.2.3"));
  EXPECT_FALSE(updater::is_newer("2.0.0-rc.1", "2.0.0"));
  EXPECT_TRUE(updater::check_endpoint("https://updates.example.org/latest.json"));
  // Plain http is accepted for the loopback address, which the test server below relies on, and
  // refused for a public host.
  EXPECT_TRUE(updater::check_endpoint("http://127.0.0.1:5000/latest.json"));
  EXPECT_FALSE(updater::check_endpoint("http://updates.example.org/latest.json"));
  EXPECT_FALSE(updater::check_endpoint("file:///tmp/latest.json"));
}

// A fake gate: admits, counts checks and can be told to cancel or to fail a given check.
struct FakeOperation : desktop::CloudOperation {
  // Atomic because the flag can be raised from the pool thread that sends channel messages while
  // the command's own thread polls it.
  std::atomic<bool> cancel{false};
  std::atomic<int> checks{0};
  int fail_check = 0;  // the check number that fails (0: none)
  bool committed = false;
  bool cancelled() override { return cancel; }
  tep_core::Status check() override {
    // The count goes up before the comparison, so the first check is number 1 and the default 0
    // matches none.
    if (++checks == fail_check) return tep_core::fail("The cloud setting changed.");
    if (cancel) return tep_core::fail(desktop::kCloudDisabled);
    return {};
  }
  // The commit counts as one more check. If that check fails, `work` is not called and `committed`
  // stays false.
  tep_core::Status commit(const std::function<tep_core::Status()>& work) override {
    TRY_STATUS(check());
    committed = true;
    return work();
  }
};

class ChannelShell : public shell::testing::NullShell {
 public:
  void channel_send(const std::string& label, const std::string& id, const Json& m) override {
    std::lock_guard lock(mutex);
    messages.push_back(m);
    // The hook runs with the mutex held, so it must not call `taken()`, which locks the same
    // mutex.
    if (on_message) on_message(m);
  }
  std::vector<Json> taken() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<Json> messages;
  std::function<void(const Json&)> on_message;
};

class UpdateCommands : public testing::CommandTest {
 protected:
  UpdateCommands() : CommandTest(&shell_), keys_(root_.path()) {
    fs::create_directories(root_.path() / "data");
    // 1.5.0 is the running version that every offer in these tests is compared with.
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1.5.0");
    desktop::manage_states(app_);
    // The application as installed: one file.
    fs::create_directories(app_dir() / "bin");
    write_file(app_dir() / "bin/vexa", "old");
    // The release: an archive with two files, signed with the test key.
    const fs::path content = root_.path() / "content";
    fs::create_directories(content / "bin");
    write_file(content / "bin/vexa", "new");
    write_file(content / "README", "release 2.0.0");
    run_ok({"tar", "-czf", archive().string(), "-C", content.string(), "."});
    auto& links = app_.states().get<desktop::DesktopLinksState>()->links;
    links.updates.endpoint = server_.url("/latest.json");
    links.updates.public_key = keys_.public_key();
    links.updates.app_dir = app_dir();
    // Each command gets its own operation, so check numbers start again at 1 for every call.
    // `configure_` is applied before the command sees the operation, and `ops_` keeps it alive for
    // hooks that hold a reference to it.
    links.begin_cloud_operation =
        [this](app::AppHandle&) -> tep_core::Result<std::shared_ptr<desktop::CloudOperation>> {
      ops_.push_back(std::make_shared<FakeOperation>());
      if (configure_) configure_(*ops_.back());
      return std::shared_ptr<desktop::CloudOperation>(ops_.back());
    };
  }
  fs::path app_dir() { return root_.path() / "Quamor"; }
  fs::path archive() { return root_.path() / "release.tar.gz"; }
  // Any path other than the manifest's answers with the archive. The manifest is built anew for
  // each request, so a change to `version_` shows in the next check.
  tep_core::testing::Reply route(const tep_core::testing::SeenRequest& request) {
    if (request.path == "/latest.json") {
      Json manifest{
          {"version", version_},
          {"notes", "Faster."},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms",
           {{"linux-x86_64",
             {{"url", server_.url("/release.tar.gz")}, {"signature", keys_.sign(archive())}}}}}};
      return tep_core::testing::Reply::text(200, "OK", manifest.dump(), "application/json");
    }
    const std::string body = read_file(archive());
    if (!with_length_) {
      // With no Content-Length the end of the body is marked by closing the connection, and the
      // download has no total to report.
      return tep_core::testing::Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    }
    return tep_core::testing::Reply::text(200, "OK", body, "application/gzip");
  }
  Json install(Json rid) {
    return value_or_error("quamor_update_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  }
  bool old_app() { return read_file(app_dir() / "bin/vexa") == "old"; }

  ChannelShell shell_;
  Keys keys_;
  std::string version_ = "2.0.0";
  bool with_length_ = true;
  std::vector<std::shared_ptr<FakeOperation>> ops_;
  std::function<void(FakeOperation&)> configure_;
  // Declared last so that it is destroyed first: `route` reads the keys, the version and the
  // length flag, which must outlive the server.
  tep_core::testing::LoopbackHttpServer server_{[this](const auto& r) { return route(r); }};
};

TEST_F(UpdateCommands, TheRealGateRefusesWithCloudOffAndAdmitsWithItOn) {
  auto& links = app_.states().get<desktop::DesktopLinksState>()->links;
  // A default-made `DesktopLinks` carries the real gate, which replaces the fake one set by the
  // fixture.
  links.begin_cloud_operation = desktop::DesktopLinks{}.begin_cloud_operation;
  // A fresh data folder without a signed-in device: the switch reads off.
  EXPECT_EQ(value_or_error("quamor_update_check"), "!Quamor Cloud is disabled.");
  // Rid 1 was never handed out, but the gate is asked before the rid is looked up, so its refusal
  // is the answer.
  EXPECT_EQ(install(1), "!Quamor Cloud is disabled.");
  EXPECT_TRUE(server_.requests().empty());
  const auto env = app::env_of(app_);
  ASSERT_TRUE(tep_core::cloud::set_enabled(env, tep_core::cloud::Switch::On));
  auto offer = value_or_error("quamor_update_check");
  EXPECT_EQ(offer["version"], "2.0.0") << offer.dump();
  // A check fetches the manifest and not the archive, hence one request. The refused check further
  // down leaves the count at 1.
  EXPECT_EQ(server_.requests().size(), 1u);
  ASSERT_TRUE(tep_core::cloud::set_enabled(env, tep_core::cloud::Switch::Off));
  EXPECT_EQ(value_or_error("quamor_update_check"), "!Quamor Cloud is disabled.");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdateCommands, OnlyAStrictlyNewerVersionIsOffered) {
  // Against the running 1.5.0, the same version and an older one both answer null.
  for (const char* v : {"1.5.0", "1.4.9"}) {
    version_ = v;
    EXPECT_EQ(value_or_error("quamor_update_check"), nullptr) << v;
  }
  version_ = "2.0.0";
  auto offer = value_or_error("quamor_update_check");
  EXPECT_EQ(offer["version"], "2.0.0");
  EXPECT_EQ(offer["body"], "Faster.");
  ASSERT_TRUE(offer["rid"].is_number_unsigned());
}

TEST_F(UpdateCommands, InstallStreamsEventsVerifiesAndSwapsTheApplication) {
  for (bool length : {true, false}) {
    SCOPED_TRACE(length ? "with Content-Length" : "without Content-Length");
    with_length_ = length;
    write_file(app_dir() / "bin/vexa", "old");
    // The first round installs a README, so it is removed here; otherwise the second round could
    // pass with the file left from the first.
    fs::remove(app_dir() / "README");
    shell_.messages.clear();
    auto offer = value_or_error("quamor_update_check");
    ASSERT_TRUE(offer.is_object()) << offer.dump();
    EXPECT_EQ(install(offer["rid"]), nullptr);
    EXPECT_EQ(read_file(app_dir() / "bin/vexa"), "new");
    EXPECT_EQ(read_file(app_dir() / "README"), "release 2.0.0");
    auto events = shell_.taken();
    // The shortest valid stream is "Started", one "Progress" and "Finished".
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"],
              length ? Json(fs::file_size(archive())) : Json(nullptr));
    std::uint64_t sum = 0;
    // Covers the messages between the first and the last. Their chunk lengths must add up to the
    // archive's size, whether or not a total was announced.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, fs::file_size(archive()));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    // Nothing is left of the download or of the old application beside the new one.
    EXPECT_TRUE(fs::is_empty(root_.path() / "data/updates"));
    for (const auto& e : fs::directory_iterator(root_.path()))
      EXPECT_EQ(e.path().filename().string().find(".Quamor.update-"), std::string::npos);
    write_file(app_dir() / "bin/vexa", "old");
  }
}

TEST_F(UpdateCommands, CancellationFailedChecksBadSignaturesAndForeignRidsInstallNothing) {
  auto offer = value_or_error("quamor_update_check");
  ASSERT_TRUE(offer.is_object());
  // A failed install leaves the pending update in the window's resources, so the same rid serves
  // each attempt below.
  const Json rid = offer["rid"];

  // Cloud use turned off after the first chunk: no "Finished", nothing installed.
  with_length_ = false;
  configure_ = [this](FakeOperation& op) {
    // The flag goes up on "Started", sent while the first chunk is reported. That chunk's
    // "Progress" may still follow, but later chunks and "Finished" test the flag first and send
    // nothing.
    shell_.on_message = [&op](const Json&) { op.cancel = true; };
  };
  EXPECT_EQ(install(rid), "!Quamor Cloud is disabled.");
  EXPECT_TRUE(old_app());
  for (const auto& m : shell_.taken()) EXPECT_NE(m["event"], "Finished");
  shell_.on_message = nullptr;

  // The gate's last check (inside the commit) fails.
  configure_ = [](FakeOperation& op) { op.fail_check = 3; };
  EXPECT_EQ(install(rid), "!The cloud setting changed.");
  EXPECT_TRUE(old_app());
  configure_ = nullptr;

  // A signature by another key.
  Keys other(root_.path() / "other");
  // The key is read when the install starts, while the signature was stored with the offer, so
  // replacing the key now makes the two disagree.
  app_.states().get<desktop::DesktopLinksState>()->links.updates.public_key = other.public_key();
  EXPECT_EQ(install(rid), "!The update was signed with another key, so it was not installed.");
  EXPECT_TRUE(old_app());

  // A rid of another window.
  const auto foreign = shell_.resources().add("viewer", std::make_shared<int>(1));
  EXPECT_EQ(install(foreign), "!This window has no resource " + std::to_string(foreign) + ".");
  EXPECT_TRUE(old_app());
}

TEST(Updater, AnInstallKilledAnywhereLeavesOneWholeApplication) {
  tep_core::testing::TempDir dir("swap");
  const fs::path app = dir.path() / "Quamor", content = dir.path() / "content";
  fs::create_directories(content);
  for (int i = 0; i < 100; ++i) write_file(content / ("f" + std::to_string(i)), "new");
  const fs::path archive = dir.path() / "release.tar.gz";
  run_ok({"tar", "-czf", archive.string(), "-C", content.string(), "."});
  // The fixed seed gives the same series of delays on every run; where the kill lands still
  // depends on scheduling.
  std::mt19937 random(42);
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(app);
    fs::create_directories(app);
    for (int i = 0; i < 100; ++i) write_file(app / ("f" + std::to_string(i)), "old");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // `_exit` ends the child without running destructors, so it does not delete the temporary
    // folder that the parent still uses.
    if (child == 0) _exit(updater::install(archive, app) ? 0 : 1);
    // The delay is 0 to 39,999 microseconds, so the kill may come before, during or after the
    // install. A child that has already ended stays waitable until `waitpid`, which also makes
    // sure that it is gone before the files are read.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Either the old or the new application, complete.
    const std::string first = read_file(app / "f0");
    // The first file decides which application this round must show; one file of the other kind
    // among the hundred means a mixture and fails the test.
    ASSERT_TRUE(first == "old" || first == "new") << round;
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(read_file(app / ("f" + std::to_string(i))), first) << round << " f" << i;
  }
}

}  // namespace
}  // namespace vexa_workbench::commands
