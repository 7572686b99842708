// The queue's latency against the disk's commit floor.
//
// create, message and finish each run as one "agentTask" queue request (one transaction
// with synchronous=FULL) over a store holding 999 tasks and 9,999 sends. The floor is a
// bare INSERT and commit with the same setting in a database beside the queue's, on the
// same disk. The snapshot benchmark measures a "list" answer over 1,000 pending items and
// reports its size in bytes.
//
// The queue keeps the parsed task list between requests and reads the table again only
// after a change it did not make itself. Create's reset removes its task with plain SQL, so
// every measured create pays that full read: it is the cost after an outside change, not
// the common one. Message and finish reset through the store and measure the common case.
//
// The folder defaults to the system's temporary folder; QUEUE_BENCH_DIR chooses another
// disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/delegation/sends.hpp"
#include "core/delegation/task_store.hpp"
#include "core/instruction_queue/queue.hpp"
#include "core/instructions/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace iq = tep_core::instruction_queue;
namespace dg = tep_core::delegation;
using tep_core::sqlite::Database;

const std::string kParentAccount = "cli-codex~acct-bench-parent";
const std::string kChildAccount = "cli-claude-code~acct-bench-child";

fs::path bench_folder() {
  const char* chosen = std::getenv("QUEUE_BENCH_DIR");
  const fs::path base = chosen ? fs::path(chosen) : fs::temp_directory_path();
  std::string pattern = (base / "queue-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return fs::canonical(pattern);
}

void must(const tep_core::Status& s) {
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    std::abort();
  }
}

template <class T>
T must(tep_core::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::abort();
  }
  return std::move(*r);
}

// A queue holding 999 finished tasks and 9,999 sends from other conversations.
struct Loaded {
  fs::path root;
  std::string workspace;
  std::unique_ptr<iq::InstructionQueue> queue;

