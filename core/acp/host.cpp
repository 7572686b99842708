/*
 * Runs agent programs as child processes and relays JSON lines between them and the interface.
 * `start` spawns a process with two pipe readers and a watcher thread; the output reader feeds
 * `receive`, and the interface's lines pass through `send_with_tools` to the agent's writer. Both
 * keep the pending requests, questions and conversations of the agent, from which a turn's outcome
 * is stored and its queue item settled. The `state` mutex guards all of this; where `recording` is
 * held too, it is taken first. A generation names one process, a client id the window that owns
 * it.
 */
#include "core/acp/host.hpp"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/acp/line_scan.hpp"
#include "core/acp/science.hpp"
#include "core/acp/writer.hpp"
#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/debug_log.hpp"
#include "core/instruction_queue/calls.hpp"

namespace tep_core::acp {

const char* Event::name() const {
  switch (kind) {
    case Kind::Line:
      return "acp:line";
    case Kind::Exit:
      return "acp:exit";
    case Kind::TasksChanged:
      break;
  }
  return "acp-tasks-changed";
}

// A child that already has a status is left alone. This is the default for `links.kill`.
void kill_process_group(process::Child& child) {
  if (!child.status()) (void)child.kill_group(std::chrono::milliseconds(0));
}

namespace {

// 16 x 1024 x 1024 bytes. The reader counts the line end as part of the frame.
constexpr std::size_t kFrameLimit = 16777216;
// Ids are kept as JSON text, so a plain string id of 256 characters takes 258 with its two quotes
// and just fits.
constexpr std::size_t kMaxIdText = 258;
// Sent ids are never dropped while the agent lives, so this bounds the memory they take and, with
// it, the number of requests on one connection.
constexpr std::size_t kMaxSent = 100000;
constexpr std::size_t kMaxPending = 1024;
constexpr std::size_t kMaxOptions = 128;
constexpr std::size_t kMaxTurnText = 65536;
constexpr const char* kTruncationNote =
    "\n[Output shortened; open the child transcript for details.]";

constexpr const char* kNotRunning = "That agent is not running";
constexpr const char* kLease = "This window no longer owns the agent connection";
constexpr const char* kStopped = "The agent was stopped; check effects before resending";
constexpr const char* kConnectionFailed =
    "The agent connection failed; check effects before resending";
constexpr const char* kMoved = "The agent connection moved to another window";
constexpr const char* kDelegatedChild =
    "A delegated child can only run its current durable task instruction";
constexpr const char* kDeniedText =
    "An action was denied and the agent ended this turn. Check any earlier effects before "
    "continuing. Nothing was retried.";
constexpr const char* kAbnormalText =
    "The delegated turn did not finish normally. Check files and effects before continuing. "
    "Nothing was retried.";

// The length is in bytes, not characters.
bool id_ok(const std::string& text) { return !text.empty() && text.size() <= 256; }

using json::member_at;

// Gives no value both for a missing member and for one that is not a string, so callers cannot
// tell the two apart.
std::optional<std::string> string_at(const Json& value,
                                     std::initializer_list<std::string_view> keys) {
  const Json* v = member_at(value, keys);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool is_string_at(const Json& value, std::initializer_list<std::string_view> keys,
                  const char* text) {
  const Json* v = member_at(value, keys);
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// Names one delivery attempt of a queued instruction. Both parts have to match a queue item before
// a prompt is sent with it.
struct Receipt {
  std::string id;
  std::string attempt;
};

// Takes either an object with exactly the two members or an array such as ["a", "1"], read as id
// and attempt. An object with a third member is refused.
std::optional<Receipt> parse_receipt(const Json& value) {
  if (value.is_object()) {
    if (value.size() != 2) return std::nullopt;
    auto id = string_at(value, {"id"});
    auto attempt = string_at(value, {"attempt"});
    if (!id || !attempt) return std::nullopt;
    return Receipt{*id, *attempt};
  }
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string())
    return Receipt{value[0].get<std::string>(), value[1].get<std::string>()};
  return std::nullopt;
}

// A request sent to the agent whose response has not come yet. For a prompt it also gathers what
// `finish` needs at the end: the text of the turn, the receipt and whether an action was rejected.
struct Request {
  std::string method;
  std::string text;
  std::optional<std::string> session_id;
  // Kept until the response arrives, because only then is the id of a new conversation known and
  // can be tied to its folder.
  std::optional<std::string> cwd;
  std::optional<Receipt> receipt;
  std::optional<std::string> model;
  ScientificTurn turn;
  bool rejected = false;
};

// What the host remembers of a permission question so it can judge the answer: which option ids
// mean yes or no, and which prompt and tool call it belongs to. Without a running prompt
// `request_id` is empty, and a "selected" answer is then refused.
struct Permission {
  std::vector<std::string> reject_ids;
  std::vector<std::string> allow_ids;
  std::optional<std::string> request_id;
  std::optional<std::string> tool_call_id;
};

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// One running process with its protocol state, used under the host's `state` lock. The object is
// dropped as a whole on a stop; nothing carries over to the next process of the same agent id.
struct Agent {
  // Random and fixed for the life of the process, so threads and windows of an earlier process
  // cannot act on this one.
  std::string generation;
  // Replaced whenever a window attaches, which ends the lease of the previous window.
  std::string client_id;
  std::string command;
  std::vector<std::string> args;
  Journal journal;
  std::unique_ptr<process::Child> child;
  // Keyed by the JSON text of the id, so the number 7 and the string "7" stay two different
  // requests.
  std::unordered_map<std::string, Request> requests;
  // Unlike `requests`, this keeps answered ids too, so an id cannot be used twice on one
  // connection.
  std::unordered_set<std::string> sent;
  // The agent's own requests that wait for an answer. A question of another kind than a permission
  // is held with an empty value: it can be answered once, with no further checks.
  std::unordered_map<std::string, std::optional<Permission>> permissions;
  // Conversation id to folder. An entry appears only when a new, load or resume request with a
  // "cwd" succeeded, so it also shows that this agent owns the conversation.
  std::unordered_map<std::string, std::string> sessions;
  std::unordered_map<std::string, std::string> models;
  // Conversations whose current turn was cancelled. The mark stays until the next prompt of the
  // conversation.
  std::unordered_set<std::string> cancelled;
  std::unique_ptr<Writer> writer;
  // The payload of the last line event, kept so the next one reuses its members.
  Json line_payload;

  bool busy(const std::string& session) const {
    for (const auto& [_, r] : requests)
      if (r.method == "session/prompt" && r.session_id == session) return true;
    return false;
  }
  // The pending prompt of a conversation and its id text.
  std::pair<const std::string*, Request*> prompt_of(const std::string& session) {
    // The pointers lead into the map. They hold across insertions but not past the erasure of the
    // entry, so they are used only while the lock is held.
    for (auto& [id, r] : requests)
      if (r.method == "session/prompt" && r.session_id == session) return {&id, &r};
    return {nullptr, nullptr};
  }
  Status check_lease(const std::string& gen, const std::string& client) const {
    if (gen != generation || client != client_id) return fail(kLease);
    return {};
  }
  Attachment attachment() const {
    // Copies the frames, so the caller can read them after the lock is released.
    return Attachment{generation, client_id, journal.sequence,
                      std::vector<Frame>(journal.frames.begin(), journal.frames.end()),
                      journal.truncated};
  }
};

// Appends a message chunk to a turn's text within its limit, on a character boundary.
void append_turn_text(std::string& text, const std::string& chunk) {
  // Once shortened, a text is over the limit: at most three bytes are given up for the cut, and
  // the note is longer than that. Later chunks therefore stop here and the note is added only
  // once.
  if (text.size() >= kMaxTurnText) return;
  const std::size_t room = kMaxTurnText - text.size();
  if (chunk.size() <= room) {
    text += chunk;
    return;
  }
  // `chunk[cut]` is the first byte left out. While it is a UTF-8 continuation byte, the cut moves
  // back. With room for 6 bytes and a two-byte character at positions 5 and 6, the cut goes from 6
  // to 5 and the whole character is left out.
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(chunk[cut]) & 0xC0) == 0x80) --cut;
  text.append(chunk, 0, cut);
  text += kTruncationNote;
}

std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

struct AcpHost::Impl {
  env::Env env;
  HostLinks links;
  // Guards `turns` and `agents`. It is not recursive, and the command builder, the queue calls and
  // the event listener run while it is held, so none of them may call back into the host on the
  // same thread.
  std::mutex state;
  std::vector<Turn> turns;
  std::map<std::string, std::unique_ptr<Agent>> agents;
  // Keeps sends and receives from overlapping while one of them walks a folder or records a tool
  // without the state lock. Taken before `state` wherever both are held; cancellations do without
  // it.
  std::mutex recording;

