// The browser tool proxy's relay loop: start the child, rewrite and gate tool calls, await
// each forwarded request's answer, protect the listing and isolate a new browser's tabs.
#include "core/agent_tools/browser_proxy.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/agent_tools/browser_rules.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::browser_mcp_proxy {

namespace {

constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// Reads lines from a descriptor through one buffer of a fixed size. A line is everything up
// to and including the next line feed, however long; the bytes before the end of input
// form a last line of their own.
class LineReader {
 public:
  // The descriptor is borrowed: nothing here closes it, so its owner must outlive the reader.
  LineReader(int fd, std::size_t chunk) : fd_(fd), chunk_(chunk) {}

  // The next line with its line feed (when it had one), nothing at the end of input, or
  // the system's error text.
  Result<std::optional<std::string>> next() {
    // Counts the bytes after start_ already known to hold no line feed, so a long line is not
    // searched again from its beginning after each read. It is relative to start_, so it stays
    // right when compact() moves the data.
    std::size_t scanned = 0;
    for (;;) {
      const std::size_t newline = buffer_.find('\n', start_ + scanned);
      if (newline != std::string::npos) return take(newline + 1);
      scanned = buffer_.size() - start_;
      // Leftover bytes are handed out once as a last line; after that start_ equals the buffer
      // size, so this call and later ones return nothing without touching the descriptor again.
      if (ended_) {
        if (scanned == 0) return std::optional<std::string>();
        return take(buffer_.size());
      }
      compact();
      const std::size_t old_size = buffer_.size();
      // Makes room for a full chunk behind the unread bytes; both paths below shrink the buffer
      // again, so the padding is never taken for input. With 10 bytes held and 3 read, the size
      // ends at 13.
      buffer_.resize(old_size + chunk_);
      ssize_t got;
      do {
        got = ::read(fd_, buffer_.data() + old_size, chunk_);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        // Saved first, because the calls that follow may change errno.
        const int error = errno;
        buffer_.resize(old_size);
        return fail(os_error_text(error));
      }
      buffer_.resize(old_size + static_cast<std::size_t>(got));
      // Goes round once more instead of returning, so that an unfinished last line is still
      // delivered.
      if (got == 0) ended_ = true;
    }
  }

 private:
  // Cuts out the bytes from start_ up to end and steps past them without moving the rest. With
  // "a\nb\n" and start_ 0, an end of 2 yields "a\n" and leaves start_ at 2.
  std::optional<std::string> take(std::size_t end) {
    std::string line = buffer_.substr(start_, end - start_);
    start_ = end;
    return line;
  }

  // Called just before a read, so several lines that arrived in one chunk are handed out without
  // shifting the buffer for each.
  void compact() {
    if (start_ == 0) return;
    buffer_.erase(0, start_);
    start_ = 0;
  }

  int fd_;
  std::size_t chunk_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

void write_stderr_line(const std::string& text) {
  const std::string line = text + "\n";
  (void)write_all(STDERR_FILENO, line);
}

// Accepts a null pointer, so the result of a member lookup can be passed straight in; a missing,
// non-string or blank value counts as no text.
bool has_text(const Json* value) {
  return value && value->is_string() && !is_blank(value->get_ref<const std::string&>());
}

// What the rewrite or the gate decided for one tool call.
struct Decision {
  std::optional<Json> local_answer;   // answered here; the child sees nothing
  std::optional<std::string> opened;  // the new-browser marker
};

// Works on one request at a time: after forwarding a request that has an id, it reads no further
// agent input until the child has answered that id.
class Proxy {
 public:
  Proxy(std::string program, std::optional<std::string> lease, process::Child child)
      : program_(std::move(program)),
        lease_(std::move(lease)),
        child_(std::move(child)),
        child_out_(child_.stdout_pipe().get(), 8192),
        agent_in_(STDIN_FILENO, 65536) {}

