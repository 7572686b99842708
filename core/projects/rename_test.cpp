/*
 * Runs renames and settings changes on project folders on disk, then checks the folder, its
 * document, the queue rows and the active workspace against each other. The fixture makes projects
 * and rows and reads them back; tests replace the links through set_links to make a step fail or
 * to leave the queue out. Renames that end halfway need a process that really ends, so that test
 * starts a separate driver program and is built only when RENAME_DRIVER is defined.
 */
#include "core/projects/rename.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/instruction_queue/calls.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/test_support.hpp"

namespace tep_core::project {
namespace {
using testing::ProjectTest;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
namespace iq = tep_core::instruction_queue;

class Rename : public ProjectTest {
 protected:
  // A project made the way the interface makes one, its folder in {base}/projects.
  std::string make(const std::string& name) {
    return create_in(projects(), name).value().second.id;
  }
  fs::path folder_of(const std::string& id) { return project_dir_by_id(base_, id).value(); }
  // A fresh Env for this process: the old one's open queue (which owns the queue's lock)
  // goes with it, so a driver process can open the queue.
  void reopen() {
    env_.reset();
    // Made on the same data folder, so projects and rows created earlier are still found.
    env_.emplace(env::Env::create(dir_ / "data", dir_ / "resources", std::nullopt, "0.1.0"));
  }
  // Returns nothing because a fatal assertion may only stand in a void function.
  void add_row(const std::string& directory) {
    const env::Env& queue_env = env();
    // The counter runs on through the whole test, so rows added in a loop keep distinct ids.
    iq::Instruction instruction{.id = "row-" + std::to_string(rows_++),
                                .session_id = "s",
                                .agent_id = std::nullopt,
                                .directory = directory,
                                .text = "hello",
                                .attachments = {}};
    auto added = iq::call(queue_env, iq::AddRequest{instruction}, false);
    ASSERT_TRUE(added) << added.error().message();
  }
  // Gives the folders in the order the queue lists them; tests take the last one to be the row
  // they added last. It returns a value, so a failed call is noted with EXPECT and answered with
  // an empty list.
  std::vector<std::string> row_dirs() {
    const env::Env& queue_env = env();
    auto listed = iq::call(queue_env, iq::ListRequest{}, false);
    EXPECT_TRUE(listed) << listed.error().message();
    if (!listed) return {};
    auto& snapshot = *listed;
    std::vector<std::string> out;
    for (const auto& item : snapshot.items) out.push_back(item.instruction.directory);
    return out;
  }
  void set_active(const std::string& folder) {
    write_file(env::active_workspace_file(env()).value(), folder);
  }
  std::string active() { return read_file(env::active_workspace_file(env()).value()); }
  int rows_ = 0;
};

TEST_F(Rename, MovesTheFolderTheQueueAndTheActiveWorkspace) {
  const std::string id = make("Alpha");
  const std::string a = (projects() / "Alpha").string();
  add_row(a);
  // A row of an unrelated folder, which must come through both renames unchanged.
  add_row("/elsewhere");
  set_active(a);
  // The spaces around the name are trimmed before it is stored or used for the folder.
  auto renamed = rename_project(env(), id, "  Beta  ").value();
  const std::string b = (projects() / "Beta").string();
  EXPECT_EQ(renamed.from, a);
  EXPECT_EQ(renamed.to, b);
  EXPECT_FALSE(fs::exists(a));
  auto meta = read_meta(b).value();
  EXPECT_EQ(meta.name, "Beta");
  EXPECT_EQ(meta.moved_from, (std::vector<std::string>{a}));
  EXPECT_EQ(row_dirs(), (std::vector<std::string>{b, "/elsewhere"}));
  EXPECT_EQ(active(), b);
  // And back: the entry of the folder it returns to goes, the one it leaves comes.
  auto back = rename_project(env(), id, "Alpha").value();
  EXPECT_EQ(back.to, a);
  EXPECT_EQ(read_meta(a)->moved_from, (std::vector<std::string>{b}));
  EXPECT_EQ(row_dirs(), (std::vector<std::string>{a, "/elsewhere"}));
  EXPECT_EQ(active(), a);
}

TEST_F(Rename, OnlyTheNameChangesWhereTheFolderStays) {
  const std::string same = make("Same");
  // "same?" gives the slug "same", another folder name than "Same" on a case-sensitive disk.
  auto moved = rename_project(env(), same, "same?").value();
  EXPECT_NE(moved.from, moved.to);
  // The project already sits in "same" and this name gives that slug again, so no second move is
  // recorded.
  auto unchanged = rename_project(env(), same, " same: ").value();
  EXPECT_EQ(unchanged.from, unchanged.to);
  EXPECT_EQ(read_meta(folder_of(same))->moved_from.size(), 1u);

  // This project lies in the base folder itself, not in {base}/projects, so a rename leaves the
  // folder alone.
  const std::string loose = add_project(base_ / "Loose", "L1", "Loose").string();
  EXPECT_EQ(rename_project(env(), "L1", "Other").value().to, loose);
  EXPECT_EQ(read_meta(loose)->name, "Other");

  fs::create_directories(dir_ / "picked");
  const std::string inplace = make("Picked");
  auto meta = read_meta(folder_of(inplace)).value();
  // With a source path the project works elsewhere; renaming must move neither that folder nor the
  // project folder.
  meta.source_path = (dir_ / "picked").string();
  ASSERT_TRUE(write_meta(folder_of(inplace), meta));
  auto r = rename_project(env(), inplace, "Renamed").value();
  EXPECT_EQ(r.from, (dir_ / "picked").string());
  EXPECT_EQ(r.to, r.from);
  EXPECT_TRUE(fs::exists(projects() / "Picked"));

  const std::string crowded = make("Crowd");
  fs::create_directories(projects() / "Full");
  // With "Full" itself this takes 99 names, after which no free folder name is found and only the
  // document changes.
  for (int n = 2; n <= 99; ++n) fs::create_directories(projects() / ("Full-" + std::to_string(n)));
  auto c = rename_project(env(), crowded, "Full").value();
  EXPECT_EQ(c.from, c.to);
  EXPECT_EQ(read_meta(projects() / "Crowd")->name, "Full");

  // The empty name is refused before the project is looked up.
  EXPECT_EQ(rename_project(env(), crowded, " \t").error().message(), "project name is empty");
  EXPECT_EQ(rename_project(env(), "nope", "x").error().message(), "project not found");
}

// A failure at each step of the follow-up leaves the folder, the link, the queue and the
// active workspace as they were.
TEST_F(Rename, AFailedFollowUpStepUndoesEverything) {
  for (std::string failing : {"relink", "relocate", "follow"}) {
    SCOPED_TRACE(failing);
    // The step is part of the name because the projects of earlier passes remain on disk.
    const std::string id = make("Gamma " + failing);
    const fs::path folder = folder_of(id);
    add_row(folder.string());
    set_active(folder.string());
    std::vector<std::string> link_folders;
    Links links;
    links.relink = [&](const env::Env&, const std::string&, const fs::path& to) -> Status {
      if (failing == "relink") return fail("relink failed");
      // Records where the link was pointed, so the last entry shows whether the undo reached it.
      link_folders.push_back(to.filename());
      return {};
    };
    links.relocate_queue = [&](const env::Env& e, const std::string& from,
                               const std::string& to) -> Status {
      if (failing == "relocate") return fail("relocate failed");
      // The real relocation, so in the "follow" pass the row does move and has to be moved back.
      return default_relocate_queue(e, from, to);
    };
    links.follow_moved_workspace = [&](const env::Env&, const std::string&,
                                       const std::string&) -> Status {
      // Needs no test of `failing`: it is reached only when both earlier steps succeeded, which is
      // the "follow" pass.
      return fail("follow failed");
    };
    env().set_links(links);
    auto renamed = rename_project(env(), id, "Delta " + failing);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(), failing + " failed");
    // The old name is still there because the new document is written only after the whole
    // follow-up.
    EXPECT_EQ(read_meta(folder)->name, "Gamma " + failing);
    EXPECT_TRUE(read_meta(folder)->moved_from.empty());
    EXPECT_EQ(row_dirs().back(), folder.string());
    EXPECT_EQ(active(), folder.string());
    // Empty in the "relink" pass. In the other two it holds the target and then, from the undo,
    // the old folder.
    if (!link_folders.empty()) {
      EXPECT_EQ(link_folders.back(), folder.filename());
    }
    // The intent must be gone as well, or the next start would look at a rename that was already
    // undone.
    EXPECT_TRUE(fs::is_empty(env::runtime_root(env()).value() / "project-renames"));
    // Puts default links back, so the next pass sets up its project without a failing step.
    env().set_links(Links{});
  }
}

#ifdef RENAME_DRIVER
// Runs the driver on a data folder and returns its exit status: 127 if it could not be started,
// 128 if it ended other than by exiting. The child leaves through _exit so that it does not run
// the exit handlers it shares with the test process.
int run_driver(const fs::path& data, const std::string& id, const std::string& name,
               const std::string& step) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(RENAME_DRIVER, RENAME_DRIVER, data.c_str(), id.c_str(), name.c_str(), step.c_str(),
            nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A rename ended between its steps, then a start: one project with that id, wholly new.
TEST_F(Rename, ARenameEndedAtAnyStepIsCompletedAtTheNextStart) {
  for (std::string step : {"renamed", "relocated", "followed"}) {
    SCOPED_TRACE(step);
    const std::string id = make("Old " + step);
    const fs::path old_folder = folder_of(id);
    add_row(old_folder.string());
    set_active(old_folder.string());
    reopen();
    // The first run is expected to end with status 9 partway through the rename; the second only
    // starts, which is when the leftover intent is completed.
    EXPECT_EQ(run_driver(dir_ / "data", id, "New " + step, step), 9);
    EXPECT_EQ(run_driver(dir_ / "data", id, "", "start"), 0);
    const fs::path new_folder = projects() / ("New-" + step);
    // Counts over all project folders, so an old folder that still held the id would make it 2.
    int with_id = 0;
    for (const auto& folder : project_dirs(base_))
      if (read_meta(folder)->id == id) ++with_id;
    EXPECT_EQ(with_id, 1);
    auto meta = read_meta(new_folder);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "New " + step);
    // The folder was moved with its old document, whose list was empty, so this entry shows that
    // the document from the intent was written.
    EXPECT_EQ(meta->moved_from, (std::vector<std::string>{old_folder.string()}));
    EXPECT_EQ(row_dirs().back(), new_folder.string());
    EXPECT_EQ(active(), new_folder.string());
    // Reading the rows opened the queue in this process again; it has to be released before the
    // driver next runs, also after the loop.
    reopen();
  }
  // A rename that ended before its folder moved is dropped: the project stays as it was.
  const std::string id = make("Stays");
  fs::create_directories(env::runtime_root(env()).value() / "project-renames");
  // The file name does not matter to the recovery, which goes by the extension.
  write_file(env::runtime_root(env()).value() / "project-renames" / "x.json",
             Json{{"id", id},
                  {"fromFolder", folder_of(id).string()},
                  {"toFolder", (projects() / "Moved").string()},
                  {"from", folder_of(id).string()},
                  {"to", (projects() / "Moved").string()},
                  {"meta", "{}"}}
                 .dump());
  // The target folder "Moved" was never created, so the recovery finds no project there and
  // removes the record.
  EXPECT_EQ(run_driver(dir_ / "data", id, "", "start"), 0);
  EXPECT_EQ(read_meta(projects() / "Stays")->name, "Stays");
  EXPECT_TRUE(fs::is_empty(env::runtime_root(env()).value() / "project-renames"));
}
#endif

// Pins racing renames of the same project never write the old folder back into being.
TEST_F(Rename, PinsRacingRenamesLeaveOneProject) {
  const std::string id = make("Racer");
  // The queue plays no part in this race; leaving it out keeps the thousand renames quick.
  env().set_links(Links{.relocate_queue = [](const env::Env&, const std::string&,
                                             const std::string&) -> Status { return {}; }});
  // Atomic because the pinning thread reads it while this one sets it.
  std::atomic<bool> done{false};
  std::thread pinner([&] {
    bool pin = true;
    while (!done) {
      (void)set_project_pinned(env(), id, pin);
      pin = !pin;
      // The mutex is not fair; a short pause lets the renames have it too.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  // Even passes rename to "Runner" and odd ones to "Racer", so each call changes the name and
  // moves the folder, giving a pin a thousand chances to meet a move.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rename_project(env(), id, i % 2 ? "Racer" : "Runner"));
  done = true;
  // Joined before the disk is read, so no pin is still being written during the count.
  pinner.join();
  int with_id = 0;
  for (const auto& folder : project_dirs(base_))
    if (read_meta(folder)->id == id) ++with_id;
  EXPECT_EQ(with_id, 1);
  // Counts the entries directly too, so a leftover folder is noticed whatever it holds.
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()), 1);
}

TEST_F(Rename, IconsPinsAndMoves) {
  const std::string id = make("Settings");
  const fs::path folder = folder_of(id);
  // One case for each rule: empty, one byte over the limit of 32, an upper-case letter, an
  // underscore and a letter outside ASCII.
  for (std::string bad : std::vector<std::string>{"", std::string(33, 'a'), "Flask", "a_b", "é"})
    EXPECT_EQ(set_project_icon(env(), id, bad).error().message(), "invalid icon name") << bad;
  EXPECT_EQ(set_project_icon(env(), "nope", "flask").error().message(), "project not found");
  // Exactly 32 characters, the longest name allowed, with a digit and a hyphen in it.
  ASSERT_TRUE(set_project_icon(env(), id, std::string(30, 'z') + "-9"));
  EXPECT_EQ(read_meta(folder)->icon, std::string(30, 'z') + "-9");
  ASSERT_TRUE(set_project_pinned(env(), id, true));
  EXPECT_NE(read_file(meta_file(folder)).find("\"pinned\": true"), std::string::npos);
  ASSERT_TRUE(set_project_pinned(env(), id, false));
  // Unpinning removes the key from the document instead of writing false.
  EXPECT_EQ(read_file(meta_file(folder)).find("pinned"), std::string::npos);
  auto meta = *read_meta(folder);
  meta.moved_from = {"/a", "/b", "/a", "/c"};
  ASSERT_TRUE(write_meta(folder, meta));
  // An empty list clears nothing and still succeeds.
  ASSERT_TRUE(clear_project_moves(env(), id, {}));
  // Both "/a" entries go, "/zzz" matches nothing, and the rest keep their order.
  ASSERT_TRUE(clear_project_moves(env(), id, {"/a", "/zzz"}));
  EXPECT_EQ(read_meta(folder)->moved_from, (std::vector<std::string>{"/b", "/c"}));
}

}  // namespace
}  // namespace tep_core::project