  Impl(env::Env e, HostLinks l) : env(std::move(e)), links(std::move(l)) {}

  void emit(Event::Kind kind, Json payload) {
    if (links.events) links.events->on_event(Event{kind, std::move(payload)});
  }
  // The client id is passed separately because on a move the agent already carries the new id
  // while the event is meant for the old one.
  void emit_exit(const std::string& agent_id, const Agent& agent, const std::string& client_id,
                 const std::string& reason) {
    Json payload = Json::object();
    payload["agentId"] = agent_id;
    payload["generation"] = agent.generation;
    payload["clientId"] = client_id;
    payload["reason"] = reason;
    emit(Event::Kind::Exit, std::move(payload));
  }

  // Locked: journals one agent line and tells the interface. The payload object of the
  // previous line is reused: only its sequence and line change.
  void publish(const std::string& agent_id, const std::string& generation, Agent& agent,
               std::string line) {
    // The push comes first because the payload carries the journal's sequence as it stands after
    // this line.
    agent.journal.push(Direction::In, std::string_view(line));
    Json& payload = agent.line_payload;
    // The first line builds the payload. The order of the four members matters: the code below
    // reaches sequence and line by position, 2 and 3, not by name.
    if (!payload.is_object()) {
      payload = Json::object();
      payload.get_ref<Json::object_t&>().reserve(4);
      payload["agentId"] = agent_id;
      payload["generation"] = generation;
      payload["sequence"] = agent.journal.sequence;
      payload["line"] = std::string();
    }
    auto& members = payload.get_ref<Json::object_t&>();
    (members.begin() + 2)->second = agent.journal.sequence;
    (members.begin() + 3)->second.get_ref<std::string&>() = std::move(line);
    if (!links.events) {
      (members.begin() + 3)->second = std::string();
      return;
    }
    // The payload is lent to the event and taken back after the call. Its line is emptied then, so
    // a listener that wants the text later has to copy it.
    Event event{Event::Kind::Line, std::move(payload)};
    links.events->on_event(event);
    payload = std::move(event.payload);
    // The line itself is not kept: a large frame must not outlive its event.
    std::string().swap(
        (payload.get_ref<Json::object_t&>().begin() + 3)->second.get_ref<std::string&>());
  }

  Result<instruction_queue::QueueSnapshot> task(delegation::TaskRequest request) {
    return links.queue(instruction_queue::AgentTaskRequest{std::move(request)});
  }

  // Locked: records the turn of a conversation and writes the store.
  Status record_turn(const std::string& agent_id, const std::string& generation,
                     const std::string& session_id, const std::string& state_text) {
    // Works on a copy and swaps it in only after the file was written, so a failed save leaves the
    // turns in memory as they were.
    auto copy = TRY(with_turn(turns, Turn{agent_id, session_id, generation, state_text}));
    TRY_STATUS(save_turns(env.data_dir(), copy));
    turns = std::move(copy);
    return {};
  }

  // Locked: ends the turn of one pending request.
  Status finish(const std::string& agent_id, const std::string& generation, const Request& request,
                const std::string& outcome) {
    // Only prompts have a turn; other requests end with nothing to store.
    if (request.method != "session/prompt" || !request.session_id) return {};
    const std::string& session = *request.session_id;
    TRY(task(delegation::EndSession{session}));
    // "denied" exists only inside the host: the turn is stored as "failed", and the reason goes
    // into the output and the queue error.
    TRY_STATUS(record_turn(agent_id, generation, session,
                           outcome == "denied" ? std::string("failed") : outcome));
    if (!request.receipt) return {};
    const instruction_queue::DeliveryState delivery =
        outcome == "completed" ? instruction_queue::DeliveryState::Delivered
        : outcome == "denied"  ? instruction_queue::DeliveryState::Failed
                               : instruction_queue::DeliveryState::Unknown;
    std::string output;
    if (outcome == "completed")
      output = request.text;
    else
      output = std::string(outcome == "denied" ? kDeniedText : kAbnormalText) +
               "\n\nPartial output:\n" + request.text;
    // The same receipt may belong to a delegated task or to an ordinary queued instruction. An
    // answer with a task means the first, and the matter is closed; otherwise the queue item
    // itself is settled below.
    const instruction_queue::QueueSnapshot answer = TRY(task(delegation::FinishTurn{
        session, agent_id, request.receipt->id, request.receipt->attempt, delivery, output}));
    if (answer.task) {
      emit(Event::Kind::TasksChanged, nullptr);
      return {};
    }
    instruction_queue::SettleRequest settle{request.receipt->id, request.receipt->attempt, delivery,
                                            std::nullopt};
    if (outcome == "denied")
      settle.error = kDeniedText;
    else if (outcome != "completed")
      settle.error = "The turn did not finish normally. Check its effects before resending.";
    TRY(links.queue(std::move(settle)));
    // The window that sent the prompt shows the item until it reads the queue again; the
    // item is settled here, after that window's send returned, so it is told now.
    emit(Event::Kind::TasksChanged, nullptr);
    return {};
  }

