// Test-only driver for the queue's crash tests: opens the queue in a data folder and runs
// scripted queue and delegation requests, so that a test can kill it with SIGKILL at a
// chosen or a random point and check what the next open finds.
//
//   queue_crash_driver <data dir> <workspace dir> <journal file> <mode> [seed]
//
// Modes that stop at a chosen point print "ready" on standard output once the point is
// reached and then wait to be killed:
//   task-starting        a task claimed, not yet bound
//   start-queued         a task running, its start item queued
//   start-dispatching    a task running, its start item claimed by the host
//   start-delivered      the start item settled delivered (the task completed)
//   in-create            inside the transaction of a "create", before its commit
//   in-message           inside the transaction of a "message", before its commit
//   plain-dispatching    a plain instruction claimed, not settled
//   hold-lock            the queue open and a child process started that outlives us
// Mode "random" runs the whole scenario over and over until it is killed.
//
// After every settle that committed, the driver appends "settled <id> <state>" to the
// journal (after the commit, so the journal never claims more than the database holds).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "core/base/crypto.hpp"
#include "core/delegation/engine.hpp"
#include "core/instruction_queue/queue.hpp"

namespace iq = tep_core::instruction_queue;
namespace dg = tep_core::delegation;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::cerr << "driver: " << what << "\n";
  std::exit(2);
}

[[noreturn]] void ready_and_wait() {
  std::cout << "ready" << std::endl;
  for (;;) ::pause();
}

struct Driver {
  iq::InstructionQueue& queue;
  std::string workspace;
  int journal;      // opened with O_APPEND: one write() a line, so a kill never tears one
  std::string tag;  // makes ids unique across runs on one database

  iq::QueueSnapshot run(iq::QueueRequest request) {
    auto r = queue.execute(std::move(request));
    if (!r) die(r.error().message());
    return std::move(*r);
  }

  dg::AgentTask task_request(dg::TaskRequest request) {
    auto snap = run(iq::AgentTaskRequest{std::move(request)});
    if (!snap.task) die("no task answered");
    return *snap.task;
  }

  void settle(const std::string& id, const std::string& attempt, iq::DeliveryState state) {
    run(iq::SettleRequest{id, attempt, state, std::string("output of ") + id});
    const std::string line = "settled " + id + " " + std::string(iq::state_name(state)) + "\n";
    if (::write(journal, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      die("could not write the journal");
  }

  dg::CreateTask create_request(int n) {
    dg::CreateTask c;
    c.request_id = "req-" + tag + "-" + std::to_string(n);
    c.parent_session_id = "parent-" + tag + "-" + std::to_string(n);
    c.parent_account_id = "cli-codex~acct-parent";
    c.account_id = "cli-claude-code~acct-child";
    c.role = "analyst";
    c.directory = workspace;
    c.text = "Summarise the data.";
    c.automatic = true;
    return c;
  }

  void begin(const std::string& session, const std::string& account) {
    run(iq::AgentTaskRequest{dg::BeginSession{session, account, workspace}});
  }

  // One pass of the whole road of a delegated task, stopping at `stop` when it is named.
  void scenario(int n, const std::string& stop) {
    dg::CreateTask c = create_request(n);
    begin(c.parent_session_id, c.parent_account_id);
    if (stop == "in-create") {
      auto tx = tep_core::sqlite::Transaction::begin(queue.database()).value();
      auto body = dg::execute(queue.database(), c);
      if (!body) die(body.error().message());
      ready_and_wait();
    }
    dg::AgentTask task = task_request(c);
    task = task_request(dg::ClaimTask{task.id});
    if (stop == "task-starting") ready_and_wait();
    const std::string child = "child-" + tag + "-" + std::to_string(n);
    task = task_request(dg::BindTask{task.id, *task.attempt, child});
    if (stop == "start-queued") ready_and_wait();
    auto claimed =
        run(iq::ClaimRequest{*task.prompt_id, child, task.account_id, workspace}).claimed;
    if (!claimed) die("nothing claimed");
    if (stop == "start-dispatching") ready_and_wait();
    settle(claimed->instruction.id, *claimed->attempt, iq::DeliveryState::Delivered);
    if (stop == "start-delivered") ready_and_wait();

    // The report to the parent is delivered like any item.
    const std::string report = "agent-result:" + claimed->instruction.id;
    auto report_claim =
        run(iq::ClaimRequest{report, c.parent_session_id, c.parent_account_id, workspace}).claimed;
    if (!report_claim) die("report not claimed");
    settle(report, *report_claim->attempt, iq::DeliveryState::Delivered);

    // A follow-up from the parent makes the task run again.
    dg::MessageTask m{"msg-" + tag + "-" + std::to_string(n), c.parent_session_id, task.id,
                      "Also check the units."};
    if (stop == "in-message") {
      auto tx = tep_core::sqlite::Transaction::begin(queue.database()).value();
      auto body = dg::execute(queue.database(), m);
      if (!body) die(body.error().message());
      ready_and_wait();
    }
    task = task_request(m);
    auto follow = run(iq::ClaimRequest{*task.prompt_id, child, task.account_id, workspace}).claimed;
    if (!follow) die("follow-up not claimed");
    settle(follow->instruction.id, *follow->attempt,
           n % 3 == 0 ? iq::DeliveryState::Failed : iq::DeliveryState::Delivered);

    // A plain instruction of the person.
    iq::Instruction plain;
    plain.id = "plain-" + tag + "-" + std::to_string(n);
    plain.session_id = "person-" + tag + "-" + std::to_string(n);
    plain.directory = workspace;
    plain.text = "Plot the results.";
    run(iq::AddRequest{plain});
    auto pc = run(iq::ClaimRequest{plain.id, plain.session_id, std::nullopt, workspace}).claimed;
    if (!pc) die("plain not claimed");
    if (stop == "plain-dispatching") ready_and_wait();
    settle(plain.id, *pc->attempt, iq::DeliveryState::Delivered);

    // Close the conversations so the parent may delegate again on the next pass.
    run(iq::AgentTaskRequest{dg::CancelSession{c.parent_session_id}});
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: queue_crash_driver <data dir> <workspace> <journal> <mode> [seed]");
  const std::string mode = argv[4];
  auto opened = iq::InstructionQueue::open(argv[1]);
  if (!opened) die(opened.error().message());
  if (mode == "hold-lock") {
    // A long-lived child started the plain way (fork and exec, as a library might): it
    // inherits every descriptor not marked close-on-exec. It must not keep the queue's
    // lock after this process is gone.
    // Until its exec the child holds every descriptor; a close-on-exec pipe tells when the
    // exec has happened (its write end closes then), and only then is the point reached.
    int exec_seen[2];
    if (::pipe2(exec_seen, O_CLOEXEC) != 0) die("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) die("fork failed");
    if (child == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_seen[1]);
    char byte;
    while (::read(exec_seen[0], &byte, 1) > 0) {
    }
    ::close(exec_seen[0]);
    std::cout << "child " << child << std::endl;
    ready_and_wait();
  }
  const int journal = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (journal < 0) die("could not open the journal");
  Driver driver{**opened, argv[2], journal, tep_core::random_hex(4)};
  if (mode == "random") {
    for (int n = 0;; ++n) driver.scenario(n, "");
  }
  driver.scenario(0, mode);
  std::cout << "finished" << std::endl;
  return 0;
}
