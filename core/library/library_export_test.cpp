// The whole-library export: the preferences it carries, the finished folder and its
// manifest against what is on disk, and every refusal, with the real engine exporting the
// conversations and a loopback stand-in answering for a running engine's status.
#include "core/library/library_export.hpp"
#include "core/base/testing/files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/runtime_state.hpp"
#include "core/library/links.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/testing/export_fixture.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// The set makes comparisons independent of the order in which the iterator yields entries. Names
// are taken one level deep. A missing folder throws instead of reading as empty, so an "is empty"
// expectation can't pass by accident.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Unset preferences are written as explicit nulls, not left out, and the text ends without a
// newline; the comparison is byte for byte.
const char* const kEmptyPreferences =
    "{\n  \"firstName\": null,\n  \"locale\": null,\n  \"theme\": null,\n  \"contentFontSize\": "
    "null\n}";

// A case with `read` set must parse to exactly that value; with `read` empty, `error` is the whole
// expected sentence.
TEST(ExportPreferencesReading, ObjectOrArrayWithTheReadersSentences) {
  struct Case {
    const char* json;
    std::optional<ExportPreferences> read;
    const char* error;
  };
  // Only types and the width of the number are judged at this stage: 99 fits in 16 bits and is
  // read, while 70000 is above 65535 and -1 is below 0, so both are refused. In the array form
  // position decides the field, so ["Ada",null,"light",12] leaves the locale unset.
  const Case cases[] = {
      {"{}", ExportPreferences{}, ""},
      {R"({"firstName":"Ada","locale":"fr","theme":"dark","contentFontSize":14})",
       ExportPreferences{"Ada", "fr", "dark", 14}, ""},
      {R"(["Ada",null,"light",12])", ExportPreferences{"Ada", std::nullopt, "light", 12}, ""},
      {R"({"firstName":null,"contentFontSize":null})", ExportPreferences{}, ""},
      // Values outside the allowed ones are read; the export refuses them.
      {R"({"locale":"EN","contentFontSize":99})",
       ExportPreferences{std::nullopt, "EN", std::nullopt, 99}, ""},
      {R"({"colour":"red"})", std::nullopt,
       "unknown field `colour`, expected one of `firstName`, `locale`, `theme`, `contentFontSize`"},
      {"null", std::nullopt, "invalid type: null, expected struct ExportPreferences"},
      {R"("dark")", std::nullopt,
       "invalid type: string \"dark\", expected struct ExportPreferences"},
      {"7", std::nullopt, "invalid type: integer `7`, expected struct ExportPreferences"},
      {R"(["Ada"])", std::nullopt,
       "invalid length 1, expected struct ExportPreferences with 4 elements"},
      {R"({"contentFontSize":70000})", std::nullopt,
       "invalid value: integer `70000`, expected u16"},
      {R"({"contentFontSize":-1})", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {R"({"contentFontSize":"12"})", std::nullopt, "invalid type: string \"12\", expected u16"},
      {R"({"contentFontSize":12.5})", std::nullopt,
       "invalid type: floating point `12.5`, expected u16"},
      {R"({"locale":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = json::parse(c.json);
    // Stops on a case that is not JSON at all, so every refusal checked below comes from the
    // preferences reader and not from the parser.
    ASSERT_TRUE(value);
    auto read = export_preferences_from_json(*value);
    if (c.read) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

// A loopback stand-in for a running engine's status route: answers `body` with `status`
// to a request carrying the engine password, 401 to any other.
class StatusServer {
 public:
  // Starts the script, then waits for the one line it prints, its port. The url therefore exists
  // only after the server has bound its socket, and a test can publish it at once without
  // retrying.
  StatusServer(const std::string& body, int status) {
    // Port 0 lets the system pick a free port, so parallel runs don't collide. The flush matters:
    // stdout is a pipe and serve_forever does not return, so a buffered port line would leave the
    // constructor waiting. A request with another path or a wrong password gets the same body but
    // status 401.
    static const char* const kScript = R"(
import base64, http.server, os, sys
body = sys.argv[1].encode()
status = int(sys.argv[2])
expected = "Basic " + base64.b64encode(("opencode:" + os.environ["ENGINE_PASSWORD"]).encode()).decode()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        known = self.path == "/api/session/active" and self.headers.get("Authorization") == expected
        self.send_response(status if known else 401)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
    process::Command command("python3");
    // The script, body and status travel as arguments, while the password goes through the
    // environment, where the script reads it to build the one Authorization header it accepts.
    command.search_path(process::PathSearch::Yes)
        .add_args({"-c", kScript, body, std::to_string(status)})
        .set_env("ENGINE_PASSWORD", env::runtime_password())
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Pipe);
    auto child = process::spawn(command);
    // When the process can't be started, `url_` stays empty; the tests assert on that before they
    // publish the url.
    if (!child) return;
    child_.emplace(std::move(*child));
    // Reads one byte at a time up to the newline, and also stops at end of file, so a script that
    // exits can't hang the test here.
    std::string port;
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') port.push_back(c);
    url_ = "http://127.0.0.1:" + port;
  }
  const std::string& url() const { return url_; }

 private:
  std::optional<process::Child> child_;
  std::string url_;
};

// Each test gets its own temporary folder with separate data, resource and destination folders, so
// exports and engine state don't carry over from one test to the next.
class LibraryExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The destination has to exist beforehand: the export refuses a missing one, as the "missing"
    // case further down shows, and does not create it.
    fs::create_directories(destination_);
    fs::create_directories(env_.data_dir());
    // As in the application, the export stops the engine and starts it again.
    Links links;
    engine::link_engine(links);
    env_.set_links(links);
  }
  // An export may have started an engine again. It is killed here, before the members are
  // destroyed, so the process does not outlive the folder it was started for.
  void TearDown() override { engine::kill_child(env_.runtime()); }

  // With no check given the export goes ahead, so tests that don't care about readiness can call
  // this without arguments.
  Result<ExportSummary> run(const ExportPreferences& preferences = {},
                            ExportReadiness check = nullptr) {
    return export_all_with_check(env_, destination_, preferences, check);
  }

  // Publishes `url` as the running engine's, as a start would.
  void publish_engine(const std::string& url) {
    // The lifecycle state, including its url, is changed under this mutex because engine starts
    // and stops use the same state.
    std::lock_guard lock(env_.runtime().lifecycle_mutex);
    env_.runtime().lifecycle.url = url;
  }

  fs::path data() const { return env_.data_dir(); }
  // Holds the user agents, skills and memory file that the export gathers from outside the library
  // folder.
  fs::path engine_config() const { return data() / "runtime" / "xdg-config" / "opencode"; }

  // Declared first because `home_`, `destination_` and `env_` are built from it. Members are
  // destroyed in reverse order, so the folder is still there while the others are torn down.
  tep_core::testing::TempDir dir_{"library-export-test"};
  // Goes before the folder does, so later tests of this binary never write into it.
  tep_core::testing::HomeSandbox home_{dir_};
  fs::path destination_ = dir_ / "Exports";
  env::Env env_ = env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "test");
};