  // Locked: cancels the delegated tasks of a conversation and sends "session/cancel" to
  // the agents of its running child conversations.
  Result<Json> cancel_related(const std::string& session,
                              const std::optional<std::pair<std::string, std::string>>& except) {
    // The queue is told before any agent, so the tasks are already cancelled there if sending to
    // an agent fails further down.
    const instruction_queue::QueueSnapshot answer = TRY(task(delegation::CancelSession{session}));
    if (answer.tasks) {
      for (const delegation::AgentTask& t : *answer.tasks) {
        const std::string& parent = t.parent_session_id;
        const std::optional<std::string>& child = t.child_session_id;
        const std::string& account = t.account_id;
        // A task without a child conversation has no agent to tell. The session may be on either
        // side: cancelling a child directly matches as well.
        if (!child || (parent != session && *child != session)) continue;
        // The caller is about to send this conversation its own cancel line; without the exception
        // it would get two.
        if (except && except->first == account && except->second == *child) continue;
        auto it = agents.find(account);
        if (it == agents.end() || !it->second->busy(*child)) continue;
        Agent& agent = *it->second;
        // The insertion doubles as the test: if the conversation was already marked, its agent has
        // had a cancel line for this turn.
        if (!agent.cancelled.insert(*child).second) continue;
        Json line = Json::object();
        line["jsonrpc"] = "2.0";
        line["method"] = "session/cancel";
        line["params"] = Json::object({{"sessionId", *child}});
        std::string text = json::dump(line);
        // The line is journalled and then queued without waiting for the write, since the state
        // lock is held and an agent with a full input pipe would stall the whole host.
        agent.journal.push(Direction::Out, text, std::nullopt);
        if (auto broken = agent.writer->broken())
          return fail("The task was stopped, but its agent could not acknowledge cancellation: " +
                      *broken);
        (void)agent.writer->enqueue(text + "\n");
      }
    }
    emit(Event::Kind::TasksChanged, nullptr);
    return instruction_queue::snapshot_json(answer);
  }

  // Takes a baseline of a conversation folder outside the state lock; failures are only
  // logged.
  std::optional<Baseline> scientific_snapshot(const std::string& directory, std::uint64_t budget) {
    // The `TRY` lines leave only this lambda, so a failure at any step ends in the one log entry
    // below. The write admission lives until the lambda returns and so covers the whole capture.
    auto taken = [&]() -> Result<Baseline> {
      env::LibraryCoordinator* coordinator = TRY(env.library());
      env::WriteAdmission admission = TRY(coordinator->try_write());
      std::error_code ec;
      auto canonical = std::filesystem::canonical(directory, ec);
      if (ec) return fail(os_error_text(ec));
      return links.recorder->capture(canonical, budget);
    }();
    if (!taken) {
      debug_log::append(env, "ACP scientific baseline unavailable: " + taken.error().message());
      return std::nullopt;
    }
    return std::move(*taken);
  }
};

namespace {

// True when every byte is ASCII, which is always valid UTF-8; eight bytes at a time.
bool all_ascii(const std::string& text) {
  const char* p = text.data();
  std::size_t n = text.size();
  // Collects the bits of all bytes and tests once at the end. A byte outside ASCII has its top bit
  // set: 0xC3 leaves 0x80 in its place, which the mask finds. `memcpy` reads the word without
  // asking for alignment.
  std::uint64_t bits = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    bits |= word;
  }
  for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
  return (bits & 0x8080808080808080ull) == 0;
}

// Reads the agent's standard output line by line and hands each line to the host.
//
// The pipe is read in large blocks; each line's buffer is handed on and becomes the text
// of its event.
void read_output(std::weak_ptr<AcpHost> weak, std::string id, std::string generation, UniqueFd fd) {
  constexpr std::size_t kBlock = 65536;
  constexpr std::size_t kLargeLine = 1048576;
  std::vector<char> buffer(kBlock);
  // The unread part of the buffer is [pos, len). It outlives one line, because a read may bring
  // the end of one line and the start of the next.
  std::size_t pos = 0, len = 0;
  std::string line;
  for (;;) {
    line.clear();
    bool eof = false;
    std::optional<std::string> error;
    for (;;) {
      if (pos == len) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
          // A signal interrupted the read; nothing was lost, so it is tried again.
          if (errno == EINTR) continue;
          error = os_error_text(errno);
          break;
        }
        if (n == 0) {
          eof = true;
          break;
        }
        pos = 0;
        len = static_cast<std::size_t>(n);
      }
      // Leaves room for one byte more than the limit, which is enough to recognise an oversized
      // frame without storing the rest. At 16,777,210 bytes the room is 7. It never reaches zero,
      // because the loop ends as soon as the limit is passed.
      const std::size_t room = kFrameLimit + 1 - line.size();
      const std::size_t avail = std::min(len - pos, room);
      const void* nl = std::memchr(buffer.data() + pos, '\n', avail);
      if (nl) {
        const std::size_t take = static_cast<const char*>(nl) - (buffer.data() + pos) + 1;
        line.append(buffer.data() + pos, take);
        pos += take;
        break;
      }
      // A line longer than a block gets room for a whole frame at once, instead of
      // doubling (which briefly holds one and a half copies); untouched pages of that
      // room cost no memory.
      if (line.size() + avail > line.capacity() && line.size() + avail > kBlock)
        line.reserve(kFrameLimit + 1);
      line.append(buffer.data() + pos, avail);
      pos += avail;
      if (line.size() > kFrameLimit) break;
    }
    // The host is locked anew for each line, so a thread blocked in `read` does not keep it alive.
    auto host = weak.lock();
    if (!host) return;
    // The generation is passed along, so a late stop from this thread cannot end a newer process
    // with the same agent id.
    auto stop = [&](const std::string& reason) {
      (void)host->stop_with_reason(id, generation, std::nullopt, reason);
    };
    if (error) return stop("Could not read the agent output: " + *error);
    // A plain end of output is not an error here; the watcher reports the exit. A last line
    // without a line end is still handed over, and the thread ends after it.
    if (eof && line.empty()) return;
    if (!all_ascii(line) && !is_valid_utf8(line))
      return stop("Could not read the agent output: stream did not contain valid UTF-8");
    if (line.size() > kFrameLimit) return stop("The agent exceeded the protocol frame limit");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Measured now, because the line is moved away by the next call.
    const bool large = line.size() > kLargeLine;
    auto received = host->receive(id, generation, std::move(line));
    // A failure in `receive` ends the agent. The call has given up both locks by now, so the stop
    // can take `state` itself.
    if (!received) return stop(received.error().message());
    if (eof) return;
    line = std::string();
    // The allocator keeps the pages of a freed large frame (and raises its threshold for
    // giving such blocks back), so an agent that sent one large frame would otherwise
    // hold that memory for good; hand it back now.
    if (large) ::malloc_trim(0);
  }
}

