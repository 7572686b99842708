/*
 * Checks who may write to or maintain one data root, inside one process and between two. The tests
 * open a coordinator on a temporary folder, hold admissions and guards for the length of a scope,
 * and compare refusals with their exact sentences. For the cross-process cases the binary starts a
 * second copy of itself, which `kHelper` turns into a command loop during static initialisation,
 * before any test runs. `OtherProcess` sends that copy one command and waits for its answer, so
 * the two sides act in a fixed order.
 */
#include "core/env/coordinator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::env {
namespace {

namespace fs = std::filesystem;

// The sentences are compared whole, so a new wording in the coordinator must be repeated here. The
// call decides which one appears: a write shut out by maintenance or damage gets the first, while
// maintenance shut out inside the process gets the second, whether a write, another guard or
// damage is the cause.
const char* kInProgress = "Library maintenance is in progress";
const char* kFinishWork = "Finish active library work before exporting or migrating";
const char* kOtherProcess =
    "Close the other Quamor desktop or server using this library, then retry: "
    "lock acquisition failed because the operation would block";

// When started with TEP_LIBRARY_HELPER=<data root>, this test binary becomes a second
// process on that library. It reads one command per line from standard input and answers
// each with one line: "open", "write", "maintenance", "release".
const int kHelper = [] {
  // Unset in an ordinary run, where the initialiser yields 0 and the tests follow. When it is set,
  // the initialiser does not return.
  const char* root = std::getenv("TEP_LIBRARY_HELPER");
  if (!root) return 0;
  std::unique_ptr<LibraryCoordinator> coordinator;
  std::optional<LibraryMaintenanceGuard> guard;
  // `std::endl` matters here: standard output is a pipe, and an answer left in the buffer would
  // keep `ask` waiting for ever.
  auto answer = [](const Status& status) {
    std::cout << (status ? std::string("ok") : "error: " + status.error().message()) << std::endl;
  };
  for (std::string command; std::getline(std::cin, command);) {
    if (command == "open") {
      auto opened = LibraryCoordinator::open(root);
      // "open" must be sent, and succeed, before "write" or "maintenance", which use the
      // coordinator without a check.
      if (opened) coordinator = std::move(*opened);
      answer(opened ? Status() : Status(fail(opened.error())));
    } else if (command == "write") {
      // The admission ends with this branch, so a "write" is over before the next command is read.
      auto admission = coordinator->try_write();
      answer(admission ? Status() : Status(fail(admission.error())));
    } else if (command == "maintenance") {
      auto taken = coordinator->try_maintenance();
      // Moved out of the local result so that the hold lasts across commands until "release".
      if (taken) guard.emplace(std::move(*taken));
      answer(taken ? Status() : Status(fail(taken.error())));
    } else if (command == "release") {
      guard.reset();
      answer(Status());
    }
  }
  // Reached when standard input closes. Leaving this way skips the tests and all destructors; the
  // kernel drops the file locks with the process.
  std::_Exit(0);
}();

// The other process, driven line by line.
class OtherProcess {
 public:
  explicit OtherProcess(const fs::path& root) {
    auto child = process::spawn(process::Command("/proc/self/exe")
                                    .set_env("TEP_LIBRARY_HELPER", root.string())
                                    .set_stdin(process::Stdio::Pipe)
                                    .set_stdout(process::Stdio::Pipe));
    // A throw from the constructor means the destructor does not run, so it can rely on `child_`
    // being filled.
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }
  ~OtherProcess() {
    // Closing the pipe ends the helper's read loop. Waiting first would hang, as the helper would
    // still be waiting for a command.
    child_->stdin_pipe().reset();
    (void)child_->wait();
  }
  // Returns the answer without its line feed, or whatever arrived before the pipe closed, which is
  // an empty string if the helper died silently. A command the helper does not know gets no answer
  // and would block here.
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    if (::write(child_->stdin_pipe().get(), line.data(), line.size()) < 0) return "write failed";
    std::string reply;
    char c;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') reply += c;
    return reply;
  }

 private:
  std::optional<process::Child> child_;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  // Two missing levels, so opening has to create the parents as well.
  void SetUp() override { root_ = base_ / "nested" / "data"; }