TEST_F(LibraryExport, TheFinishedFolderIsWhatItsManifestSays) {
  const auto& seeded = testing::seeded_database();
  ASSERT_TRUE(seeded) << seeded.error().message();
  ASSERT_TRUE(testing::install_database(*seeded, data()));
  ASSERT_TRUE(testing::link_real_engine(dir_ / "res"));

  const fs::path library = data() / "library";
  // This folder really exists, so project p1 must be reported with an available source; the path
  // given for p2 does not exist, and p3 names no source at all.
  const fs::path kept_source = dir_ / "outside-source";
  fs::create_directories(kept_source);
  write_file(library / "notes" / "a.md", "# notes\n");
  // The explicit length is needed: built from the bare literal, the string would end at its
  // leading zero byte and the file would be empty, proving nothing about binary content.
  write_file(library / "notes" / "sub" / "b.bin", std::string("\0\1\2", 3));
  // The target is relative and leads nowhere, so the manifest can only match if the stored text is
  // recorded as it stands, without resolving it.
  fs::create_symlink("../elsewhere", library / "notes" / "link");
  write_file(library / "projects" / "p1" / ".tepwork" / "project.json",
             R"({"id":"p1","name":"One","sourcePath":")" + kept_source.string() + "\"}");
  // The numeric id checks that ids pass into the manifest with their JSON type kept: 7 must come
  // out as 7, not "7".
  write_file(library / "projects" / "p2" / ".tepwork" / "project.json",
             R"({"id":7,"name":"Two","sourcePath":"/nonexistent/gone"})");
  write_file(library / "projects" / "p3" / ".tepwork" / "project.json", R"({"name":"Three"})");
  write_file(engine_config() / "agent" / "user" / "helper.md", "helper");
  write_file(engine_config() / "skills" / "user" / "s1" / "SKILL.md", "skill");
  write_file(engine_config() / "MEMORY.md", "remember");

  auto summary = run(ExportPreferences{"Ada", "ja", "system", 16});
  ASSERT_TRUE(summary) << summary.error().message();
  const fs::path out = summary->directory;
  // The answered path has its links resolved, so the expected parent must be resolved too, or a
  // temporary folder reached through a link would fail the comparison.
  EXPECT_EQ(out.parent_path(), fs::canonical(destination_));
  // The whole name has to match, which also rules out the ".incomplete" ending that a failed
  // export leaves behind.
  EXPECT_TRUE(std::regex_match(out.filename().string(),
                               std::regex(R"(Quamor-export-[1-9][0-9]*-[0-9a-f]{8})")))
      << out;
  // A single name here means that no working folder remains beside the finished one.
  EXPECT_EQ(names_in(destination_), std::set<std::string>{out.filename().string()});
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits; the rest must give access to the owner alone, since the
  // folder holds private conversations.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto manifest = json::parse(read_file(out / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error().message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest->items()) keys.push_back(k);
  // Comparing a vector, not a set, fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "format", "version", "complete", "engineVersion", "conversations", "entries",
                      "symbolicLinks", "pathMappings", "projects", "warnings", "historyFormat"}));
  EXPECT_EQ((*manifest)["format"], "quamor-library-export");
  EXPECT_EQ((*manifest)["version"], 1);
  EXPECT_EQ((*manifest)["complete"], true);
  EXPECT_EQ((*manifest)["engineVersion"], "1.18.32");
  EXPECT_EQ((*manifest)["conversations"], 2);
  EXPECT_EQ((*manifest)["pathMappings"], Json::array());
  EXPECT_EQ((*manifest)["historyFormat"],
            "Unabridged native engine rows (JSONL); no automatic restore interface");

  // The entries are the finished folder as it stands, less the manifest itself.
  auto now = inventory(out);
  ASSERT_TRUE(now) << now.error().message();
  Json expected_entries = Json::array();
  std::uint64_t files = 0;
  for (const auto& e : *now) {
    // The manifest can't list itself, as its own size and hash would change with every entry
    // written into it.
    if (e.path == "manifest.json") continue;
    expected_entries.push_back(to_json(e));
    // Folders have no hash, as the root entry below shows with its null, so counting hashes counts
    // files.
    if (e.sha256) ++files;
  }
  EXPECT_EQ((*manifest)["entries"], expected_entries);
  // The root of the export comes first, under an empty path. Anything that walks the entries has
  // to expect it.
  EXPECT_EQ((*manifest)["entries"][0], (Json{{"path", ""},
                                             {"bytes", 0},
                                             {"sha256", nullptr},
                                             {"link", nullptr},
                                             {"directory", true}}));
  EXPECT_EQ(summary->files, files);
  EXPECT_EQ(summary->conversations, 2u);
  ASSERT_EQ(summary->warnings.size(), 1u);
  // The summary and the manifest must carry the same warning, so a reader of the folder alone
  // learns what the caller was told.
  EXPECT_EQ((*manifest)["warnings"], Json::array({summary->warnings[0]}));
  EXPECT_EQ(to_json(*summary)["directory"], out.string());

  // Links are recorded, never recreated.
  EXPECT_EQ((*manifest)["symbolicLinks"],
            Json::array({Json{{"path", "library/notes/link"}, {"target", "../elsewhere"}}}));
  // `symlink_status` looks at the link itself. A plain `exists` follows it, and because the target
  // is missing it would report "not there" even if the link had been recreated.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "library" / "notes" / "link")));

  EXPECT_EQ((*manifest)["projects"],
            Json::array({Json{{"id", "p1"},
                              {"name", "One"},
                              {"metadataPath", "library/projects/p1/.tepwork/project.json"},
                              {"externalSource", kept_source.string()},
                              {"sourceAvailable", true}},
                         Json{{"id", 7},
                              {"name", "Two"},
                              {"metadataPath", "library/projects/p2/.tepwork/project.json"},
                              {"externalSource", "/nonexistent/gone"},
                              {"sourceAvailable", false}},
                         Json{{"id", nullptr},
                              {"name", "Three"},
                              {"metadataPath", "library/projects/p3/.tepwork/project.json"},
                              {"externalSource", nullptr},
                              {"sourceAvailable", nullptr}}}));

  EXPECT_EQ(read_file(out / "library" / "notes" / "sub" / "b.bin"), std::string("\0\1\2", 3));
  // The engine's "user" level is dropped on the way: agent/user/helper.md arrives as
  // agents/helper.md, and skills/user/s1 as skills/s1.
  EXPECT_EQ(read_file(out / "agents" / "helper.md"), "helper");
  EXPECT_EQ(read_file(out / "skills" / "s1" / "SKILL.md"), "skill");
  EXPECT_EQ(read_file(out / "MEMORY.md"), "remember");
  EXPECT_EQ(read_file(out / "preferences.json"),
            "{\n  \"firstName\": \"Ada\",\n  \"locale\": \"ja\",\n  \"theme\": \"system\",\n  "
            "\"contentFontSize\": 16\n}");
  for (const auto& id : seeded->ids)
    EXPECT_TRUE(fs::exists(out / "conversations" / (id + ".json")));

  // Nothing of the export is left in the data folder, and the library is free again.
  for (const auto& e : fs::directory_iterator(data()))
    EXPECT_FALSE(e.path().filename().string().starts_with("library-export-")) << e.path();
  auto* coordinator = env_.library().value();
  // Taking the write lock succeeds only if maintenance has ended. The result is a temporary, so
  // the lock is given back at once.
  EXPECT_TRUE(coordinator->try_write());
}