// Keeps the last bytes the agent wrote to its standard error.
std::string read_error_tail(UniqueFd fd) {
  std::string tail;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.append(chunk, static_cast<std::size_t>(n));
    // Cuts back to the last 1,000 bytes only once 2,001 are reached, so not every read shifts the
    // text. For example 1,990 bytes plus a read of 1,024 make 3,014, of which 1,000 stay. The cut
    // may split a character, which the conversion at the end repairs.
    if (tail.size() >= 2001) tail.erase(0, tail.size() - 1000);
  }
  return trim(to_valid_utf8(tail));
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  // Each turn of the loop steps over one lead byte and its continuation bytes, so a two-byte
  // character counts as one and is never split.
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return text.substr(0, i);
}

}  // namespace

Result<std::shared_ptr<AcpHost>> AcpHost::create(env::Env env, HostLinks links) {
  // Without this, writing to an agent that has exited would end the whole program with SIGPIPE
  // instead of returning an error.
  process::ignore_sigpipe();
  if (!links.kill) links.kill = kill_process_group;
  if (!links.queue)
    links.queue = [env](instruction_queue::QueueRequest request) {
      return instruction_queue::call(env, std::move(request), false);
    };
  if (!links.recorder) links.recorder = default_recorder();
  // The answer is not used; a queue that cannot be read makes the creation fail here rather than
  // at the first prompt.
  TRY(links.queue(instruction_queue::ListRequest{}));
  auto turns = TRY(load_turns(env.data_dir()));
  std::shared_ptr<AcpHost> host(new AcpHost());
  host->impl_ = std::make_unique<Impl>(std::move(env), std::move(links));
  std::lock_guard lock(host->impl_->state);
  // Writes the loaded turns back at once, so a store that cannot be written also fails the
  // creation.
  TRY_STATUS(save_turns(host->impl_->env.data_dir(), turns));
  host->impl_->turns = std::move(turns);
  return host;
}

AcpHost::~AcpHost() = default;

Result<Attachment> AcpHost::start(const std::string& agent_id, const std::string& command,
                                  const std::vector<std::string>& args,
                                  const CommandBuilder& builder) {
  if (!id_ok(agent_id) || trim(command).empty()) return fail("Invalid agent identity or command");
  auto& im = *impl_;
  std::unique_lock lock(im.state);
  // The agent is already running: the window takes it over with its journal instead of starting a
  // second process. The new client id is set before the event, so the old window's next call
  // already fails on its lease.
  if (auto it = im.agents.find(agent_id); it != im.agents.end()) {
    Agent& agent = *it->second;
    if (agent.command != command || agent.args != args)
      return fail("Stop this agent before changing its command");
    const std::string old_client = agent.client_id;
    agent.client_id = random_hex(16);
    Attachment attachment = agent.attachment();
    im.emit_exit(agent_id, agent, old_client, kMoved);
    return attachment;
  }
  // Called only for a new process, and with the state lock held.
  process::Command cmd = TRY(builder());
  cmd.set_stdin(process::Stdio::Pipe)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto spawned = process::spawn(cmd);
  if (!spawned) {
    // The process utility names the program; the sentence here names the command as the
    // caller gave it.
    std::string detail = spawned.error().message();
    // Turns "Could not start /opt/x/agent: reason" into just "reason", so the sentence does not
    // appear twice in the message below.
    const std::string prefix = "Could not start " + cmd.program.string() + ": ";
    if (detail.rfind(prefix, 0) == 0) detail.erase(0, prefix.size());
    return fail("Could not start " + command + ": " + detail);
  }
  auto agent = std::make_unique<Agent>();
  agent->child = std::make_unique<process::Child>(std::move(*spawned));
  // The pipes leave the child object: each gets one owner, a reader thread or the writer, which
  // closes it when it is done.
  UniqueFd out = std::move(agent->child->stdout_pipe());
  UniqueFd err = std::move(agent->child->stderr_pipe());
  UniqueFd in = std::move(agent->child->stdin_pipe());
  agent->generation = random_hex(16);
  agent->client_id = random_hex(16);
  agent->command = command;
  agent->args = args;
  const std::string generation = agent->generation;
  const int pid = agent->child->pid();
  try {
    agent->writer = std::make_unique<Writer>(std::move(in));
  } catch (const std::exception& e) {
    // The process already runs but is not in `agents` yet, so no later stop would find it; it has
    // to be killed here.
    im.links.kill(*agent->child);
    return fail("Could not start " + command + ": " + e.what());
  }
  // Taken before the readers start, so it holds no agent line; what the agent writes reaches the
  // window as events.
  Attachment attachment = agent->attachment();
  im.agents.emplace(agent_id, std::move(agent));
  // The new threads take this lock, and so does the stop in the handler below, which would
  // otherwise wait for itself.
  lock.unlock();

  std::weak_ptr<AcpHost> weak = weak_from_this();
  try {
    // Shared between the error reader, which writes it, and the watcher, which reads it only after
    // joining that reader; it needs no lock for that reason.
    auto tail = std::make_shared<std::string>();
    std::thread reader(read_output, weak, agent_id, generation, std::move(out));
    std::thread err_reader(
        [tail, fd = std::move(err)]() mutable { *tail = read_error_tail(std::move(fd)); });
    std::thread(
        [weak, agent_id, generation, pid, tail](std::thread reader, std::thread err_reader) {
          std::string status;
          for (;;) {
            // Held for one look only and released before the sleep, so the watcher does not keep
            // the host alive.
            auto host = weak.lock();
            if (!host) break;
            auto& im = *host->impl_;
            std::unique_lock lock(im.state);
            auto it = im.agents.find(agent_id);
            // The agent was stopped or replaced meanwhile. `status` stays empty, which tells the
            // code below that there is no exit to report.
            if (it == im.agents.end() || it->second->generation != generation) break;
            // Look without reaping: the process id stays ours until the group is killed
            // and the child collected, so a reused id is never signalled.
            siginfo_t info{};
            const int r =
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            // With WNOHANG a child that still runs gives 0 and leaves `si_pid` at zero, which is
            // why `info` is cleared first.
            if (r == 0 && info.si_pid == 0) {
              lock.unlock();
              host.reset();
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              continue;
            }
            if (r != 0)
              status = "an unknown status";
            else if (info.si_code == CLD_EXITED)
              status = "code " + std::to_string(info.si_status);
            else
              status = "a signal";
            // The group is killed although its leader has exited: a process it left behind could
            // hold the output pipes open, and the joins below would then not return.
            im.links.kill(*it->second->child);
            break;
          }
          if (status.empty()) {
            // Nobody waits for the readers in this case; they end by themselves at the end of
            // their pipes or when the host is gone.
            reader.detach();
            err_reader.detach();
            return;
          }
          // Joining first lets the agent's last lines go through `receive` before the stop removes
          // the agent, and completes the error text for the reason.
          reader.join();
          err_reader.join();
          auto host = weak.lock();
          if (!host) return;
          const std::string reason =
              tail->empty() ? "The agent exited (" + status + ")"
                            : "The agent exited (" + status + "): " + first_chars(*tail, 500);
          (void)host->stop_with_reason(agent_id, generation, std::nullopt, reason);
        },
        std::move(reader), std::move(err_reader))
        .detach();
  } catch (const std::exception& e) {
    (void)stop_with_reason(agent_id, generation, std::nullopt,
                           std::string("Could not serve the agent: ") + e.what());
    return fail(std::string("Could not serve the agent: ") + e.what());
  }
  return attachment;
}

