/*
 * Turns an operation and its arguments into one HTTP request to the agent runtime, and the answer
 * into JSON or a Failure. A constant table gives an operation its method, path template, body
 * builder, answer reader and the meaning of an empty answer. `call` looks up the row, fills in the
 * path and sends, then sorts out web pages, refusals and blank bodies before the row's reader
 * runs. The paged session list and the events of one conversation are built on `call`. No state is
 * kept between calls: the caller passes an endpoint, or it is read from the Env at that moment.
 */
#include "core/engine_api/engine_api.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::engine_api {

namespace {

// ---- body builders ----

Json member_of(const Json& input, std::string_view key) {
  // A missing key becomes an explicit null instead of an error, so title_body given `{}` sends
  // `{"title": null}`. The value is copied, which leaves the caller's input untouched.
  const Json* found = json::member(input, key);
  return found != nullptr ? *found : Json(nullptr);
}

// Null input goes out as `{}`, since the route expects an object; session_events passes its map of
// held seqs through here unchanged.
Json input_as_is(const Json& input) { return input.is_null() ? Json::object() : input; }

// Gives a route a body of `{}`; a nullptr builder in the table would send no body at all.
Json empty_object(const Json&) { return Json::object(); }

Json title_body(const Json& input) { return Json{{"title", member_of(input, "title")}}; }

Json agent_body(const Json& input) { return Json{{"agent", member_of(input, "agent")}}; }

Json model_body(const Json& input) { return Json{{"model", member_of(input, "model")}}; }

// The engine admits a prompt that names its message id once: a repeat of the same id is
// not a second turn.
Json prompt_body(const Json& input) {
  // The id sits beside the prompt, not inside it: `{"text": "hi", "id": "m1"}` becomes `{"prompt":
  // {"text": "hi"}, "id": "m1"}`.
  Json body = Json{{"prompt", {{"text", member_of(input, "text")}}}};
  if (const auto* id = json::string_member(input, "id")) body["id"] = *id;
  return body;
}

// A root-family turn names its agent, model and variant itself (that family binds none to a
// conversation), and its message id when the caller gives one.
Json root_prompt_body(const Json& input) {
  Json body = Json::object();
  if (const auto* id = json::string_member(input, "id")) body["messageID"] = *id;
  body["parts"] = Json::array({Json{{"type", "text"}, {"text", member_of(input, "text")}}});
  // An empty agent name is treated like a missing one and left out.
  if (const auto* agent = json::string_member(input, "agent"); agent && !agent->empty())
    body["agent"] = *agent;
  // The model is reshaped for this family: `{"providerID": "p", "id": "m", "variant": "high"}`
  // becomes `"model": {"providerID": "p", "modelID": "m"}` with `"variant": "high"` beside it at
  // the top of the body. A model that is not an object is left out, and its variant with it.
  if (const Json* model = json::member(input, "model"); model && model->is_object()) {
    body["model"] =
        Json{{"providerID", member_of(*model, "providerID")}, {"modelID", member_of(*model, "id")}};
    if (const auto* variant = json::string_member(*model, "variant"); variant && !variant->empty())
      body["variant"] = *variant;
  }
  return body;
}

Json reply_body(const Json& input) { return Json{{"reply", member_of(input, "reply")}}; }

Json create_body(const Json& input) {
  return Json{{"location", {{"directory", member_of(input, "directory")}}}};
}

Json key_body(const Json& input) {
  return Json{{"key", member_of(input, "key")}, {"label", member_of(input, "label")}};
}

Json replay_body(const Json& input) {
  return Json{{"directory", member_of(input, "directory")}, {"events", member_of(input, "events")}};
}

// `moveChanges` is fixed at false, whatever the input holds.
Json move_body(const Json& input) {
  return Json{{"sessionID", member_of(input, "sessionID")},
              {"destination", {{"directory", member_of(input, "directory")}}},
              {"moveChanges", false}};
}

// ---- answer readers ----

Outcome<Json> parsed(const Answer& answer) {
  // `call` settles blank bodies by the row's EmptyAnswer before a reader runs, so this matters
  // only to a reader used directly through the route table.
  if (answer.body.empty()) return Json(nullptr);
  auto value = json::parse(answer.body);
  // Status 0 says that no HTTP refusal is behind the failure: the exchange worked and only its
  // content is unusable.
  if (!value)
    return tl::unexpected(Failure{0, false, "the runtime answered with something other than JSON"});
  return std::move(*value);
}

// A page whose cursor sits beside its "data" is handed on whole.
Outcome<Json> read_whole(const Answer& answer) { return parsed(answer); }

// Unwraps `data` when there is one and passes any other JSON through, so routes with and without
// that envelope can share this reader.
Outcome<Json> read_data(const Answer& answer) {
  auto value = parsed(answer);
  if (!value) return value;
  return data(std::move(*value));
}

// Accepts both a bare array and `{"data": [...]}`. A cursor beside `data` is lost here, which is
// why the session list uses read_whole instead.
Outcome<Json> read_list(const Answer& answer) {
  auto value = read_data(answer);
  if (!value) return value;
  if (!value->is_array())
    return tl::unexpected(Failure{0, false, "the runtime answered with no list"});
  return value;
}

// Only a bare JSON `true` counts as confirmation; `1`, `{"data": true}` and null all fail.
Outcome<Json> read_true(const Answer& answer) {
  auto value = parsed(answer);
  if (!value) return value;
  if (*value != Json(true))
    return tl::unexpected(Failure{0, false, "the runtime did not confirm the change"});
  return value;
}

// The sessions mid-turn, as an object keyed by id or a list; both are handed on as they are.
Outcome<Json> read_active(const Answer& answer) {
  auto value = parsed(answer);
  if (!value) return value;
  // Looks the member up itself instead of calling data(), which would hand back the whole object
  // when `data` is missing and let it pass for a map of running sessions.
  const Json* active = json::member(*value, "data");
  if (active == nullptr || !(active->is_object() || active->is_array()))
    return tl::unexpected(Failure{0, false, "the runtime did not say which conversations run"});
  return *active;
}

// The history's rows in the replay's shape; a row that is not an event is refused, so a
// changed history shape fails here and not in a replay.
Outcome<Json> read_events(const Answer& answer) {
  auto value = read_list(answer);
  if (!value) return value;
  Json events = Json::array();
  for (const auto& row : *value) {
    const auto* id = json::string_member(row, "id");
    const auto* aggregate = json::string_member(row, "aggregate_id");
    const auto* type = json::string_member(row, "type");
    const Json* seq = json::member(row, "seq");
    const Json* body = json::member(row, "data");
    // session_events later reads `seq` as an integer without checking, so that is settled here.
    // One bad row fails the whole answer, since a silently dropped event would leave a gap in a
    // replay.
    if (id == nullptr || aggregate == nullptr || type == nullptr || seq == nullptr ||
        !seq->is_number_integer() || body == nullptr)
      return tl::unexpected(
          Failure{0, false, "the runtime answered its history with something other than events"});
    events.push_back(Json{
        {"id", *id}, {"aggregateID", *aggregate}, {"seq", *seq}, {"type", *type}, {"data", *body}});
  }
  return events;
}

using E = EmptyAnswer;

// The `{}` marks are filled from Args::path in order, so the longer permission reply path takes
// the session first and the request second. Rows are found by their operation, not by position.
// E::Success lets a blank answer reach the caller as null, so it belongs only on operations whose
// callers need no value back.
const std::vector<Route> kRoutes = {
    {Op::Health, "report its health", "GET", "/global/health", nullptr, read_whole, E::Failure},
    {Op::ListSessions, "list conversations", "GET", "/api/session", nullptr, read_whole,
     E::Failure},
    {Op::CreateSession, "create conversations", "POST", "/api/session", create_body, read_data,
     E::Failure},
    {Op::SetTitle, "rename conversations", "PATCH", "/session/{}", title_body, read_data,
     E::Failure},
    {Op::DeleteSession, "delete conversations", "DELETE", "/session/{}", nullptr, read_true,
     E::Failure},
    {Op::SessionChildren, "list subagent conversations", "GET", "/session/{}/children", nullptr,
     read_list, E::Failure},
    {Op::SessionInfo, "describe conversations", "GET", "/api/session/{}", nullptr, read_data,
     E::Failure},
    {Op::SetAgent, "choose agents", "POST", "/api/session/{}/agent", agent_body, read_data,
     E::Success},
    {Op::SetModel, "choose models", "POST", "/api/session/{}/model", model_body, read_data,
     E::Success},
    {Op::Prompt, "take prompts", "POST", "/api/session/{}/prompt", prompt_body, read_data,
     E::Success},
    {Op::ReplyPermission, "take permission replies", "POST", "/api/session/{}/permission/{}/reply",
     reply_body, read_data, E::Success},
    {Op::Interrupt, "interrupt conversations", "POST", "/api/session/{}/interrupt", empty_object,
     read_data, E::Success},
    {Op::Messages, "show conversations", "GET", "/api/session/{}/message", nullptr, read_whole,
     E::Failure},
    {Op::RootMessages, "show conversations", "GET", "/session/{}/message", nullptr, read_list,
     E::Failure},
    {Op::RootPrompt, "take prompts", "POST", "/session/{}/prompt_async", root_prompt_body,
     read_data, E::Success},
    {Op::RootMessage, "show a message", "GET", "/session/{}/message/{}", nullptr, read_whole,
     E::Failure},
    {Op::RootAbort, "interrupt conversations", "POST", "/session/{}/abort", nullptr, read_true,
     E::Failure},
    {Op::RootStatus, "report running conversations", "GET", "/session/status", nullptr, read_whole,
     E::Failure},
    {Op::RootPermissions, "list permission requests", "GET", "/permission", nullptr, read_list,
     E::Failure},
    {Op::RootReplyPermission, "take permission replies", "POST", "/permission/{}/reply", reply_body,
     read_true, E::Failure},
    {Op::RootQuestions, "list questions", "GET", "/question", nullptr, read_list, E::Failure},
    {Op::SessionPermissions, "list a conversation's permission requests", "GET",
     "/api/session/{}/permission", nullptr, read_list, E::Failure},
    {Op::OpenPermissions, "list permission requests", "GET", "/api/permission/request", nullptr,
     read_list, E::Failure},
    {Op::OpenQuestions, "list questions", "GET", "/api/question/request", nullptr, read_list,
     E::Failure},
    {Op::ActiveSessions, "report running conversations", "GET", "/api/session/active", nullptr,
     read_active, E::Failure},
    {Op::ListIntegrations, "list providers", "GET", "/api/integration", nullptr, read_list,
     E::Failure},
    {Op::ConnectKey, "store API keys", "POST", "/api/integration/{}/connect/key", key_body,
     read_data, E::Success},
    {Op::ListModels, "list models", "GET", "/api/model", nullptr, read_list, E::Failure},
    {Op::SyncHistory, "hand out conversation events", "POST", "/sync/history", input_as_is,
     read_events, E::Failure},
    {Op::SyncReplay, "replay conversation events", "POST", "/sync/replay", replay_body, read_data,
     E::Success},
    {Op::MoveSession, "move conversations", "POST", "/experimental/control-plane/move-session",
     move_body, read_data, E::Success},
};

// The event types the pinned engine writes into a conversation's log.
const std::vector<std::string_view> kEventTypes = {
    kSessionCreatedEvent,          "session.updated.1",
    "session.next.moved.1",        "session.next.prompt.admitted.1",
    "session.next.prompted.1",     "session.next.context.updated.1",
    "session.next.step.started.1", "session.next.step.ended.2",
    "session.next.text.started.1", "session.next.text.ended.1",
    "message.updated.1",           "message.part.updated.1",
};

}  // namespace

