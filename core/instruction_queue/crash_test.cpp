// Crash safety of the queue and of delegation: a driver process is killed with SIGKILL at
// chosen points and at random ones, and every reopen must find a consistent queue in which
// nothing settled was lost and nothing caught mid-delivery will be sent again.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/delegation/task_store.hpp"
#include "core/instruction_queue/queue.hpp"
#include "core/instructions/store.hpp"

namespace tep_core::instruction_queue {

using instructions::item;
namespace {

namespace fs = std::filesystem;

class QueueCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Page-cache contents survive a killed process, so a memory-backed folder shows the same
    // crash states as a disk and keeps a thousand kills quick.
    temp_.emplace("queue-crash", tep_core::testing::TempDir::fast_base());
    root_ = temp_->path();
    fs::create_directories(root_ / "ws");
    fresh_data();
  }
  void TearDown() override { temp_.reset(); }

  void fresh_data() {
    data_ = root_ / ("data-" + std::to_string(++generation_));
    journal_ = root_ / ("journal-" + std::to_string(generation_));
    fs::create_directories(data_);
  }

  process::Child start(const std::string& mode) {
    process::Command cmd(QUEUE_CRASH_DRIVER);
    cmd.add_args({data_.string(), (root_ / "ws").string(), journal_.string(), mode});
    cmd.set_stdout(process::Stdio::Pipe);
    auto child = process::spawn(cmd);
    EXPECT_TRUE(child) << child.error().message();
    return std::move(*child);
  }

  // Reads the driver's output until a line equal to `want` (or its end); answers the lines.
  std::vector<std::string> read_until(process::Child& child, const std::string& want) {
    std::vector<std::string> lines;
    std::string pending;
    for (;;) {
      pollfd p{child.stdout_pipe().get(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) {
        ADD_FAILURE() << "the driver said nothing for 20 s";
        return lines;
      }
      char buf[256];
      const ssize_t n = ::read(child.stdout_pipe().get(), buf, sizeof buf);
      if (n <= 0) return lines;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        if (lines.back() == want) return lines;
      }
    }
  }

  void kill_now(process::Child& child) {
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    auto status = child.wait();
    ASSERT_TRUE(status);
  }

  // The states of the rows before any recovery runs (the raw open only rolls back what an
  // interrupted transaction left in the journal, as every open of SQLite does).
  std::map<std::string, std::string> raw_states() {
    std::map<std::string, std::string> out;
    if (!fs::exists(data_ / kDatabaseName)) return out;
    auto db = sqlite::Database::open(data_ / kDatabaseName, sqlite::OpenMode::ReadWrite);
    if (!db) return out;
    auto stmt = db->prepare("SELECT id,state FROM instructions");
    if (!stmt) return out;  // the schema was not written yet
    while (stmt->step().value_or(false)) out[stmt->column_text(0)] = stmt->column_text(1);
    return out;
  }

  std::map<std::string, std::string> journal() {
    std::map<std::string, std::string> settled;
    std::ifstream in(journal_);
    std::string line;
    // Only whole lines count: a driver killed while writing its line leaves no promise.
    while (std::getline(in, line)) {
      if (in.eof()) break;  // the last line has no line feed: it was cut short
      std::istringstream words(line);
      std::string word, id, state, extra;
      if (words >> word >> id >> state && !(words >> extra) && word == "settled")
        settled[id] = state;
    }
    return settled;
  }

  static std::int64_t scalar(sqlite::Database& db, const std::string& sql) {
    auto stmt = db.prepare(sql).value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_int64(0);
  }