std::vector<std::string> AcpHost::running() {
  std::lock_guard lock(impl_->state);
  std::vector<std::string> ids;
  for (const auto& [id, _] : impl_->agents) ids.push_back(id);
  return ids;
}

Status AcpHost::stop(const std::string& agent_id, const std::optional<Lease>& lease) {
  return stop_with_reason(agent_id, lease ? std::optional(lease->generation) : std::nullopt,
                          lease ? std::optional(lease->client_id) : std::nullopt, kStopped);
}

Status AcpHost::stop_with_reason(const std::string& agent_id,
                                 const std::optional<std::string>& generation,
                                 const std::optional<std::string>& client_id,
                                 const std::string& reason) {
  auto& im = *impl_;
  std::lock_guard lock(im.state);
  auto it = im.agents.find(agent_id);
  if (it != im.agents.end()) {
    // A given generation or client id has to be the current one, so a window that lost its lease
    // cannot stop the agent of its successor.
    if ((generation && *generation != it->second->generation) ||
        (client_id && *client_id != it->second->client_id))
      return fail(kLease);
  } else if (generation || client_id) {
    // The process the caller meant is already gone, which counts as success: the reader, the
    // watcher and a failed send may all try to stop the same one.
    return {};
  }
  // Errors do not interrupt the stop. The last one is kept, shown in the exit event instead of the
  // reason, and returned at the end.
  std::optional<Error> remembered;
  // Only a stop without a generation reaches the delegated children, and it does so even if the
  // agent itself is not running. The set cancels a parent conversation with several tasks once.
  if (!generation) {
    auto answer = im.task(delegation::ListTasks{});
    if (!answer) {
      remembered = answer.error();
    } else {
      std::set<std::string> parents;
      if (answer->tasks)
        for (const delegation::AgentTask& t : *answer->tasks)
          if (t.parent_account_id == agent_id) parents.insert(t.parent_session_id);
      for (const auto& parent : parents)
        if (auto cancelled = im.cancel_related(parent, std::nullopt); !cancelled)
          remembered = cancelled.error();
    }
  }
  it = im.agents.find(agent_id);
  if (it != im.agents.end()) {
    // Taken out of the map before the rest, so from here on the host no longer counts it as
    // running. Its open prompts end as "unknown", because the process dies in the middle of them.
    std::unique_ptr<Agent> agent = std::move(it->second);
    im.agents.erase(it);
    for (const auto& [_, request] : agent->requests)
      if (auto done = im.finish(agent_id, agent->generation, request, "unknown"); !done)
        remembered = done.error();
    im.links.kill(*agent->child);
    im.emit_exit(agent_id, *agent, agent->client_id, remembered ? remembered->message() : reason);
  }
  if (remembered) return fail(*remembered);
  return {};
}

void AcpHost::shutdown() {
  auto& im = *impl_;
  {
    std::lock_guard lock(im.state);
    auto agents = std::move(im.agents);
    im.agents.clear();
    for (auto& [id, agent] : agents) {
      for (const auto& [_, request] : agent->requests)
        (void)im.finish(id, agent->generation, request, "unknown");
      im.links.kill(*agent->child);
    }
  }
  // Waits until a send or receive in progress has let go. It comes after the state lock was
  // released: those calls take `recording` first and then `state`, and the reverse order could
  // deadlock.
  std::lock_guard recording(im.recording);
}

std::vector<Turn> AcpHost::turns() {
  std::lock_guard lock(impl_->state);
  return impl_->turns;
}

Status AcpHost::forget_turn(const std::string& agent_id, const std::string& session_id) {
  auto& im = *impl_;
  std::lock_guard lock(im.state);
  if (auto it = im.agents.find(agent_id); it != im.agents.end() && it->second->busy(session_id))
    return fail("Stop this conversation before removing it");
  std::vector<Turn> copy;
  for (const auto& t : im.turns)
    if (!(t.agent_id == agent_id && t.session_id == session_id)) copy.push_back(t);
  // Nothing matched, so the store is not written; forgetting a turn twice succeeds.
  if (copy.size() == im.turns.size()) return {};
  TRY_STATUS(save_turns(im.env.data_dir(), copy));
  im.turns = std::move(copy);
  return {};
}

Result<Json> AcpHost::cancel_tasks(const std::string& session_id) {
  std::lock_guard lock(impl_->state);
  return impl_->cancel_related(session_id, std::nullopt);
}

