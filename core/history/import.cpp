#include "core/history/import.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/history/links.hpp"
#include "core/library/migration_journal.hpp"

namespace tep_core::history {
namespace fs = std::filesystem;

namespace {

using engine_api::Op;

// The refusal's sentence; a web page in place of an answer is a refusal without one.
std::string reason(const engine_api::Failure& failure) {
  return failure.page ? std::string("the runtime refused") : failure.message;
}

// A failure without an answer (no engine, a broken connection) is the transport's own
// sentence; a refusal of the engine is named after what was asked.
Status refused(const engine_api::Failure& failure, const std::string& what) {
  if (failure.status == 0 && !failure.page) return fail(failure.message);
  return fail(fmt::format("{}: {}", what, reason(failure)));
}

// Whether `events` is a conversation's event log in the replay's shape: each event names
// the conversation (in its envelope and, where its data names one, there too) and its
// place, and the log starts with the conversation's creation. A mirror folder can be
// written by others (a synced folder), so a copy never reaches another conversation
// through an event's data.
bool is_event_log(const Json& events, const std::string& id) {
  if (!events.is_array() || events.empty()) return false;
  for (const auto& event : events) {
    const auto* event_id = json::string_member(event, "id");
    const auto* aggregate = json::string_member(event, "aggregateID");
    const Json* seq = json::member(event, "seq");
    const Json* data = json::member(event, "data");
    if (event_id == nullptr || json::string_member(event, "type") == nullptr ||
        aggregate == nullptr || *aggregate != id || seq == nullptr || !seq->is_number_integer() ||
        data == nullptr || !data->is_object())
      return false;
    if (const Json* named = json::member(*data, "sessionID"); named != nullptr && *named != id)
      return false;
    // A conversation's own events carry its record as "info"; the root family's message
    // events carry a message there, and their parts, each naming its conversation.
    const bool about_messages = json::string_member(event, "type")->starts_with("message.");
    if (const Json* named = json::member_at(*data, {"info", "id"});
        !about_messages && named != nullptr && *named != id)
      return false;
    for (const char* holder : {"info", "part"})
      if (const Json* named = json::member_at(*data, {holder, "sessionID"});
          named != nullptr && *named != id)
        return false;
  }
  return events[0].value("type", "") == engine_api::kSessionCreatedEvent;
}

// Whether a copy's events would hand the conversation permission rules of their own: the
// engine keeps a conversation's rules in its record, and a copy from a synced folder must
// not let an agent run commands here without asking.
bool grants_permissions(const Json& events) {
  for (const auto& event : events)
    if (json::member_at(event, {"data", "info", "permission"}) != nullptr) return true;
  return false;
}

// The folder the engine's list says the conversation lives in.
std::optional<std::string> listed_folder(const std::vector<Json>& sessions, const std::string& id) {
  for (const auto& session : sessions) {
    const auto* listed = json::string_member(session, "id");
    if (listed == nullptr || *listed != id) continue;
    if (const Json* folder = json::member_at(session, {"location", "directory"});
        folder != nullptr && folder->is_string())
      return folder->get<std::string>();
  }
  return std::nullopt;
}

Status move(const engine_api::Endpoint& engine, const std::string& id, const std::string& folder,
            const std::string& what) {
  auto moved = engine_api::call(engine, Op::MoveSession,
                                {.input = {{"sessionID", id}, {"directory", folder}}});
  if (!moved) return refused(moved.error(), what);
  return {};
}

}  // namespace

Result<std::vector<std::string>> session_family(const engine_api::Endpoint& engine,
                                                const std::string& id) {
  std::vector<std::string> family{id};
  std::unordered_set<std::string> known{id};
  for (std::size_t at = 0; at < family.size(); ++at) {
    const std::string member = family[at];
    auto children = engine_api::call(engine, Op::SessionChildren, {.path = {member}});
    if (!children) {
      if (children.error().status == 0 && !children.error().page)
        return fail(children.error().message);
      return fail(fmt::format("subagents of {}: {}", member, reason(children.error())));
    }
    for (const auto& child : *children) {
      const auto* child_id = json::string_member(child, "id");
      if (child_id == nullptr || !valid_session_id(*child_id) || known.contains(*child_id))
        continue;
      known.insert(*child_id);
      family.push_back(*child_id);
    }
  }
  return family;
}

fs::path choose_folder(const env::Env& env, const Json& info, const fs::path& base) {
  const Json* named = json::member_at(info, {"location", "directory"});
  if (named == nullptr) named = json::member(info, "directory");
  if (named == nullptr || !named->is_string()) return base;
  auto mapped = library::mapped_path(env, named->get_ref<const std::string&>());
  if (!mapped) return base;
  std::error_code ec;
  const fs::path folder = fs::canonical(*mapped, ec);
  if (ec || !fs::is_directory(folder, ec)) return base;
  const fs::path base_canonical = fs::canonical(base, ec);
  if (!ec && lies_within(folder, base_canonical)) return folder;
  if (env.links<Links>()->is_registered_project_path(env, folder)) return folder;
  return base;
}

Status import_session(const env::Env& env, const std::string& dir, const std::string& id) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  if (!valid_session_id(id)) return fail(fmt::format("not a session id: {}", id));
  SessionLock session(id);
  return import_session_held(env, dir, id);
}

