// Lab projects: the list's records and statuses as tables, the active project against the
// fake cloud, and every edge of the session file, with two processes updating it at once.
#include "core/lab/lab_projects.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/lab/testing/record_tables.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {
namespace {

namespace fs = std::filesystem;
using testing::check_table;

TEST(LabProjectRecords, LabProjects) {
  // The first row shows the written order following the record and not the input: `name` before
  // `id` comes out as `desktopBiome`, `id`, `name`. An absent `desktopBiome` becomes false, but an
  // explicit null is refused, whereas `activeProjectId` accepts both and is written as null.
  check_table(
      kLabProjects,
      {
          {"defaults, order, unknown keys dropped",
           R"({"x":1,"projects":[{"name":"A","id":"a","other":2},{"id":"b","name":"B","desktopBiome":true}]})",
           R"({"projects":[{"desktopBiome":false,"id":"a","name":"A"},{"desktopBiome":true,"id":"b","name":"B"}],"activeProjectId":null})"},
          {"an active id that names no project passes",
           R"({"projects":[],"activeProjectId":"zzz"})",
           R"({"projects":[],"activeProjectId":"zzz"})"},
          {"active id null", R"({"projects":[],"activeProjectId":null})",
           R"({"projects":[],"activeProjectId":null})"},
          {"desktopBiome null", R"({"projects":[{"id":"a","name":"A","desktopBiome":null}]})",
           "!invalid type: null, expected a boolean"},
          {"a project without name", R"({"projects":[{"id":"a"}]})", "!missing field `name`"},
          {"no projects", R"({"activeProjectId":"a"})", "!missing field `projects`"},
          {"id twice", R"({"projects":[{"id":"a","id":"b","name":"A"}]})", "!duplicate field `id`"},
          {"trailing", R"({"projects":[]} 1)", "!trailing characters"},
      });
}

TEST(LabProjectRecords, TheStatusesOfTheList) {
  // The empty body is not valid JSON, yet the result is the sign-in failure, because a 401 is
  // decided by status alone.
  EXPECT_EQ(parse_lab_projects(401, "").error().message(), "signed_out");
  // This body would be a valid list under status 200, so the refusal can only come from the
  // status.
  EXPECT_EQ(parse_lab_projects(201, R"({"projects":[]})").error().message(),
            "Quamor refused the project list (HTTP 201)");
  EXPECT_EQ(parse_lab_projects(500, "{}").error().message(),
            "Quamor refused the project list (HTTP 500)");
  // rfind with position 0 matches only at the very start, so a result of 0 means the message
  // begins with this prefix. The reader's own wording after it is left open.
  EXPECT_EQ(parse_lab_projects(200, "<html></html>")
                .error()
                .message()
                .rfind("unexpected answer from Quamor: ", 0),
            0u);
  EXPECT_EQ(parse_lab_projects(200, R"({"projects":[{"id":"a"}]})")
                .error()
                .message()
                .rfind("unexpected answer from Quamor: missing field `name`", 0),
            0u);
}

class LabProjectRequests : public cloud::testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    // Stops here when the base SetUp failed fatally, since `fake_` may not be usable then.
    if (HasFatalFailure()) return;
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    // `fetch_lab_projects` takes no address and goes through `cloud::base_url()`, so the fake has
    // to be named in the environment; `set_active_project` is handed its address directly.
    base_.emplace("QUAMOR_BASE_URL", fake_->https_url());
    token_ = fake_->token();
  }
  std::optional<tep_core::testing::ScopedEnv> trust_;
  std::optional<tep_core::testing::ScopedEnv> base_;
  std::string token_;
};

