// The cloud import commands through the real dispatcher, against the shared fake cloud,
// with the credential store in memory: the scan's refusals and account key, the picker's
// filter, and the import start's checks and events.
#include "apps/desktop/commands/cloud_import.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/cloud/texts.hpp"
#include "core/cloud_import/texts.hpp"
#include "core/connectors/google_auth.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace cloud = tep_core::cloud;
namespace texts = tep_core::cloud_import::text;
using tep_core::testing::ScopedEnv;
using tep_core::testing::write_file;

// Keeps every event, answers the file panel with what the test set, and records the
// filters it was asked with.
class ImportShell : public shell::testing::NullShell {
 public:
  // Called from the import and download threads while the test thread reads, hence the lock; the
  // notification wakes until_done and web_event.
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
    changed.notify_all();
  }
  std::vector<tep_core::Result<fs::path>> open_files_dialog(
      const std::vector<shell::FileFilter>& filters) override {
    // Not under the mutex: tests set `chosen` before the command and read `asked` after its
    // answer.
    asked = filters;
    return chosen;
  }
  // Returns a copy, so the caller can loop over it without holding the lock.
  std::vector<std::pair<std::string, Json>> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits (at most 20 seconds) until `name` has had a "done" event.
  std::vector<Json> until_done(const std::string& name) {
    std::unique_lock lock(mutex);
    // The predicate goes through all events kept so far, so a "done" that came before the wait
    // started is found at once.
    const bool seen = changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& [event, payload] : events)
        if (event == name && payload["kind"] == "done") return true;
      return false;
    });
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. After a
    // timeout the events received so far are still returned, and the caller's own checks then
    // fail.
    EXPECT_TRUE(seen) << "no done event on " << name << " within 20 seconds";
    std::vector<Json> out;
    for (const auto& [event, payload] : events)
      if (event == name) out.push_back(payload);
    return out;
  }

  // Guards `events` and pairs with `changed`; the fixture's web_event waits on both directly.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<shell::FileFilter> asked;
  std::vector<tep_core::Result<fs::path>> chosen;
};

class CloudImportCommands : public cloud::testing::WithFakeCloud<testing::CommandTest> {
 protected:
  // shell_ is constructed after the base class, so at this point the base can use no more than its
  // address.
  CloudImportCommands() : WithFakeCloud(&shell_) {
    fs::create_directories(root_.path() / "data");
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1.0.0");
  }
  void SetUp() override {
    // The base goes first, then the file to drop is written. Its content "a,b\n" is the 4 bytes
    // the scan test expects as size.
    WithFakeCloud::SetUp();
    file_ = root_.path() / "drop" / "a.csv";
    write_file(file_, "a,b\n");
  }
  tep_core::env::Env env() { return app::env_of(app_); }

  // Signs a device in with a token the fake issued; answers the token.
  std::string sign_in() { return cloud_->sign_in(env()).access_token; }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void cloud_on() { ASSERT_TRUE(cloud::set_enabled(env(), cloud::Switch::On)); }
  Json start_args(const std::string& id, const std::string& key) {
    // folderId is null because it is the optional argument. The key is a parameter so that a test
    // can pass a wrong or stale one.
    return {{"id", id},
            {"path", file_.string()},
            {"folderId", nullptr},
            {"projectId", "p-1"},
            {"accountKey", key}};
  }

  // Waits (at most 20 seconds) for the download event of `state`.
  Json web_event(const std::string& state) {
    std::unique_lock lock(shell_.mutex);
    Json found;
    // Finds the first event with this state, including one from an earlier download. A test that
    // runs two downloads clears the events in between.
    const bool seen = shell_.changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& [event, payload] : shell_.events)
        if (event == "quamor-web-download" && payload["state"] == state) {
          // Copied while the lock is held. After a timeout `found` stays null, which callers
          // notice because it is not an object.
          found = payload;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(seen) << "no " << state << " download event within 20 seconds";
    return found;
  }

  // The base workspace lies below HOME.
  tep_core::testing::HomeSandbox home_{root_.path()};
  // A started worker keeps a plain pointer to this shell, so tests that start an import or a
  // download wait for its last event before they end.
  ImportShell shell_;
  fs::path file_;
};