// The URL is unset while no engine runs, which is reported here before any request is made. An
// Endpoint is a snapshot: one kept across a stop or restart may no longer match the engine.
Result<Endpoint> endpoint(const env::Env& env) {
  auto base = env::sidecar_url(env.runtime());
  if (!base) return fail("the agent runtime is not running");
  return Endpoint{*base, env::runtime_password()};
}

// HTTP Basic credentials with the fixed user name `opencode`. Base64 hides nothing, so the result
// is as secret as the password itself.
std::string authorization(std::string_view password) {
  return "Basic " + base64_encode("opencode:" + std::string(password));
}

// Percent-encodes each byte outside the URL's unreserved set: `a/b` becomes `a%2Fb`, so an id
// cannot add a path segment, and a UTF-8 `é` becomes `%C3%A9`.
std::string encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, because a negative char shifted right would index before the start of kHex.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Recognises a web page sent with a success status where an API answer was expected. An HTML error
// page is not counted, so `call` reports it as a refusal with its status.
bool Answer::page() const {
  if (!success()) return false;
  const std::string type = to_lower_ascii(trim(content_type));
  // rfind at position 0 is a prefix test, so `Text/HTML; charset=utf-8` matches once lowered.
  if (type.rfind("text/html", 0) == 0) return true;
  // A page sent without its type still starts like one.
  const std::string start = to_lower_ascii(trim(body.substr(0, 64)));
  return start.rfind("<!doctype html", 0) == 0 || start.rfind("<html", 0) == 0;
}