TEST_F(LabProjectRequests, TheListAndTheActiveProject) {
  // Upper case on purpose. The list names the same project in lower case, and the active id must
  // come back exactly as it was sent, so neither the call nor the record may change its case.
  // Setting it comes first because the list read next has to show it.
  const std::string beta = "7A2D3B5F-1C2E-4D66-8F3B-2E3D4C5B6A71";
  auto set = set_active_project(fake_->https_url(), token_, beta);
  ASSERT_TRUE(set) << set.error().to_json().dump();
  // A success is always JSON null; the content of the service's answer is not passed on.
  EXPECT_EQ(*set, nullptr);
  auto list = fetch_lab_projects(token_);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(
      json::dump(*list),
      R"({"projects":[{"desktopBiome":true,"id":"6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60","name":"Alpha"},{"desktopBiome":false,"id":"7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a71","name":"Beta"}],"activeProjectId":")" +
          beta + R"("})");
  const Json log = fake_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["body"], R"({"projectId":")" + beta + R"("})");
  for (const auto& entry : log) EXPECT_FALSE(entry.contains("rejected")) << entry;

  // The id without hyphens is refused before any call, which the unchanged count of two requests
  // confirms.
  EXPECT_EQ(set_active_project(fake_->https_url(), token_, "7a2d3b5f1c2e4d668f3b2e3d4c5b6a71")
                .error()
                .code,
            "invalid_project_id");
  EXPECT_EQ(fake_->requests().size(), 2u);
  // A token the service did not issue, and an HTML page with status 200.
  EXPECT_EQ(fetch_lab_projects("not-issued").error().message(), "signed_out");
  // Comes after the unissued token has been tried, so that call still meets the fake's ordinary
  // token check.
  fake_->script("GET", "/api/desktop/lab/projects", Json{{"mode", "html200"}});
  EXPECT_EQ(
      fetch_lab_projects(token_).error().message().rfind("unexpected answer from Quamor: ", 0), 0u);
}

// --- the session file -------------------------------------------------------------------

class SessionFile : public ::testing::Test {
 protected:
  fs::path file() { return *lab_projects_file(env_); }
  std::string text() { return read_whole_file(file())->value_or("<none>"); }
  // Returns void because a gtest ASSERT can only be used in a function that does.
  void write(const std::string& bytes) { ASSERT_TRUE(write_atomic(file(), bytes)); }
  // The `struct` keyword is needed to name the type, since a function called stat exists beside
  // it.
  struct ::stat stat_of() {
    struct ::stat st {};
    ::stat(file().c_str(), &st);
    return st;
  }

  // Must stay declared before `env_`: members are initialised in order of declaration, and `env_`
  // takes its folders from `dir_`.
  tep_core::testing::TempDir dir_{"lab-session"};
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
};

TEST_F(SessionFile, EveryEdgeOfAnUpdate) {
  // Clearing without a file writes nothing.
  ASSERT_TRUE(set_session_lab_project(env_, "a", std::nullopt));
  // Only the session file is absent. The runtime folder and the lock file are created before the
  // update finds it has nothing to clear.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(file().parent_path(), dir_.path() / "data" / "runtime");

  // The first project creates the file, owner-only.
  ASSERT_TRUE(set_session_lab_project(env_, "a", std::string("p1")));
  EXPECT_EQ(text(), "{\n  \"a\": \"p1\"\n}");
  // The mask drops the file type bits, leaving the permissions, which must be exactly 0600
  // whatever the umask.
  EXPECT_EQ(stat_of().st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(file().parent_path() / "quamor-lab-projects.lock"));

  // The same value again leaves the file untouched (same inode, same modification time).
  const auto before = stat_of();
  ASSERT_TRUE(set_session_lab_project(env_, "a", std::string("p1")));
  const auto after = stat_of();
  // An update writes a new file and renames it over the old one, so even a rewrite with identical
  // bytes would show as another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // A new member goes last, a member set again keeps its place, an empty id is a key.
  ASSERT_TRUE(set_session_lab_project(env_, "b", std::string("p2")));
  ASSERT_TRUE(set_session_lab_project(env_, "", std::string("p3")));
  ASSERT_TRUE(set_session_lab_project(env_, "a", std::string("p4")));
  EXPECT_EQ(text(), "{\n  \"a\": \"p4\",\n  \"b\": \"p2\",\n  \"\": \"p3\"\n}");

  // Removing the first moves the last into its place: C then B.
  ASSERT_TRUE(set_session_lab_project(env_, "a", std::nullopt));
  // The members were a, b and "". The last one, "", takes the first slot and the list is shortened
  // by one, which leaves "" and then b.
  EXPECT_EQ(text(), "{\n  \"\": \"p3\",\n  \"b\": \"p2\"\n}");
  // Here b is itself the last member, so it is simply removed with nothing moved into its place.
  ASSERT_TRUE(set_session_lab_project(env_, "b", std::nullopt));
  ASSERT_TRUE(set_session_lab_project(env_, "", std::nullopt));
  // Clearing the last selection leaves an empty object behind, not a missing file, and it is
  // written without line breaks.
  EXPECT_EQ(text(), "{}");
}