Status import_session_held(const env::Env& env, const std::string& dir, const std::string& id) {
  const fs::path path = fs::path(dir) / (id + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(fmt::format("no such file: {}", path_text(path)));
  auto text = read_whole_file(path);
  if (!text || !*text)
    return fail(fmt::format("read {}: {}", path_text(path),
                            text ? os_error_text(ENOENT) : text.error().message()));
  auto copy = json::parse(**text);
  if (!copy)
    return fail(fmt::format("{} is not an export: {}", path_text(path), copy.error().message()));
  const Json* info = json::member(*copy, "info");
  const Json* events = json::member(*copy, "events");
  const Json* messages = json::member(*copy, "messages");
  if (info == nullptr) return fail(fmt::format("{} is not an export", path_text(path)));
  if (events == nullptr) {
    // Copies written before the mirror held event logs keep the conversation's messages;
    // those of the older engine keep each message as {info, parts}. The engine takes
    // neither back, so both are refused before it is asked anything.
    if (messages == nullptr || !messages->is_array())
      return fail(fmt::format("{} is not an export", path_text(path)));
    for (const auto& message : *messages) {
      if (json::member(message, "info") != nullptr)
        return fail(
            fmt::format("{}: copy written by an older Quamor (OpenCode 1), not importable", id));
    }
    return fail(fmt::format(
        "{}: copy written before conversations were kept as event logs; the runtime cannot take "
        "it back. Export it again from the computer that holds the conversation.",
        id));
  }
  if (!is_event_log(*events, id)) return fail(fmt::format("{} is not an export", path_text(path)));
  if (grants_permissions(*events))
    return fail(fmt::format(
        "{}: the copy sets permission rules for the conversation, which an import never takes "
        "over; nothing was imported",
        id));

  const fs::path base = TRY(env::base_workspace_dir(env));
  const std::string what = fmt::format("import {}", path_text(path));
  const engine_api::Endpoint engine = TRY(engine_api::endpoint(env));
  auto sessions = engine_api::all_sessions(engine);
  if (!sessions) return refused(sessions.error(), what);
  auto held = engine_api::session_events(engine, id, *sessions);
  if (!held) return refused(held.error(), what);

  if (held->empty()) {
    // A conversation new to the engine: replayed, then moved into the folder it belongs
    // to here (the replay keeps the folder of the computer that wrote the copy).
    const std::string folder = path_text(choose_folder(env, *info, base));
    auto replayed = engine_api::call(engine, Op::SyncReplay,
                                     {.input = {{"directory", folder}, {"events", *events}}});
    if (!replayed) return refused(replayed.error(), what);
    auto listed = engine_api::all_sessions(engine);
    if (!listed) return refused(listed.error(), what);
    if (listed_folder(*listed, id) == folder) return {};
    return move(engine, id, folder, what);
  }

  // The engine holds the conversation: the copy adds something only when the engine's log
  // is where the copy's began. Logs that part at some event both went on.
  const std::size_t common = std::min(held->size(), events->size());
  for (std::size_t i = 0; i < common; ++i) {
    if ((*held)[i].value("id", "") != (*events)[i].value("id", ""))
      return fail(fmt::format(
          "{} went on both here and in the copy {}; the runtime cannot merge two conversations "
          "that both went on, so each keeps its own copy",
          id, path_text(path)));
  }
  if (events->size() <= held->size()) return {};

  const std::vector<std::string> family = TRY(session_family(engine, id));
  auto active = engine_api::call(engine, Op::ActiveSessions);
  if (!active) return refused(active.error(), fmt::format("merge {}", id));
  for (const auto& member : family)
    if ((active->is_object() && active->contains(member)) ||
        (active->is_array() && json::dump(*active).find(member) != std::string::npos))
      return fail(fmt::format("{} is answering: merged at the next sync", id));

  const std::optional<std::string> before = listed_folder(*sessions, id);
  const std::string folder = before.value_or(path_text(base));
  auto replayed = engine_api::call(engine, Op::SyncReplay,
                                   {.input = {{"directory", folder}, {"events", *events}}});
  if (!replayed) return refused(replayed.error(), what);
  // The copy's events can move the conversation to the folder it had on the other
  // computer; where that folder is not one this computer would choose, it goes back.
  auto listed = engine_api::all_sessions(engine);
  if (!listed) return refused(listed.error(), what);
  const std::optional<std::string> after = listed_folder(*listed, id);
  if (!before || !after || *after == *before) return {};
  if (path_text(choose_folder(env, Json{{"directory", *after}}, base)) == *after) return {};
  return move(engine, id, *before, what);
}

}  // namespace tep_core::history