Result<Answer> send(const Endpoint& endpoint, Request request) {
  HttpRequest call;
  call.method = std::move(request.method);
  // Joined without a separator, so the target must bring its own leading slash.
  call.url = endpoint.base + request.target;
  call.timeout_ms = request.timeout_ms;
  // Connecting may not outlast the whole request: a 2000 ms request lowers a longer connect limit
  // to 2000 and leaves a shorter one alone.
  call.connect_timeout_ms = std::min<long>(call.connect_timeout_ms, request.timeout_ms);
  // Connects directly, since a proxy would receive the Authorization header and might not reach a
  // loopback address.
  call.use_system_proxy = false;
  call.headers.emplace_back("Authorization", authorization(endpoint.password));
  if (request.body) {
    if (!request.content_type.empty())
      call.headers.emplace_back("Content-Type", request.content_type);
    call.body = std::move(*request.body);
  }
  // Header names ignore case in HTTP, hence the lowered comparison. A match ends the process, as
  // it is a mistake in the calling code and not a runtime condition.
  for (auto& header : request.headers) {
    // The credential is this client's; a caller's header never replaces it.
    if (to_lower_ascii(header.first) == "authorization") std::abort();
    call.headers.push_back(std::move(header));
  }
  auto response = http_send(call);
  // Only a failed exchange ends here; a 404 or 500 is returned as an Answer for the caller to
  // judge.
  if (!response) return fail(response.error());
  Answer answer;
  answer.status = static_cast<unsigned>(response->status);
  // Must stay above the move of the headers, which it reads.
  answer.content_type = response->header("content-type").value_or("");
  answer.body = std::move(response->body);
  answer.headers = std::move(response->headers);
  return answer;
}