  // Returns null after recording a failure, so callers assert on the result before using it.
  std::unique_ptr<LibraryCoordinator> open() {
    auto opened = LibraryCoordinator::open(root_);
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  tep_core::testing::TempDir base_{"tep-library"};
  fs::path root_;
};

TEST_F(CoordinatorTest, OpenCreatesAPrivateRootAndKeepsLockFiles) {
  auto coordinator = open();
  ASSERT_TRUE(coordinator);
  struct stat info {};
  ASSERT_EQ(::stat(root_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(root_ / "library-admission.lock"));
  EXPECT_TRUE(fs::exists(root_ / "library-store.lock"));
  coordinator.reset();

  // Existing, non-empty lock files are reopened as they are.
  std::ofstream(root_ / "library-store.lock") << "not empty";
  ASSERT_TRUE(open());
  // The 9 bytes of "not empty" are still there, so opening did not truncate the file.
  EXPECT_EQ(fs::file_size(root_ / "library-store.lock"), 9u);
}

TEST_F(CoordinatorTest, WritesAndMaintenanceExcludeEachOtherInProcess) {
  auto coordinator = open();
  ASSERT_TRUE(coordinator);
  {
    auto first = coordinator->try_write();
    auto second = coordinator->try_write();
    ASSERT_TRUE(first && second);
    auto refused = coordinator->try_maintenance();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kFinishWork);
  }
  {
    auto guard = coordinator->try_maintenance();
    ASSERT_TRUE(guard) << guard.error().message();
    auto write = coordinator->try_write();
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(), kInProgress);
    auto again = coordinator->try_maintenance();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), kFinishWork);
  }
  // Each temporary result dies with its statement, so the write is over before maintenance is
  // tried.
  EXPECT_TRUE(coordinator->try_write());
  EXPECT_TRUE(coordinator->try_maintenance());
}

// The start-up step waits for a write already in flight instead of failing at once; a
// write that outlasts the bound still gets the refusal, and a damaged library is refused
// without waiting.
TEST_F(CoordinatorTest, MaintenanceWithinWaitsForWritesInFlight) {
  auto coordinator = open();
  ASSERT_TRUE(coordinator);
  {
    auto admitted = coordinator->try_write();
    ASSERT_TRUE(admitted);
    // Held in an optional so that the writer thread can end the write with `reset()`.
    std::optional<WriteAdmission> write(std::move(*admitted));
    // The write ends while maintenance is being waited for.
    std::thread writer([&write] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      write.reset();
    });
    // The write ends after about 150 ms and attempts come every 50 ms, so this should return long
    // before the minute is up.
    auto guard = coordinator->maintenance_within(std::chrono::minutes(1));
    // Joined before the assertion, because a failed ASSERT returns at once and destroying a
    // joinable thread terminates the process.
    writer.join();
    ASSERT_TRUE(guard) << guard.error().message();
  }
  {
    auto write = coordinator->try_write();
    ASSERT_TRUE(write);
    auto refused = coordinator->maintenance_within(std::chrono::milliseconds(200));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kFinishWork);
  }
  try {
    auto guard = coordinator->try_maintenance();
    ASSERT_TRUE(guard);
    // The guard is destroyed while this exception unwinds, which marks the library damaged for the
    // rest of the test.
    throw std::runtime_error("migration failed half-way");
  } catch (const std::runtime_error&) {
  }
  const auto start = std::chrono::steady_clock::now();
  // Waiting out the bound would take ten minutes; the five-minute limit below tells that apart
  // from a prompt refusal even on a slow machine.
  auto damaged = coordinator->maintenance_within(std::chrono::minutes(10));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), kFinishWork);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
}