Status AcpHost::send_with_tools(const std::string& agent_id, const std::string& generation,
                                const std::string& client_id, const std::string& line,
                                std::optional<Json> context, ToolsBinder* tools) {
  auto& im = *impl_;
  if (line.size() > kFrameLimit) return fail("Agent request exceeds the protocol limit");
  auto parsed = json::parse(line);
  if (!parsed) return fail("Invalid agent protocol message");
  Json message = std::move(*parsed);
  const Json* method_value = member_at(message, {"method"});
  const bool has_method = method_value != nullptr;
  const std::optional<std::string> method = method_value && method_value->is_string()
                                                ? std::optional(method_value->get<std::string>())
                                                : std::nullopt;
  const Json* delegation = context ? member_at(*context, {"delegation"}) : nullptr;
  // A response has no method and is refused here as well. `delegation` points into `context`,
  // which is therefore moved only after its last use.
  if (delegation && method != "session/prompt") return fail("Delegation context requires a prompt");
  if (const Json* meta = member_at(message, {"params", "_meta"});
      meta && meta->is_object() && meta->contains("quamorReportMessageId"))
    return fail("Agent report message identities are assigned by the native host");

  std::unique_lock<std::mutex> recording;
  // A cancellation goes without this lock so that it gets through while a folder walk or a
  // recording holds it.
  if (method != "session/cancel") recording = std::unique_lock(im.recording);

  // An approved tool call gets its workspace baseline before the line goes out; the walk
  // runs outside the state lock.
  std::optional<Baseline> approved_baseline;
  // No method means an answer to a question of the agent. This first look only decides whether a
  // baseline is needed and changes nothing; the state may change during the walk, so the checks
  // are made again below.
  if (!has_method) {
    std::optional<std::pair<std::string, std::uint64_t>> plan;
    {
      std::lock_guard lock(im.state);
      auto it = im.agents.find(agent_id);
      const Json* id = member_at(message, {"id"});
      if (it != im.agents.end() && it->second->generation == generation &&
          it->second->client_id == client_id && id &&
          is_string_at(message, {"result", "outcome", "outcome"}, "selected")) {
        Agent& agent = *it->second;
        auto perm = agent.permissions.find(json::dump(*id));
        auto option = string_at(message, {"result", "outcome", "optionId"});
        if (perm != agent.permissions.end() && perm->second && option &&
            contains(perm->second->allow_ids, *option) && perm->second->request_id &&
            perm->second->tool_call_id) {
          auto req = agent.requests.find(*perm->second->request_id);
          if (req != agent.requests.end() && req->second.session_id &&
              !agent.cancelled.count(*req->second.session_id)) {
            auto dir = agent.sessions.find(*req->second.session_id);
            // No budget means this tool call needs no baseline, and the walk is left out.
            auto budget = req->second.turn.snapshot_budget(*perm->second->tool_call_id);
            if (dir != agent.sessions.end() && budget) plan = std::pair{dir->second, *budget};
          }
        }
      }
    }
    if (plan) approved_baseline = im.scientific_snapshot(plan->first, plan->second);
  }

  std::unique_lock lock(im.state);
  if (method == "session/cancel") {
    auto it = im.agents.find(agent_id);
    if (it == im.agents.end()) return fail(kNotRunning);
    TRY_STATUS(it->second->check_lease(generation, client_id));
    auto session = string_at(message, {"params", "sessionId"});
    if (!session) return fail("A cancellation requires a conversation");
    if (!it->second->sessions.count(*session))
      return fail("This account does not own that conversation");
    // Cancels the delegated children first; the line for the conversation itself then takes the
    // normal way below. If this fails, that line is not sent.
    TRY(im.cancel_related(*session, std::pair{agent_id, *session}));
  }
  auto it = im.agents.find(agent_id);
  if (it == im.agents.end()) return fail(kNotRunning);
  Agent& agent = *it->second;
  TRY_STATUS(agent.check_lease(generation, client_id));

  // Only numbers and strings count as ids; a null id is treated like a missing one.
  std::optional<std::string> id_text;
  if (const Json* id = member_at(message, {"id"}); id && (id->is_number() || id->is_string()))
    id_text = json::dump(*id);

  std::string out_line = line;
  if (!method) {
    if (!id_text) return fail("Invalid agent response");
    auto perm = agent.permissions.find(*id_text);
    // Answered questions are erased, so a second answer to the same one ends here.
    if (perm == agent.permissions.end())
      return fail("This agent question has already been answered or is no longer pending");
    if (perm->second) {
      const Permission& p = *perm->second;
      const bool selected = is_string_at(message, {"result", "outcome", "outcome"}, "selected");
      const auto option = string_at(message, {"result", "outcome", "optionId"});
      if (selected) {
        auto req = p.request_id ? agent.requests.find(*p.request_id) : agent.requests.end();
        // An approval counts only while the prompt that asked for it is pending and not cancelled.
        // The return comes before the erasure, so the question can still be answered with a
        // cancelled outcome.
        if (req == agent.requests.end() ||
            (req->second.session_id && agent.cancelled.count(*req->second.session_id)))
          return fail("This approval no longer belongs to running work");
        // Remembered for the end of the turn: a "cancelled" stop reason after a rejection is
        // reported as denied instead of unknown.
        if (option && contains(p.reject_ids, *option)) req->second.rejected = true;
      }
      if (p.request_id && p.tool_call_id) {
        auto req = agent.requests.find(*p.request_id);
        if (req != agent.requests.end()) {
          const bool allowed = selected && option && contains(p.allow_ids, *option);
          req->second.turn.permission(*p.tool_call_id, allowed, std::move(approved_baseline));
        }
      }
    }
    agent.permissions.erase(perm);
  } else {
    auto session = string_at(message, {"params", "sessionId"});
    if (session && !id_ok(*session)) return fail("Invalid agent conversation ID");
    if (id_text) {
      if (id_text->size() > kMaxIdText) return fail("Agent request ID exceeds the protocol limit");
      if (agent.sent.count(*id_text)) return fail("This agent request was already sent");
      if (agent.sent.size() >= kMaxSent)
        return fail("Stop and reconnect this agent before sending more requests");
    }
    std::optional<Receipt> receipt;
    if (context) {
      if (const Json* r = member_at(*context, {"queueReceipt"}); r && !r->is_null()) {
        receipt = parse_receipt(*r);
        if (!receipt) return fail("Invalid queue receipt");
      }
    }
    std::optional<std::string> model;
    std::optional<std::string> report_id;
    if (*method == "session/prompt") {
      if (!id_text) return fail("A prompt requires a request ID");
      if (!session) return fail("A prompt requires a conversation");
      auto dir_it = agent.sessions.find(*session);
      if (dir_it == agent.sessions.end()) return fail("Load this conversation before sending");
      const std::string directory = dir_it->second;
      // One prompt at a time: message chunks name only their conversation, so the text of two
      // prompts could not be told apart.
      if (agent.busy(*session)) return fail("This conversation already has a running prompt");
      const instruction_queue::QueueSnapshot snapshot = TRY(im.task(delegation::ListTasks{}));
      if (snapshot.tasks) {
        for (const delegation::AgentTask& t : *snapshot.tasks) {
          // A delegated child accepts only the instruction its task is running at the moment,
          // proven by the receipt. Text typed into such a conversation has no receipt and is
          // refused.
          if (t.child_session_id != session) continue;
          if (t.account_id != agent_id || t.directory != directory || t.state != "running" ||
              !receipt || t.prompt_id != receipt->id)
            return fail(kDelegatedChild);
          break;
        }
      }
      if (receipt) {
        const instruction_queue::QueueItem* item = nullptr;
        for (const auto& candidate : snapshot.items) {
          // The item must be out for delivery right now, in this very attempt and to this
          // conversation, agent and folder. A receipt from an earlier attempt finds nothing.
          if (candidate.instruction.id == receipt->id && candidate.attempt == receipt->attempt &&
              candidate.state == instruction_queue::DeliveryState::Dispatching &&
              candidate.instruction.session_id == *session &&
              candidate.instruction.agent_id == agent_id &&
              candidate.instruction.directory == directory) {
            item = &candidate;
            break;
          }
        }
        if (!item)
          return fail(
              "The instruction receipt does not belong to this conversation, account and "
              "workspace");
        // Tests for the start of the text, so "agent-result:5" matches. The metadata is checked
        // here because the reserved message id is written into it further down, which needs an
        // object or nothing.
        if (receipt->id.rfind("agent-result:", 0) == 0) {
          const Json* meta = member_at(message, {"params", "_meta"});
          if (meta && !meta->is_null() && !meta->is_object())
            return fail("Invalid agent prompt metadata");
          if (item->report_message_ids.empty())
            return fail(
                "The report has no reserved message identity. Resolve its delivery before "
                "retrying.");
          report_id = item->report_message_ids.back();
        }
      }
      if (delegation) {
        if (!tools) return fail("Quamor delegation tools are unavailable");
        // Bound before the turn is recorded, so a refused delegation leaves no running turn
        // behind.
        TRY_STATUS(tools->bind_prompt(agent_id, *session, directory, *delegation));
      }
      // The turn is stored as running before the line goes out. If the program ends in between,
      // the store still shows that something may have started.
      TRY_STATUS(im.record_turn(agent_id, agent.generation, *session, "running"));
      TRY(im.task(delegation::BeginSession{*session, agent_id, directory}));
      // A new turn starts without the mark of the last one; otherwise its outcome would be
      // "unknown" too.
      agent.cancelled.erase(*session);
    } else if (*method == "_session/steering") {
      if (!session) return fail("A follow-up requires a conversation");
      if (!agent.sessions.count(*session) || agent.cancelled.count(*session))
        return fail("This account does not own an available conversation");
      // A receipt is refused because `finish` settles receipts of "session/prompt" requests only,
      // and one given here would stay open.
      if (!id_text || receipt ||
          !is_string_at(message, {"params", "_meta", "steering", "idleBehavior"}, "promptRequired"))
        return fail("A follow-up must keep the current prompt lifecycle");
      const instruction_queue::QueueSnapshot snapshot = TRY(im.task(delegation::ListTasks{}));
      if (snapshot.tasks)
        for (const delegation::AgentTask& t : *snapshot.tasks)
          if (t.child_session_id == session) return fail(kDelegatedChild);
    } else if (*method == "session/cancel") {
      // From now on the turn ends as "unknown" and approvals for it are refused.
      if (session) agent.cancelled.insert(*session);
    } else if (*method == "session/set_model") {
      // Kept with the request and taken over as the conversation's model only when the agent
      // confirms.
      if (auto m = string_at(message, {"params", "modelId"}); m && id_ok(*m)) model = m;
    }
    if (id_text) {
      // Entered before the line is queued and under the same lock, so even an immediate response
      // finds its request.
      agent.sent.insert(*id_text);
      Request request;
      request.method = *method;
      request.session_id = session;
      request.cwd = string_at(message, {"params", "cwd"});
      request.receipt = receipt;
      request.model = model;
      agent.requests.emplace(*id_text, std::move(request));
    }
    // The only case where the line is changed; every other message goes out with the text the
    // caller gave.
    if (report_id) {
      if (!message.contains("params") || message["params"].is_null())
        message["params"] = Json::object();
      Json& params = message["params"];
      if (!params.contains("_meta") || params["_meta"].is_null()) params["_meta"] = Json::object();
      params["_meta"]["quamorReportMessageId"] = *report_id;
      out_line = json::dump(message);
    }
  }

  // Exactly one line end, whatever the caller sent, since the line end is what closes a message.
  // Copied before the text moves into the journal.
  std::string bytes = strip_line_end(out_line) + "\n";
  agent.journal.push(Direction::Out, std::move(out_line), std::move(context));
  // Queued while the lock is held, so the agent gets the lines in the order in which the journal
  // lists them.
  auto written = agent.writer->enqueue(std::move(bytes));
  lock.unlock();
  if (recording.owns_lock()) recording.unlock();
  // The write is waited for outside both locks: the agent's lines keep flowing while its
  // input pipe is full, and a stop ends the wait by closing the pipe.
  Status result = written.get();
  if (!result) {
    (void)stop_with_reason(agent_id, generation, client_id, kConnectionFailed);
    return fail("Could not write to the agent: " + result.error().message());
  }
  return {};
}