Result<Answer> send(const env::Env& env, Request request) {
  auto at = endpoint(env);
  if (!at) return fail(at.error());
  return send(*at, std::move(request));
}

const std::vector<Route>& routes() { return kRoutes; }

const std::vector<std::string_view>& known_event_types() { return kEventTypes; }

// Collects the pages by following the cursor. A failure on a later page discards the rows gathered
// so far, so a caller never mistakes part of the list for all of it.
Outcome<std::vector<Json>> all_sessions(const Endpoint& endpoint) {
  constexpr std::size_t kPage = 200;
  std::vector<Json> sessions;
  Args args{.query = {{"limit", std::to_string(kPage)}}};
  while (true) {
    auto page = call(endpoint, Op::ListSessions, args);
    if (!page) return tl::unexpected(page.error());
    const Json* rows = json::member(*page, "data");
    if (rows == nullptr || !rows->is_array())
      return tl::unexpected(Failure{0, false, "the runtime answered its list with no list"});
    for (const auto& row : *rows) sessions.push_back(row);
    const Json* next = json::member_at(*page, {"cursor", "next"});
    // A short page or a missing cursor ends the list. With 450 conversations the pages hold 200,
    // 200 and 50, and the third ends it; with exactly 400, a cursor on the second page costs one
    // more request, which comes back empty.
    if (rows->size() < kPage || next == nullptr || !next->is_string()) break;
    // Replaces the query instead of adding to it, so the previous cursor is not sent again.
    args.query = {{"limit", std::to_string(kPage)}, {"cursor", next->get<std::string>()}};
  }
  return sessions;
}

