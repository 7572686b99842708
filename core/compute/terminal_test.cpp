// The terminals with real bash in real pseudo-terminals: output events, the child's
// environment, sizes, closing (also of shells that ignore the hang-up or leave a
// background job holding the terminal), reaping, and the cut at character boundaries.
#include "core/compute/terminal.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/terminal_probe.hpp"
#include "core/compute/testing/terminal_events.hpp"
#include "core/env/env.hpp"
#include "core/runtime/proxy.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::TerminalEvents;

TEST(TakeUtf8, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::string input;
    std::string text;
    std::string held;
  };
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", emoji = "\xF0\x9F\x98\x80";
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", "", ""},
      {"plain ascii\n", "plain ascii\n", ""},
      {"a" + e_acute, "a" + e_acute, ""},
      {"a\xC3", "a", "\xC3"},  // a lone lead byte is held back
      {"\xC3", "", "\xC3"},
      {"a\xE2", "a", "\xE2"},
      {"a\xE2\x82", "a", "\xE2\x82"},
      {"a" + euro, "a" + euro, ""},
      {"a\xF0", "a", "\xF0"},
      {"a\xF0\x9F", "a", "\xF0\x9F"},
      {"a\xF0\x9F\x98", "a", "\xF0\x9F\x98"},
      {"a" + emoji, "a" + emoji, ""},
      {"a\xFF"
       "b",
       "a" + fffd + "b", ""},     // invalid bytes become U+FFFD
      {"a\xFF", "a" + fffd, ""},  // 0xFF starts nothing: not held back
      {"a\x80\x80\x80\x80", "a" + fffd + fffd + fffd + fffd, ""},  // four continuations
      {"\xC3\xA9\xA9", e_acute + fffd, ""},
  };
  for (const Case& c : cases) {
    std::string pending = c.input;
    EXPECT_EQ(take_utf8(pending), c.text) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(pending, c.held) << "input of " << c.input.size() << " bytes";
  }
  // The held-back tail completes with the next read.
  std::string pending = "x\xE2\x82";
  EXPECT_EQ(take_utf8(pending), "x");
  pending += "\xAC!";
  EXPECT_EQ(take_utf8(pending), euro + "!");
  EXPECT_TRUE(pending.empty());
}

TEST(TerminalEventNames, KeepTheIdAndKnowWhatTheShellSends) {
  auto names = terminal_event_names("pane 1.a");
  EXPECT_EQ(names.data, "terminal://pane 1.a/data");
  EXPECT_EQ(names.exit, "terminal://pane 1.a/exit");
  EXPECT_TRUE(is_sendable_event_name("terminal://pane-1_x/data"));
  EXPECT_TRUE(is_sendable_event_name("terminal://\xD0\xB6\xD1\x83\xD0\xBA/data"));  // Cyrillic
  EXPECT_FALSE(is_sendable_event_name("terminal://pane 1/data"));
  EXPECT_FALSE(is_sendable_event_name("terminal://a.b/data"));
  EXPECT_FALSE(is_sendable_event_name(""));
}

class TerminalsTest : public ::testing::Test {
 protected:
  TerminalsTest() { fs::create_directories(work_); }

  void TearDown() override { terminals_->close_all(); }

  Status open(const std::string& id, std::optional<std::string> cwd = std::nullopt,
              std::uint16_t cols = 80, std::uint16_t rows = 24) {
    return terminals_->open(env_, TerminalOpen{id, std::move(cwd), cols, rows});
  }

  void type(const std::string& id, const std::string& line) {
    ASSERT_TRUE(terminals_->write(id, line + "\n")) << line;
  }

