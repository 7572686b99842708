/*
 * Runs library start-ups against a temporary folder tree and checks the returned status, the
 * journal, the pointer files and the data left on disk. A typical case arranges files, a journal
 * or hooks and then calls prepare, so together the cases follow the driver from its early
 * refusals, through its choice by journal phase, to a full move. One fixture supplies the folders
 * and the environment; a second builds on it with a real engine that records conversations before
 * the move and is asked for them again afterwards. Hooks and records must be in place before
 * prepare runs, and the state to compare with is captured before it too.
 */
#include "core/library/migration_driver.hpp"
#include "core/base/testing/files.hpp"
#include "core/library/links.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"
#include "core/library/migration_copy.hpp"
#include "core/library/migration_sources.hpp"
#include "core/library/path_rules.hpp"
#include "core/library/store_relocation.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Every file and folder below `root` with its content, to show that nothing changed.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root counts as an empty tree; without this check the iterator below would throw.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    // The coordinator's lock files come and go with every admission.
    if (e.path().extension() != ".lock")
      out[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

// Gives a case an empty data folder, an empty Documents folder and an environment on both. A case
// decides what the start-up finds by writing into these folders before it calls prepare.
class LibraryStartUp : public ::testing::Test {
 protected:
  // The members are built before this runs, so the environment already exists when the two folders
  // are created.
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(documents);
  }

  // Each case that wipes the folders needs its own coordinator for the new lock files.
  env::Env fresh_env() { return env::Env::create(data, top / "resources", documents, "test"); }

  // Members are initialised in declaration order and fresh_env reads the three paths, so the
  // environment has to stay last. Destruction runs the other way round, so the environment goes
  // before the temporary folder does.
  tep_core::testing::TempDir top{"startup"};
  fs::path data = top / "data";
  fs::path documents = top / "Documents";
  env::Env env = fresh_env();
};

TEST_F(LibraryStartUp, FreshMachineGetsAnEmptyInternalLibraryOnce) {
  // The space and the newline are deliberate: the journal must hold the pointer file's raw text,
  // because a rollback writes that text back. A trimmed copy would fail the check on the active
  // field below.
  write_file(pointer(data, "active-workspace.txt"), " /some/where\n");
  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  EXPECT_EQ(s->root, data / "library");
  EXPECT_TRUE(s->mappings.empty());
  EXPECT_TRUE(fs::is_directory(data / "library/projects"));
  EXPECT_TRUE(fs::is_directory(data / "library/sessions"));
  // Masking with all permission bits and comparing with owner_all means exactly 0700: the owner
  // has full access, group and others have none.
  EXPECT_EQ(fs::status(data / "library").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(pointer(data, "base-workspace.txt")), (data / "library").string());
  auto journal = read_journal(env);
  ASSERT_TRUE(journal && *journal);
  EXPECT_EQ((*journal)->active, " /some/where\n");
  // No base pointer existed before this start, and the journal records that as nullopt rather than
  // as an empty string. The value is read before the driver writes its own pointer file.
  EXPECT_EQ((*journal)->base, std::nullopt);
  EXPECT_FALSE((*journal)->had_database);
  EXPECT_FALSE(fs::exists((*journal)->recovery));  // named, never created

  // Every later start only confirms the journal, even while other library work runs.
  auto coordinator = env.library();
  ASSERT_TRUE(coordinator);
  // The admission stays held during the second prepare. That call finds the complete journal on
  // the first pass of its loop and returns before asking for maintenance; if it did ask, it would
  // have to wait for this admission, for up to 60 seconds.
  auto admission = (*coordinator)->try_write();
  ASSERT_TRUE(admission);
  auto again = prepare(env);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *s);

  // A complete journal whose library folder is gone must be refused. Creating an empty library
  // instead would hide the loss of the projects from the user.
  fs::remove_all(data / "library");
  EXPECT_EQ(prepare(env).error().message(),
            "The internal library is unavailable. Restore it before restarting Quamor.");
}