TEST_F(LibraryExport, MissingSourcesAreSkippedAndEveryExportGetsItsOwnName) {
  auto first = run();
  ASSERT_TRUE(first) << first.error().message();
  auto second = run();
  ASSERT_TRUE(second) << second.error().message();
  // The two exports run back to back, so the names must differ even when little or no time has
  // passed between them.
  EXPECT_NE(first->directory, second->directory);

  // A missing library, agent, skill, memory or conversation source leaves no empty folder behind;
  // only the two files that are written regardless appear.
  EXPECT_EQ(names_in(first->directory),
            (std::set<std::string>{"manifest.json", "preferences.json"}));
  EXPECT_EQ(read_file(first->directory / "preferences.json"), kEmptyPreferences);
  auto manifest = json::parse(read_file(first->directory / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["conversations"], 0);
  // Two entries are the root folder and preferences.json. The file count below is 1, because the
  // root is not a file and the manifest is not counted.
  ASSERT_EQ((*manifest)["entries"].size(), 2u);
  EXPECT_EQ((*manifest)["entries"][1]["path"], "preferences.json");
  EXPECT_EQ((*manifest)["symbolicLinks"], Json::array());
  EXPECT_EQ((*manifest)["projects"], Json::array());
  EXPECT_EQ(first->files, 1u);
  EXPECT_EQ(first->conversations, 0u);
}

TEST_F(LibraryExport, PreferencesOutsideTheirValuesAreRefused) {
  std::string forty, forty_one;
  // Each "é" takes two bytes in UTF-8, so the accepted name is 40 characters but 80 bytes. A limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 40; ++i) forty += "é";
  forty_one = forty + "é";
  struct Case {
    const char* name;
    ExportPreferences preferences;
    bool accepted;
  };
  // Cases sit on both sides of each limit: sizes 12 and 20 pass, 11 and 21 don't. Locale and theme
  // are matched with their case, and an empty name is valid and distinct from an unset one.
  const std::vector<Case> cases = {
      {"40 characters", {forty, std::nullopt, std::nullopt, std::nullopt}, true},
      {"41 characters", {forty_one, std::nullopt, std::nullopt, std::nullopt}, false},
      {"empty name", {"", "zh-Hans", "light", 12}, true},
      {"largest size", {std::nullopt, "en", "dark", 20}, true},
      {"locale in capitals", {std::nullopt, "EN", std::nullopt, std::nullopt}, false},
      {"unknown locale", {std::nullopt, "pt", std::nullopt, std::nullopt}, false},
      {"theme in capitals", {std::nullopt, std::nullopt, "Dark", std::nullopt}, false},
      {"size too small", {std::nullopt, std::nullopt, std::nullopt, 11}, false},
      {"size too large", {std::nullopt, std::nullopt, std::nullopt, 21}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves its export behind, which would break the emptiness check of the
    // refused cases after it.
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    auto summary = run(c.preferences);
    if (c.accepted) {
      ASSERT_TRUE(summary) << summary.error().message();
      auto written = json::parse(read_file(summary->directory / "preferences.json"));
      ASSERT_TRUE(written);
      // Reading the written file back with the reader closes the circle: nulls must become unset
      // again and the empty name must stay empty.
      auto back = export_preferences_from_json(*written);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.preferences);
    } else {
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error().message(), "Invalid export preferences");
      EXPECT_TRUE(fs::is_empty(destination_));
    }
  }
}