TEST_F(SessionFile, OtherMembersKeepTheirValuesAndANumberIsReplaced) {
  // The input is on one line, but any update rewrites the whole file in the indented form. The
  // nested value checks that each of its lines is shifted by two more spaces to sit at its depth.
  write(R"({"n": 7, "other": {"kept": [1, true]}, "t": null})");
  // The old value is the number 7. Only a string can equal a project id, so it counts as a change
  // and is replaced in its own place, still first.
  ASSERT_TRUE(set_session_lab_project(env_, "n", std::string("p")));
  EXPECT_EQ(text(),
            "{\n  \"n\": \"p\",\n  \"other\": {\n    \"kept\": [\n      1,\n      true\n    ]\n  "
            "},\n  \"t\": null\n}");
}

TEST_F(SessionFile, AFileThatIsNotAnObjectIsRefusedAndPreserved) {
  // The array and the bare text are valid JSON but not objects, and the third text is cut short.
  // The empty file is refused as well: it exists, so it is parsed, unlike a missing file, which
  // counts as having no selections.
  for (const char* bytes : {"[]", "", "{\"a\":", "\"text\""}) {
    SCOPED_TRACE(bytes);
    write(bytes);
    // Clearing is tried too. With no member to remove it would normally succeed without writing,
    // but the file is parsed first, so the refusal comes either way.
    for (const auto& project : {std::optional<std::string>("p"), std::optional<std::string>()}) {
      auto set = set_session_lab_project(env_, "a", project);
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), text::kSelectionsUnreadable);
      EXPECT_EQ(text(), bytes);
    }
  }
}

TEST_F(SessionFile, TwoProcessesUpdatingDifferentSessionsLoseNoUpdate) {
  const auto data = dir_.path() / "data";
  std::vector<process::Child> children;
  // Both children are started before either is waited for, so their updates can overlap; waiting
  // inside this loop would run them one after the other and test nothing about the lock.
  for (const char* session : {"left", "right"}) {
    process::Command command(SESSION_DRIVER);
    command.add_args({data.string(), session, "500"});
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    children.push_back(std::move(*child));
  }
  for (auto& child : children) {
    auto status = child.wait();
    ASSERT_TRUE(status && status->success()) << (status ? status->describe() : "not waited");
  }
  auto parsed = json::parse(text());
  ASSERT_TRUE(parsed && parsed->is_object());
  // Two sessions times 500 updates. Each update reads the whole file and replaces it, so without
  // the lock one process could overwrite a member the other had just added, and the count would
  // fall short.
  EXPECT_EQ(parsed->size(), 1000u);
  for (int i = 0; i < 500; ++i) {
    for (const char* session : {"left", "right"}) {
      const std::string key = std::string(session) + "-" + std::to_string(i);
      // The default "" makes a missing key fail as a plain mismatch, with the key in the message.
      ASSERT_EQ(parsed->value(key, ""), "project-" + std::to_string(i)) << key;
    }
  }
}

}  // namespace
}  // namespace tep_core::lab
