/*
 * Runs a real agent host against fakes and lets tests watch what comes out. HostTest links the
 * host to a sink, a queue and a recorder, and starts a node process as the agent; what that agent
 * writes reaches the sink as Line events, which the wait helpers search by agent id. The
 * attachment returned by start is needed by every later send, and open_session must succeed before
 * a prompt has a session to name. Sink and queue hand out copies made under their mutex, while the
 * recorder's lists are read directly, so a test takes its mutex if the host may still be
 * recording.
 */
#pragma once
// Test fixtures of the agent host: an event sink that can be waited on, a scripted
// instruction queue, a recorder that remembers what it was asked to record, and the
// scripted protocol agent of tests/acp started through node.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/acp/host.hpp"
#include "core/acp/science.hpp"
#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::acp::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Climbs from core/acp/host_test_support.hpp to core/acp, then core, then the root, so moving this
// header to another depth breaks it. If the compiler was given a relative path, the result is
// relative too and depends on the working directory.
inline fs::path repo_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }
inline fs::path peers_dir() { return repo_root() / "tests" / "acp"; }
inline bool peers_installed() {
  return fs::exists(peers_dir() / "node_modules" / "@agentclientprotocol" / "sdk");
}

using TempDir = tep_core::testing::TempDir;

class Sink final : public EventSink {
 public:
  void on_event(const Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    // Events are kept for the sink's whole life, so a wait that begins after its event arrived
    // still finds it.
    changed_.notify_all();
  }
  // Waits until some event satisfies the predicate and answers it.
  std::optional<Event> wait_for(const std::function<bool(const Event&)>& pred,
                                std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    // The search runs once before sleeping and again after each wakeup, from the oldest event on,
    // so the earliest match wins. It runs with the mutex held: a predicate that calls events() or
    // count() on this sink would deadlock. On timeout `found` stays empty.
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (pred(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(Event::Kind kind) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.kind == kind;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The instruction queue as the host sees it: answers a fixed snapshot and logs requests.
// A stand-in queue. Tests write the snapshot it answers as JSON, with only the members the
// host reads, and read the requests it received in their JSON form.
struct FakeQueue {
  std::mutex mutex;
  std::vector<Json> requests;
  Json snapshot = Json::object({{"items", Json::array()}, {"tasks", Json::array()}});
  // While set, requests are still logged but each is answered with this error.
  std::optional<std::string> fail_with;
  std::optional<Json> finish_task;  // the `task` answered to "finish"

  Result<instruction_queue::QueueSnapshot> operator()(instruction_queue::QueueRequest typed) {
    const Json request = request_json(typed);
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (fail_with) return fail(*fail_with);
    // Works on a copy, so a `task` added for one "finish" doesn't show up in the answers to later
    // requests.
    Json answer = snapshot;
    // The outer type is tested first because only the agentTask form carries a `request` member.
    if (finish_task && request.value("type", "") == "agentTask" &&
        request["request"].value("type", "") == "finish")
      answer["task"] = *finish_task;
    return snapshot_of(answer);
  }

  // The request in the form the queue's reader takes.
  static Json request_json(const instruction_queue::QueueRequest& request) {
    if (const auto* task = std::get_if<instruction_queue::AgentTaskRequest>(&request)) {
      // The body is the text delegation itself produces, parsed back, so tests compare against
      // that form and not one rebuilt here.
      return Json::object(
          {{"type", "agentTask"},
           {"request", json::parse(delegation::request_body(task->request)).value()}});
    }
    // Kinds other than a settle are reduced to their type; a test that needs more of their members
    // has to extend this.
    Json out = Json::object({{"type", std::string(instruction_queue::request_type(request))}});
    if (const auto* settle = std::get_if<instruction_queue::SettleRequest>(&request)) {
      out["id"] = settle->id;
      out["attempt"] = settle->attempt;
      out["state"] = std::string(instruction_queue::state_name(settle->state));
      if (settle->error) out["error"] = *settle->error;
    }
    return out;
  }

  // A missing member and one that isn't a string both read as "", which can't be told from a real
  // empty string; maybe() keeps that difference.
  static std::string text(const Json& value, const char* key) {
    return value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : "";
  }
  static std::optional<std::string> maybe(const Json& value, const char* key) {
    if (!value.contains(key) || !value[key].is_string()) return std::nullopt;
    return value[key].get<std::string>();
  }
  static delegation::AgentTask task_of(const Json& t) {
    delegation::AgentTask task;
    task.id = text(t, "id");
    task.parent_session_id = text(t, "parentSessionId");
    task.parent_account_id = text(t, "parentAccountId");
    task.account_id = text(t, "accountId");
    task.directory = text(t, "directory");
    task.state = text(t, "state");
    task.child_session_id = maybe(t, "childSessionId");
    task.prompt_id = maybe(t, "promptId");
    return task;
  }
  // The snapshot the JSON describes; members it leaves out keep their defaults.
  static instruction_queue::QueueSnapshot snapshot_of(const Json& value) {
    instruction_queue::QueueSnapshot out;
    for (const Json& i : value.value("items", Json::array())) {
      instruction_queue::QueueItem item;
      item.instruction.id = text(i, "id");
      item.instruction.session_id = text(i, "sessionId");
      item.instruction.agent_id = maybe(i, "agentId");
      item.instruction.directory = text(i, "directory");
      item.attempt = maybe(i, "attempt");
      // Finds the state by comparing names from state_name, the same function request_json writes
      // with. A missing or unknown name matches nothing and leaves the item's default state.
      for (auto state :
           {instruction_queue::DeliveryState::Queued, instruction_queue::DeliveryState::Dispatching,
            instruction_queue::DeliveryState::Delivered, instruction_queue::DeliveryState::Failed,
            instruction_queue::DeliveryState::Unknown, instruction_queue::DeliveryState::Cancelled})
        if (instruction_queue::state_name(state) == text(i, "state")) item.state = state;
      for (const Json& id : i.value("reportMessageIds", Json::array()))
        item.report_message_ids.push_back(id.get<std::string>());
      out.items.push_back(std::move(item));
    }
    // Set even when the JSON has no tasks, so the answer holds an empty list and not a null
    // pointer.
    auto tasks = std::make_shared<std::vector<delegation::AgentTask>>();
    for (const Json& t : value.value("tasks", Json::array())) tasks->push_back(task_of(t));
    out.tasks = std::move(tasks);
    if (value.contains("task") && value["task"].is_object()) out.task = task_of(value["task"]);
    return out;
  }
  // The requests of one kind ("settle", or a task request kind such as "end").
  std::vector<Json> of(const std::string& kind) {
    // A settle is returned whole, but a task request is returned without its agentTask wrapper:
    // of("end") gives the inner objects, while of("agentTask") gives the wrapped ones.
    std::lock_guard lock(mutex);
    std::vector<Json> found;
    for (const auto& r : requests) {
      if (r.value("type", "") == kind) found.push_back(r);
      if (r.value("type", "") == "agentTask" && r["request"].value("type", "") == kind)
        found.push_back(r["request"]);
    }
    return found;
  }
};

struct FakeRecorder final : Recorder {
  std::mutex mutex;
  std::vector<Run> runs;
  // Parallel to `runs`: entry i is the baseline root of run i, or nullopt when that run had none.
  std::vector<std::optional<fs::path>> run_baselines;
  std::vector<Version> versions;
  // Succeeds without looking at the folder. The folder comes back as the baseline's root, which is
  // how a test can recognise it later in run_baselines.
  Result<Baseline> capture(const fs::path& folder, std::uint64_t) override {
    return Baseline{folder, 100, nullptr};
  }
  Status record_run(const Run& run) override {
    std::lock_guard lock(mutex);
    runs.push_back(run);
    run_baselines.push_back(run.baseline ? std::optional(run.baseline->root) : std::nullopt);
    return {};
  }
  Status append_version(const Version& version) override {
    std::lock_guard lock(mutex);
    versions.push_back(version);
    return {};
  }
};

// The payload holds the agent's line as text, so it is parsed a second time here. Text that isn't
// JSON gives a null value, which is why predicates test is_object() before looking up members.
inline Json parse_line(const Event& e) {
  auto parsed = json::parse(e.payload["line"].get<std::string>());
  return parsed ? *parsed : Json();
}

// Checks every line the host wrote to an agent against the protocol schema shipped with
// the SDK package (tests/acp/validate_frames.mjs).
inline void expect_out_frames_valid(const Attachment& attachment) {
  Json lines = Json::array();
  // Lines are added as strings, not as parsed objects, so the script receives an array of texts.
  // Only frames already in this attachment are checked.
  for (const auto& f : attachment.frames)
    if (f.direction == Direction::Out) lines.push_back(f.line);
  TempDir dir;
  const fs::path file = dir.path() / "frames.json";
  // The temporary stream closes at the end of this statement, so the file is complete before node
  // opens it.
  std::ofstream(file) << json::dump(lines);
  process::Command cmd("node");
  cmd.search_path(process::PathSearch::Yes)
      .arg((peers_dir() / "validate_frames.mjs").string())
      .arg(file.string());
  auto ran = process::run_capture(cmd, std::chrono::milliseconds(60000));
  // ASSERT_TRUE leaves only this function; the calling test carries on after the failure.
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(ran->status.success()) << ran->stdout_text << ran->stderr_text;
}

class HostTest : public ::testing::Test {
 protected:
  TempDir data;
  TempDir workspace;
  // Built from `data`, which must therefore stay declared above it. Members are destroyed in
  // reverse order, so both directories outlive the host pointer.
  env::Env env = env::Env::create(data.path(), data.path(), std::nullopt, "9.9.9");
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<FakeQueue> queue = std::make_shared<FakeQueue>();
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<AcpHost> host;
  // How long an agent may take to answer (the real engine starts slowly on a busy machine).
  std::chrono::milliseconds response_limit = 30s;

  void SetUp() override {
    // The skip returns at once and leaves `host` null, which TearDown allows for.
    if (!peers_installed()) GTEST_SKIP() << "run scripts/setup to install the protocol peers";
    host = make_host().value();
  }
  void TearDown() override {
    if (host) host->shutdown();
  }

  Result<std::shared_ptr<AcpHost>> make_host() {
    HostLinks links;
    links.events = sink;
    // Captures its own shared pointer, so the fake lives as long as the host can call it.
    links.queue = [q = queue](instruction_queue::QueueRequest r) { return (*q)(std::move(r)); };
    links.recorder = recorder;
    return AcpHost::create(env, std::move(links));
  }

  CommandBuilder node_agent(const std::string& mode, const std::string& arg = "") {
    // Mode, argument and directory are captured by value, so the builder still works after this
    // call has returned and can be run more than once.
    return [=, dir = workspace.path()]() -> Result<process::Command> {
      process::Command cmd("node");
      cmd.search_path(process::PathSearch::Yes)
          .arg((peers_dir() / "scripted_agent.mjs").string())
          .arg(mode)
          .current_dir(dir);
      if (!arg.empty()) cmd.arg(arg);
      return cmd;
    };
  }

  Attachment start(const std::string& agent_id, const std::string& mode,
                   const std::string& arg = "") {
    auto attached = host->start(agent_id, "node", {mode, arg}, node_agent(mode, arg));
    EXPECT_TRUE(attached) << (attached ? "" : attached.error().message());
    // A failed start is recorded but doesn't stop the test, which goes on with an empty generation
    // and client id.
    return attached ? *attached : Attachment{};
  }

  Status send(const std::string& agent_id, const Attachment& a, const Json& line,
              std::optional<Json> context = std::nullopt) {
    return host->send_with_tools(agent_id, a.generation, a.client_id, json::dump(line),
                                 std::move(context), nullptr);
  }

  // The first agent line of `agent_id` that satisfies the predicate.
  std::optional<Json> wait_line(const std::string& agent_id,
                                const std::function<bool(const Json&)>& pred,
                                std::chrono::milliseconds limit = 30s) {
    auto e = sink->wait_for(
        [&](const Event& e) {
          // The kind is tested first because parse_line needs the `line` member.
          return e.kind == Event::Kind::Line && e.payload["agentId"] == agent_id &&
                 pred(parse_line(e));
        },
        limit);
    if (!e) return std::nullopt;
    return parse_line(*e);
  }
  std::optional<Json> wait_response(const std::string& agent_id, const Json& id) {
    return wait_line(
        agent_id,
        [&](const Json& m) {
          // The agent's own requests carry ids too and could use the same number; having no
          // `method` marks an answer. Error answers match as well. Since the oldest match wins, a
          // reused id would return the earlier answer.
          return m.is_object() && m.contains("id") && m["id"] == id && !m.contains("method");
        },
        response_limit);
  }
  std::string wait_exit(const std::string& agent_id, std::chrono::milliseconds limit = 30s) {
    // Returns the first exit seen for this id, so after a restart under the same id it still
    // reports the earlier one.
    auto e = sink->wait_for(
        [&](const Event& e) {
          return e.kind == Event::Kind::Exit && e.payload["agentId"] == agent_id;
        },
        limit);
    return e ? e->payload["reason"].get<std::string>() : "(no exit)";
  }

  // How the agent ended, when it did, for failure messages.
  std::string exit_so_far(const std::string& agent_id) {
    for (const auto& e : sink->events())
      if (e.kind == Event::Kind::Exit && e.payload["agentId"] == agent_id)
        return "ended: " + e.payload["reason"].get<std::string>();
    return "still runs";
  }

  // initialize and session/new; answers the new conversation's id.
  std::string open_session(const std::string& agent_id, const Attachment& a, int id) {
    // Uses two ids: with 1, initialize takes 1 and session/new takes 2, so the next free id is 3.
    EXPECT_TRUE(
        send(agent_id, a,
             Json::object(
                 {{"jsonrpc", "2.0"},
                  {"id", id},
                  {"method", "initialize"},
                  {"params", {{"protocolVersion", 1}, {"clientCapabilities", Json::object()}}}})));
    if (!wait_response(agent_id, id)) {
      ADD_FAILURE() << "no answer to initialize; the agent " << exit_so_far(agent_id);
      return "";
    }
    EXPECT_TRUE(send(
        agent_id, a,
        Json::object(
            {{"jsonrpc", "2.0"},
             {"id", id + 1},
             {"method", "session/new"},
             {"params", {{"cwd", workspace.path().string()}, {"mcpServers", Json::array()}}}})));
    auto answer = wait_response(agent_id, id + 1);
    // Gives "" without recording a failure, so a test has to check the id itself.
    if (!answer || !(*answer)["result"].contains("sessionId")) return "";
    return (*answer)["result"]["sessionId"].get<std::string>();
  }

  static Json prompt(int id, const std::string& session, const std::string& text) {
    return Json::object(
        {{"jsonrpc", "2.0"},
         {"id", id},
         {"method", "session/prompt"},
         {"params",
          {{"sessionId", session},
           {"prompt", Json::array({Json::object({{"type", "text"}, {"text", text}})})}}}});
  }

  std::string turn_state(const std::string& agent_id, const std::string& session) {
    // "" means that the host lists no turn for this pair.
    for (const auto& t : host->turns())
      if (t.agent_id == agent_id && t.session_id == session) return t.state;
    return "";
  }
};

}  // namespace tep_core::acp::testing_support