TEST_F(LibraryExport, RefusalsBeforeTheFolderLeaveTheDestinationEmpty) {
  fs::create_directories(data() / "library");
  // By its spelling this path lies outside the data folder, so it is refused only if the link is
  // resolved before the comparison.
  fs::create_symlink(data() / "library", dir_ / "into-data");
  bool write_refused_during_check = false;
  auto* coordinator = env_.library().value();
  // Besides refusing, the check tries to take the library for writing. That attempt must fail,
  // which shows that maintenance already holds the library when the check runs, so no new work can
  // slip in after it has answered.
  const ExportReadiness busy = [&]() -> Status {
    auto write = coordinator->try_write();
    write_refused_during_check =
        !write && write.error().message() == "Library maintenance is in progress";
    return fail(
        "Finish running work and close terminals, kernels, Jupyter, and external agents before "
        "exporting your data.");
  };
  struct Case {
    const char* name;
    fs::path destination;
    ExportReadiness check;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"work is running", destination_, busy,
       "Finish running work and close terminals, kernels, Jupyter, and external agents before "
       "exporting your data."},
      {"inside the data folder", data() / "library", nullptr,
       "Choose a folder outside Quamor's internal storage"},
      {"the data folder itself", data(), nullptr,
       "Choose a folder outside Quamor's internal storage"},
      {"through a link into the data folder", dir_ / "into-data", nullptr,
       "Choose a folder outside Quamor's internal storage"},
      {"missing", dir_ / "nowhere", nullptr, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly and not through `run`, since the destination changes with each case.
    auto summary = export_all_with_check(env_, c.destination, {}, c.check);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), c.error);
    EXPECT_TRUE(fs::is_empty(destination_));
    // Two cases aim at the library folder, one through the link, so it too must be unchanged after
    // the refusal.
    EXPECT_EQ(names_in(data() / "library"), std::set<std::string>{});
  }
  // The flag starts false and only the first case sets it, so this also proves that the check was
  // really called.
  EXPECT_TRUE(write_refused_during_check);

  // Another holder of the library keeps maintenance from starting.
  {
    // Held until the end of the block. The sentence differs from the one a writer gets during
    // maintenance, because here it is maintenance that is turned away.
    auto write = coordinator->try_write();
    ASSERT_TRUE(write);
    auto summary = run();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(),
              "Finish active library work before exporting or migrating");
  }
  EXPECT_TRUE(fs::is_empty(destination_));
}

