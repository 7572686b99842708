// The library migration stopped dead at every step that leaves something durable behind,
// then started again: whatever the step, the next start must end with a complete library
// in which nothing of the user's is lost.
//
// Each row runs the real driver process (`library_prepare_driver`) on its own copy of one
// older library whose conversations the real engine recorded, ends it at the row's steps
// (VEXA_LIBRARY_CRASH_AFTER, exit status 86) one start after the other, and starts it once
// more without a crash. The rows run side by side; each reports what it found wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/testing/files.hpp"
#include "core/library/crash_points.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/path_rules.hpp"
#include "core/library/store_relocation.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;
using namespace std::chrono_literals;

enum class Fixture {
  Fresh,      // no older library at all
  Documents,  // an older library in Documents/Quamor with conversations
  Protected,  // the same, with the synced folder recorded inside it
};

struct Row {
  Fixture fixture;
  std::vector<std::string> crashes;  // one start per step, each ended at that step
};

std::string row_name(const Row& row) {
  std::string out;
  for (const auto& c : row.crashes) out += (out.empty() ? "" : " then ") + c;
  return out + (row.fixture == Fixture::Protected ? " (synced folder inside)" : "");
}

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {Fixture::Fresh, {"prepare.empty-base"}},
      {Fixture::Documents, {"prepare.recovery-created"}},
      {Fixture::Documents, {"prepare.snapshot"}},
      {Fixture::Documents, {"prepare.prepared-saved"}},
      {Fixture::Documents, {"copy.staged"}},
      {Fixture::Documents, {"copy.links"}},
      {Fixture::Documents, {"copy.renamed"}},
      {Fixture::Documents, {"copy.copied-saved"}},
      {Fixture::Documents, {"relocate.moved-1"}},
      {Fixture::Documents, {"relocate.moved-2"}},
      {Fixture::Documents, {"relocate.committed"}},
      {Fixture::Documents, {"copy.rebound-saved"}},
      {Fixture::Documents, {"copy.base"}},
      {Fixture::Documents, {"copy.active"}},
      {Fixture::Documents, {"copy.verified-saved"}},
      {Fixture::Documents, {"cleanup.renamed"}},
      {Fixture::Documents, {"cleanup.retired-0"}},
      {Fixture::Documents, {"cleanup.saved"}},
      {Fixture::Protected, {"cleanup.place-created"}},
      {Fixture::Protected, {"cleanup.renamed"}},
      {Fixture::Documents, {"relocate.moved-1", "restore.set-aside-wal"}},
      {Fixture::Documents, {"copy.copied-saved", "restore.set-aside-shm"}},
      {Fixture::Documents, {"copy.rebound-saved", "restore.set-aside-database"}},
      {Fixture::Documents, {"copy.rebound-saved", "restore.copied"}},
      {Fixture::Documents, {"copy.active", "restore.base"}},
      {Fixture::Documents, {"copy.active", "restore.active"}},
      {Fixture::Documents, {"copy.rebound-saved", "prepare.restored"}},
      {Fixture::Documents, {"copy.copied-saved", "prepare.library-set-aside"}},
      {Fixture::Documents, {"copy.renamed", "prepare.library-set-aside"}},
      {Fixture::Documents, {"copy.links", "prepare.journal-set-aside"}},
      {Fixture::Documents,
       {"copy.copied-saved", "restore.copied", "prepare.library-set-aside", "copy.verified-saved",
        "cleanup.renamed"}},
  };
  return all;
}

// The step names the library's sources pass to crash_point. A name written with a number
// after it ("cleanup.retired-" + n, "relocate.moved-{}") counts as a prefix.
struct SourceSteps {
  std::set<std::string> names;
  std::set<std::string> prefixes;
};

SourceSteps steps_in_sources() {
  SourceSteps out;
  const std::regex literal(
      R"re("((?:prepare|copy|restore|cleanup|relocate)\.[a-z0-9-]*)((?:\{\})?)")re");
  const fs::path folder = fs::path(__FILE__).parent_path();
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || file.find("_test.cpp") != std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (!(*it)[2].str().empty() || name.back() == '-')
        out.prefixes.insert(name);
      else
        out.names.insert(name);
    }
  }
  return out;
}