TEST_F(CloudImportCommands, TheScanRefusesLikeACloudCallAndHandsOutTheAccountKey) {
  // The whole error object is compared, because the page relies on code and status as well as on
  // the message.
  const Json off = {
      {"error",
       {{"message", cloud::text::kCloudDisabled}, {"code", "cloud_disabled"}, {"status", 0}}}};
  EXPECT_EQ(page("quamor_import_scan", {{"paths", Json::array()}}), off);
  cloud_on();
  // With the switch on, the missing device is the next obstacle; it has its own code and status,
  // different from those of the switch.
  const Json signed_out = {{"error",
                            {{"message", cloud::text::kDeviceUnauthorized},
                             {"code", "device_unauthorized"},
                             {"status", 401}}}};
  EXPECT_EQ(page("quamor_import_scan", {{"paths", Json::array()}}), signed_out);

  const std::string token = sign_in();
  const Json answer = page("quamor_import_scan", {{"paths", {file_.string()}}});
  // "dir" is empty because the file itself was dropped, not a folder around it. The account key is
  // the SHA-256 of the token in hex, the value the other tests compute for themselves.
  const Json expected = {
      {"ok",
       {{"entries",
         {{{"path", file_.string()}, {"name", "a.csv"}, {"dir", ""}, {"size", 4}, {"maxMb", 20}}}},
        {"accountKey", tep_core::sha256_hex(token)}}}};
  EXPECT_EQ(answer, expected);
  // Nothing of the scan reaches the service.
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(CloudImportCommands, ThePickerOffersOneFilterOfThirtySixPatterns) {
  shell_.chosen = {fs::path("/data/one.pdf"), fs::path("/data/two.csv")};
  EXPECT_EQ(value_or_error("quamor_import_pick_files", {{"filterName", "Documents"}}),
            Json({"/data/one.pdf", "/data/two.csv"}));
  // One filter holds all patterns, rather than one filter for each extension.
  ASSERT_EQ(shell_.asked.size(), 1u);
  EXPECT_EQ(shell_.asked[0].name, "Documents");
  const auto& patterns = shell_.asked[0].extensions;
  ASSERT_EQ(patterns.size(), 36u);
  // The order is that of the extension table, each lower-case entry followed directly by its
  // upper-case twin; that is also why the last pattern is in capitals.
  EXPECT_EQ(std::vector<std::string>(patterns.begin(), patterns.begin() + 4),
            (std::vector<std::string>{"pdf", "PDF", "jpg", "JPG"}));
  EXPECT_EQ(patterns.back(), "FFN");
  shell_.chosen = {};
  EXPECT_EQ(value_or_error("quamor_import_pick_files", {{"filterName", "Documents"}}),
            Json::array());
  // A single failed item is enough to turn the answer into an error, which value_or_error shows as
  // "!" and the message.
  shell_.chosen = {tep_core::Result<fs::path>(tep_core::fail("The chosen location is not local."))};
  EXPECT_EQ(value_or_error("quamor_import_pick_files", {{"filterName", "Documents"}}),
            "!The chosen location is not local.");
}

TEST_F(CloudImportCommands, TheImportStartRefusesBeforeAnyEvent) {
  // Parentheses are needed: with braces this would be a two-character string made from the code
  // 100 and 'a'. One hundred is the longest length allowed, and the list below starts one above
  // it.
  const std::string hundred(100, 'a');
  for (const std::string& id :
       {std::string(101, 'a'), std::string(), std::string("a_b"), std::string("a.b"),
        std::string("a b"), std::string("\xc3\xa9t\xc3\xa9")}) {
    // The cloud is still off here, so getting the id's message shows that the id is checked before
    // the gate.
    EXPECT_EQ(value_or_error("quamor_import_start", start_args(id, "k")),
              std::string("!") + texts::kInvalidImportId)
        << id;
  }
  // A valid id meets the gate next.
  EXPECT_EQ(value_or_error("quamor_import_start", start_args(hundred, "k")),
            std::string("!") + cloud::text::kCloudDisabled);
  cloud_on();
  // The key "k" is wrong too, but the missing device is reported first.
  EXPECT_EQ(value_or_error("quamor_import_start", start_args(hundred, "k")), "!signed_out");
  // Each sign-in issues another token, so this key fits only until the next call of sign_in.
  const std::string old_key = tep_core::sha256_hex(sign_in());
  sign_in();  // a new token: the old scan's key is stale
  EXPECT_EQ(value_or_error("quamor_import_start", start_args(hundred, old_key)),
            std::string("!") + texts::kAccountChanged);
  // Checked once at the end, for all refusals above: none started a worker that emitted an event,
  // and none sent a request.
  EXPECT_TRUE(shell_.taken().empty());
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(CloudImportCommands, TwoImportsEmitOnTheirOwnNames) {
  cloud_on();
  const std::string key = tep_core::sha256_hex(sign_in());
  const fs::path pointer = root_.path() / "drop" / "notes.gdoc";
  // The .gdoc name sends this import down the Google path, while a.csv takes the plain one, so the
  // test covers both branches of the worker.
  write_file(pointer, R"({"doc_id":"1AbCdEfGhIjK"})");
  Json second = start_args("two", key);
  second["path"] = pointer.string();
  // Both starts answer null before either result is known, so the second import may run beside the
  // first. The test assumes no order between them.
  EXPECT_EQ(value_or_error("quamor_import_start", start_args("one", key)), nullptr);
  EXPECT_EQ(value_or_error("quamor_import_start", second), nullptr);

  const auto one = shell_.until_done("quamor-import:one");
  // Exactly two events, the job first, and the "done" event repeats its job id.
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]["kind"], "job");
  EXPECT_EQ(one[1], (Json{{"kind", "done"}, {"outcome", "ok"}, {"jobId", one[0]["jobId"]}}));
  // The pointer ends with the connector's refusal and no job.
  const auto two = shell_.until_done("quamor-import:two");
  const Json refused = {{"kind", "done"},
                        {"outcome", "fail"},
                        {"error",
                         {{"message", tep_core::google_auth::kNotConfigured},
                          {"code", "google_not_configured"},
                          {"status", 0}}}};
  // Comparing the whole list also proves that no "job" event came before the refusal.
  EXPECT_EQ(two, std::vector<Json>{refused});
  for (const auto& [event, payload] : shell_.taken())
    EXPECT_TRUE(event == "quamor-import:one" || event == "quamor-import:two") << event;
}