TEST_F(LibraryExport, AFailureAfterTheFolderWasMadeLeavesItIncomplete) {
  const auto& seeded = testing::seeded_database();
  ASSERT_TRUE(seeded) << seeded.error().message();
  ASSERT_TRUE(testing::install_database(*seeded, data()));
  ASSERT_TRUE(testing::write_fake_engine(dir_ / "res"));
  {
    // The inner block closes this connection before the export opens the history.
    auto db = sqlite::Database::open(database_path(env_), sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    // X'00' is a blob literal, and SQLite keeps a blob as it is whatever the column's declared
    // type, so the history step meets a binary value it can't write out.
    ASSERT_TRUE(db->exec("UPDATE session SET metadata=X'00'"));
  }
  write_file(data() / "library" / "a.md", "a");
  auto summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(),
            "Unexpected binary history field; export needs a compatible Quamor version");
  const auto left = names_in(destination_);
  // Also keeps the uses of `left.begin()` below valid.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(*left.begin(),
                               std::regex(R"(Quamor-export-[0-9]+-[0-9a-f]{8}\.incomplete)")));
  // The library copy is already in place when the history is refused, so the failure really comes
  // late and the partial content is kept.
  EXPECT_EQ(read_file(destination_ / *left.begin() / "library" / "a.md"), "a");
  // Without a manifest, the leftover folder can't be mistaken for a complete export.
  EXPECT_FALSE(fs::exists(destination_ / *left.begin() / "manifest.json"));
}

