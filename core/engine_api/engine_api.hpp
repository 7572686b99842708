#pragma once
// The one client of the agent engine's HTTP interface that every C++ caller uses: the
// gateway, the conversation mirror, the library export and the login import.
//
// The transport reads the engine's loopback URL and password for every call (so calls
// follow a restarted engine), sends the engine's Basic credential, bounds the call in time
// and reads the answer whole. The pinned engine answers a path it does not serve with its
// own web page and status 200, so a 2xx web page is a failure everywhere, never a success.
//
// The route table below is the single place on this side that knows the engine's paths,
// bodies and answer shapes: each row names the operation, its method and path, the body it
// sends and how its answer is read. A caller names an operation and its arguments and never
// spells a path itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/http_client.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::engine_api {

inline constexpr long kTimeoutMs = 120'000;

// Where the running engine listens and the password it takes.
struct Endpoint {
  std::string base;
  std::string password;
};

// The published engine URL and the password, or "the agent runtime is not running".
[[nodiscard]] Result<Endpoint> endpoint(const env::Env& env);

// The engine's Basic credential: "Basic " and base64 of "opencode:{password}".
std::string authorization(std::string_view password);

// Percent-encodes everything but the unreserved characters (a path segment or a query
// value).
std::string encoded(std::string_view text);

// One answer of the engine, any status.
struct Answer {
  unsigned status = 0;
  std::string content_type;  // as sent, may be empty
  std::string body;
  HttpHeaders headers{};  // every header, names in lower case, in arrival order

  bool success() const { return status >= 200 && status <= 299; }
  // A 2xx answer that is the engine's web page: the engine does not serve the path.
  bool page() const;
};

// One request; `target` starts with "/" and may carry a query.
struct Request {
  std::string method = "GET";
  std::string target;
  std::optional<std::string> body{};
  std::string content_type = "application/json";  // empty: none is sent
  HttpHeaders headers{};  // sent after the credential; never an Authorization of their own
  long timeout_ms = kTimeoutMs;
};

// Sends with the engine's credential and no proxy. A transport failure is the HTTP
// client's sentence; every status is an answer, judged by the caller.
[[nodiscard]] Result<Answer> send(const Endpoint& endpoint, Request request);
[[nodiscard]] Result<Answer> send(const env::Env& env, Request request);

// Why a call through the table did not succeed: the engine's status (0 when no answer came
// or the answer was a web page) and a sentence.
struct Failure {
  unsigned status = 0;
  bool page = false;  // the answer was the engine's web page
  std::string message;
};
template <class T>
using Outcome = tl::expected<T, Failure>;

// The operations of the engine that this side uses.
enum class Op {
  Health,               // GET /global/health {"healthy","version"}: the engine serves
  ListSessions,         // GET /api/session?…, one page {"data","cursor"}
  CreateSession,        // POST /api/session {"location":{"directory"}}, the session
  SetTitle,             // PATCH /session/{id} {"title"}: the /api create drops a title
  DeleteSession,        // DELETE /session/{id}, answers true
  SessionChildren,      // GET /session/{id}/children, the child sessions
  SessionInfo,          // GET /api/session/{id}: its "location"."directory" and, once chosen,
                        // its "model" {"providerID","id"}
  SetAgent,             // POST /api/session/{id}/agent {"agent"}
  SetModel,             // POST /api/session/{id}/model {"model"}
  Prompt,               // POST /api/session/{id}/prompt {"prompt":{"text"},"id"?}
  ReplyPermission,      // POST /api/session/{id}/permission/{request}/reply {"reply"}
  Interrupt,            // POST /api/session/{id}/interrupt
  Messages,             // GET /api/session/{id}/message?…, one page {"data","cursor"}
  RootMessages,         // GET /session/{id}/message: the turns the root family ran and keeps
                        // apart from the /api family's, each {"info","parts"}
  RootPrompt,           // POST /session/{id}/prompt_async?directory=… {"parts",…}, 204: a turn
                        // of the root family, the only one offered the tool servers' tools
  RootMessage,          // GET /session/{id}/message/{message}?directory=…: 404 until stored
  RootAbort,            // POST /session/{id}/abort?directory=…, answers true
  RootStatus,           // GET /session/status?directory=…: the folder's busy conversations
  RootPermissions,      // GET /permission?directory=…: the root turns' open permission requests
  RootReplyPermission,  // POST /permission/{request}/reply?directory=… {"reply"}, answers true
  RootQuestions,        // GET /question?directory=…: the root turns' open questions
  SessionPermissions,   // GET /api/session/{id}/permission, its open permission requests
  OpenPermissions,      // GET /api/permission/request?location[directory]=…
  OpenQuestions,        // GET /api/question/request?location[directory]=…
  ActiveSessions,       // GET /api/session/active: "data" holds the sessions mid-turn
  ListIntegrations,     // GET /api/integration, the providers with their sign-in methods
  ConnectKey,           // POST /api/integration/{id}/connect/key {"key","label"}, 204
  ListModels,           // GET /api/model?location[directory]=…, the folder's models (loaded
                        // lazily: a prompt before they are there runs without its model)
  SyncHistory,          // POST /sync/history {<id>: <seq held>}: the events after those seqs
  SyncReplay,           // POST /sync/replay {"directory","events"}: appends a conversation's
                        // events; the events it already holds are taken once
  MoveSession,          // POST /experimental/control-plane/move-session, 204
};