  // Whether the process was reaped by us (it is no longer our child at all).
  static bool reaped(int pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  tep_core::testing::TempDir root_{"terminals"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv shell_{"SHELL", "/bin/bash"};
  fs::path work_ = root_.path() / "work folder";
  env::Env env_ =
      env::Env::create(root_.path() / "data", root_.path() / "resources", std::nullopt, "test");
  TerminalEvents events_;
  std::unique_ptr<Terminals> terminals_ = std::make_unique<Terminals>(events_.sink());
};

TEST_F(TerminalsTest, ShellGetsTheTerminalEnvironmentAndTheGivenFolder) {
  tep_core::testing::ScopedEnv lang("LANG", "C.UTF-8");
  // A saved custom proxy reaches the shell as it reaches every child.
  tep_core::testing::write_file(env_.data_dir() / "runtime" / "proxy.txt",
                                "custom http://proxy.test:3128\n");
  const auto proxy_vars = runtime::sidecar_proxy_env(env_);
  ASSERT_FALSE(proxy_vars.empty());
  ASSERT_TRUE(open("t1", work_.string()));
  type("t1", "printf 'T=%s|%s|%s|%s|%s.\\n' \"$TERM\" \"$COLORTERM\" \"$LANG\" \"$PWD\" \"$" +
                 proxy_vars.front().first + "\"");
  events_.wait_output("t1", "T=xterm-256color|truecolor|C.UTF-8|" + work_.string() + "|" +
                                proxy_vars.front().second + ".");

  // A folder that is not one starts the shell at home.
  const fs::path file = root_.path() / "a file";
  tep_core::testing::write_file(file, "x");
  ASSERT_TRUE(open("t2", file.string()));
  type("t2", "echo \"AT=$PWD.\"");
  events_.wait_output("t2", "AT=" + home_.home().string() + ".");
}

TEST_F(TerminalsTest, ReopeningAnOpenIdChangesNothingAndSizesAreAtLeastOne) {
  ASSERT_TRUE(open("s", std::nullopt, 0, 0));
  const auto first = terminals_->pids();
  ASSERT_TRUE(open("s", std::nullopt, 120, 50));
  EXPECT_EQ(terminals_->pids(), first);
  type("s", "echo SIZE=$(stty size)=");
  events_.wait_output("s", "SIZE=1 1=");
  ASSERT_TRUE(terminals_->resize("s", 100, 40));
  type("s", "echo SIZE=$(stty size)=");
  events_.wait_output("s", "SIZE=40 100=");
}

TEST_F(TerminalsTest, UnknownIdsWriteFailsResizeAndCloseSucceed) {
  auto written = terminals_->write("nobody", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "no such terminal");
  EXPECT_TRUE(terminals_->resize("nobody", 10, 10));
  // Closing forgets the id's saved environment even when it was never open in this run.
  const fs::path record = env_.data_dir() / "terminal-env" / "nobody.sh";
  tep_core::testing::write_file(record, "export A=1\n");
  terminals_->close(env_, "nobody");
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(terminals_->pids().empty());
}

TEST_F(TerminalsTest, ExitInTheShellSendsOneExitAndLeavesNoZombie) {
  ASSERT_TRUE(open("x"));
  const int pid = static_cast<int>(terminals_->pids().at("x"));
  type("x", "exit");
  events_.wait_events("terminal://x/exit", 1);
  eventually([&] { return terminals_->pids().empty(); }, "the ended terminal to leave the table");
  eventually([&] { return reaped(pid); }, "the ended shell to be reaped");
  EXPECT_EQ(events_.count("terminal://x/exit"), 1u);
  EXPECT_FALSE(terminals_->write("x", "echo\n"));
}

TEST_F(TerminalsTest, CloseKillsAShellThatIgnoresTheHangUp) {
  ASSERT_TRUE(open("h"));
  const int pid = static_cast<int>(terminals_->pids().at("h"));
  type("h", "trap '' HUP; echo READY-$((2+2))");
  events_.wait_output("h", "READY-4");
  terminals_->close(env_, "h");
  EXPECT_TRUE(reaped(pid));
  events_.wait_events("terminal://h/exit", 1);
}

// A background job that keeps the terminal open must not keep a closed terminal's reader
// waiting: the exit event still comes, once.
TEST_F(TerminalsTest, CloseEndsTheReaderWhileABackgroundJobHoldsTheTerminal) {
  ASSERT_TRUE(open("bg"));
  type("bg", "sleep 600 & disown; echo \"B\"\"G=$!=\"");
  ASSERT_TRUE(events_.wait_output("bg", "BG="));
  eventually(
      [&] {
        return events_.output("bg").find("=", events_.output("bg").find("BG=") + 3) !=
               std::string::npos;
      },
      "the background job's pid");
  const std::string out = events_.output("bg");
  const auto at = out.rfind("BG=") + 3;
  const int job = std::stoi(out.substr(at, out.find('=', at) - at));
  terminals_->close(env_, "bg");
  events_.wait_events("terminal://bg/exit", 1);
  ::kill(job, SIGKILL);
  EXPECT_EQ(events_.count("terminal://bg/exit"), 1u);
}

TEST_F(TerminalsTest, ACharacterSplitAcrossReadsArrivesWhole) {
  ASSERT_TRUE(open("u"));
  type("u", "printf 'S<\\xc3'; sleep 0.2; printf '\\xa9>E\\n'");
  events_.wait_output("u", "S<\xC3\xA9>E");
  const auto pieces = events_.pieces("u");
  for (const auto& piece : pieces) EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos);
  // The first half went out alone, before the sleep, without its lead byte.
  bool split_seen = false;
  for (const auto& piece : pieces)
    split_seen = split_seen || (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "S<") == 0);
  EXPECT_TRUE(split_seen);
}