  // Returns success only when the agent's input ends; a read, parse or write failure ends the loop
  // with an error, and the caller then releases the child instead of killing it.
  Status serve() {
    for (;;) {
      auto line = agent_in_.next();
      if (!line) return fail("could not read MCP request: " + line.error().message());
      if (!*line) {
        // The agent has gone: nothing more will be asked of the child.
        (void)child_.signal_group(SIGKILL);
        (void)child_.wait();
        return {};
      }
      std::string text = std::move(**line);
      if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
      }
      // Checked before parsing, so bad bytes get their own error text rather than a JSON syntax
      // error.
      if (!is_valid_utf8(text))
        return fail(std::string("could not read MCP request: ") + kInvalidUtf8);
      if (is_blank(text)) continue;
      auto message = json::parse(text);
      if (!message) return fail("invalid MCP request JSON: " + json_error_text(message.error()));
      TRY_STATUS(handle(std::move(*message)));
    }
  }

  // Leaves the child running: it sees its input close when this process ends.
  void release() { child_.detach(); }

 private:
  // The order matters: rewrite() puts the lease into the arguments first, and both the inventory
  // answer and gate() work on the rewritten message.
  Status handle(Json message) {
    const std::string* method = json::string_member(message, "method");
    const bool is_call = method && *method == "tools/call";
    const bool is_list = method && *method == "tools/list";
    if (is_call) {
      if (auto refusal = rewrite(message)) return write_json_line(STDOUT_FILENO, *refusal);
    }
    const Json* id_member = json::member(message, "id");
    const std::optional<Json> id = id_member ? std::optional<Json>(*id_member) : std::nullopt;
    std::optional<std::string> opened;
    if (is_call) {
      // Answered ahead of gate(), so the inventory can be asked for while no browser is open.
      const Json* name = json::member_at(message, {"params", "name"});
      if (name && name->is_string() && name->get_ref<const std::string&>() == kInventoryTool)
        return write_json_line(STDOUT_FILENO, inventory_response(message, program_));
      Decision decision = gate(message);
      if (decision.local_answer) return write_json_line(STDOUT_FILENO, *decision.local_answer);
      opened = std::move(decision.opened);
    }
    const std::string forwarded = json::to_line(message);
    if (auto wrote = write_all(child_.stdin_pipe().get(), forwarded); !wrote)
      return fail("could not forward MCP request: " + wrote.error().message());
    // A message without an id is a notification in JSON-RPC and gets no reply, so waiting here
    // would block the loop.
    if (!id) return {};
    // A listing request without a cursor asks for the first page; protect_tool_list() is told
    // which kind of page it is handling.
    const bool first_page = !json::member_at(message, {"params", "cursor"});
    return await_answer(*id, is_list, first_page, opened);
  }

  // Rewrites a tool call in place; a refusal is the local answer.
  std::optional<Json> rewrite(Json& message) {
    const Json* name_member = json::member_at(message, {"params", "name"});
    // Copied, not referenced, since the message is modified below. A missing or non-string name
    // becomes an empty string.
    const std::string name =
        name_member && name_member->is_string() ? name_member->get<std::string>() : std::string();
    auto refuse = [&](const std::string& text) {
      return request_tool_result(message, error_payload(text), true);
    };
    if (is_refused_tool(name))
      return refuse(
          "this browser tool can escape conversation ownership and is not available in Quamor");
    Json* params = json::member(message, "params");
    if (!params || !params->is_object()) return refuse("browser tool parameters must be an object");
    // Missing arguments become an empty object, so there is somewhere to write the session;
    // arguments of another type are refused below.
    if (!params->contains("arguments")) (*params)["arguments"] = Json::object();
    Json& arguments = (*params)["arguments"];
    if (!arguments.is_object()) return refuse("browser tool arguments must be an object");
    for (std::string_view key : kStrippedArguments)
      json::remove_swapping(arguments, std::string(key));
    if (name == "agent_browser_close") json::remove_swapping(arguments, "all");
    // Written after the stripping, so the removal cannot take it away, and it replaces any session
    // the agent named. Without a lease nothing is set, and gate() judges whatever session is left.
    if (lease_) arguments["session"] = *lease_;
    return std::nullopt;
  }