// Two starts at once (two windows, or a window and a command): the one that waited for the
// other's preparation confirms it and never takes the finished library for an interrupted
// attempt to set aside.
TEST_F(LibraryStartUp, TwoStartsAtOnceBothConfirmOneLibrary) {
  // With no older library to move, a folder already at the internal path is adopted, since
  // creating its subfolders leaves existing content alone. The note detects a wrong set-aside:
  // that would rename the whole folder away and put an empty one in its place.
  write_file(data / "library/projects/p/notes.md", "kept\n");
  for (int round = 0; round < 20; ++round) {
    // A start that sees a complete journal returns at once, so the record is removed to make both
    // threads compete for maintenance again. In round 0 there may be nothing to remove, which
    // fs::remove accepts without an error.
    fs::remove(data / "library-migration-v1.json");
    // Both slots begin as failures, so a thread that stored no answer would be noticed.
    std::array<Result<LibraryStatus>, 2> answers{fail("not run"), fail("not run")};
    std::array<std::thread, 2> starts;
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own slot and the answers are read after both joins, so the array
    // needs no lock.
    for (std::size_t i = 0; i < starts.size(); ++i)
      starts[i] = std::thread([&, i] { answers[i] = prepare(env); });
    for (auto& t : starts) t.join();
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer) << "round " << round << ": " << answer.error().message();
      EXPECT_EQ(answer->root, data / "library");
      EXPECT_EQ(answer->migration, MigrationPhase::Complete);
    }
    EXPECT_EQ(read_file(data / "library/projects/p/notes.md"), "kept\n");
  }
}

// Refusals before anything is planned change nothing at all.
TEST_F(LibraryStartUp, RefusalsLeaveEverythingAsItWas) {
  // The arrange step runs after the folders have been wiped and the environment renewed; expected
  // is the complete error text, not a part of it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const fs::path custom = top / "Custom";
  // Something listening on loopback stands for a live migration server or gateway.
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port, which is read back below. Nothing calls accept: the
  // system completes the handshake for a listening socket by itself, and that is enough for the
  // probe to see an answer.
  boost::asio::ip::tcp::acceptor listener(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t live_port = listener.local_endpoint().port();
  const std::vector<Case> cases = {
      {"custom folder that vanished",
       [&] { write_file(pointer(data, "base-workspace.txt"), custom.string()); },
       "Connect or restore the existing library at " + custom.string() + " before retrying"},
      {"relative saved base", [&] { write_file(pointer(data, "base-workspace.txt"), "rel/lib"); },
       "The saved library path is not absolute"},
      {"conversation in the missing Documents library",
       [&] {
         // The hook reports a conversation inside a Documents library that is not on disk.
         // Continuing with an empty library would leave that conversation without its folder, so
         // the start-up has to ask for the old one back.
         Links hooks;
         hooks.sessions = [&](const fs::path&) -> Result<Conversations> {
           return Conversations{{"ses_1", documents / "Quamor/sessions/s1"}};
         };
         env.set_links(std::move(hooks));
       },
       "Connect or restore the existing library at " + (documents / "Quamor").string() +
           " before retrying"},
      {"library folder is a link", [&] { fs::create_directory_symlink(top, data / "library"); },
       "The internal library cannot be a symbolic link; original data was retained"},
      {"library folder is a link, journal complete",
       [&] {
         // The link leads to a real folder and the journal is complete, so a check that follows
         // links would confirm this library. The refusal depends on prepare calling lstat before
         // it reads the journal.
         fs::create_directories(top / "elsewhere");
         fs::create_directory_symlink(top / "elsewhere", data / "library");
         Journal j;
         j.status.root = data / "library";
         j.status.migration = MigrationPhase::Complete;
         j.recovery = data / "library-recovery-00000000000000000000";
         ASSERT_TRUE(save(data, j));
       },
       "The internal library cannot be a symbolic link; original data was retained"},
      {"older library and an internal one",
       [&] {
         // The older library is what makes the internal one a conflict. The driver looks for an
         // existing internal folder only once it has found something to move; without this file
         // the folder would be adopted.
         write_file(documents / "Quamor/projects/p/a.txt", "a");
         write_file(data / "library/projects/q/b.txt", "b");
       },
       "An unrecognized private library already exists; both copies were preserved"},
      {"migration server still answering",
       [&] {
         write_file(documents / "Quamor/projects/p/a.txt", "a");
         write_file(pointer(data, "library-migration-port.json"), std::to_string(live_port));
       },
       "A previous library migration process is still running. Restart your computer before "
       "retrying; your original data was retained."},
      {"gateway answering",
       [&] {
         write_file(documents / "Quamor/projects/p/a.txt", "a");
         Links hooks;
         hooks.gateway_port_answering = [&](const env::Env&) {
           return port_is_answering(live_port);
         };
         env.set_links(std::move(hooks));
       },
       "Close the other Quamor server before moving the library"},
      {"engine running",
       [&] {
         write_file(documents / "Quamor/projects/p/a.txt", "a");
         // The lock ends with the arrange step, so it is no longer held when prepare looks at the
         // engine address.
         std::lock_guard lock(env.runtime().lifecycle_mutex);
         env.runtime().lifecycle.url = "http://127.0.0.1:1";
       },
       "Finish library migration before starting the runtime"},
  };
  for (const auto& c : cases) {
    fs::remove_all(top);
    fs::create_directories(data);
    fs::create_directories(documents);
    env = fresh_env();
    c.arrange();
    // Taken after the arrange step, so the files written by the case belong to the starting state
    // and only changes made by prepare show up.
    const auto before = tree(top);
    auto s = prepare(env);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.expected) << c.name;
    EXPECT_EQ(tree(top), before) << c.name;
    // Clears the address left by the running-engine case; in the other cases it is already empty
    // and the reset changes nothing.
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url.reset();
  }
}