TEST(MigrationCrashTable, CoversEveryCrashPointOfTheSources) {
  const SourceSteps steps = steps_in_sources();
  ASSERT_FALSE(steps.names.empty()) << "no crash points found beside " << __FILE__;
  std::set<std::string> listed;
  for (const auto& row : rows()) listed.insert(row.crashes.begin(), row.crashes.end());
  for (const auto& name : steps.names)
    EXPECT_TRUE(listed.count(name)) << name << " is not in the table";
  for (const auto& prefix : steps.prefixes)
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }))
        << prefix << "<n> is not in the table";
  for (const auto& name : listed)
    EXPECT_TRUE(steps.names.count(name) ||
                std::any_of(steps.prefixes.begin(), steps.prefixes.end(),
                            [&](const std::string& p) { return name.rfind(p, 0) == 0; }))
        << name << " is no crash point of the sources";
}

// Where the conversations of the fixture work, relative to its top folder.
const std::vector<std::string>& conversation_folders() {
  static const std::vector<std::string> folders = {"Documents/Quamor/projects/p1",
                                                   "Documents/Quamor/sessions/s1", "outside/work"};
  return folders;
}

// The older library, built once: files, a relative link from one project into another,
// the active workspace inside it, and three conversations the real engine recorded (two
// inside the older library, one outside it).
struct Template {
  fs::path top;
  std::string error;
};

const Template& the_template() {
  static Template t;
  static std::once_flag once;
  std::call_once(once, [] {
    t.top = fs::canonical(fs::temp_directory_path()) / ("crash-template-" + random_hex(6));
    const fs::path old = t.top / "Documents/Quamor";
    write_file(old / "README.md", "my library\n");
    write_file(old / "projects/p1/.tepwork/project.json", R"({"name":"p1"})");
    write_file(old / "projects/p1/analysis.py", "print('hi')\n");
    write_file(old / "projects/p2/data.csv", "x,y\n1,2\n");
    write_file(old / "sessions/s1/notes.md", "talk\n");
    fs::create_directories(t.top / "outside/work");
    fs::create_symlink("../p2/data.csv", old / "projects/p1/data.csv");
    write_file(t.top / "data/runtime/active-workspace.txt", (old / "projects/p1").string());
    auto server = testing::EngineServer::start(t.top / "data");
    if (!server) {
      t.error = server.error().message();
      return;
    }
    for (const auto& folder : conversation_folders()) {
      auto id = (*server)->create_session(t.top / folder);
      if (!id) {
        t.error = id.error().message();
        return;
      }
    }
    (*server)->stop();
    // Everything in the database file itself, so copies of it are whole.
    auto db = sqlite::Database::open(testing::engine_database(t.top / "data"),
                                     sqlite::OpenMode::ReadWrite);
    if (!db || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) t.error = "checkpoint failed";
  });
  return t;
}

// Rewrites every text value of the copied engine database that names the template's
// folder so that it names the case's folder instead.
Status rebase_database(const fs::path& database, const std::string& from, const std::string& to) {
  auto db = TRY(sqlite::Database::open(database, sqlite::OpenMode::ReadWrite));
  std::vector<std::pair<std::string, std::string>> columns;
  {
    auto tables = TRY(db.prepare("SELECT name FROM sqlite_master WHERE type='table'"));
    std::vector<std::string> names;
    while (TRY(tables.step())) names.push_back(tables.column_text(0));
    for (const auto& table : names) {
      auto info = TRY(db.prepare("SELECT name FROM pragma_table_info(?1)"));
      TRY_STATUS(info.bind_text(1, table));
      while (TRY(info.step())) columns.emplace_back(table, info.column_text(0));
    }
  }
  for (const auto& [table, column] : columns) {
    auto update = TRY(db.prepare("UPDATE \"" + table + "\" SET \"" + column + "\"=replace(\"" +
                                 column + "\",?1,?2) WHERE typeof(\"" + column +
                                 "\")='text' AND instr(\"" + column + "\",?1)>0"));
    TRY_STATUS(update.bind_text(1, from));
    TRY_STATUS(update.bind_text(2, to));
    TRY(update.step());
  }
  return {};
}

// Whether something on this machine listens on the loopback `port` (read from the kernel's
// socket table, so no connection is made that could meet itself).
bool listening(int port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0)
        return true;
    }
  }
  return false;
}