  // Reopens the queue and checks every promise a crash must keep. Answers the open queue.
  std::unique_ptr<InstructionQueue> reopen_and_check() {
    const auto before = raw_states();
    auto opened = InstructionQueue::open(data_);
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return nullptr;
    auto& db = (*opened)->database();
    {
      auto stmt = db.prepare("PRAGMA integrity_check").value();
      EXPECT_TRUE(stmt.step().value());
      EXPECT_EQ(stmt.column_text(0), "ok");
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM instructions WHERE state='dispatching'"), 0);
    // An item caught mid-delivery is unknown now, so it cannot be claimed and sent again.
    for (const auto& [id, state] : before) {
      if (state != "dispatching") continue;
      auto it = item(db, id);
      EXPECT_TRUE(it) << id;
      if (!it) continue;
      EXPECT_EQ(it->state, DeliveryState::Unknown) << id;
      EXPECT_TRUE(it->error.has_value()) << id;
    }
    // No settle that committed was lost.
    for (const auto& [id, state] : journal()) {
      auto it = item(db, id);
      EXPECT_TRUE(it) << id << " was settled but is gone";
      if (!it) continue;
      EXPECT_EQ(state_name(it->state), state) << id;
    }
    // No task is left starting or running, and each task's work is findable by its id.
    auto tasks = delegation::list(db);
    EXPECT_TRUE(tasks) << tasks.error().message();
    std::set<std::string> task_ids;
    for (const auto& t : tasks.value_or(std::vector<delegation::AgentTask>{})) {
      task_ids.insert(t.id);
      EXPECT_NE(t.state, "starting") << t.id;
      EXPECT_NE(t.state, "running") << t.id;
      if (t.prompt_id) {
        EXPECT_NE(t.prompt_id->find(t.id), std::string::npos);
        EXPECT_TRUE(item(db, *t.prompt_id)) << *t.prompt_id;
      }
    }
    {
      auto stmt = db.prepare("SELECT id FROM instructions WHERE id GLOB 'agent-task:*'").value();
      while (stmt.step().value()) {
        const std::string id = stmt.column_text(0);
        const std::string task = id.substr(11, id.find(':', 11) - 11);
        EXPECT_TRUE(task_ids.count(task)) << id << " names no task";
      }
    }
    // One send per accepted create, and every send names a task.
    EXPECT_EQ(
        scalar(db, "SELECT COUNT(*) FROM agent_sends WHERE body GLOB '{\"type\":\"create\"*'"),
        static_cast<std::int64_t>(task_ids.size()));
    EXPECT_EQ(
        scalar(
            db,
            "SELECT COUNT(*) FROM agent_sends WHERE task_id NOT IN (SELECT id FROM agent_tasks)"),
        0);
    EXPECT_EQ(
        scalar(db, "SELECT COUNT(*) FROM agent_sends WHERE body GLOB '{\"type\":\"message\"*'"),
        scalar(db,
               "SELECT COUNT(*) FROM instructions WHERE id GLOB 'agent-task:*' AND id NOT GLOB "
               "'*:start'"));
    // Report message ids are never given out twice.
    {
      std::set<std::string> seen;
      auto stmt = db.prepare("SELECT json FROM instructions").value();
      while (stmt.step().value()) {
        const QueueItem it = read_item_text(stmt.column_text(0)).value();
        for (const auto& m : it.report_message_ids) {
          EXPECT_TRUE(seen.insert(m).second) << "report id " << m << " twice";
        }
      }
    }
    return std::move(*opened);
  }

  // Runs the driver to a chosen point, kills it there and reopens.
  std::unique_ptr<InstructionQueue> kill_at(const std::string& mode) {
    auto child = start(mode);
    const auto lines = read_until(child, "ready");
    EXPECT_FALSE(lines.empty() || lines.back() != "ready") << mode;
    kill_now(child);
    return reopen_and_check();
  }

  std::optional<tep_core::testing::TempDir> temp_;
  fs::path root_, data_, journal_;
  int generation_ = 0;
};

std::vector<delegation::AgentTask> tasks_of(InstructionQueue& q) {
  return delegation::list(q.database()).value();
}

TEST_F(QueueCrash, ATaskCaughtStartingBecomesUnknownAndItsParentIsTold) {
  auto q = kill_at("task-starting");
  ASSERT_TRUE(q);
  auto tasks = tasks_of(*q);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].state, "unknown");
  EXPECT_FALSE(tasks[0].prompt_id);
  EXPECT_TRUE(item(q->database(), "agent-result:" + tasks[0].id + ":recovery"));
}