TEST_F(LibraryStartUp, PortRecordThatIsNotAPortIsRefused) {
  write_file(documents / "Quamor/projects/p/a.txt", "a");
  // The four records fail in different ways: a string is not a number, 70000 is above 65535, -1 is
  // not unsigned, and the bare word is not JSON at all. The messages differ after the shared
  // prefix, so only the prefix is compared.
  for (const char* record : {"\"4000\"", "70000", "-1", "port"}) {
    write_file(pointer(data, "library-migration-port.json"), record);
    auto s = prepare(env);
    ASSERT_FALSE(s) << record;
    EXPECT_EQ(s.error().message().rfind("Invalid migration runtime record: ", 0), 0u)
        << s.error().message();
  }
  // A port nobody listens on is the leftover of a crashed attempt: the move goes ahead.
  write_file(pointer(data, "library-migration-port.json"), "1");
  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  // The driver only reads this record and leaves it in place even after a successful move, so
  // later code must not take its presence as proof of a running process.
  EXPECT_EQ(read_file(pointer(data, "library-migration-port.json")), "1");
}

// A journal left by an earlier start, by its phase. Without an older library the new
// plan finds nothing to move, so every road that plans again ends Complete.
TEST_F(LibraryStartUp, AnEarlierAttemptIsRolledBackOrFinishedByItsPhase) {
  // One row for each journal phase under test, plus a second RecoveryRequired row whose journal
  // claims a database although no snapshot was written.
  struct Case {
    MigrationPhase phase;
    bool had_database;
    std::string error;  // empty: prepare succeeds
    bool restored;      // the pointer files were put back from the journal
    bool set_aside;     // the journal and the unfinished library went to the recovery folder
  };
  // NotNeeded and Prepared take the default branch: nothing had been switched over, so the
  // leftovers are set aside without a restore. Copied, Rebound and RecoveryRequired restore first
  // and set aside afterwards. Verified only finishes its clean-up, because the new library is
  // already the good one.
  const std::vector<Case> cases = {
      {MigrationPhase::NotNeeded, false, "", false, true},
      {MigrationPhase::Prepared, false, "", false, true},
      {MigrationPhase::Copied, false, "", true, true},
      {MigrationPhase::Rebound, false, "", true, true},
      {MigrationPhase::RecoveryRequired, false, "", true, true},
      {MigrationPhase::RecoveryRequired, true,
       "Conversation recovery snapshot is missing; do not start the runtime", false, false},
      {MigrationPhase::Verified, false, "", false, false},
  };
  for (const auto& c : cases) {
    const std::string name(phase_name(c.phase));
    fs::remove_all(top);
    fs::create_directories(documents);
    const fs::path recovery = data / "library-recovery-0123456789abcdef0123";
    // The recovery folder has to exist beforehand, because setting an attempt aside renames into
    // it and does not create it.
    fs::create_directories(recovery);
    env = fresh_env();
    write_file(data / "library/projects/p/copied.txt", "copied");
    // The original lies outside Documents and no pointer names it, so a new plan cannot discover
    // it. Only the journal's source entry refers to it.
    write_file(top / "old/p/original.txt", "original");
    // Both pointers already lead into the new library, as they would after a rebind. A rollback
    // therefore shows as a change in them, and a skipped rollback as no change.
    write_file(pointer(data, "base-workspace.txt"), (data / "library").string());
    write_file(pointer(data, "active-workspace.txt"), (data / "library/projects/p").string());
    Journal j;
    j.status.root = data / "library";
    j.status.migration = c.phase;
    j.recovery = recovery;
    j.base = std::nullopt;
    j.active = "/before/active\n";
    j.had_database = c.had_database;
    Source s;
    s.from = top / "old/p";
    s.relative = "projects/p";
    // The entries and the identity are taken from the real folder, so the journal matches the disk
    // when the Verified row retires this original.
    s.entries = *inventory(s.from);
    s.identity = *identity(s.from);
    // The position in this list names the retired folder: source 0 ends up as original-0 in the
    // recovery folder.
    j.sources = {s};
    j.status.mappings = {{s.from, data / "library/projects/p"}};
    ASSERT_TRUE(save(data, j));
    const auto journal_text = read_file(data / kJournalFile);

    auto result = prepare(env);
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error().message(), c.error) << name;
      // The failed restore returns before anything is set aside, so the journal must still be the
      // same, byte for byte. Moving it away would lose the only record of what has to be restored.
      EXPECT_EQ(read_file(data / kJournalFile), journal_text) << name;
      // It stays refused at every start until the snapshot is back.
      EXPECT_EQ(prepare(env).error().message(), c.error) << name;
      continue;
    }
    ASSERT_TRUE(result) << name << ": " << result.error().message();
    EXPECT_EQ(result->migration, MigrationPhase::Complete) << name;
    std::vector<std::string> attempts, incomplete;
    for (const auto& e : fs::directory_iterator(recovery)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("attempt-", 0) == 0) attempts.push_back(n);
      if (n.rfind("incomplete-", 0) == 0) incomplete.push_back(n);
    }
    if (c.set_aside) {
      ASSERT_EQ(attempts.size(), 1u) << name;
      // The length is 8 for the prefix, 16 for the random part and 5 for the .json ending, 29 in
      // all. random_hex(8) therefore yields 16 digits, two for each unit asked for.
      EXPECT_EQ(attempts[0].size(), std::string("attempt-").size() + 16 + 5) << name;
      // The journal is renamed, not rewritten, so the old attempt remains readable exactly as it
      // stood.
      EXPECT_EQ(read_file(recovery / attempts[0]), journal_text) << name;
      ASSERT_EQ(incomplete.size(), 1u) << name;
      EXPECT_EQ(read_file(recovery / incomplete[0] / "projects/p/copied.txt"), "copied") << name;
      // A fresh empty library, planned again.
      EXPECT_TRUE(fs::is_directory(data / "library/sessions")) << name;
      EXPECT_FALSE(fs::exists(data / "library/projects/p")) << name;
      EXPECT_TRUE(fs::exists(top / "old/p/original.txt")) << name;
    } else {
      // Verified: only the clean-up ran; the original is retired, the copy stays.
      EXPECT_TRUE(attempts.empty() && incomplete.empty()) << name;
      EXPECT_EQ(read_file(recovery / "original-0/original.txt"), "original") << name;
      EXPECT_FALSE(fs::exists(top / "old/p")) << name;
      EXPECT_EQ(read_file(data / "library/projects/p/copied.txt"), "copied") << name;
      // The Verified road returns the status of the earlier journal instead of a new plan, so the
      // mappings of that attempt must come through.
      EXPECT_EQ(result->mappings, j.status.mappings) << name;
    }
    EXPECT_EQ(read_file(pointer(data, "active-workspace.txt")),
              c.restored ? "/before/active\n" : (data / "library/projects/p").string())
        << name;
  }
}