  Loaded() : root(bench_folder()) {
    fs::create_directories(root / "ws");
    workspace = (root / "ws").string();
    queue = must(iq::InstructionQueue::open(root / "data"));
    Database& db = queue->database();
    auto tx = must(tep_core::sqlite::Transaction::begin(db));
    for (int n = 0; n < 999; ++n) {
      dg::AgentTask t;
      t.id = "task-filler" + std::to_string(n);
      t.parent_session_id = "filler-parent-" + std::to_string(n);
      t.parent_account_id = kParentAccount;
      t.account_id = kChildAccount;
      t.role = "analyst";
      t.directory = workspace;
      t.text = "An earlier brief of moderate length, as agents write them.";
      t.state = "completed";
      t.result = std::string(400, 'r');
      must(dg::store(db, t));
    }
    for (int n = 0; n < 9999; ++n) {
      must(dg::sent(db, "filler-origin-" + std::to_string(n % 999), "req-" + std::to_string(n),
                    "task-filler" + std::to_string(n % 999), R"({"type":"message"})"));
    }
    must(tx.commit());
  }
  ~Loaded() {
    queue.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::optional<dg::AgentTask> task(dg::TaskRequest request) {
    return must(queue->execute(iq::AgentTaskRequest{std::move(request)})).task;
  }
  void exec(const std::string& sql) { must(queue->database().exec(sql)); }
};

dg::CreateTask create_request(const std::string& parent, const std::string& workspace, int n) {
  dg::CreateTask c;
  c.request_id = "bench-" + std::to_string(n);
  c.parent_session_id = parent;
  c.parent_account_id = kParentAccount;
  c.account_id = kChildAccount;
  c.role = "analyst";
  c.directory = workspace;
  c.text = "Summarise the measurements in the results folder.";
  c.automatic = true;
  return c;
}

void BM_CommitFloor(benchmark::State& state) {
  const fs::path root = bench_folder();
  auto db = must(Database::open(root / "floor.db", tep_core::sqlite::OpenMode::Create));
  must(db.exec("PRAGMA synchronous=FULL; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
  for (auto _ : state) {
    auto tx = must(tep_core::sqlite::Transaction::begin(db));
    must(db.exec("INSERT INTO t(v) VALUES('x')"));
    must(tx.commit());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_CommitFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Create(benchmark::State& state) {
  Loaded q;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string parent = "bench-parent-" + std::to_string(n);
    q.task(dg::BeginSession{parent, kParentAccount, q.workspace});
    state.ResumeTiming();
    auto made = q.task(create_request(parent, q.workspace, n));
    state.PauseTiming();
    // Back to 999 tasks and 9,999 sends for the next round.
    q.exec("DELETE FROM agent_tasks WHERE id='" + made->id +
           "'; DELETE FROM agent_sends WHERE task_id='" + made->id + "'");
    ++n;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bound task whose child finished a turn: the parent's follow-up makes it run again.
void BM_Message(benchmark::State& state) {
  Loaded q;
  q.exec("DELETE FROM agent_tasks WHERE id='task-filler0'");
  q.task(dg::BeginSession{"bench-parent", kParentAccount, q.workspace});
  dg::AgentTask t = *q.task(create_request("bench-parent", q.workspace, 0));
  t = *q.task(dg::ClaimTask{t.id});
  t = *q.task(dg::BindTask{t.id, *t.attempt, "bench-child"});
  t.state = "completed";
  must(dg::store(q.queue->database(), t));
  q.exec("DELETE FROM agent_sends WHERE origin='bench-parent'");
  int n = 0;
  for (auto _ : state) {
    auto after = q.task(
        dg::MessageTask{"m-" + std::to_string(n++), "bench-parent", t.id, "Also plot the units."});
    state.PauseTiming();
    must(dg::store(q.queue->database(), t));
    q.exec("DELETE FROM instructions WHERE id='" + *after->prompt_id +
           "'; DELETE FROM agent_sends WHERE origin='bench-parent'");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Message)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child's turn ends: the item is settled, the task completed, the parent told.
void BM_Finish(benchmark::State& state) {
  Loaded q;
  q.exec("DELETE FROM agent_tasks WHERE id='task-filler0'");
  q.task(dg::BeginSession{"bench-parent", kParentAccount, q.workspace});
  dg::AgentTask t = *q.task(create_request("bench-parent", q.workspace, 0));
  t = *q.task(dg::ClaimTask{t.id});
  t = *q.task(dg::BindTask{t.id, *t.attempt, "bench-child"});
  auto claimed = must(q.queue->execute(iq::ClaimRequest{*t.prompt_id, "bench-child", kChildAccount,
                                                        q.workspace}))
                     .claimed;
  const iq::QueueItem dispatching = *claimed;
  for (auto _ : state) {
    q.task(dg::FinishTurn{"bench-child", kChildAccount, *t.prompt_id, *dispatching.attempt,
                          iq::DeliveryState::Delivered, "The mean is 4.2 K."});
    state.PauseTiming();
    must(dg::store(q.queue->database(), t));
    must(tep_core::instructions::save(q.queue->database(), dispatching));
    q.exec("DELETE FROM instructions WHERE id='agent-result:" + *t.prompt_id + "'");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Finish)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotOfAThousandPending(benchmark::State& state) {
  const fs::path root = bench_folder();
  auto queue = must(iq::InstructionQueue::open(root / "data"));
  {
    auto tx = must(tep_core::sqlite::Transaction::begin(queue->database()));
    for (int n = 0; n < 1000; ++n) {
      iq::Instruction in{"item-" + std::to_string(n),
                         "session-" + std::to_string(n % 20),
                         std::nullopt,
                         root.string(),
                         std::string(300, 't'),
                         {"results/table.csv"}};
      must(tep_core::instructions::insert_queued(queue->database(), in));
    }
    must(tx.commit());
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto snapshot = must(queue->execute(iq::ListRequest{}));
    bytes = iq::write_snapshot(snapshot).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  queue.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_SnapshotOfAThousandPending)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