TEST_F(QueueCrash, ARunningTaskWithItsStartItemQueuedOrDispatchingIsNeverResent) {
  for (const std::string mode : {"start-queued", "start-dispatching"}) {
    fresh_data();
    auto q = kill_at(mode);
    ASSERT_TRUE(q);
    auto tasks = tasks_of(*q);
    ASSERT_EQ(tasks.size(), 1u) << mode;
    EXPECT_EQ(tasks[0].state, "unknown") << mode;
    const QueueItem start = item(q->database(), *tasks[0].prompt_id).value();
    EXPECT_EQ(start.state, DeliveryState::Unknown) << mode;
    // Only an explicit decision could change it; a claim finds nothing to send.
    auto again = q->execute(ClaimRequest{start.instruction.id, start.instruction.session_id,
                                         start.instruction.agent_id, start.instruction.directory});
    EXPECT_EQ(again.error().message(), "This instruction is not ready to send") << mode;
  }
}

TEST_F(QueueCrash, AFinishThatCommittedSurvivesAndIsNotRecoveredAgain) {
  auto q = kill_at("start-delivered");
  ASSERT_TRUE(q);
  auto tasks = tasks_of(*q);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].state, "completed");
  EXPECT_EQ(item(q->database(), *tasks[0].prompt_id).value().state, DeliveryState::Delivered);
  EXPECT_FALSE(item(q->database(), "agent-result:" + tasks[0].id + ":recovery"));
  EXPECT_EQ(item(q->database(), "agent-result:" + *tasks[0].prompt_id).value().state,
            DeliveryState::Queued);
}

TEST_F(QueueCrash, AKillInsideACreateOrMessageTransactionLeavesNothingBehind) {
  {
    auto q = kill_at("in-create");
    ASSERT_TRUE(q);
    EXPECT_TRUE(tasks_of(*q).empty());
    EXPECT_EQ(scalar(q->database(), "SELECT COUNT(*) FROM agent_sends"), 0);
  }
  fresh_data();
  auto q = kill_at("in-message");
  ASSERT_TRUE(q);
  auto tasks = tasks_of(*q);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].state, "completed");
  EXPECT_EQ(scalar(q->database(), "SELECT COUNT(*) FROM agent_sends"), 1);
}

TEST_F(QueueCrash, APlainInstructionCaughtMidDeliveryIsMarkedUncertain) {
  auto q = kill_at("plain-dispatching");
  ASSERT_TRUE(q);
  auto stmt =
      q->database().prepare("SELECT json FROM instructions WHERE id GLOB 'plain-*'").value();
  ASSERT_TRUE(stmt.step().value());
  const QueueItem plain = read_item_text(stmt.column_text(0)).value();
  EXPECT_EQ(plain.state, DeliveryState::Unknown);
  EXPECT_EQ(
      plain.error.value_or(""),
      "Quamor stopped before delivery was confirmed. Check the conversation before resending.");
}

TEST_F(QueueCrash, OneHostOwnsTheQueueAndItsChildrenDoNotKeepIt) {
  auto driver = start("hold-lock");
  const auto lines = read_until(driver, "ready");
  ASSERT_GE(lines.size(), 2u);
  const int sleeper = std::stoi(lines[0].substr(6));
  EXPECT_EQ(InstructionQueue::open(data_).error().message(),
            "Another Quamor host owns the instruction queue. Use that host or close it first.");
  kill_now(driver);
  // The child the driver started outlives it, yet the queue is free for the next host.
  EXPECT_EQ(::kill(sleeper, 0), 0);
  auto q = InstructionQueue::open(data_);
  EXPECT_TRUE(q) << q.error().message();
  ::kill(-sleeper, SIGKILL);
  ::kill(sleeper, SIGKILL);
}

TEST_F(QueueCrash, AThousandRandomKillsNeverBreakThePromises) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 60000);
  for (int kill_point = 0; kill_point < 1000; ++kill_point) {
    if (kill_point % 25 == 0) fresh_data();
    auto child = start("random");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill_now(child);
    auto q = reopen_and_check();
    ASSERT_TRUE(q) << "kill point " << kill_point;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "kill point " << kill_point << " in " << data_;
      return;
    }
  }
}

}  // namespace
}  // namespace tep_core::instruction_queue