// The library folder does not exist here, so the first rename is skipped and the one that fails is
// the journal's, into a missing recovery folder. The journal stays where it was, which is why the
// second start gives the same answer.
TEST_F(LibraryStartUp, AnInterruptedAttemptWhoseRecoveryFolderVanishedStaysRefused) {
  Journal j;
  j.status.root = data / "library";
  j.status.migration = MigrationPhase::Prepared;
  j.recovery = data / "library-recovery-00000000000000000000";
  ASSERT_TRUE(save(data, j));
  for (int start = 0; start < 2; ++start)
    EXPECT_EQ(prepare(env).error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(data / kJournalFile));
}

// A folder under projects without a project record is not treated as a project, and neither is a
// loose file. With no conversations either, the list of sources is empty and the driver takes the
// road without a move.
TEST_F(LibraryStartUp, CustomFolderWithoutProjectsOrConversationsNeedsNoMove) {
  const fs::path custom = top / "Custom";
  write_file(pointer(data, "base-workspace.txt"), custom.string());
  write_file(custom / "projects/notes/readme.txt", "kept");
  write_file(custom / "projects/file.txt", "kept");
  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  EXPECT_EQ(read_file(custom / "projects/notes/readme.txt"), "kept");
  // The journal keeps the old base text even though nothing moved, while the pointer file itself
  // now names the internal library.
  EXPECT_EQ((*read_journal(env))->base, custom.string());
}