  // Decides from the rewritten call and whether the session's browser exists: forward it, answer
  // it here, or forward it marked as opening a new browser.
  Decision gate(const Json& message) {
    const Json* name_member = json::member_at(message, {"params", "name"});
    const std::string name =
        name_member && name_member->is_string() ? name_member->get<std::string>() : std::string();
    // Passed on before the session checks, so it needs neither a lease nor an open browser.
    if (name == "agent_browser_tools_profiles") return {};
    auto local = [&](const Json& payload, bool is_error) {
      return Decision{request_tool_result(message, payload, is_error), std::nullopt};
    };
    const Json* arguments = json::member_at(message, {"params", "arguments"});
    const Json* session = arguments ? json::member(*arguments, "session") : nullptr;
    if (!session || !session->is_string() || !valid_lease(session->get_ref<const std::string&>()))
      return local(error_payload(kInactiveGuardMessage), true);
    const std::string& lease = session->get_ref<const std::string&>();
    // Three outcomes: a failed lookup is reported as a tool error, not treated as "no browser",
    // which would let an open be marked as new.
    auto exists = browser_session_exists(program_, lease);
    if (!exists)
      return local(
          error_payload("could not inspect browser ownership: " + exists.error().message()), true);
    // arguments cannot be null here, because a session was found inside it.
    const bool has_url = has_text(json::member(*arguments, "url"));
    // Tested before the existence check, so an open without a URL is refused even when the browser
    // is already running.
    if (name == "agent_browser_open" && !has_url)
      return local(
          error_payload(
              "open requires a target URL; use browser inventory to inspect an existing lease"),
          true);
    if (*exists) return {};
    // Only an open that finds no browser carries the marker; opening a URL in an existing one
    // returned above, so its tabs are not pruned.
    if (name == "agent_browser_open") return Decision{std::nullopt, lease};
    if (name == "agent_browser_read" && has_url) return {};
    // Closing what is not open counts as success, so a repeated close does no harm.
    if (name == "agent_browser_close")
      return local(Json{{"released", true}, {"alreadyClosed", true}}, false);
    return local(error_payload("this conversation has no open browser; call browser inventory, "
                               "then open a target URL"),
                 true);
  }

  // Relays the child's output until the message with the awaited id arrives. Other JSON messages
  // met on the way are passed to the agent unchanged and in order.
  Status await_answer(const Json& id, bool is_list, bool first_page,
                      const std::optional<std::string>& opened) {
    for (;;) {
      auto line = child_out_.next();
      if (!line) return fail("could not read MCP response: " + line.error().message());
      if (!*line) return fail("agent-browser MCP exited unexpectedly");
      if (!is_valid_utf8(**line))
        return fail(std::string("could not read MCP response: ") + kInvalidUtf8);
      const std::string trimmed = trim_white_space(**line);
      auto message = json::parse(trimmed);
      // Output that is not JSON goes to stderr, so the agent's stdout carries only JSON messages.
      if (!message) {
        write_stderr_line("agent-browser MCP: " + trimmed);
        continue;
      }
      const Json* answer_id = json::member(*message, "id");
      // Compares JSON values, type included: the number 7 does not match the string "7".
      if (!answer_id || *answer_id != id) {
        TRY_STATUS(write_json_line(STDOUT_FILENO, *message));
        continue;
      }
      if (is_list) protect_tool_list(*message, first_page);
      if (opened) {
        const Json* is_error = json::member_at(*message, {"result", "isError"});
        // Only a literal true skips the isolation; a missing isError is taken as a successful
        // open.
        if (!(is_error && *is_error == Json(true))) {
          // Runs before the answer is written, so the agent hears of the browser only once its
          // extra tabs are closed. On failure the browser is told to close and an error under the
          // same id replaces the child's answer.
          if (auto isolated = isolate_tabs(*opened); !isolated) {
            (void)run_agent_json(program_, browser_close_args(*opened));
            Json payload = Json::object();
            payload["error"] =
                "could not isolate copied profile tabs: " + isolated.error().message();
            payload["browserClosed"] = true;
            return write_json_line(STDOUT_FILENO, tool_response(id, payload, true));
          }
        }
      }
      return write_json_line(STDOUT_FILENO, *message);
    }
  }