Outcome<Json> session_events(const Endpoint& endpoint, const std::string& id,
                             const std::vector<Json>& sessions) {
  // The history answers every event after the seq the caller says it holds; a conversation
  // marked as held to the largest seq gives nothing, so only `id` remains.
  Json held = Json::object();
  // A conversation missing from `sessions`, such as one created after the list was read, is not
  // held back. Leaving entries out costs a larger answer but not a wrong one, because of the
  // filter below.
  for (const auto& session : sessions)
    if (const auto* other = json::string_member(session, "id"); other && *other != id)
      held[*other] = 2147483647;
  auto events = call(endpoint, Op::SyncHistory, {.input = held});
  if (!events) return events;
  Json mine = Json::array();
  // read_events has already renamed `aggregate_id` to `aggregateID`, so the new name is the one to
  // compare.
  for (auto& event : *events)
    if (event["aggregateID"] == id) mine.push_back(std::move(event));
  // Puts the events in the order of their seq; equal seqs keep the order of the answer.
  std::stable_sort(mine.begin(), mine.end(), [](const Json& a, const Json& b) {
    return a["seq"].get<std::int64_t>() < b["seq"].get<std::int64_t>();
  });
  return mine;
}

// The reference points into the constant table, so callers may keep it.
const Route& route(Op op) {
  for (const auto& row : kRoutes)
    if (row.op == op) return row;
  std::abort();  // every operation has its row
}

// Fills the path template and appends the query: `/session/{}/message/{}` with `s 1` and `m2`
// gives `/session/s%201/message/m2`. Too few path arguments end the process.
std::string target(const Route& route, const Args& args) {
  std::string out;
  std::size_t next = 0;
  const std::string_view path = route.path;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "{}") == 0) {
      if (next >= args.path.size()) std::abort();  // a caller left out a path parameter
      out += encoded(args.path[next++]);
      // Steps over the closing brace; the loop's own increment covers the opening one.
      ++i;
    } else {
      out.push_back(path[i]);
    }
  }
  // The first pair follows `?` and later ones `&`, as in `?limit=200&cursor=a%20b`. Only values
  // are encoded, so keys must already be fit for a URL.
  char separator = '?';
  for (const auto& [key, value] : args.query) {
    out += separator;
    out += key + "=" + encoded(value);
    separator = '&';
  }
  return out;
}

Outcome<Json> call(const Endpoint& endpoint, Op op, const Args& args) {
  const Route& row = route(op);
  Request request;
  request.method = std::string(row.method);
  request.target = target(row, args);
  request.timeout_ms = args.timeout_ms;
  if (row.body != nullptr) request.body = json::dump(row.body(args.input));
  auto answer = send(endpoint, std::move(request));
  if (!answer) return tl::unexpected(Failure{0, false, answer.error().message()});
  // Comes before the other checks because a page has a success status and would otherwise be
  // reported as broken JSON. The `true` lets callers tell an operation the runtime lacks from one
  // that failed.
  if (answer->page())
    return tl::unexpected(Failure{0, true,
                                  "the runtime does not " + std::string(row.name) +
                                      " (it answered with its web page instead)"});
  // The one failure here that carries the HTTP status.
  if (!answer->success())
    return tl::unexpected(Failure{answer->status, false, refusal_message(*answer)});
  // Whitespace alone counts as nothing too, and would not parse as JSON in a reader.
  if (trim(answer->body).empty()) {
    if (row.empty == EmptyAnswer::Success) return Json(nullptr);
    return tl::unexpected(
        Failure{0, false, "the runtime answered " + std::string(row.name) + " with nothing"});
  }
  return row.read(*answer);
}

// An engine that is not running comes back as a Failure with status 0, like a failed exchange.
Outcome<Json> call(const env::Env& env, Op op, const Args& args) {
  auto at = endpoint(env);
  if (!at) return tl::unexpected(Failure{0, false, at.error().message()});
  return call(*at, op, args);
}

// `{"data": null}` yields null, while an object without the member comes back whole.
Json data(Json value) {
  if (value.is_object()) {
    if (auto it = value.find("data"); it != value.end()) return std::move(*it);
  }
  return value;
}

// Takes the first text found in `message`, `error`, then `data.message`. An `error` that is an
// object is passed over, so `{"error": {}, "data": {"message": "busy"}}` gives `busy`. A body that
// is not JSON gets the general sentence.
std::string refusal_message(const Answer& answer) {
  const auto value = json::parse(answer.body);
  if (value) {
    if (const auto* text = json::string_member(*value, "message")) return *text;
    if (const auto* text = json::string_member(*value, "error")) return *text;
    if (const auto* text = json::member_at(*value, {"data", "message"}); text && text->is_string())
      return text->get<std::string>();
  }
  return "the runtime refused";
}

}  // namespace tep_core::engine_api