// A reader of a closed terminal must never remove the newer terminal opened under the same
// id before it finished.
TEST_F(TerminalsTest, AClosedTerminalsReaderLeavesTheNewerOneAlone) {
  ASSERT_TRUE(open("g"));
  for (int round = 0; round < 5; ++round) {
    terminals_->close(env_, "g");
    ASSERT_TRUE(open("g"));
  }
  events_.wait_events("terminal://g/exit", 5);
  ASSERT_EQ(terminals_->pids().count("g"), 1u);
  type("g", "echo ALIVE-$((6+6))");
  events_.wait_output("g", "ALIVE-12");
}

TEST_F(TerminalsTest, AnIdTheWindowCannotNameEndsAtItsFirstOutput) {
  ASSERT_TRUE(open("a b"));
  eventually([&] { return terminals_->pids().empty(); }, "the unsendable terminal to end");
  EXPECT_EQ(events_.total(), 0u);
}

TEST_F(TerminalsTest, CloseAllEndsEveryShellAndIsSafeTwice) {
  ASSERT_TRUE(open("c1"));
  ASSERT_TRUE(open("c2"));
  const auto pids = terminals_->pids();
  terminals_->close_all();
  terminals_->close_all();
  EXPECT_TRUE(terminals_->pids().empty());
  for (const auto& [id, pid] : pids) EXPECT_TRUE(reaped(static_cast<int>(pid))) << id;
  EXPECT_EQ(events_.count("terminal://c1/exit"), 1u);
  EXPECT_EQ(events_.count("terminal://c2/exit"), 1u);
}