Status AcpHost::receive(const std::string& agent_id, const std::string& generation,
                        std::string line) {
  if (line.empty()) return {};
  auto& im = *impl_;
  std::lock_guard recording(im.recording);
  std::unique_lock lock(im.state);
  // Used again after each time without the lock: by then the agent may have been stopped or
  // replaced, and a pointer from before would dangle.
  auto find_agent = [&]() -> Agent* {
    auto it = im.agents.find(agent_id);
    if (it == im.agents.end() || it->second->generation != generation) return nullptr;
    return it->second.get();
  };
  Agent* agent = find_agent();
  // A late line of a stopped process is dropped without an error.
  if (!agent) return {};

  // The plans own copies of their strings, because the agent they came from may be gone while the
  // lock is open.
  struct SnapshotPlan {
    std::string directory, session, tool_id;
    std::uint64_t budget;
  };
  struct RecordPlan {
    Tool tool;
    std::string directory, session;
    std::optional<std::string> model;
  };
  std::optional<SnapshotPlan> snapshot_plan;
  std::optional<RecordPlan> record_plan;

  // The commonest line, a plain update notification, needs no document, and neither does
  // a line the host has nothing to do with.
  const LineLook look = look_at_line(line);
  if (look.kind == LineLook::Kind::Simple) {
    const SimpleUpdate& simple = look.simple;
    if (simple.session_update == "agent_message_chunk" && simple.session_id && simple.chunk_text)
      if (auto [_, prompt] = agent->prompt_of(*simple.session_id); prompt)
        append_turn_text(prompt->text, *simple.chunk_text);
  } else if (look.kind == LineLook::Kind::Inert) {
    // Nothing to update.
  } else if (auto parsed = json::parse(line); parsed) {
    // A line that is not valid JSON skips this block but is still published below.
    const Json& message = *parsed;
    const auto method = string_at(message, {"method"});
    const Json* id = member_at(message, {"id"});
    if (method == "session/update") {
      const auto session = string_at(message, {"params", "sessionId"});
      const Json* update = member_at(message, {"params", "update"});
      if (session && update) {
        auto dir = agent->sessions.find(*session);
        if (dir != agent->sessions.end()) {
          if (auto m = model_of(*update)) agent->models[*session] = *m;
          const auto kind = string_at(*update, {"sessionUpdate"});
          if (kind == "tool_call" || kind == "tool_call_update") {
            if (auto [_, prompt] = agent->prompt_of(*session); prompt) {
              // An answer means there is a tool to record now. Without one, the turn may still ask
              // for a baseline of the folder. Either way the work is only planned here and done
              // after the lock is released.
              auto answer = TRY(prompt->turn.update(*update, FromPermission::No));
              if (answer) {
                std::optional<std::string> model;
                if (auto m = agent->models.find(*session); m != agent->models.end())
                  model = m->second;
                record_plan = RecordPlan{std::move(*answer), dir->second, *session, model};
              } else if (auto tool_id = string_at(*update, {"toolCallId"})) {
                if (auto budget = prompt->turn.begin_snapshot(*tool_id))
                  snapshot_plan = SnapshotPlan{dir->second, *session, *tool_id, *budget};
              }
            }
          }
        }
        if (is_string_at(*update, {"sessionUpdate"}, "agent_message_chunk"))
          if (auto text = string_at(*update, {"content", "text"}))
            if (auto [_, prompt] = agent->prompt_of(*session); prompt)
              append_turn_text(prompt->text, *text);
      }
    }
    if (id && method) {
      // An id together with a method is a request of the agent. Each failure returned below also
      // ends the agent, because `read_output` turns it into a stop.
      const std::string id_text = json::dump(*id);
      if (id_text.size() > kMaxIdText) return fail("Agent request ID exceeds the protocol limit");
      if (agent->permissions.count(id_text))
        return fail("The agent reused an unanswered request ID");
      if (agent->permissions.size() >= kMaxPending)
        return fail("The agent exceeded the pending request limit");
      if (*method == "session/request_permission") {
        auto session = string_at(message, {"params", "sessionId"});
        if (!session || !id_ok(*session)) return fail("Invalid agent permission conversation ID");
        Permission permission;
        auto [prompt_id, prompt] = agent->prompt_of(*session);
        if (prompt_id) permission.request_id = *prompt_id;
        if (const Json* options = member_at(message, {"params", "options"});
            options && options->is_array()) {
          if (options->size() > kMaxOptions)
            return fail("The agent exceeded the permission option limit");
          for (const auto& option : *options) {
            const auto kind = string_at(option, {"kind"});
            const bool reject = kind == "reject_once" || kind == "reject_always";
            const bool allow = kind == "allow_once" || kind == "allow_always";
            // Options of an unknown kind are passed on to the interface but count as neither
            // approval nor rejection.
            if (!reject && !allow) continue;
            auto option_id = string_at(option, {"optionId"});
            if (!option_id || !id_ok(*option_id)) return fail("Invalid agent permission option ID");
            (reject ? permission.reject_ids : permission.allow_ids).push_back(*option_id);
          }
        }
        permission.tool_call_id = string_at(message, {"params", "toolCall", "toolCallId"});
        if (prompt)
          if (const Json* tool_call = member_at(message, {"params", "toolCall"}))
            TRY(prompt->turn.update(*tool_call, FromPermission::Yes));
        agent->permissions.emplace(id_text, std::move(permission));
      } else {
        agent->permissions.emplace(id_text, std::nullopt);
      }
    } else if (id && !method) {
      // A response to an unknown id changes nothing here and is only published.
      auto req = agent->requests.find(json::dump(*id));
      if (req != agent->requests.end()) {
        Request& request = req->second;
        const bool succeeded = message.contains("result") && !message.contains("error");
        std::optional<std::string> session = string_at(message, {"result", "sessionId"});
        // A response without a conversation id refers to the conversation the request named.
        if (!session) session = request.session_id;
        if (succeeded &&
            (request.method == "session/new" || request.method == "session/load" ||
             request.method == "session/resume") &&
            session) {
          if (!id_ok(*session)) return fail("Invalid agent conversation ID");
          if (request.cwd) agent->sessions[*session] = *request.cwd;
        }
        if (succeeded) {
          std::optional<std::string> model = model_of(message["result"]);
          if (!model) model = request.model;
          if (session && model && agent->sessions.count(*session)) agent->models[*session] = *model;
        }
        const Json* stop = member_at(message, {"result", "stopReason"});
        const bool stop_cancelled =
            stop && stop->is_string() && stop->get_ref<const std::string&>() == "cancelled";
        std::string outcome;
        // The order decides. A cancelled conversation is "unknown" even with "end_turn". Then
        // success with "end_turn" or no stop reason is "completed"; "cancelled" after a rejection
        // is "denied", without one "unknown"; anything else, such as "max_tokens" or an error, is
        // "failed".
        if (request.session_id && agent->cancelled.count(*request.session_id))
          outcome = "unknown";
        else if (succeeded &&
                 (!stop || !stop->is_string() || stop->get_ref<const std::string&>() == "end_turn"))
          outcome = "completed";
        else if (succeeded && request.rejected && stop_cancelled)
          outcome = "denied";
        else if (stop_cancelled)
          outcome = "unknown";
        else
          outcome = "failed";
        // Before the erasure, since `request` lives in that entry. If it fails, the entry stays,
        // and the stop that follows tries to finish the turn once more as "unknown".
        TRY_STATUS(im.finish(agent_id, generation, request, outcome));
        agent->requests.erase(req);
      }
    }
  }
  // A line that needs no walk and no recording is journalled without leaving the lock.
  if (!snapshot_plan && !record_plan) {
    im.publish(agent_id, generation, *agent, std::move(line));
    return {};
  }
  // The walk and the recording can take long; other agents and cancellations go on meanwhile.
  // `recording` stays held, so no other send or receive overtakes this line.
  lock.unlock();

  if (snapshot_plan) {
    auto baseline = im.scientific_snapshot(snapshot_plan->directory, snapshot_plan->budget);
    lock.lock();
    // If the turn has ended meanwhile, the baseline has no owner and is dropped.
    if (Agent* again = find_agent())
      if (auto [_, prompt] = again->prompt_of(snapshot_plan->session); prompt)
        prompt->turn.set_snapshot(snapshot_plan->tool_id, std::move(baseline));
    lock.unlock();
  }
  if (record_plan) {
    auto recorded = record_tool(std::move(record_plan->tool), im.env, *im.links.recorder,
                                record_plan->directory, record_plan->session, record_plan->model);
    // A failed recording is only logged; the turn goes on and the line still reaches the
    // interface.
    if (!recorded)
      debug_log::append(im.env, "ACP scientific recording FAILED (" + agent_id + ", " +
                                    record_plan->session + "): " + recorded.error().message());
  }

  lock.lock();
  // Published last, so when the interface sees the line, the recording has already been tried.
  if (Agent* again = find_agent()) im.publish(agent_id, generation, *again, std::move(line));
  return {};
}

}  // namespace tep_core::acp
