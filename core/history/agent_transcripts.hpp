#pragma once
// Requests about the private transcripts of the two outside coding agents ("codex" and
// "claude-code") that the signed-in account keeps in the maker's cloud: list, read, copy
// into a new workspace folder with a handoff note, publish and forget. Each call is one
// cloud operation: admitted by the gate, one request with the device token, and its answer
// applied under the operation's commit, after checking that the same account is still
// signed in.
//
// `call` blocks its thread for one request (30 s) plus a copy's local work; the command
// runs it on the blocking pool, the gateway on its connection thread. Errors are texts.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"
#include "core/env/env.hpp"

namespace tep_core::history::agent_transcripts {

inline constexpr char kPath[] = "/api/desktop/lab/agent-transcripts";
inline constexpr char kSignIn[] = "Sign in to Quamor to open your private history.";
inline constexpr char kInvalid[] = "Invalid agent transcript.";
inline constexpr char kInvalidAddress[] = "Invalid Quamor address";
inline constexpr char kRefresh[] = "Refresh your Quamor account to use private history.";
inline constexpr char kAccountChanged[] = "The signed-in account changed.";
inline constexpr char kNoTitle[] = "Missing transcript title";
inline constexpr char kNoText[] = "Missing transcript text";

enum class Action { List, Read, Copy, Publish, Forget };

struct Request {
  Action action = Action::List;
  std::string scope;  // read, copy, publish
  std::string engine;
  std::string session_id;
  std::string title{};  // publish
  std::string transcript{};
  std::optional<std::string> base{};

  bool operator==(const Request&) const = default;
};

// An object tagged by "action" (anywhere in it; keys the action does not list are
// ignored) or an array of the action name and its fields in order. Refusals are the strict
// reader's sentences; an unknown action names the five in order.
[[nodiscard]] Result<Request> read_request(const strict::Node& node);
[[nodiscard]] Result<Request> read_request(const Json& value);

// The query "scope=…&engine=…&sessionId=…", form-encoded, after the engine and session id
// checks ("Invalid agent transcript.") and the base URL's ("Invalid Quamor address").
[[nodiscard]] Result<std::string> query(std::string_view scope, std::string_view engine,
                                        std::string_view session_id);

// One request to the cloud and its answer: the service's value, or for a copy
// {"source", "handoff", "title"} of the new `sessions/continued-{16 hex}` folder.
[[nodiscard]] Result<Json> call(const env::Env& env, Request request);

}  // namespace tep_core::history::agent_transcripts