TEST_F(LibraryStartUp, SyncDirectoryRecord) {
  const fs::path record = pointer(data, "library-sync-directory.json");
  // The quotes in the folder name show that the record is written as JSON with escapes and not as
  // plain text.
  ASSERT_TRUE(set_sync_directory(env, fs::path("/home/me/Sync \"A\"")));
  EXPECT_EQ(read_file(record), R"("/home/me/Sync \"A\"")");
  ASSERT_TRUE(set_sync_directory(env, std::nullopt));
  EXPECT_EQ(read_file(record), "null");
  // The first path fails because it is relative; the second is absolute but contains a parent
  // component, which is refused rather than resolved.
  for (const char* bad : {"relative/dir", "/a/../b"})
    EXPECT_EQ(set_sync_directory(env, fs::path(bad)).error().message(),
              "The sync directory must be an absolute path without traversal");
  // Validation comes before the write, so a refused folder leaves the earlier record intact.
  EXPECT_EQ(read_file(record), "null");
  // While this guard is held no write admission is granted, so the record cannot change under a
  // running preparation, which reads it for its journal.
  auto guard = (*env.library())->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(set_sync_directory(env, std::nullopt).error().message(),
            "Library maintenance is in progress");
}

// The whole move with the real engine: it recorded the conversations before, the driver's
// private engine moves them, and the engine started afterwards lists them in the library.
class MigrationRoads : public LibraryStartUp {
 protected:
  void SetUp() override {
    // The base step must come first because it creates the data and Documents folders that the
    // engine cases build on.
    LibraryStartUp::SetUp();
    ASSERT_TRUE(fs::exists(testing::placed_engine()))
        << testing::placed_engine() << " is missing: run scripts/setup and build again";
    fs::create_directories(top / "resources");
    // The environment was given this resources path before it existed; the link puts the engine
    // there before prepare is called.
    fs::create_symlink(testing::placed_engine(), top / "resources/opencode");
  }