TEST_F(CoordinatorTest, GuardReleasedByAnExceptionLeavesTheLibraryDamaged) {
  auto coordinator = open();
  ASSERT_TRUE(coordinator);
  try {
    auto guard = coordinator->try_maintenance();
    ASSERT_TRUE(guard);
    throw std::runtime_error("export failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(coordinator->damaged());
  EXPECT_EQ(coordinator->try_write().error().message(), kInProgress);
  EXPECT_EQ(coordinator->try_maintenance().error().message(), kFinishWork);

  // A clean-up that runs during unwinding may take and release a guard of its own
  // normally: only a guard the unwinding passes through marks the library damaged.
  auto healthy = LibraryCoordinator::open(base_ / "other");
  ASSERT_TRUE(healthy);
  // Its destructor takes a guard while an exception is already in flight.
  // `std::uncaught_exceptions()` is 1 both when that guard is made and when it is released, so a
  // release during unwinding is not by itself a sign of damage.
  struct CleanUp {
    LibraryCoordinator* coordinator;
    bool took_guard = false;
    ~CleanUp() {
      auto guard = coordinator->try_maintenance();
      took_guard = guard.has_value();
    }
  };
  try {
    CleanUp clean_up{healthy->get()};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE((*healthy)->damaged());
  // A write is admitted again, so the guard taken during the clean-up was really released.
  EXPECT_TRUE((*healthy)->try_write());
}

TEST_F(CoordinatorTest, SymbolicLinkLockFilesAreRefused) {
  for (const char* name : {"library-store.lock", "library-admission.lock"}) {
    // Both kinds matter: a dangling link could make opening create a file elsewhere, and a live
    // one could make it lock a foreign file.
    for (bool dangling : {true, false}) {
      fs::remove_all(base_);
      fs::create_directories(root_);
      fs::path target = base_ / "elsewhere";
      if (!dangling) std::ofstream(target) << "";
      fs::create_symlink(target, root_ / name);
      auto opened = LibraryCoordinator::open(root_);
      ASSERT_FALSE(opened) << name << " dangling=" << dangling;
      EXPECT_EQ(opened.error().message(), "Library lock must not be a symbolic link") << name;
    }
  }
}

TEST_F(CoordinatorTest, ALockFileThatCannotBeOpenedIsNamed) {
  for (const char* name : {"library-store.lock", "library-admission.lock"}) {
    fs::remove_all(base_);
    // Opening a directory for writing fails with EISDIR, which is error 21 on Linux and gives the
    // system text expected below.
    fs::create_directories(root_ / name);  // a folder where the lock file belongs
    auto opened = LibraryCoordinator::open(root_);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().message(),
              "The library lock file " + (root_ / name).string() +
                  " could not be opened: Is a directory (os error 21). Remove or rename what "
                  "is at that place, then retry.");
  }
}

TEST_F(CoordinatorTest, AnotherProcessWithTheLibraryOpenBlocksMaintenance) {
  OtherProcess other(root_);
  ASSERT_EQ(other.ask("open"), "ok");
  auto coordinator = open();
  ASSERT_TRUE(coordinator);

  // The helper's shared hold on the store file stands in the way, so the refusal comes only after
  // the short retries are used up.
  auto refused = coordinator->try_maintenance();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kOtherProcess);

  // Both processes can still write, and the refusal left this side idle.
  EXPECT_TRUE(coordinator->try_write());
  EXPECT_EQ(other.ask("write"), "ok");
  // The refusal in the other direction shows that this process still has its shared hold. A failed
  // change of a flock from shared to exclusive can lose the old hold, which would let the helper
  // in here.
  EXPECT_EQ(other.ask("maintenance"), "error: " + std::string(kOtherProcess));
}

TEST_F(CoordinatorTest, MaintenanceInAnotherProcessBlocksOpeningUntilReleased) {
  OtherProcess other(root_);
  ASSERT_EQ(other.ask("open"), "ok");
  ASSERT_EQ(other.ask("maintenance"), "ok");

  auto refused = LibraryCoordinator::open(root_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kInProgress);
  // The helper's own writes are shut out too, by its in-process lock rather than by a file.
  EXPECT_EQ(other.ask("write"), "error: " + std::string(kInProgress));

  ASSERT_EQ(other.ask("release"), "ok");
  auto coordinator = open();
  ASSERT_TRUE(coordinator);
  // The other process went back to a shared hold, not to none: maintenance here must
  // still be refused while it has the library open.
  EXPECT_EQ(coordinator->try_maintenance().error().message(), kOtherProcess);
  EXPECT_EQ(other.ask("write"), "ok");
}

}  // namespace
}  // namespace tep_core::env