// The engine keeps each conversation as a sequence of events in its internal event log,
// and the mirror, the library export and the fork carry those events between engines.
// Their type names are versioned by the engine ("session.created.1") and can change with
// it; they are named here only, and the contract test against the pinned engine fails when
// the engine writes one this list does not know.
inline constexpr std::string_view kSessionCreatedEvent = "session.created.1";
const std::vector<std::string_view>& known_event_types();

// Every conversation the engine lists (all pages), each as its row of the list.
[[nodiscard]] Outcome<std::vector<Json>> all_sessions(const Endpoint& endpoint);

// One conversation's events in the shape the replay takes, {"id","aggregateID","seq",
// "type","data"} (the history answers "aggregate_id"; the table's reader renames it), ordered by
// "seq": the history asked for with every other listed conversation marked as held whole, and
// filtered by the conversation's id (the history also answers for conversations the list does not
// show). Empty when the engine holds none for `id`.
[[nodiscard]] Outcome<Json> session_events(const Endpoint& endpoint, const std::string& id,
                                           const std::vector<Json>& sessions);

// The arguments of one call: the path's parameters in order, the query pairs (values are
// encoded here, keys are given as sent) and the input the body builder reads.
struct Args {
  std::vector<std::string> path{};
  std::vector<std::pair<std::string, std::string>> query{};
  Json input{};
  long timeout_ms = kTimeoutMs;
};

// What an empty 2xx answer means for a route.
enum class EmptyAnswer { Success, Failure };

struct Route {
  Op op;
  std::string_view name;    // what the route does, in words ("take prompts")
  std::string_view method;  // HTTP method
  std::string_view path;    // "{}" stands for the next path parameter
  // The body sent, built from the arguments' input; null for a call without a body.
  Json (*body)(const Json& input);
  // Reads a 2xx answer that is no web page into the value the caller gets.
  Outcome<Json> (*read)(const Answer& answer);
  EmptyAnswer empty;
};

const std::vector<Route>& routes();
const Route& route(Op op);

// The path and query of a call; the path parameters are encoded as path segments.
std::string target(const Route& route, const Args& args);

// Calls one operation of the table and reads its answer.
[[nodiscard]] Outcome<Json> call(const Endpoint& endpoint, Op op, const Args& args = {});
[[nodiscard]] Outcome<Json> call(const env::Env& env, Op op, const Args& args = {});

// The "data" member of an object, else the value itself.
Json data(Json value);

// The sentence of a refusal: the answer's "message", "error" or "data.message", else
// "the runtime refused".
std::string refusal_message(const Answer& answer);

}  // namespace tep_core::engine_api