  // Conversation id to the folder it was created in.
  std::map<std::string, fs::path> seed(const std::vector<fs::path>& folders) {
    // Fatal assertions need a function that returns void, so failures here are recorded with
    // EXPECT and the map comes back short. Callers compare its size with the number of folders,
    // which stops a case that was only partly seeded.
    std::map<std::string, fs::path> out;
    auto server = testing::EngineServer::start(data);
    EXPECT_TRUE(server) << server.error().message();
    if (!server) return out;
    for (const auto& folder : folders) {
      auto id = (*server)->create_session(folder);
      EXPECT_TRUE(id) << id.error().message();
      if (id) out[*id] = folder;
    }
    return out;
  }

  // What the engine, started again on the data folder, lists.
  std::map<std::string, fs::path> listed() {
    std::map<std::string, fs::path> out;
    auto server = testing::EngineServer::start(data);
    EXPECT_TRUE(server) << server.error().message();
    if (!server) return out;
    auto list = (*server)->list_sessions();
    EXPECT_TRUE(list) << list.error().message();
    if (list)
      for (const auto& [id, folder] : *list) out[id] = folder;
    return out;
  }

  // The same conversations, each expected in `folder` of `expected` (compared by components).
  static void expect_places(const std::map<std::string, fs::path>& found,
                            const std::map<std::string, fs::path>& expected) {
    // Equal sizes, together with every expected id being found, mean that both maps hold the same
    // ids. A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [id, folder] : expected) {
      ASSERT_TRUE(found.count(id)) << id;
      EXPECT_TRUE(same_components(found.at(id), folder))
          << id << " works in " << found.at(id) << ", expected " << folder;
    }
  }

  // Reads the conversations through the library's own sessions function without starting an engine
  // server, so the rollback checks see what is stored on disk.
  std::map<std::string, fs::path> stored() {
    std::map<std::string, fs::path> out;
    auto list = sessions(data);
    EXPECT_TRUE(list) << list.error().message();
    if (list)
      for (const auto& [id, folder] : *list) out[id] = folder;
    return out;
  }

  fs::path library = data / "library";
};

