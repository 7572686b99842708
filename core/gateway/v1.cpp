/*
 * Answers the /v1 HTTP API: v1() splits the path into segments, picks a handler by segment count,
 * words and method, and the handler writes the answer to the connection. Conversation handlers
 * call the engine and reshape its rows for the client, while the others call project, biome,
 * queue, voice or linked functions and turn their errors into a status with a message. Turns can
 * run on two engine roads, /api and root, so history, permissions and questions are gathered from
 * both. State that outlives a request sits in ctx.shared: the folders prompts were sent to, which
 * later decide where open root requests are looked for, and the models already seen ready, each
 * under its own mutex.
 */
#include "core/gateway/v1.hpp"

#include <chrono>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "core/base/json.hpp"
#include "core/base/paths.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/biome/calls.hpp"
#include "core/biome/removal.hpp"
#include "core/biome/request.hpp"
#include "core/biome/sync.hpp"
#include "core/connectors/composio.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine_config/payloads.hpp"
#include "core/env/layout.hpp"
#include "core/gateway/engine_client.hpp"
#include "core/gateway/files.hpp"
#include "core/gateway/handle.hpp"
#include "core/gateway/links.hpp"
#include "core/gateway/proxy.hpp"
#include "core/history/agent_transcripts.hpp"
#include "core/instruction_queue/calls.hpp"
#include "core/lab/voice.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/meta.hpp"
#include "core/projects/project_files.hpp"
#include "core/projects/protocol_copy.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/rename.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/sources.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/model_probe.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::gateway {

namespace fs = std::filesystem;
namespace payloads = engine_config::payloads;
namespace wf = workspace_files;