  // A browser just opened may come up with the tabs of the profile it was copied from;
  // only the one the agent is looking at stays.
  Status isolate_tabs(const std::string& session) {
    const Json listing = TRY(run_agent_json(program_, tab_list_args(session)));
    const Json* tabs = json::member_at(listing, {"data", "tabs"});
    if (!tabs || !tabs->is_array()) return fail("agent-browser returned an invalid tab list");
    // Points into listing, which stays alive and unchanged until the function returns.
    const Json* target = nullptr;
    for (const Json& tab : *tabs) {
      const Json* active = json::member(tab, "active");
      if (active && *active == Json(true)) {
        target = &tab;
        break;
      }
    }
    // With no tab marked active, the first one is kept. For t1, t2 (active) and t3, t1 and t3 are
    // closed; with none active, t2 and t3 are.
    if (!target && !tabs->empty()) target = &tabs->front();
    const std::string* target_id = target ? json::string_member(*target, "tabId") : nullptr;
    if (!target_id) return fail("new browser has no target tab");
    for (const Json& tab : *tabs) {
      const std::string* tab_id = json::string_member(tab, "tabId");
      if (!tab_id || *tab_id == *target_id) continue;
      // The first tab that fails to close ends the work with an error, and the caller then closes
      // the whole browser.
      TRY(run_agent_json(program_, tab_close_args(session, *tab_id)));
    }
    return {};
  }

  std::string program_;
  std::optional<std::string> lease_;
  // Must stay declared before child_out_: members are initialised in declaration order, and that
  // reader takes its descriptor from this child's pipe.
  process::Child child_;
  LineReader child_out_;
  LineReader agent_in_;
};

}  // namespace

Status write_json_line(int fd, const Json& value) { return write_all(fd, json::to_line(value)); }

Status run_inner(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return fail("missing agent-browser executable");
  const std::string& program = arguments.front();
  std::optional<std::string> lease;
  // An unset variable leaves the lease empty and the proxy still starts; a set but invalid one
  // stops it before a child is spawned.
  if (const char* raw = std::getenv("QUAMOR_ACP_BROWSER_LEASE")) {
    if (!is_valid_utf8(raw) || !valid_lease(raw))
      return fail("invalid personal conversation browser lease");
    lease = raw;
  }
  // A vanished agent or child must end in a write error, not in a signal.
  process::ignore_sigpipe();
  process::Command command(program);
  command.add_args(std::vector<std::string>(arguments.begin() + 1, arguments.end()))
      .search_path(process::PathSearch::Yes)
      .set_env("AGENT_BROWSER_NAMESPACE", kNamespace)
      .set_stdin(process::Stdio::Pipe)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Inherit);
  auto child = process::spawn(command);
  if (!child) {
    std::string reason = child.error().message();
    const std::string prefix = "Could not start " + program + ": ";
    // Drops the spawn error's own opening so the message does not say it twice: "Could not start
    // foo: not found" is reported as "could not start agent-browser: not found".
    if (reason.rfind(prefix, 0) == 0) reason = reason.substr(prefix.size());
    return fail("could not start agent-browser: " + reason);
  }
  // Both pipes are checked before the child moves into the Proxy, whose constructor already takes
  // the stdout descriptor.
  if (!child->stdin_pipe().valid()) return fail("agent-browser stdin unavailable");
  if (!child->stdout_pipe().valid()) return fail("agent-browser stdout unavailable");
  Proxy proxy(program, std::move(lease), std::move(*child));
  auto served = proxy.serve();
  // Needed only on failure: a successful serve() has already signalled and waited for the child.
  if (!served) proxy.release();
  return served;
}

// Turns the result into an exit status, 0 or 1, with the reason on stderr because stdout belongs
// to the protocol.
std::int32_t run(const std::vector<std::string>& arguments) {
  auto served = run_inner(arguments);
  if (served) return 0;
  write_stderr_line("browser MCP proxy: " + served.error().message());
  return 1;
}

}  // namespace tep_core::browser_mcp_proxy