TEST_F(MigrationRoads, CustomFolderMovesItsProjectsAndConversationFolders) {
  const fs::path custom = top / "Custom";
  // This record is what makes the folder a project. The notes folder below has none and must stay
  // in the custom folder.
  write_file(custom / "projects/p/.tepwork/project.json", R"({"id":"p","name":"P"})");
  write_file(custom / "projects/p/main.py", "print(1)\n");
  write_file(custom / "projects/notes/readme.txt", "not a project");
  write_file(custom / "sessions/s1/log.md", "talk");
  write_file(custom / "loose.txt", "stays");
  fs::create_directories(top / "outside");
  // The surrounding space and newline must not stop the folder from being found, yet the journal
  // has to keep them, as checked further down.
  write_file(pointer(data, "base-workspace.txt"), " " + custom.string() + "\n");
  write_file(pointer(data, "active-workspace.txt"), (custom / "projects/p").string());
  // The three conversations cover a moved project, a moved session folder and a folder outside the
  // library, whose path must not be rewritten.
  const auto seeded = seed({custom / "projects/p", custom / "sessions/s1", top / "outside"});
  ASSERT_EQ(seeded.size(), 3u);

  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  // The project comes before the session, and the same order numbers the retired folders
  // original-0 and original-1. One pair per source is expected here; a source whose canonical path
  // had different components would add a second pair.
  EXPECT_EQ(s->mappings,
            (std::vector<PathMapping>{{custom / "projects/p", library / "projects/p"},
                                      {custom / "sessions/s1", library / "sessions/s1"}}));
  EXPECT_EQ(s->warnings, (std::vector<std::string>{"Unrelated files in the custom folder " +
                                                       custom.string() + " were left in place",
                                                   kMigrationNotice}));
  EXPECT_EQ(read_file(library / "projects/p/main.py"), "print(1)\n");
  EXPECT_EQ(read_file(library / "sessions/s1/log.md"), "talk");
  EXPECT_EQ(read_file(custom / "projects/notes/readme.txt"), "not a project");
  EXPECT_EQ(read_file(custom / "loose.txt"), "stays");
  EXPECT_FALSE(fs::exists(custom / "projects/p"));
  auto journal = read_journal(env);
  ASSERT_TRUE(journal && *journal);
  EXPECT_EQ(read_file((*journal)->recovery / "original-0/main.py"), "print(1)\n");
  EXPECT_EQ(read_file((*journal)->recovery / "original-1/log.md"), "talk");
  EXPECT_TRUE((*journal)->had_database);
  EXPECT_EQ((*journal)->base, " " + custom.string() + "\n");
  EXPECT_EQ(read_file(pointer(data, "base-workspace.txt")), library.string());
  EXPECT_TRUE(same_components(fs::path(read_file(pointer(data, "active-workspace.txt"))),
                              library / "projects/p"));

  // For a moved conversation the part below the custom folder is kept, so custom/projects/p
  // becomes library/projects/p. The outside folder is expected unchanged.
  std::map<std::string, fs::path> expected;
  for (const auto& [id, folder] : seeded)
    expected[id] = folder == top / "outside" ? folder : library / folder.lexically_relative(custom);
  expect_places(listed(), expected);
}

TEST_F(MigrationRoads, DocumentsLibraryBecomesTheInternalLibrary) {
  const fs::path old = documents / "Quamor";
  write_file(old / "projects/a/x.txt", "x");
  write_file(old / "sessions/s/y.txt", "y");
  // A JSON null means that no synced folder is remembered, so protected_dir in the journal must be
  // empty, just as if the file were missing.
  write_file(pointer(data, "library-sync-directory.json"), "null");
  // The second conversation works in the library root itself, which tests the mapping of the whole
  // folder as well as of paths below it.
  const auto seeded = seed({old / "projects/a", old});
  ASSERT_EQ(seeded.size(), 2u);

  auto s = prepare(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->migration, MigrationPhase::Complete);
  ASSERT_EQ(s->mappings.size(), 1u);
  EXPECT_EQ(s->mappings[0].from, old);
  // The Documents library is one source with an empty relative path, and joining an empty path
  // adds a separator, so the target ends in a slash.
  EXPECT_EQ(s->mappings[0].to.native(), library.native() + "/");
  EXPECT_EQ(s->warnings, std::vector<std::string>{kMigrationNotice});
  EXPECT_EQ(read_file(library / "projects/a/x.txt"), "x");
  EXPECT_EQ(read_file(library / "sessions/s/y.txt"), "y");
  EXPECT_FALSE(fs::exists(old));
  auto journal = read_journal(env);
  ASSERT_TRUE(journal && *journal);
  EXPECT_EQ(read_file((*journal)->recovery / "original-0/projects/a/x.txt"), "x");
  // The snapshot exists because seeding created an engine database; without one the driver skips
  // this step.
  EXPECT_TRUE(fs::is_regular_file((*journal)->recovery / "opencode.db"));
  EXPECT_EQ((*journal)->protected_dir, std::nullopt);

  std::map<std::string, fs::path> expected;
  // For the root conversation the relative path is a single dot, so the expected value ends in
  // library/. and a plain string comparison with the library path would fail.
  for (const auto& [id, folder] : seeded) expected[id] = library / folder.lexically_relative(old);
  expect_places(listed(), expected);

  // Every later start only reads the journal.
  auto again = prepare(env);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *s);
}