// Engines a crashed driver left running for this case's data folder: a power cut would
// have ended them with it.
void end_leftover_engines(const fs::path& data) {
  const std::string marker = "XDG_DATA_HOME=" + (data / "runtime/xdg-data").string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = read_file(entry.path() / "environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    if ((environ + "\n").find(marker + "\n") == std::string::npos) continue;
    const pid_t id = std::stoi(pid);
    // The engine leads a process group of its own; what it started goes with it, since a
    // child holding the engine's listening socket would keep its port answering.
    if (::getpgid(id) == id) ::kill(-id, SIGKILL);
    ::kill(id, SIGKILL);
    // Its port is free only once its last thread has ended, which may take a while
    // after its main thread did (long on a machine whose disk is busy: a thread inside a
    // write ends only when the write does).
    for (int i = 0; i < 1200; ++i) {
      std::error_code ec;
      std::size_t live = 0;
      for (fs::directory_iterator it(entry.path() / "task", ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::string stat = read_file(it->path() / "stat");
        const auto close = stat.rfind(") ");
        if (!stat.empty() && close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0)
          ++live;
      }
      if (ec || live == 0) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The next start refuses while the recorded port answers: wait (at most 30 seconds) until
  // nothing listens there any more.
  std::error_code missing;
  const fs::path record = data / "runtime" / "library-migration-port.json";
  if (!fs::exists(record, missing)) return;
  const std::string text = read_file(record);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return;
  const int port = std::stoi(text);
  for (int i = 0; i < 600 && port > 0 && port < 65536 && listening(port); ++i)
    std::this_thread::sleep_for(50ms);
}

// Whether `entry` of the recorded inventory is found, unchanged, at `place`.
bool entry_at(const CopyEntry& entry, const fs::path& place) {
  struct stat st {};
  if (::lstat(place.c_str(), &st) != 0) return false;
  if (entry.link) {
    std::error_code ec;
    return S_ISLNK(st.st_mode) && fs::read_symlink(place, ec) == *entry.link;
  }
  if (entry.directory) return S_ISDIR(st.st_mode);
  auto digest = sha256_file_hex(place);
  return S_ISREG(st.st_mode) && digest && entry.sha256 && *digest == *entry.sha256;
}

struct Outcome {
  std::vector<std::string> problems;
  void check(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
};

Outcome run_row(const Row& row, const fs::path& driver) {
  Outcome out;
  const Template& t = the_template();
  const fs::path top = fs::canonical(fs::temp_directory_path()) / ("crash-case-" + random_hex(6));
  const fs::path data = top / "data";
  const fs::path documents = top / "Documents";
  const fs::path old = documents / "Quamor";
  const fs::path library = data / "library";
  if (row.fixture == Fixture::Fresh) {
    fs::create_directories(data);
    fs::create_directories(documents);
  } else {
    fs::copy(t.top, top, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto rebased = rebase_database(testing::engine_database(data), t.top.string(), top.string());
    if (!rebased) {
      out.problems.push_back("rebase: " + rebased.error().message());
      return out;
    }
  }
  if (row.fixture != Fixture::Fresh)
    write_file(pointer(data, "active-workspace.txt"), (old / "projects/p1").string());
  if (row.fixture == Fixture::Protected)
    write_file(pointer(data, "library-sync-directory.json"),
               json::dump(Json((old / "sessions").string())));
  fs::create_directories(top / "resources");
  fs::create_symlink(testing::placed_engine(), top / "resources/opencode");

  std::vector<CopyEntry> before;
  if (row.fixture != Fixture::Fresh) before = *inventory(old);
  std::map<fs::path, std::string> data_files;  // what the data folder held before
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    data_files[e.path()] = name;
  }
  Conversations conversations_before;
  if (row.fixture != Fixture::Fresh) conversations_before = *sessions(data);

  auto run = [&](const std::optional<std::string>& crash) -> Result<process::Output> {
    process::Command command(driver);
    command.add_args({data.string(), (top / "resources").string(), documents.string()});
    if (crash)
      command.set_env("VEXA_LIBRARY_CRASH_AFTER", *crash);
    else
      command.remove_env("VEXA_LIBRARY_CRASH_AFTER");
    command.set_stdin(process::Stdio::Null);
    auto output = process::run_capture(command, 180s);
    end_leftover_engines(data);
    return output;
  };
  for (const auto& crash : row.crashes) {
    auto output = run(crash);
    if (!output) {
      out.problems.push_back(crash + ": " + output.error().message());
      return out;
    }
    if (output->status.code != kCrashExitStatus) {
      out.problems.push_back(crash + " was not reached: " + output->status.describe() + ": " +
                             output->stdout_text + output->stderr_text);
      return out;
    }
  }
  auto final_run = run(std::nullopt);
  if (!final_run || !final_run->status.success()) {
    out.problems.push_back("the start after the crash failed: " +
                           (final_run ? final_run->stdout_text + final_run->stderr_text
                                      : final_run.error().message()));
    return out;
  }

  const env::Env env = env::Env::create(data, top / "resources", documents, "test");
  auto journal = read_journal(env);
  out.check(journal && *journal && (*journal)->status.migration == MigrationPhase::Complete,
            "the journal is not Complete");
  out.check(json::dump(to_json((*journal)->status)) + "\n" == final_run->stdout_text,
            "the answer is not the journal's status: " + final_run->stdout_text);
  out.check(fs::is_directory(library / "projects") && fs::is_directory(library / "sessions"),
            "the library lacks its folders");

  for (const auto& [path, name] : data_files)
    out.check(fs::exists(path), path.string() + " of the data folder is gone");

  std::vector<fs::path> retired;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("library-recovery-", 0) == 0)
      retired.push_back(e.path() / "original-0");
  for (const auto& entry : before) {
    bool found = entry_at(entry, old / entry.path);
    for (const auto& place : retired) found = found || entry_at(entry, place / entry.path);
    out.check(found, "the original " + entry.path.string() + " is lost or changed");
  }
  if (row.fixture == Fixture::Documents)
    out.check(!fs::exists(old), "the unchanged original was not retired");

  if (row.fixture != Fixture::Fresh) {
    out.check(read_file(library / "projects/p2/data.csv") == "x,y\n1,2\n", "data.csv not copied");
    out.check(
        fs::read_symlink(library / "projects/p1/data.csv") == library / "projects/p2/data.csv",
        "the link was not re-pointed into the library");
    out.check(same_components(fs::path(read_file(pointer(data, "active-workspace.txt"))),
                              library / "projects/p1"),
              "the active workspace does not name the library");
  }
  out.check(read_file(pointer(data, "base-workspace.txt")) == library.string(),
            "the base workspace does not name the library");

  if (row.fixture != Fixture::Fresh) {
    auto db = sqlite::Database::open(testing::engine_database(data), sqlite::OpenMode::ReadOnly);
    if (!db) {
      out.problems.push_back("engine database: " + db.error().message());
      return out;
    }
    auto integrity = db->prepare("PRAGMA integrity_check");
    out.check(integrity && *integrity->step() && integrity->column_text(0) == "ok",
              "integrity_check failed");
    auto links = db->prepare("SELECT count(*) FROM pragma_foreign_key_check");
    out.check(links && *links->step() && links->column_int64(0) == 0, "foreign_key_check failed");
    auto now = sessions(data);
    out.check(now && now->size() == conversations_before.size(), "conversations were lost");
    for (std::size_t i = 0; now && i < now->size() && i < conversations_before.size(); ++i) {
      const auto& [id, was] = conversations_before[i];
      const fs::path expected = lies_within(was, old) ? library / was.lexically_relative(old) : was;
      out.check((*now)[i].first == id && same_components((*now)[i].second, expected),
                "conversation " + id + " works in " + (*now)[i].second.string() + ", not " +
                    expected.string());
    }
  }
  if (out.problems.empty())
    fs::remove_all(top);
  else
    out.problems.push_back("kept for inspection: " + top.string());
  return out;
}

TEST(MigrationCrashTable, EveryStepRecoversAtTheNextStart) {
  ASSERT_TRUE(fs::exists(testing::placed_engine()))
      << testing::placed_engine() << " is missing: run scripts/setup and build again";
  const Template& t = the_template();
  ASSERT_TRUE(t.error.empty()) << t.error;
  const auto& table = rows();
  std::vector<Outcome> outcomes(table.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < table.size();)
        outcomes[i] = run_row(table[i], PREPARE_DRIVER);
    });
  for (auto& worker : workers) worker.join();
  for (std::size_t i = 0; i < table.size(); ++i)
    for (const auto& problem : outcomes[i].problems)
      ADD_FAILURE() << row_name(table[i]) << ": " << problem;
  fs::remove_all(t.top);
}

}  // namespace
}  // namespace tep_core::library