TEST_F(CloudImportCommands, FoldersJobsAndRetryThroughTheCloudWrapper) {
  cloud_on();
  const std::string token = sign_in();
  // The same mismatch as in the import start, but through the wrapper it arrives with a code and a
  // status.
  const Json stale = {
      {"error",
       {{"message", texts::kAccountChanged}, {"code", "account_changed"}, {"status", 409}}}};
  EXPECT_EQ(
      page("quamor_import_folders",
           {{"paths", {"Data"}}, {"projectId", "p"}, {"accountKey", tep_core::sha256_hex("old")}}),
      stale);
  // The key is compared before anything is sent, so the fake has seen no request.
  EXPECT_TRUE(fake_->requests().empty());
  const Json folders =
      value_or_error("quamor_import_folders", {{"paths", {"Data", "Data/sub"}},
                                               {"projectId", "p"},
                                               {"accountKey", tep_core::sha256_hex(token)}});
  ASSERT_TRUE(folders.is_object()) << folders.dump();
  // One entry for each requested path, the parent "Data" and "Data/sub" alike.
  EXPECT_EQ(folders.size(), 2u);
  const std::string project = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(value_or_error("quamor_import_jobs", {{"projectId", project}}), Json::array());
  // Listing jobs wants an id in the form of `project` above; the short "p" that the folder command
  // accepted is refused here.
  EXPECT_EQ(page("quamor_import_jobs", {{"projectId", "p"}})["error"]["code"], "invalid_project");
  EXPECT_EQ(page("quamor_import_retry", {{"jobId", "x"}})["error"]["code"], "invalid_job_id");
}

TEST_F(CloudImportCommands, AWebDownloadReportsThroughItsEvents) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(value_or_error("quamor_local_pages", {{"pageIds", Json::array()}}), Json::object());
  // With the Cloud off the command still answers, and the refusal arrives as the event.
  EXPECT_EQ(value_or_error("quamor_web_download", {{"workspaceId", id}}), nullptr);
  // The command has already answered null, so this event is the only place where the refusal
  // shows.
  EXPECT_EQ(
      web_event("error"),
      (Json{{"workspaceId", id}, {"state", "error"}, {"error", cloud::text::kCloudDisabled}}));
  {
    // Drops the refused download's event, so that the count of three further down covers the
    // second download alone. The lock is the one emit takes.
    std::lock_guard lock(shell_.mutex);
    shell_.events.clear();
  }

  cloud_on();
  sign_in();
  // The file id is in capitals on purpose: further down the page is asked for as "page-1" and
  // still found.
  Json entry = {{"path", "a.md"}, {"fileId", "PAGE-1"}, {"content", "# A\n"}};
  Json manifest = Json::object();
  manifest["workspace"] = {{"id", id}, {"name", "Notes"}};
  manifest["entries"] = Json::array({entry});
  fake_->control("POST", "/module/download_workspace", Json{{"id", id}, {"manifest", manifest}});
  EXPECT_EQ(value_or_error("quamor_web_download", {{"workspaceId", id}}), nullptr);
  const Json done = web_event("done");
  // Stops the test if the wait timed out and `done` is null, before its fields are read.
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done["missing"], 0);
  const auto events = shell_.taken();
  // A single entry makes three events: 0 of 1, 1 of 1 and "done". As "done" is the last one sent,
  // the list is complete by now.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second,
            (Json{{"workspaceId", id}, {"state", "progress"}, {"done", 0}, {"total", 1}}));
  EXPECT_EQ(events[1].second["done"], 1);
  // The answer is keyed by the id as it was asked for, "page-1", and the unknown "other" is
  // missing from it without an error.
  const Json pages = value_or_error("quamor_local_pages", {{"pageIds", {"page-1", "other"}}});
  EXPECT_EQ(
      pages,
      (Json{{"page-1", {{"projectId", done["projectId"]}, {"path", "projects/Notes/a.md"}}}}));
  // The download has already finished; cancelling it then still answers null.
  EXPECT_EQ(value_or_error("quamor_web_download_cancel", {{"workspaceId", id}}), nullptr);
}

}  // namespace
}  // namespace vexa_workbench::commands