// A failure after the move into place puts the engine database and the pointers back; when
// that fails too, the journal says so and every start retries until it can.
TEST_F(MigrationRoads, AFailureAfterTheMoveIsRolledBackAndRetried) {
  const fs::path old = documents / "Quamor";
  write_file(old / "projects/a/x.txt", "x");
  write_file(pointer(data, "active-workspace.txt"), (old / "projects/a").string());
  const auto seeded = seed({old / "projects/a"});
  ASSERT_EQ(seeded.size(), 1u);

  // The hook fails after the journal has reached Rebound, when the engine store and the pointers
  // have already been switched, so the driver has a real change to undo.
  env.set_links(
      Links{.rebuild_library_index = [](const fs::path&) { return fail("index broke"); }});
  auto stopped = prepare(env);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "Library migration stopped: index broke. Originals and recovery files are retained");
  // A successful rollback leaves the phase as it was. The next start therefore restores once more
  // before it sets the attempt aside, so restoring twice must do no harm.
  EXPECT_EQ(status(env)->migration, MigrationPhase::Rebound);
  expect_places(stored(), seeded);  // the engine's moves were undone
  // There was no base pointer before the attempt, so undoing it means removing the file, not
  // writing an empty one.
  EXPECT_FALSE(fs::exists(pointer(data, "base-workspace.txt")));
  EXPECT_EQ(read_file(pointer(data, "active-workspace.txt")), (old / "projects/a").string());
  EXPECT_EQ(read_file(old / "projects/a/x.txt"), "x");

  // This time the snapshot is gone when the rollback needs it.
  const fs::path kept = top / "kept-snapshot.db";
  // The next prepare first restores and sets aside the old attempt, then plans a new one with its
  // own recovery folder. The hook reads the journal at that moment, so it takes away the new
  // attempt's snapshot and not the old one's.
  env.set_links(Links{.rebuild_library_index = [&](const fs::path&) -> Status {
    auto journal = read_journal(env);
    fs::rename((*journal)->recovery / "opencode.db", kept);
    return fail("index broke");
  }});
  const std::string missing = "Conversation recovery snapshot is missing; do not start the runtime";
  auto required = prepare(env);
  ASSERT_FALSE(required);
  // Both causes appear in the message: the failure that stopped the move, then the one that
  // stopped the rollback.
  EXPECT_EQ(required.error().message(), "index broke. Recovery required: " + missing);
  EXPECT_EQ(status(env)->migration, MigrationPhase::RecoveryRequired);
  env.set_links(Links{});
  // Even with the failing hook gone, the start stays refused, because the restore comes before any
  // new plan and still lacks its snapshot.
  EXPECT_EQ(prepare(env).error().message(), missing);
  EXPECT_EQ(read_file(old / "projects/a/x.txt"), "x");

  // The journal still names the recovery folder of the failed attempt, so the snapshot goes back
  // exactly where the restore looks for it.
  fs::rename(kept, (*read_journal(env))->recovery / "opencode.db");
  auto done = prepare(env);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->migration, MigrationPhase::Complete);
  expect_places(stored(), {{seeded.begin()->first, library / "projects/a"}});
  // Two earlier attempts, each set aside in its own recovery folder.
  int attempts = 0;
  // The search covers the whole data folder because the two attempts lie in different recovery
  // folders. The third, successful attempt is not counted: its journal stays in place.
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (e.path().filename().string().rfind("attempt-", 0) == 0) ++attempts;
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace tep_core::library