// A window that falls behind: events wait in a queue that one "main thread" works off,
// at a cost per byte (as drawing them costs the page) that makes it several times slower
// than a terminal's output, and each delivery notice runs only when its event leaves the
// queue. It keeps counts, not the output.
class SlowWindow {
 public:
  SlowWindow() : main_([this] { serve(); }) {}
  ~SlowWindow() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    main_.join();
  }

  TerminalEventSink sink() {
    return [this](const std::string& name, const Json& payload, TerminalDelivered delivered) {
      std::lock_guard lock(mutex_);
      const std::size_t size =
          payload.is_string() ? payload.get_ref<const std::string&>().size() : 0;
      queued_ += size;
      sent_bytes_ += size;
      if (payload.is_string()) ++sent_events_;
      most_queued_ = std::max(most_queued_, queued_);
      queue_.push_back({name, payload, std::move(delivered)});
      changed_.notify_all();
      return true;
    };
  }

  // Waits until `ready` holds of (bytes delivered, exit events delivered).
  bool wait(const std::function<bool(std::size_t, std::size_t)>& ready, const std::string& what,
            std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    const bool seen =
        changed_.wait_for(lock, limit, [&] { return ready(delivered_bytes_, exits_); });
    EXPECT_TRUE(seen) << "timed out waiting for " << what << " (" << delivered_bytes_
                      << " bytes delivered)";
    return seen;
  }

  std::size_t most_queued() {
    std::lock_guard lock(mutex_);
    return most_queued_;
  }

  // The mean size of the data events sent so far.
  std::size_t mean_event() {
    std::lock_guard lock(mutex_);
    return sent_events_ == 0 ? 0 : sent_bytes_ / sent_events_;
  }

 private:
  struct Pending {
    std::string name;
    Json payload;
    TerminalDelivered delivered;
  };

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Pending next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::size_t size = 0;
      if (next.payload.is_string()) {
        const std::string& text = next.payload.get_ref<const std::string&>();
        size = text.size();
        for (int pass = 0; pass < 500; ++pass) (void)sha256_hex(text);
      }
      lock.lock();
      queued_ -= size;
      delivered_bytes_ += size;
      // The notice goes last, so that the counts never lag behind what the reader knows.
      lock.unlock();
      next.delivered();
      lock.lock();
      if (next.name.ends_with("/exit")) ++exits_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  std::size_t queued_ = 0, most_queued_ = 0, delivered_bytes_ = 0, exits_ = 0;
  std::size_t sent_bytes_ = 0, sent_events_ = 0;
  bool stopping_ = false;
  std::thread main_;
};

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A program printing a gigabyte as fast as it can, to a window slower than it: the
// terminal's undelivered output stays within its backlog limit (the program waits in its
// writes instead) and goes out in large events, the process's memory stays flat, and the terminal
// still takes its keys and closes at once, with its exit event.
TEST_F(TerminalsTest, AFloodWaitsForASlowWindowInsteadOfFillingMemory) {
  SlowWindow window;
  Terminals terminals(window.sink());
  const long resident_before = resident_kib();
  ASSERT_TRUE(terminals.open(env_, TerminalOpen{"flood", std::nullopt, 80, 24}));
  ASSERT_TRUE(terminals.write("flood", "head -c 1G /dev/zero | base64\n"));
  constexpr std::size_t kWatched = 8u << 20;
  window.wait([](std::size_t bytes, std::size_t) { return bytes >= kWatched; },
              "8 MiB of the flood to reach the window");
  EXPECT_LE(window.most_queued(), kTerminalBacklogLimit + kTerminalEventLimit);
  // The pseudo-terminal hands over a few KiB per read; while the window is behind, the
  // reader fills its events instead of sending one per read.
  EXPECT_GE(window.mean_event(), kTerminalEventLimit / 4) << "bytes per data event";
  EXPECT_LT(resident_kib() - resident_before, 24 * 1024) << "KiB more resident during the flood";

  // The keys still reach the terminal while the flood runs.
  EXPECT_TRUE(terminals.write("flood", "\x03"));
  auto closed = std::async(std::launch::async, [&] { terminals.close(env_, "flood"); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "closing a flooding terminal did not answer within 10 s";
  window.wait([](std::size_t, std::size_t exits) { return exits == 1; }, "the exit event");
  EXPECT_TRUE(terminals.pids().empty());
}

TEST_F(TerminalsTest, AnIdleShellProbesAsItsFolderWithoutAgent) {
  ASSERT_TRUE(open("p", work_.string()));
  type("p", "echo UP-$((7+7))");
  events_.wait_output("p", "UP-14");
  const auto targets = terminals_->targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].foreground_group, targets[0].pid);
  const auto answer = to_json(probe(targets[0].pid, targets[0].foreground_group));
  EXPECT_EQ(answer, (Json{{"cwd", work_.string()}, {"agent", nullptr}}));
}

}  // namespace
}  // namespace tep_core::compute