namespace {

// This one is a complete JSON body and goes to respond_json as it is. The message constants below
// it are bare sentences and must pass through err_json first.
constexpr std::string_view kNotFound = R"({"error":"not found"})";
constexpr std::string_view kConfigMessage = "provider/model config is managed on the desktop";
constexpr std::string_view kModelMessage =
    "model must be written provider/model, e.g. anthropic/claude-sonnet-4-5";
constexpr std::string_view kMessageIdMessage =
    "id must be a message id that starts with msg_, or be left out";
constexpr std::string_view kReplyMessage = "reply must be once, always or reject";
// Must stay equal to the "200" limit that history() sends. A page with fewer rows than this is
// taken as the last one, so asking for 100 rows while this stays 200 would end the reading after
// the first page.
constexpr std::size_t kPage = 200;

// The biome actions each POST route word accepts; any other action is "Invalid biome action".
bool biome_action_allowed(std::string_view word, biomes::Action action) {
  using A = biomes::Action;
  // The route word and the request body both say what is wanted, and this holds them together: a
  // body that reads correctly as Invite is accepted under "members" and refused under "threads" or
  // "brain".
  if (word == "members")
    return action == A::Invite || action == A::ChangeRole || action == A::RemoveMember;
  if (word == "threads") return action == A::Copy || action == A::Publish;
  if (word == "brain")
    return action == A::BrainAdd || action == A::BrainRemove || action == A::BrainEnable ||
           action == A::BrainModel || action == A::BrainSourceRead ||
           action == A::BrainReadingStop || action == A::BrainReadingResume ||
           action == A::BrainReadingConfirm || action == A::BrainSourceRemove;
  // A word without a line above refuses every action, so a new POST word in v1() stays closed
  // until its actions are listed here.
  return false;
}

// The read-only biome request a GET route word stands for.
std::optional<biomes::BiomeRequest> biome_get_request(std::string_view word,
                                                      const Request& request) {
  using A = biomes::Action;
  // Only the action and, for two words, one query value are filled in; the other members keep the
  // defaults of BiomeRequest.
  biomes::BiomeRequest out;
  if (word == "members")
    out.action = A::Members;
  else if (word == "threads")
    out.action = A::Threads;
  else if (word == "brain")
    out.action = A::Brain;
  else if (word == "brain-reading")
    out.action = A::BrainReading;
  else if (word == "brain-overview")
    out.action = A::BrainOverview;
  else if (word == "brain-files")
    out.action = A::BrainFiles;
  else if (word == "thread") {
    // A missing sessionId is passed on as empty text, as a missing query is for "brain-search".
    // Neither is refused here; the outcome is left to biomes::call.
    out.action = A::Thread;
    out.session_id = request.query_get("sessionId").value_or("");
  } else if (word == "brain-search") {
    out.action = A::BrainSearch;
    out.query = request.query_get("query").value_or("");
  } else {
    // Nothing was answered yet at this point: v1() sees the empty result, tries its remaining
    // routes and ends at its 404.
    return std::nullopt;
  }
  return out;
}

// Shared end of the GET and POST biome routes. A failed call answers 400 with the call's own
// message, whatever the cause was.
void biome_answer(Connection& connection, const Ctx& ctx, const std::string& id,
                  const biomes::BiomeRequest& request) {
  auto answer = biomes::call(ctx.env, id, request);
  if (!answer) return respond_json(connection, 400, err_json(answer.error().message()));
  respond_json(connection, 200, answer->dump());
}

// The status comes from whoever built the Refusal, so that place decides what the client sees: 404
// from find_request, 503 from await_model when the wait runs out, or the status the engine gave.
void answer_refusal(Connection& connection, const Refusal& refusal) {
  respond_json(connection, refusal.status, err_json(refusal.message));
}

void answer_json(Connection& connection, const Json& value) {
  respond_json(connection, 200, json::dump(value));
}

// Gives empty text, not an error, when the workspace folder cannot be determined. root_requests
// leaves out its directory query for an empty name, while open_requests and create_session send
// the text as it is.
std::string ws_dir(const env::Env& env) {
  auto folder = env::workspace_dir(env);
  return folder ? wf::native_path(*folder) : std::string();
}

using engine_api::Op;

// Turns an engine answer into rows. An answer that is not an array counts as no rows, so only a
// failed call reaches the caller as an error. The value is taken by copy or move, which lets its
// elements be moved out.
Decoded<std::vector<Json>> listed(Decoded<Json> value) {
  if (!value) return tl::unexpected(value.error());
  std::vector<Json> out;
  if (value->is_array())
    for (auto& element : *value) out.push_back(std::move(element));
  return out;
}

// The open requests (permissions or questions) of the workspace folder.
Decoded<std::vector<Json>> open_requests(const env::Env& env, Op op) {
  // The query key is written already percent-encoded: %5B and %5D are the square brackets of
  // location[directory].
  return listed(engine_call(env, op, {.query = {{"location%5Bdirectory%5D", ws_dir(env)}}}));
}

// The open permission requests: those of the workspace folder, and those of every running
// conversation that works in another folder (the folder query misses them; a conversation
// waiting on a permission is running).
Decoded<std::vector<Json>> open_permissions(const env::Env& env) {
  auto open = open_requests(env, Op::OpenPermissions);
  if (!open) return open;
  // "seen" holds request ids and keeps a request from being listed twice. "covered" holds
  // conversations the folder query has already reported on; they are not asked again below, which
  // saves one engine call for each.
  std::set<std::string> seen;
  std::set<std::string> covered;
  for (const auto& request : *open) {
    if (const auto* id = json::string_member(request, "id")) seen.insert(*id);
    if (const auto* session = json::string_member(request, "sessionID")) covered.insert(*session);
  }
  // A failure here refuses the whole list, unlike a failure for a single conversation further
  // down. Going on with the folder's rows alone would hide requests that wait in other folders
  // without telling the client.
  auto active = engine_call(env, Op::ActiveSessions);
  if (!active) return tl::unexpected(active.error());
  std::vector<std::string> running;
  // Two answer shapes are read: an object keyed by conversation id, and an array of rows with an
  // "id". Both {"s1": {}} and [{"id": "s1"}] give one running conversation, s1. Another shape
  // gives none, and the result is then the folder's rows.
  if (active->is_object()) {
    for (const auto& [id, state] : active->items()) running.push_back(id);
  } else if (active->is_array()) {
    for (const auto& item : *active)
      if (const auto* id = json::string_member(item, "id")) running.push_back(*id);
  }
  for (const auto& session : running) {
    if (covered.contains(session)) continue;
    auto more = listed(engine_call(env, Op::SessionPermissions, {.path = {session}}));
    // A conversation that ended between the two questions has nothing open.
    if (!more) continue;
    for (auto& request : *more) {
      const auto* id = json::string_member(request, "id");
      // insert() tests and records the id in one step: its second value is false when the id was
      // there before. A row without an id is dropped, since a reply has to name one.
      if (id == nullptr || !seen.insert(*id).second) continue;
      open->push_back(std::move(request));
    }
  }
  return open;
}

// The folders whose root-family requests the /v1 lists show: the workspace's and those the
// /v1 API sent turns to.
std::vector<std::string> turn_folders(const Ctx& ctx) {
  // The workspace must stay first, because root_requests treats the first folder's failure
  // differently. A prompt sent in the workspace puts that same folder in the shared set, so it is
  // skipped below to avoid asking twice. The names are copied under the lock, which is released
  // before the engine is called.
  std::vector<std::string> out{ws_dir(ctx.env)};
  std::lock_guard lock(ctx.shared->folders_mutex);
  for (const auto& folder : ctx.shared->turn_folders)
    if (folder != out.front()) out.push_back(folder);
  return out;
}

// An open request of the root family, with the folder whose instance holds it (a reply
// must name that folder).
struct RootRequest {
  Json row;
  std::string folder;
};

// Asks each folder in turn for its open root-family requests and keeps the folder next to each
// row. Replies depend on that pairing: reply_permission sends the folder back as the "directory"
// of the call.
Decoded<std::vector<RootRequest>> root_requests(const Ctx& ctx, Op op) {
  std::vector<RootRequest> out;
  std::set<std::string> seen;
  const auto folders = turn_folders(ctx);
  // The loop must bind by reference: the workspace is recognised by comparing the element's
  // address with that of front(). With a copy the addresses would differ, and the workspace's
  // refusal would be skipped like that of a vanished folder.
  for (const auto& folder : folders) {
    engine_api::Args args;
    if (!folder.empty()) args.query = {{"directory", folder}};
    auto rows = listed(engine_call(ctx.env, op, args));
    // Another folder a turn went to may be gone since; only the workspace's refusal counts.
    if (!rows && &folder == &folders.front()) return tl::unexpected(rows.error());
    if (!rows) continue;
    for (auto& row : *rows) {
      const auto* id = json::string_member(row, "id");
      // When two folders report the same id the first one wins, so the workspace is preferred.
      // Rows without an id are left out because they could not be answered.
      if (id == nullptr || !seen.insert(*id).second) continue;
      out.push_back({std::move(row), folder});
    }
  }
  return out;
}

// A root-family permission request in the shape of the /api family's, which the /v1 view
// is made from: its "permission" is the action and its "patterns" the resources.
Json api_shaped_permission(const Json& row) {
  // For example {"id":"p1","sessionID":"s1","permission":"edit","patterns":["a.txt"]} becomes
  // {"id":"p1","sessionID":"s1","action":"edit","resources":["a.txt"]}. A missing member becomes
  // null, and missing patterns become an empty array, so the keys are present whatever the row
  // held.
  Json out = Json::object();
  for (const char* key : {"id", "sessionID"})
    out[key] = json::member(row, key) ? row[key] : Json(nullptr);
  out["action"] = json::member(row, "permission") ? row["permission"] : Json(nullptr);
  out["resources"] = json::member(row, "patterns") ? row["patterns"] : Json::array();
  return out;
}

// Looks the id up in a freshly gathered list, at the cost of the same engine calls as listing.
// reply_permission needs the row for its sessionID, which the client does not send. A request
// answered in the meantime is no longer in the list and gives 404.
Decoded<Json> find_request(const env::Env& env, std::string_view id) {
  auto open = open_permissions(env);
  if (!open) return tl::unexpected(open.error());
  for (auto& request : *open) {
    const auto* found = json::string_member(request, "id");
    if (found && *found == id) return std::move(request);
  }
  return tl::unexpected(Refusal{404, "that request is no longer open"});
}

// One open question request of the engine as the web client shows it: each question with
// its text, header and options; several answers only when the engine says so, and an own
// answer unless the engine says otherwise.
Json question_request(const Json& request) {
  Json out = Json::object();
  out["id"] = json::member(request, "id") ? request["id"] : Json(nullptr);
  out["sessionID"] = json::member(request, "sessionID") ? request["sessionID"] : Json(nullptr);
  Json questions = Json::array();
  if (const Json* given = json::member(request, "questions"); given && given->is_array()) {
    for (const auto& question : *given) {
      // Reads one member of the question, with null for a missing one, so the client finds the
      // same keys in each question.
      auto member = [&](std::string_view key) {
        const Json* found = json::member(question, key);
        return found != nullptr ? *found : Json(nullptr);
      };
      Json options = Json::array();
      if (const Json* list = json::member(question, "options"); list && list->is_array()) {
        for (const auto& option : *list) {
          const Json* label = json::member(option, "label");
          const Json* description = json::member(option, "description");
          options.push_back(Json{{"label", label ? *label : Json(nullptr)},
                                 {"description", description ? *description : Json(nullptr)}});
        }
      }
      // The two flags have opposite defaults. A question with neither gives multiple false and
      // custom true; {"multiple":"yes","custom":false} gives false for both, since text is not a
      // boolean and so does not switch "multiple" on.
      const Json multiple = member("multiple");
      const Json custom = member("custom");
      questions.push_back(Json{{"question", member("question")},
                               {"header", member("header")},
                               {"options", std::move(options)},
                               {"multiple", multiple.is_boolean() && multiple.get<bool>()},
                               {"custom", !custom.is_boolean() || custom.get<bool>()}});
    }
  }
  out["questions"] = std::move(questions);
  return out;
}

void sessions_changed(const Ctx& ctx) {
  // Two things can be unset: the pointer in the context and the callback it points to. Both are
  // tested before the call.
  if (ctx.on_sessions_changed && *ctx.on_sessions_changed) (*ctx.on_sessions_changed)();
}

// ---- conversations ----

// The connected-services settings with the request's JSON (null when it is none); a
// cloud error answers its own object with its status, 503 when it has none.
void connector_settings(Connection& connection, const Request& request, const Ctx& ctx) {
  auto parsed = json::parse(request.body);
  auto done = composio::settings(ctx.env, parsed ? *parsed : Json(nullptr));
  if (done) return answer_json(connection, *done);
  const std::uint16_t status = done.error().status != 0 ? done.error().status : 503;
  respond_json(connection, status, json::dump(done.error().to_json()));
}

void list_sessions(Connection& connection, const Ctx& ctx) {
  // One page of at most 200 conversations is asked for, in descending order, and no cursor is
  // followed, so what lies beyond that page is not listed. An answer without a "data" array gives
  // an empty list.
  auto value =
      engine_call(ctx.env, Op::ListSessions, {.query = {{"limit", "200"}, {"order", "desc"}}});
  if (!value) return answer_refusal(connection, value.error());
  Json list = Json::array();
  if (const Json* sessions = json::member(*value, "data"); sessions && sessions->is_array())
    for (const auto& session : *sessions) list.push_back(payloads::session(session));
  answer_json(connection, list);
}

// Creates the conversation in the given folder, or in the workspace when the folder is missing or
// blank. A given folder is checked by session_dir before the engine is asked, so a refused one
// leaves no conversation behind.
void create_session(Connection& connection, const Request& request, const Ctx& ctx) {
  std::string folder;
  const std::string directory = trim(json_str_field(request.body, "directory").value_or(""));
  if (!directory.empty()) {
    auto checked = session_dir(ctx.env, directory);
    if (!checked) return respond_json(connection, 400, err_json(checked.error().message()));
    folder = *checked;
  } else {
    folder = ws_dir(ctx.env);
  }
  auto value = engine_call(ctx.env, Op::CreateSession, {.input = {{"directory", folder}}});
  if (!value) return answer_refusal(connection, value.error());
  // Listeners are told before the title is set: from here on the conversation exists, even when
  // naming it fails and the client gets a refusal.
  sessions_changed(ctx);
  // The engine's create takes no title: it is set on the new conversation afterwards.
  const std::string title = trim(json_str_field(request.body, "title").value_or(""));
  // The title can be set only on a conversation whose id is known. Without an id in the engine's
  // answer the title step is passed over and the conversation is answered as created.
  const auto* id = json::string_member(*value, "id");
  if (!title.empty() && id != nullptr) {
    auto titled = engine_call(ctx.env, Op::SetTitle, {.path = {*id}, .input = {{"title", title}}});
    if (!titled)
      return answer_refusal(
          connection, Refusal{titled.error().status,
                              "the conversation was created, but its title could not be set: " +
                                  titled.error().message});
    (*value)["title"] = title;
  }
  answer_json(connection, payloads::session(*value));
}

void delete_session(Connection& connection, const Ctx& ctx, std::string_view id) {
  // relay writes the answer to the client and its result decides whether listeners hear of a
  // change, so a refused deletion does not make them reload.
  const bool deleted =
      relay(connection, engine_call(ctx.env, Op::DeleteSession, {.path = {std::string(id)}}));
  if (deleted) sessions_changed(ctx);
}

void session_messages(Connection& connection, const Ctx& ctx, std::string_view id) {
  auto messages = history(ctx.env, id);
  if (!messages) return answer_refusal(connection, messages.error());
  answer_json(connection, Json(std::move(*messages)));
}

// Derives the state from the last message alone. A conversation whose last message is the user's
// therefore reads as idle, even if its turn has just been sent.
void session_status(Connection& connection, const Ctx& ctx, std::string_view id) {
  auto messages = history(ctx.env, id);
  if (!messages) return answer_refusal(connection, messages.error());
  const Json* info = nullptr;
  if (!messages->empty()) {
    const Json& last = messages->back();
    // A message row may carry its description under "info" or be the description itself; both
    // forms are read from here on.
    info = json::member(last, "info");
    if (!info) info = &last;
  }
  bool working = false;
  Json role = nullptr;
  Json error = nullptr;
  if (info) {
    if (const auto* text = json::string_member(*info, "role")) role = *text;
    const Json* failure = json::member(*info, "error");
    if (failure && !failure->is_null()) error = *failure;
    const Json* time = json::member(*info, "time");
    const Json* created = time ? json::member(*time, "created") : nullptr;
    // Only the presence of "completed" counts, not its value.
    const bool completed = time && json::member(*time, "completed") != nullptr;
    // The sign is checked before the number is read as unsigned, because a negative time such as
    // -1 would turn into a huge one and pass the comparison with the start time below.
    if (role == "assistant" && error.is_null() && !completed && created &&
        (created->is_number_unsigned() ||
         (created->is_number_integer() && created->get<std::int64_t>() >= 0))) {
      auto started = engine::runtime_started_at(ctx.env.runtime());
      // An unfinished message older than the running engine was left behind by an earlier run and
      // nothing works on it any more. With a start at 9000, a message created at 5000 is idle and
      // one created at 9500 is working. When the start is unknown the message is taken as working.
      working = !started || created->get<std::uint64_t>() >= *started;
    }
  }
  answer_json(connection, Json{{"state", working ? "working" : "idle"},
                               {"messages", messages->size()},
                               {"lastRole", role},
                               {"lastError", error}});
}

// The folder a conversation works in, from its description.
std::string folder_of(const Json& info) {
  // Gives empty text when the description names no folder; callers then leave the folder query
  // out.
  if (const Json* location = json::member(info, "location"))
    if (const auto* directory = json::string_member(*location, "directory")) return *directory;
  return {};
}

void remember_folder(const Ctx& ctx, const std::string& folder) {
  // An empty name would make root_requests ask once more without a directory. Nothing here takes a
  // folder out again, which is why root_requests puts up with folders that have since gone.
  if (folder.empty()) return;
  std::lock_guard lock(ctx.shared->folders_mutex);
  ctx.shared->turn_folders.insert(folder);
}

// "provider/model" of a model reference {"providerID","id"}, or empty.
std::string model_key(const Json* reference) {
  // Half a reference counts as none, so await_model moves on to its next source and prompt() does
  // not send it. {"providerID":"anthropic","id":"claude-sonnet-4-5"} gives
  // "anthropic/claude-sonnet-4-5"; without the providerID the result is empty.
  if (reference == nullptr) return {};
  const auto* provider = json::string_member(*reference, "providerID");
  const auto* model = json::string_member(*reference, "id");
  if (provider == nullptr || model == nullptr || provider->empty() || model->empty()) return {};
  return *provider + "/" + *model;
}

// The engine loads a folder's models some time after it first answers there (tens of
// seconds in a fresh data folder, while it installs its plugin), and a prompt sent before
// its turn's model is listed in the conversation's folder runs with another model, or is
// dropped without a word. So a prompt first waits, bounded, until the folder lists the
// turn's model: the one the prompt chose, else the conversation's own, else the
// configuration's default (only its "model" text is read), else any model. Each engine,
// folder and model pair is asked about once per gateway start.
Decoded<bool> await_model(const Ctx& ctx, const Json& info, const std::optional<Json>& chosen) {
  const std::string folder = folder_of(info);
  std::string model = chosen ? model_key(&*chosen) : std::string();
  if (model.empty()) model = model_key(json::member(info, "model"));
  // A configuration that cannot be read is not an error here: the model stays empty, and a folder
  // that lists at least one model is then enough.
  if (model.empty())
    if (auto config = ctx.env.links<Links>()->read_config(ctx.env))
      if (const auto* text = json::string_member(*config, "model")) model = *text;
  auto at = engine_api::endpoint(ctx.env);
  if (!at) return tl::unexpected(Refusal{502, "upstream: " + at.error().message()});
  auto started = engine::runtime_started_at(ctx.env.runtime());
  // The start time is part of the key, so a restarted engine at the same address is asked again
  // although an earlier run had the model ready. The line breaks keep neighbouring parts from
  // running into each other.
  const std::string key =
      fmt::format("{}\n{}\n{}\n{}", at->base, started ? *started : 0, folder, model);
  {
    // The lock covers the lookup alone and is not held while waiting. Two prompts for the same key
    // may therefore both wait and both insert it, which leaves one entry in the set.
    std::lock_guard lock(ctx.shared->models_mutex);
    if (ctx.shared->ready_models.contains(key)) return true;
  }
  // Bounds a single try, not the whole wait: a try begun shortly before the deadline can run past
  // it by up to these 5 seconds.
  engine_api::Args args{.timeout_ms = 5'000};
  if (!folder.empty()) args.query = {{"location%5Bdirectory%5D", folder}};
  const auto limit = std::chrono::milliseconds(ctx.shared->model_wait_ms.load());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto listed = engine_api::call(*at, Op::ListModels, args);
    // The engine refusing the list is an answer; no answer yet is waited through.
    if (!listed && listed.error().status != 0) return tl::unexpected(refusal(listed.error()));
    // Without a model name a non-empty list is enough. With one, a row must give exactly the same
    // "provider/model" text.
    bool ready = false;
    if (listed && listed->is_array()) {
      if (model.empty()) ready = !listed->empty();
      for (const auto& row : *listed)
        if (!ready && model_key(&row) == model) ready = true;
    }
    if (ready) break;
    // The deadline is looked at after a try, so at least one try is made even with a limit of 0,
    // and a model found in a late answer still counts. The seconds in the message are cut to whole
    // ones: a limit of 1500 ms reads as 1 s.
    if (std::chrono::steady_clock::now() >= deadline)
      return tl::unexpected(Refusal{
          503, fmt::format("the agent runtime did not make the model {} ready for {} within {} s; "
                           "the prompt was not sent, try again in a moment",
                           model.empty() ? "of this conversation" : model,
                           folder.empty() ? "its workspace" : folder,
                           std::chrono::duration_cast<std::chrono::seconds>(limit).count())});
    // Keeps the loop from flooding the engine. With a limit of 10000 ms and immediate answers this
    // makes about 40 tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Only success is stored. After a timeout or a refusal the next prompt for the same key asks and
  // waits again.
  std::lock_guard lock(ctx.shared->models_mutex);
  ctx.shared->ready_models.insert(key);
  return true;
}

// Checks the body first, then changes the conversation's agent and model, waits for the model,
// looks for an earlier copy of the message, and sends the turn last. The order matters: input that
// cannot be used is refused before the engine is touched, and the turn is not sent while an
// earlier step has failed.
void prompt(Connection& connection, const Request& request, const Ctx& ctx, std::string_view id) {
  // Trimming serves the emptiness test alone; the text is sent with its spaces and line breaks as
  // they came.
  const std::string text = json_str_field(request.body, "text").value_or("");
  if (trim(text).empty()) return respond_json(connection, 400, R"({"error":"missing text"})");
  // A browser that names its message sends a repeat of the same prompt (after a lost
  // answer) safely: the engine admits one id once.
  const auto message = json_str_field(request.body, "id");
  // The prefix is four characters long, so "msg_" alone is refused and "msg_1" passes.
  if (message && (message->rfind("msg_", 0) != 0 || message->size() <= 4))
    return respond_json(connection, 400, err_json(kMessageIdMessage));
  const auto variant = json_str_field(request.body, "variant");
  const std::string model = json_str_field(request.body, "model").value_or("");
  std::optional<Json> reference;
  // The variant takes effect only together with a model, because it is read into the model
  // reference; without a model it is ignored.
  if (!model.empty()) {
    reference = payloads::model_ref(model, variant);
    if (!reference) return respond_json(connection, 400, err_json(kModelMessage));
  }
  const std::string session(id);
  const std::string agent = json_str_field(request.body, "agent").value_or("");
  if (!agent.empty()) {
    // This changes the conversation itself, as the model step below does. The change stays in
    // place if a later step refuses the prompt, and a repeat simply sets it again.
    auto chosen =
        engine_call(ctx.env, Op::SetAgent, {.path = {session}, .input = {{"agent", agent}}});
    if (!chosen) return answer_refusal(connection, chosen.error());
  }
  if (reference) {
    auto chosen =
        engine_call(ctx.env, Op::SetModel, {.path = {session}, .input = {{"model", *reference}}});
    if (!chosen) return answer_refusal(connection, chosen.error());
  }
  // Read after the agent and the model were set. The description supplies the folder, and the
  // agent and model for a turn that names none.
  auto info = engine_call(ctx.env, Op::SessionInfo, {.path = {session}, .timeout_ms = 10'000});
  if (!info) return answer_refusal(connection, info.error());
  if (auto ready = await_model(ctx, *info, reference); !ready)
    return answer_refusal(connection, ready.error());
  // The turn goes on the engine's root road, the only one whose turns are offered the
  // configured tool servers' tools. That road binds no agent or model to a conversation:
  // the turn names them, the ones just chosen or else the conversation's own.
  const std::string folder = folder_of(*info);
  // These arguments serve both the search for a stored message and the prompt itself, so the two
  // go to the same conversation and folder.
  engine_api::Args args{.path = {session}};
  if (!folder.empty()) args.query = {{"directory", folder}};
  if (message) {
    // The root road does not admit a repeated message id once (it adds the text to the
    // stored message), so a repeat whose first try arrived sends nothing.
    engine_api::Args stored = args;
    stored.path.push_back(*message);
    // Finding the message means the first try arrived, and the repeat answers 200 with an empty
    // object. A 404 means it is not stored yet and may be sent. Another failure leaves that open,
    // so the prompt is refused rather than risk adding its text twice.
    auto found = engine_call(ctx.env, Op::RootMessage, stored);
    if (found) return answer_json(connection, Json::object());
    if (found.error().status != 404) return answer_refusal(connection, found.error());
  }
  Json input = {{"text", text}};
  if (message) input["id"] = *message;
  // The agent named in this request comes first, then the one in the description; with neither,
  // the turn carries no agent.
  std::string turn_agent = agent;
  if (turn_agent.empty())
    if (const auto* bound = json::string_member(*info, "agent")) turn_agent = *bound;
  if (!turn_agent.empty()) input["agent"] = turn_agent;
  if (reference)
    input["model"] = *reference;
  else if (const Json* bound = json::member(*info, "model"); bound && !model_key(bound).empty())
    input["model"] = *bound;
  // Done before the prompt goes out, so a permission or question raised early in the turn is
  // already found by a list request on another connection.
  remember_folder(ctx, folder);
  args.input = std::move(input);
  relay(connection, engine_call(ctx.env, Op::RootPrompt, args));
}

// A turn may run on either road: one the /v1 API or the web client sent on the root road,
// or one the window sent on the /api road. Both are asked to stop; the root road's answer
// is the one relayed.
void abort_session(Connection& connection, const Ctx& ctx, std::string_view id) {
  const std::string session(id);
  // The description is fetched first because the root abort has to name the conversation's folder.
  // If it cannot be read, the request is refused and neither road is asked to stop.
  auto info = engine_call(ctx.env, Op::SessionInfo, {.path = {session}, .timeout_ms = 10'000});
  if (!info) return answer_refusal(connection, info.error());
  (void)engine_call(ctx.env, Op::Interrupt, {.path = {session}});
  engine_api::Args args{.path = {session}};
  if (const std::string folder = folder_of(*info); !folder.empty())
    args.query = {{"directory", folder}};
  // Sent whatever the interrupt before it gave: that result is dropped, since the turn may be
  // running on this road alone.
  relay(connection, engine_call(ctx.env, Op::RootAbort, args));
}

// The open permission requests of both roads: the /api family's, then the root family's
// of the workspace and of every folder the /v1 API sent turns to.
void list_permissions(Connection& connection, const Ctx& ctx) {
  // A failure on either road refuses the whole list, so a client does not take half of the open
  // requests for all of them. Repeated ids are removed within each road, not between the two.
  auto open = open_permissions(ctx.env);
  if (!open) return answer_refusal(connection, open.error());
  auto root = root_requests(ctx, Op::RootPermissions);
  if (!root) return answer_refusal(connection, root.error());
  Json list = Json::array();
  for (const auto& request : *open) list.push_back(payloads::permission(request));
  for (const auto& request : *root)
    list.push_back(payloads::permission(api_shaped_permission(request.row)));
  answer_json(connection, list);
}

void list_questions(Connection& connection, const Ctx& ctx) {
  // On the /api road the workspace folder alone is asked about questions; the extra look at
  // running conversations in open_permissions is not made here. Both roads' rows go through
  // question_request without reshaping.
  auto open = open_requests(ctx.env, Op::OpenQuestions);
  if (!open) return answer_refusal(connection, open.error());
  auto root = root_requests(ctx, Op::RootQuestions);
  if (!root) return answer_refusal(connection, root.error());
  Json list = Json::array();
  for (const auto& request : *open) list.push_back(question_request(request));
  for (const auto& request : *root) list.push_back(question_request(request.row));
  answer_json(connection, list);
}

// A reply goes to the road whose turn asked: a root-family request is answered in its
// folder's instance, an /api one on its conversation.
void reply_permission(Connection& connection, const Request& request, const Ctx& ctx,
                      std::string_view id) {
  // A body without a "reply" counts as a rejection, so leaving it out does not grant anything.
  const std::string reply = json_str_field(request.body, "reply").value_or("reject");
  if (reply != "once" && reply != "always" && reply != "reject")
    return respond_json(connection, 400, err_json(kReplyMessage));
  // The root road is searched first and the /api road only when the id is not there. An id open on
  // neither ends in the 404 of find_request.
  auto root = root_requests(ctx, Op::RootPermissions);
  if (!root) return answer_refusal(connection, root.error());
  for (const auto& open : *root) {
    const auto* found = json::string_member(open.row, "id");
    if (found == nullptr || *found != id) continue;
    engine_api::Args args{.path = {std::string(id)}, .input = {{"reply", reply}}};
    if (!open.folder.empty()) args.query = {{"directory", open.folder}};
    // relay returns a value that is not needed here; the cast to void allows it to be returned
    // from a void function.
    return void(relay(connection, engine_call(ctx.env, Op::RootReplyPermission, args)));
  }
  auto found = find_request(ctx.env, id);
  if (!found) return answer_refusal(connection, found.error());
  // Without a sessionID in the row the path gets an empty conversation id, and the engine's answer
  // to that is what the client sees.
  const std::string session = json::string_member(*found, "sessionID")
                                  ? *json::string_member(*found, "sessionID")
                                  : std::string();
  relay(connection, engine_call(ctx.env, Op::ReplyPermission,
                                {.path = {session, std::string(id)}, .input = {{"reply", reply}}}));
}

// The event stream of the road /v1 turns take: the root family's stream of the folder the
// query names (checked as a new conversation's folder is), else of the workspace.
void folder_stream(Connection& connection, const Request& request, const Ctx& ctx) {
  // A missing or blank "directory" keeps the workspace. A given one is resolved and checked before
  // the stream opens, so a folder outside the workspace and the registered projects answers 400 as
  // ordinary JSON.
  std::string folder = ws_dir(ctx.env);
  if (const auto given = request.query_get("directory"); given && !trim(*given).empty()) {
    auto checked = session_dir(ctx.env, trim(*given));
    if (!checked) return respond_json(connection, 400, err_json(checked.error().message()));
    folder = *checked;
  }
  folder_events(connection, ctx.env, folder, ctx.shared->stream_retry);
}

// Transcript requests of the web client, run with the cloud history's `call`: an empty
// query lists, the three keys read, and a copy body must read as a copy request.
void transcripts(Connection& connection, const Request& request, const Ctx& ctx) {
  namespace at = history::agent_transcripts;
  at::Request wanted;
  if (request.method == "GET") {
    // The test is on the raw query, not on the three keys. One unrelated parameter is enough to
    // demand them, and "?engine=codex" alone answers 400 instead of listing.
    if (!request.query.empty()) {
      const auto engine = request.query_get("engine");
      const auto session = request.query_get("sessionId");
      const auto scope = request.query_get("scope");
      if (!engine || !session || !scope)
        return respond_json(connection, 400, err_json("Invalid transcript request"));
      wanted = at::Request{
          .action = at::Action::Read, .scope = *scope, .engine = *engine, .session_id = *session};
    }
  } else {
    auto document = strict::parse(request.body);
    // Text that is not JSON and JSON that is no transcript request end in the same answer. A body
    // that reads correctly but asks for another action is refused too, so this POST route can do
    // nothing but copy.
    auto read = document ? at::read_request(*document) : Result<at::Request>(fail("not JSON"));
    if (!read || read->action != at::Action::Copy)
      return respond_json(connection, 400, err_json("Invalid transcript copy request"));
    wanted = std::move(*read);
  }
  auto answer = at::call(ctx.env, std::move(wanted));
  if (!answer) return respond_json(connection, 400, err_json(answer.error().message()));
  answer_json(connection, *answer);
}

// ---- projects ----

void projects_list(Connection& connection, const Ctx& ctx) {
  auto projects = project::list_projects(ctx.env);
  if (!projects) return respond_json(connection, 500, err_json(projects.error().message()));
  Json list = Json::array();
  for (const auto& info : *projects) list.push_back(project::to_json(info));
  answer_json(connection, list);
}

void projects_create(Connection& connection, const Request& request, const Ctx& ctx) {
  // A name of spaces alone is empty after trimming and is refused before the project code is
  // called.
  const std::string name = trim(json_str_field(request.body, "name").value_or(""));
  if (name.empty()) return respond_json(connection, 400, err_json("missing name"));
  auto created = project::create_project(ctx.env, name);
  if (!created) return respond_json(connection, 400, err_json(created.error().message()));
  answer_json(connection, project::to_json(*created));
}

// ---- runs and artifacts ----

void runs_answer(Connection& connection, const Decoded<Json>& value) {
  // Common end of the run and artifact routes: a refusal keeps its own status, and a value is
  // answered with 200.
  if (!value) return answer_refusal(connection, value.error());
  answer_json(connection, *value);
}

// "q" read as JSON (default "{}"); a text that does not read answers 400.
std::optional<Json> query_document(Connection& connection, const Request& request) {
  // An empty result means the 400 has already been written, so the caller must return without
  // answering a second time.
  auto parsed = json::parse(request.query_get("q").value_or("{}"));
  if (!parsed) {
    respond_json(connection, 400, err_json("bad query: " + parsed.error().message()));
    return std::nullopt;
  }
  return std::move(*parsed);
}

// A missing version, one that is not a count and one that is too large look the same to the
// caller: 4294967295 is accepted and 4294967296 is not. The callers choose the answer, 400 for
// "compare" and 404 for "snapshot".
std::optional<std::uint32_t> version_of(const Request& request) {
  auto text = request.query_get("version");
  if (!text) return std::nullopt;
  auto count = parse_count(*text);
  if (!count || *count > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

// Answers the artifact words. v1() calls it only for the words in its own kWords table, so a new
// word has to be added in both places. A missing workspace or path is passed on as empty text.
void artifacts(Connection& connection, const Request& request, const Ctx& ctx,
               std::string_view word) {
  const auto links = ctx.env.links<Links>();
  const std::string workspace = request.query_get("workspace").value_or("");
  const std::string path = request.query_get("path").value_or("");
  if (word == "base") {
    auto base = env::base_workspace_dir(ctx.env);
    if (!base) return respond_json(connection, 500, err_json(base.error().message()));
    return answer_json(connection, Json(wf::native_path(*base)));
  }
  if (word == "query") {
    auto q = query_document(connection, request);
    if (!q) return;
    return runs_answer(connection, links->query_artifacts(ctx.env, Json{{"q", *q}}));
  }
  if (word == "history")
    return runs_answer(
        connection, links->artifact_history(ctx.env, {{"workspace", workspace}, {"path", path}}));
  if (word == "versions")
    return runs_answer(
        connection, links->artifact_versions(ctx.env, {{"workspace", workspace}, {"path", path}}));
  if (word == "compare") {
    // The version is checked before the link is called, so the comparison receives a number that
    // fits 32 bits, not the raw query text.
    auto version = version_of(request);
    if (!version) return respond_json(connection, 400, err_json("invalid version"));
    return runs_answer(connection, links->artifact_compare(ctx.env, {{"workspace", workspace},
                                                                     {"path", path},
                                                                     {"version", *version}}));
  }
  if (word == "snapshot") {
    // The underlying sentence may name folders of the machine; the browser is told only
    // that the version is not there.
    auto version = version_of(request);
    if (!version) return respond_json(connection, 404, err_json("saved version unavailable"));
    auto value = links->artifact_snapshot(
        ctx.env, {{"workspace", workspace}, {"path", path}, {"version", *version}});
    if (!value) return respond_json(connection, 404, err_json("saved version unavailable"));
    return answer_json(connection, *value);
  }
  if (word == "env-lockfile")
    return runs_answer(
        connection,
        links->artifact_lockfile(
            ctx.env, {{"workspace", workspace}, {"hash", request.query_get("hash").value_or("")}}));
  respond_json(connection, 404, kNotFound);
}

// ---- instruction queue and settings ----

void queue_list(Connection& connection, const Ctx& ctx) {
  // The queue's whole snapshot is answered, in the form queue_change also uses, so a client can
  // replace its view after either call.
  auto snapshot = instruction_queue::call(
      ctx.env, instruction_queue::QueueRequest{instruction_queue::ListRequest{}}, true);
  if (!snapshot) return respond_json(connection, 503, err_json(snapshot.error().message()));
  answer_json(connection, instruction_queue::snapshot_json(*snapshot));
}

void queue_change(Connection& connection, const Request& request, const Ctx& ctx) {
  auto typed = instruction_queue::read_request_text(request.body);
  if (!typed)
    return respond_json(connection, 400,
                        err_json("Invalid instruction queue request: " + typed.error().message()));
  auto snapshot = instruction_queue::call(ctx.env, std::move(*typed), true);
  // The status tells two failures apart: 400 above for a body that does not read as a queue
  // request, 409 here for a well-formed request that the queue turned down.
  if (!snapshot) return respond_json(connection, 409, err_json(snapshot.error().message()));
  answer_json(connection, instruction_queue::snapshot_json(*snapshot));
}

void config_read(Connection& connection, const Ctx& ctx) {
  auto config = ctx.env.links<Links>()->read_config(ctx.env);
  if (!config) return respond_json(connection, 500, err_json(config.error().message()));
  // The whole configuration is read, and its text goes through redact_config before it leaves. An
  // answer built from the configuration elsewhere has to take the same step.
  respond_json(connection, 200, redact_config(json::dump(*config)));
}

void config_patch(Connection& connection, const Request& request, const Ctx& ctx) {
  auto body = json::parse(request.body);
  // The body must be an object whose sole key is "model". {"model":"a/b"} passes; {}, [], text
  // that is not JSON, and {"model":"a/b","provider":{}} get 403. The emptiness test matters
  // because an empty object has no foreign key for the loop to find.
  bool only_model = body && body->is_object() && !body->empty();
  if (only_model)
    for (const auto& [key, value] : body->items())
      if (key != "model") only_model = false;
  if (!only_model) return respond_json(connection, 403, err_json(kConfigMessage));
  // Any other value would leave the engine a configuration it cannot read at its next
  // start.
  if (!(*body)["model"].is_string())
    return respond_json(connection, 400,
                        err_json("The model must be given as text, for example "
                                 "anthropic/claude-sonnet-4-5."));
  // By now the body is known to hold one text value under "model", so it can be handed over whole
  // without touching other settings.
  auto patched = ctx.env.links<Links>()->patch_config(ctx.env, *body);
  if (!patched) return respond_json(connection, 400, err_json(patched.error().message()));
  respond_json(connection, 200, R"({"ok":true})");
}

// Read-only mode asks nothing; otherwise the room's lease is refreshed when a room is
// named. The voice operations block, which a connection thread may do.
void voice_status_route(Connection& connection, const Request& request, const Ctx& ctx) {
  if (ctx.shared->read_only)
    return respond_json(connection, 200, R"({"available":false,"generation":null})");
  // The plain status is asked for when no room is given. A "room" that is present but empty still
  // takes the session path, because the test is for presence.
  const auto room = request.query_get("room");
  const Json status = room ? lab::voice_session_status(ctx.env, *room) : lab::voice_status(ctx.env);
  respond_json(connection, 200, json::dump(status));
}

void voice_session_route(Connection& connection, const Ctx& ctx) {
  // Starting a session can fail for reasons outside the request, so a failure answers 503 with its
  // message.
  auto grant = lab::start_voice_session(ctx.env);
  if (!grant) return respond_json(connection, 503, err_json(grant.error().message()));
  respond_json(connection, 200, json::dump(*grant));
}

}  // namespace

// Cuts the path at its slashes after removing those at both ends: "/sessions/abc/" gives
// "sessions" and "abc". An empty part in the middle is kept, so "a//b" gives three segments, the
// second one empty. A path of slashes alone gives none, which v1() answers with 404.
std::vector<std::string> route_segments(std::string_view rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string> out;
  if (rest.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(rest.substr(start));
      return out;
    }
    out.emplace_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
}

// Decides which folders a conversation or an event stream may use, and returns the resolved path.
// Callers should pass on that path and not the text they were given, because the check was made on
// the resolved one.
Result<std::string> session_dir(const env::Env& env, std::string_view directory) {
  const fs::path mapped = TRY(wf::mapped_path(env, directory));
  std::error_code error;
  // canonical follows symbolic links and removes ".." before the folder is judged, so a link
  // inside the workspace that points elsewhere is judged by its target. It also fails for a path
  // that does not exist.
  const fs::path folder = fs::canonical(mapped, error);
  if (error) return fail(std::string(directory) + " does not exist");
  if (!fs::is_directory(folder, error)) return fail(std::string(directory) + " is not a folder");
  const fs::path base_dir = TRY(env::base_workspace_dir(env));
  // The base is resolved in the same way; otherwise a workspace reached through a link would not
  // be recognised as the parent of its own folders.
  const fs::path base = fs::canonical(base_dir, error);
  if (error) return fail(error.message());
  // Two places are accepted: the base workspace with what lies in it, and a registered project,
  // which may be anywhere.
  if (lies_within(folder, base) || project::is_registered_project_path(env, folder))
    return wf::native_path(folder);
  return fail("directory is outside the workspace");
}

// Reads the conversation's /api messages page by page, then its root-family messages in one call,
// and merges the two. A failure in any call gives up the whole history; no partial list is
// returned.
Decoded<std::vector<Json>> history(const env::Env& env, std::string_view id) {
  if (auto refused = unready(env)) return tl::unexpected(std::move(*refused));
  std::vector<Json> items;
  std::optional<std::string> cursor;
  for (;;) {
    // The first page states the order and later pages send the cursor in its place; the two are
    // not sent together.
    engine_api::Args args{.path = {std::string(id)}, .query = {{"limit", "200"}}};
    if (cursor)
      args.query.emplace_back("cursor", *cursor);
    else
      args.query.emplace_back("order", "asc");
    auto answer = engine_api::call(env, Op::Messages, args);
    if (!answer) {
      // Status 0 means the engine gave no answer, and that refusal is kept as it is. With a real
      // status the client gets that status and the plain "session not found" instead of the
      // engine's own text.
      if (answer.error().status == 0) return tl::unexpected(refusal(answer.error()));
      return tl::unexpected(Refusal{answer.error().status, "session not found"});
    }
    const Json& page = *answer;
    std::size_t count = 0;
    if (const Json* data = json::member(page, "data"); data && data->is_array()) {
      count = data->size();
      for (const auto& item : *data) items.push_back(item);
    }
    const Json* next = json::member_at(page, {"cursor", "next"});
    // A short page or a missing cursor ends the loop. 450 messages come as 200, 200 and 50, and
    // the third page stops it. With exactly 400, the second page is full, so a cursor given with
    // it leads to one more page, which is empty.
    if (count < kPage || !next || !next->is_string()) break;
    cursor = next->get<std::string>();
  }
  // The window and the web client send their turns on the root family (the one whose turns
  // get the tool servers' tools), which keeps them apart from the /api family's.
  auto root = engine_api::call(env, Op::RootMessages, {.path = {std::string(id)}});
  if (!root) {
    if (root.error().status == 0) return tl::unexpected(refusal(root.error()));
    return tl::unexpected(Refusal{root.error().status, "session not found"});
  }
  std::vector<Json> rows;
  // An answer that is not an array counts as no root messages, and the /api ones are still
  // returned.
  if (root->is_array()) rows.assign(root->begin(), root->end());
  return payloads::with_root_messages(payloads::messages(items), rows);
}

// Creates one file or folder in a project from an upload request. The project, target folder, name
// and kind are settled from the query first, and the body is read only for a file. The caller
// writes the answer, from the name or the error returned here.
Result<std::string> import_project_entry(const Ctx& ctx, const Request& request,
                                         Connection& connection) {
  auto project_id = request.query_get("project");
  if (!project_id) return fail("missing project");
  const fs::path folder = TRY(project::project_folder(ctx.env, *project_id));
  // A missing "dir" is passed on as empty text; the target is worked out by destination() from the
  // project's folder, not joined here.
  const fs::path target =
      TRY(project_files::destination(folder, request.query_get("dir").value_or("")));
  auto name = request.query_get("name");
  if (!name) return fail("missing name");
  const std::string kind = request.query_get("kind").value_or("");
  fs::path created;
  if (kind == "file") {
    auto header = request.header("content-length");
    // A missing length and one that does not parse are refused alike, before head_done() and
    // before a byte of the body is read.
    auto count = header ? parse_count(*header) : std::nullopt;
    if (!count) return fail("missing content length");
    connection.head_done();
    project_files::ByteReader reader = [&connection](char* buffer,
                                                     std::size_t size) -> Result<std::size_t> {
      auto got = connection.read_some(buffer, size);
      if (got) return *got;
      // A closed connection is reported as 0 bytes, the usual sign for the end of the data.
      // copy_file also receives the announced length, which lets an early end be told from a
      // complete upload. Other read faults become an error.
      if (got.error() == ReadFault::Closed) return std::size_t{0};
      return fail("the upload stopped arriving");
    };
    created = TRY(project_files::copy_file(target, *name, reader, *count));
  } else if (kind == "folder") {
    created = TRY(project_files::create_folder(target, *name));
  } else {
    return fail("invalid import kind");
  }
  // Reached only after the entry was created, because TRY returns early on failure; a failed
  // import asks for no snapshot.
  wf::request_snapshot(ctx.env, folder);
  // The name comes from the path that was created, not from the query, so the caller learns what
  // the entry is called on disk.
  return wf::native_path(created.filename());
}

// Moves an entry when "move" is set and puts it in the trash otherwise. It takes the bare query
// text because nothing else of the request is needed. The project id is turned into a folder
// first, and both operations get that folder along with the client's path.
Status change_project_entry(const Ctx& ctx, std::string_view query, bool move) {
  auto project_id = Request::query_get(query, "project");
  if (!project_id) return fail("missing project");
  const fs::path folder = TRY(project::project_folder(ctx.env, *project_id));
  auto path = Request::query_get(query, "path");
  if (!path) return fail("missing path");
  if (move) {
    auto to = Request::query_get(query, "to");
    if (!to) return fail("missing destination");
    TRY_STATUS(project_files::move_entry(folder, *path, *to));
  } else {
    TRY_STATUS(project_files::trash_entry(folder, *path));
  }
  // As in an import, a snapshot is requested only once the change succeeded.
  wf::request_snapshot(ctx.env, folder);
  return {};
}

namespace {

Json source_list(const std::vector<biome_sources::Source>& sources) {
  Json out = Json::array();
  for (const auto& source : sources) out.push_back(biome_sources::to_json(source));
  return out;
}

// The "source" query value: a whole JSON document read as a `Source`.
Result<std::optional<biome_sources::Source>> source_query(const Request& request) {
  // There are three outcomes: no "source" gives success with an empty value, unreadable text gives
  // an error, and a readable document gives the source. The first is kept apart because browsing
  // works without a source, while adding or removing needs one.
  auto text = request.query_get("source");
  if (!text) return std::optional<biome_sources::Source>();
  auto node = strict::parse(*text);
  if (!node) return fail("invalid source");
  auto source = biome_sources::read_source(*node);
  if (!source) return fail("invalid source");
  return std::optional<biome_sources::Source>(std::move(*source));
}

}  // namespace

// Answers the three source routes with JSON text, or an error for the caller to send. The method
// and the rest of the path must match together, so a GET on "sources/change" is "not found".
Result<std::string> biome_sources_route(const Ctx& ctx, const Request& request,
                                        std::string_view rest) {
  const bool listing = request.method == "GET" && rest == "sources";
  const bool change = request.method == "POST" && rest == "sources/change";
  const bool browse = request.method == "POST" && rest == "sources/browse";
  if (!listing && !change && !browse) return fail("not found");
  // Browsing comes first because it needs no project; the two routes below both require one.
  if (browse) {
    const auto source = TRY(source_query(request));
    auto listed = biome_sources::browse(ctx.env, source, request.query_get("folder"),
                                        request.query_get("page"));
    if (!listed) return fail(listed.error().message);
    return json::dump(biome_sources::to_json(*listed));
  }
  auto project_id = request.query_get("project");
  if (!project_id) return fail("missing project");
  const fs::path folder = TRY(project::project_folder(ctx.env, *project_id));
  if (listing) return json::dump(source_list(TRY(biome_sources::read(folder))));
  auto source = TRY(source_query(request));
  if (!source) return fail("missing source");
  // Only the exact value "1" adds. A missing "add", or another value such as "true", takes the
  // removing branch.
  const auto add = request.query_get("add");
  auto changed = add && *add == "1"
                     ? biome_sources::add(folder, *source, elabftw::credential(ctx.env))
                     : biome_sources::remove(folder, *source);
  if (!changed) return tl::unexpected(changed.error());
  // Listing returned earlier, so a snapshot is requested only after a change that succeeded. The
  // answer is the new list, which saves the client a second request.
  wf::request_snapshot(ctx.env, folder);
  return json::dump(source_list(*changed));
}

// The router of /v1. Routes are grouped by the number of path segments, and a match returns at
// once. What matches nothing falls to the 404 at the end, so a known path with the wrong method is
// "not found" as well.
void v1(Connection& connection, const Request& request, const Ctx& ctx, std::string_view rest) {
  const std::string& m = request.method;
  // Other methods, HEAD and PUT among them, are turned away before the path is looked at.
  if (m != "GET" && m != "POST" && m != "PATCH" && m != "DELETE")
    return respond_json(connection, 404, kNotFound);
  const auto s = route_segments(rest);
  const bool get = m == "GET";
  const bool post = m == "POST";
  const auto links = ctx.env.links<Links>();
  const std::size_t n = s.size();

  // Within a group the checks need not guard against missing segments: s[0] is read only when n is
  // 1, and the longer groups likewise have fixed lengths.
  if (n == 1) {
    const std::string& w = s[0];
    if (w == "sessions" && get) return list_sessions(connection, ctx);
    if (w == "sessions" && post) return create_session(connection, request, ctx);
    if (w == "permissions" && get) return list_permissions(connection, ctx);
    if (w == "questions" && get) return list_questions(connection, ctx);
    if (w == "whoami" && get)
      return answer_json(connection, Json{{"mode", ctx.shared->read_only ? "read-only" : "full"},
                                          {"directory", ws_dir(ctx.env)}});
    if (w == "events" && get) return folder_stream(connection, request, ctx);
    if (w == "agent-transcripts" && get) return transcripts(connection, request, ctx);
    if (w == "projects" && get) return projects_list(connection, ctx);
    if (w == "projects" && post) return projects_create(connection, request, ctx);
    if (w == "runs" && get)
      return runs_answer(connection, links->list_runs(ctx.env, Json::object()));
    if (w == "instruction-queue" && get) return queue_list(connection, ctx);
    if (w == "instruction-queue" && post) return queue_change(connection, request, ctx);
    if (w == "opencode-config" && get) return config_read(connection, ctx);
    if (w == "opencode-config" && m == "PATCH") return config_patch(connection, request, ctx);
    if (w == "zen-models" && get) {
      // The model list is fetched from another service while the client waits, so its failure is
      // answered with 502.
      auto models = model_probe::fetch_zen_models();
      if (!models) return respond_json(connection, 502, err_json(models.error().message()));
      return answer_json(connection, Json{{"models", *models}});
    }
    if (w == "agent-mascots" && get)
      return answer_json(connection, user_agents::mascots_json(user_agents::mascots(ctx.env)));
    if (w == "connectors" && post) return connector_settings(connection, request, ctx);
  } else if (n == 2) {
    const std::string& a = s[0];
    const std::string& b = s[1];
    if (a == "sessions" && m == "DELETE") return delete_session(connection, ctx, b);
    if (a == "agent-transcripts" && b == "copy" && post)
      return transcripts(connection, request, ctx);
    // The file handlers are given the raw query text and pick out their own parameters; a ticket
    // also needs the context.
    if (a == "fs" && get && b == "list") return fs_list(connection, request.query, ctx.env);
    if (a == "fs" && get && b == "read") return fs_read(connection, request.query, ctx.env);
    if (a == "fs" && get && b == "artifact") return fs_artifact(connection, request.query, ctx.env);
    if (a == "fs" && get && b == "ticket") return fs_ticket(connection, request.query, ctx);
    if (a == "runs" && get && b == "query") {
      auto q = query_document(connection, request);
      if (!q) return;
      return runs_answer(connection, links->query_runs(ctx.env, Json{{"q", *q}}));
    }
    if (a == "runs" && get && b == "log") {
      auto log = links->run_log(ctx.env, Json{{"hash", request.query_get("hash").value_or("")}});
      if (!log) return answer_refusal(connection, log.error());
      // The log goes out as plain text, not JSON. A log value that is not text gives an empty body
      // with status 200.
      return respond(connection, 200, "text/plain; charset=utf-8",
                     log->is_string() ? log->get<std::string>() : std::string());
    }
    if (a == "artifacts" && get) {
      static constexpr std::string_view kWords[] = {
          "base", "query", "history", "versions", "compare", "snapshot", "env-lockfile"};
      // Only listed words reach artifacts(); another one leaves the loop and ends at the 404
      // below.
      for (const auto word : kWords)
        if (b == word) return artifacts(connection, request, ctx, b);
    }
    if (a == "biomes" && b == "sync" && post) {
      auto report = biomes::sync(ctx.env);
      if (!report) return respond_json(connection, 400, err_json(report.error().message()));
      return respond_json(connection, 200, biomes::to_json(*report).dump());
    }
    if (a == "voice" && b == "status" && get) return voice_status_route(connection, request, ctx);
    if (a == "voice" && b == "session" && post) return voice_session_route(connection, ctx);
  } else if (n == 3) {
    const std::string& a = s[0];
    const std::string& id = s[1];
    const std::string& c = s[2];
    if (a == "sessions" && get && c == "messages") return session_messages(connection, ctx, id);
    if (a == "sessions" && get && c == "status") return session_status(connection, ctx, id);
    if (a == "sessions" && post && c == "prompt") return prompt(connection, request, ctx, id);
    if (a == "sessions" && post && c == "abort") return abort_session(connection, ctx, id);
    if (a == "permissions" && post && c == "reply")
      return reply_permission(connection, request, ctx, id);
    if (a == "projects" && post && c == "icon") {
      // A missing icon is passed on as empty text and not refused here; set_project_icon decides
      // what that means.
      auto set =
          project::set_project_icon(ctx.env, id, json_str_field(request.body, "icon").value_or(""));
      if (!set) return respond_json(connection, 400, err_json(set.error().message()));
      return respond_json(connection, 200, "{}");
    }
    if (a == "projects" && post && (c == "delete" || c == "remove-copy")) {
      // The two words share their answers but not their action: "delete" calls delete_biome and
      // "remove-copy" calls remove_biome_copy. The condition above admits just these two, so the
      // second branch can stand for "remove-copy".
      auto done = c == "delete" ? biomes::delete_biome(ctx.env, id)
                                : biomes::remove_biome_copy(ctx.env, id);
      if (!done) return respond_json(connection, 400, err_json(done.error().message()));
      return respond_json(connection, 200, "{}");
    }
    if (a == "projects" && get && c == "cloud") {
      auto status = biomes::biome_cloud_status(ctx.env, id);
      if (!status) return respond_json(connection, 400, err_json(status.error().message()));
      return respond_json(connection, 200, biomes::to_json(*status).dump());
    }
    if (a == "projects" && get) {
      // Covers the GET words of a project that map to a biome request. An unknown word gives no
      // request, and control moves on to the 404.
      if (auto built = biome_get_request(c, request))
        return biome_answer(connection, ctx, id, *built);
    }
    if (a == "projects" && post && (c == "members" || c == "brain" || c == "threads")) {
      auto read = biomes::read_request_bytes(request.body);
      // The order of the test matters: the action can be looked at only when the body was read. An
      // unreadable body and an action that belongs to another word get the same answer.
      if (!read || !biome_action_allowed(c, read->action))
        return respond_json(connection, 400, err_json("Invalid biome action"));
      return biome_answer(connection, ctx, id, *read);
    }
  } else if (n == 4) {
    if (s[0] == "projects" && post && s[2] == "protocols" && s[3] == "copy") {
      // The project comes from the path, while "folder" and "to" come from the body; either is
      // passed on as empty text when missing.
      auto copied = protocol_copy::copy_protocol(
          ctx.env, s[1], json_str_field(request.body, "folder").value_or(""),
          json_str_field(request.body, "to").value_or(""));
      if (!copied) return respond_json(connection, 400, err_json(copied.error().message()));
      return answer_json(connection, protocol_copy::to_json(*copied));
    }
  }
  // Reached only when no route above returned, so a handler that has written its answer must
  // return from its branch or a second answer would follow.
  respond_json(connection, 404, kNotFound);
}

}  // namespace tep_core::gateway