TEST_F(LibraryExport, SnapshotsArePausedWhileTheLibraryIsHeld) {
  auto* coordinator = env_.library().value();
  int pauses = 0;
  bool held_at_release = false;
  // Starts from the links set up by the fixture and changes one hook, so the engine's own hooks
  // stay in place.
  Links links = *env_.links<Links>();
  links.pause_snapshots = [&]() -> Result<std::shared_ptr<void>> {
    ++pauses;
    // A shared_ptr runs its deleter when the last owner lets go, even though the pointer is null,
    // so the deleter serves as a release hook. A refused write at that moment means the library is
    // still held.
    return std::shared_ptr<void>(nullptr, [&](void*) {
      // Released before the library: maintenance still holds it here.
      held_at_release = !coordinator->try_write();
    });
  };
  env_.set_links(links);
  auto summary = run();
  EXPECT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(held_at_release);
  EXPECT_TRUE(coordinator->try_write());

  // Now the pause itself fails. The export must pass that error on, make no folder and still give
  // the library back.
  links.pause_snapshots = []() -> Result<std::shared_ptr<void>> {
    return fail("Snapshot lock is unavailable");
  };
  env_.set_links(links);
  fs::remove_all(destination_);
  fs::create_directories(destination_);
  summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "Snapshot lock is unavailable");
  EXPECT_TRUE(fs::is_empty(destination_));
  EXPECT_TRUE(coordinator->try_write());
}

TEST_F(LibraryExport, ARunningEngineMustBeIdleAndIsStartedAgainAfterwards) {
  // The engine started again after the export: a process that just waits.
  const fs::path engine = dir_ / "engine.sh";
  write_file(engine, "#!/bin/sh\nsleep 600 &\nwait\n");
  // The script needs the execute bit to be started as a program.
  fs::permissions(engine, fs::perms::owner_all);
  const std::string wait = "Wait for running conversations to finish before exporting your data.";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // the sentence, or its beginning when it ends with "…"
    bool stopped;       // the export stopped the engine (and started it again)
  };
  const std::vector<Case> cases = {
      {"a conversation mid-turn", R"({"data":{"ses_b":{"type":"running"}}})", 200, wait, false},
      // The older status route's answer while a turn runs: no list of running
      // conversations, so nothing tells the export it may stop the engine.
      {"an answer without the list", "{}", 200,
       "The engine could not say whether conversations are running (…", false},
      {"an error status", "{}", 500, "The engine answered the status request with HTTP status 500.",
       false},
      {"the engine's web page", "<!doctype html><html></html>", 200,
       "The engine could not say whether conversations are running (the runtime does not …", false},
      {"idle, but the preferences are refused", R"({"data":{}})", 200, "Invalid export preferences",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::kill_child(env_.runtime());
    StatusServer server(c.body, c.status);
    ASSERT_FALSE(server.url().empty());
    publish_engine(server.url());
    env_.set_links(engine::with_program(engine));
    // The locale "xx" is invalid in every round. The cases that report a status problem instead
    // show that the engine is asked before the preferences are checked, and the idle case shows
    // that a refused export still brings the engine back.
    auto summary = run(ExportPreferences{std::nullopt, "xx", std::nullopt, std::nullopt});
    ASSERT_FALSE(summary);
    if (c.error.ends_with("…")) {
      // The size is taken from the literal because "…" is one character but three bytes in UTF-8;
      // cutting off a single byte would leave a broken ending that matches nothing.
      const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(summary.error().message().starts_with(start)) << summary.error().message();
    } else {
      EXPECT_EQ(summary.error().message(), c.error);
    }
    const auto url = env::sidecar_url(env_.runtime());
    ASSERT_TRUE(url);
    if (c.stopped) {
      EXPECT_NE(*url, server.url());  // a new engine was started once the library was free
    } else {
      EXPECT_EQ(*url, server.url());  // left running, untouched
    }
    EXPECT_TRUE(fs::is_empty(destination_));
  }
}

TEST_F(LibraryExport, AFailedRestartIsOnlyLogged) {
  StatusServer server(R"({"data":{}})", 200);
  ASSERT_FALSE(server.url().empty());
  publish_engine(server.url());
  // Nothing named opencode beside the test binary: the restart fails.
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message();
  // The old url was cleared by the stop and no new engine published one, yet the export itself
  // counts as a success.
  EXPECT_FALSE(env::sidecar_url(env_.runtime()));
  // The log in the data folder is where the failed restart shows up, since the summary reports
  // success.
  EXPECT_NE(read_file(data() / "debug.log")
                .find("Runtime restart after library export failed: bundled OpenCode binary not "
                      "found next to the executable"),
            std::string::npos);
}

}  // namespace
}  // namespace tep_core::library
