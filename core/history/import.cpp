#include "core/history/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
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
#include "core/library/crash_points.hpp"
#include "core/library/migration_journal.hpp"

namespace tep_core::history {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 200;

std::string shown(const fs::path& path) { return to_valid_utf8(path.string()); }

// Creates `folder` with its missing parents and puts each new folder's entry on storage
// (the folder that holds it is synchronised), so that a backup flushed into it after a
// power cut is still found by its name. A folder that existed is left as it was.
Status ensure_flushed_dirs(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  TRY_STATUS(ensure_dirs(folder));
  for (const auto& made : missing) {
    const fs::path parent = made.has_parent_path() ? made.parent_path() : fs::path(".");
    UniqueFd holder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!holder || ::fsync(holder.get()) != 0) return fail(os_error_text(errno));
  }
  return {};
}

// A key that orders doubles as the IEEE total order does, as an unsigned integer.
std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits & 0x8000000000000000ULL) != 0 ? ~bits : bits | 0x8000000000000000ULL;
}

Result<Json> parse_export(const std::string& bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(parsed.error());
  return std::move(*parsed);
}

Json import_body(const Json& info, const Json& messages, const Json& location) {
  Json body = Json::object();
  body["info"] = info;
  body["messages"] = messages;
  body["location"] = location;
  return body;
}

const Json& member_or_null(const Json& value, std::string_view key) {
  static const Json null;
  const Json* found = json::member(value, key);
  return found != nullptr ? *found : null;
}

using engine_api::Op;

// The refusal's sentence; a web page in place of an answer is a refusal without one.
std::string reason(const engine_api::Failure& failure) {
  return failure.page ? std::string("the runtime refused") : failure.message;
}

// The merged session and its children, as the engine's session list reports them.
Result<std::vector<std::string>> session_family(const engine_api::Endpoint& engine,
                                                const std::string& id) {
  std::vector<std::string> family{id};
  std::unordered_set<std::string> known{id};
  for (std::size_t at = 0; at < family.size(); ++at) {
    const std::string member = family[at];
    engine_api::Args args{.query = {{"parentID", member}, {"limit", "200"}}};
    while (true) {
      auto answer = engine_api::call(engine, Op::ListSessions, args);
      if (!answer && answer.error().status == 0 && !answer.error().page)
        return fail(answer.error().message);
      if (!answer) return fail(fmt::format("subagents of {}: {}", member, reason(answer.error())));
      const Json* data = json::member(*answer, "data");
      std::size_t items = 0;
      std::size_t added = 0;
      if (data != nullptr && data->is_array()) {
        items = data->size();
        for (const auto& item : *data) {
          const auto* child = json::string_member(item, "id");
          if (child == nullptr || !valid_session_id(*child) || known.contains(*child)) continue;
          known.insert(*child);
          family.push_back(*child);
          ++added;
        }
      }
      const Json* next = json::member_at(*answer, {"cursor", "next"});
      if (next == nullptr || !next->is_string() || items < kPage || added == 0) break;
      args.query = {{"cursor", next->get_ref<const std::string&>()}, {"limit", "200"}};
    }
  }
  return family;
}

}  // namespace

engine_api::Outcome<Json> post_import(const engine_api::Endpoint& engine, const Json& body) {
  return engine_api::call(engine, Op::ImportSession, {.input = body});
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

  const fs::path path = fs::path(dir) / (id + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(fmt::format("no such file: {}", shown(path)));
  auto text = read_whole_file(path);
  if (!text || !*text)
    return fail(fmt::format("read {}: {}", shown(path),
                            text ? os_error_text(ENOENT) : text.error().message()));
  auto copy = json::parse(**text);
  if (!copy)
    return fail(fmt::format("{} is not an export: {}", shown(path), copy.error().message()));
  const Json* info = json::member(*copy, "info");
  const Json* messages = json::member(*copy, "messages");
  if (info == nullptr || messages == nullptr || !messages->is_array())
    return fail(fmt::format("{} is not an export", shown(path)));

  const fs::path base = TRY(env::base_workspace_dir(env));
  const fs::path folder = choose_folder(env, *info, base);
  const Json body = import_body(*info, *messages, {{"directory", shown(folder)}});
  // Copies of the older engine keep each message as {info, parts}; the engine cannot take
  // them, so they are refused before it is asked anything.
  for (const auto& message : *messages) {
    if (json::member(message, "info") != nullptr)
      return fail(
          fmt::format("{}: copy written by an older Quamor (OpenCode 1), not importable", id));
  }

  const engine_api::Endpoint engine = TRY(engine_api::endpoint(env));
  auto answer = post_import(engine, body);
  // The engine answers a path it does not serve with its web page and 200: that is no
  // import, and the interface's synchronisation would otherwise never try again.
  if (answer) return {};
  if (answer.error().status == 409) return merge_into_local(env, engine, id, body);
  if (answer.error().status == 0 && !answer.error().page) return fail(answer.error().message);
  return fail(fmt::format("import {}: {}", shown(path), reason(answer.error())));
}

std::optional<Json> union_messages(const Json& local, const Json& incoming) {
  if (!local.is_array() || !incoming.is_array()) return std::nullopt;
  std::unordered_set<std::string> ids;
  ids.reserve(local.size());
  for (const auto& message : local)
    if (const auto* id = json::string_member(message, "id")) ids.insert(*id);
  std::vector<const Json*> added;
  for (const auto& message : incoming) {
    const auto* id = json::string_member(message, "id");
    if (id != nullptr && !ids.contains(*id)) added.push_back(&message);
  }
  if (added.empty()) return std::nullopt;

  struct Keyed {
    std::uint64_t time;
    const std::string* id;
    const Json* message;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(local.size() + added.size());
  auto add = [&](const Json& message) {
    double time = std::numeric_limits<double>::max();
    const Json* created = json::member_at(message, {"time", "created"});
    if (created != nullptr && created->is_number()) time = created->get<double>();
    keyed.push_back({total_order_key(time), json::string_member(message, "id"), &message});
  };
  for (const auto& message : local) add(message);
  for (const Json* message : added) add(*message);
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.id == nullptr || b.id == nullptr) return a.id == nullptr && b.id != nullptr;
    return *a.id < *b.id;
  });
  Json united = Json::array();
  for (const auto& k : keyed) united.push_back(*k.message);
  return united;
}

Status merge_into_local(const env::Env& env, const engine_api::Endpoint& engine,
                        const std::string& id, const Json& body) {
  const Json local = TRY(parse_export(TRY(export_json(env, id))));
  auto united = union_messages(member_or_null(local, "messages"), member_or_null(body, "messages"));
  if (!united) return {};

  const std::vector<std::string> family = TRY(session_family(engine, id));

  auto active = engine_api::call(engine, Op::ActiveSessions);
  if (!active && active.error().status == 0 && !active.error().page)
    return fail(active.error().message);
  if (!active) return fail(fmt::format("merge {}: {}", id, reason(active.error())));
  if (active->is_object()) {
    for (const auto& member : family)
      if (active->contains(member))
        return fail(fmt::format("{} is answering: merged at the next sync", id));
  }

  Json children = Json::array();
  for (std::size_t i = 1; i < family.size(); ++i)
    children.push_back(TRY(parse_export(TRY(export_json(env, family[i])))));

  Json location = member_or_null(body, "location");
  if (const Json* directory = json::member_at(local, {"info", "location", "directory"}))
    location = Json{{"directory", *directory}};

  const fs::path backups = TRY(env::runtime_root(env)) / "sync-backup";
  if (auto made = ensure_flushed_dirs(backups); !made)
    return fail(fmt::format("create {}: {}", shown(backups), made.error().message()));
  const fs::path backup = backups / fmt::format("{}-{}.json", id, now_ms());
  Json saved = Json::object();
  saved["session"] = local;
  saved["subagents"] = children;
  // The backup must be on storage before the engine's copy goes: after the delete it is the
  // only complete copy until the merged one is in.
  TRY_STATUS(write_atomic(backup, json::dump(saved), Durability::Flushed));
  library::crash_point("merge.backed_up");

  auto deleted = engine_api::call(engine, Op::DeleteSession, {.path = {id}});
  if (!deleted && deleted.error().status == 0 && !deleted.error().page)
    return fail(deleted.error().message);
  if (!deleted) {
    std::error_code ec;
    fs::remove(backup, ec);
    return fail(fmt::format("merge {}: {}", id, reason(deleted.error())));
  }
  library::crash_point("merge.deleted");

  auto merged = post_import(engine, import_body(member_or_null(body, "info"), *united, location));
  const bool accepted = merged.has_value();
  library::crash_point("merge.merged_sent");
  bool restore_failed = false;
  if (!accepted) {
    auto restored = post_import(engine, import_body(member_or_null(local, "info"),
                                                    member_or_null(local, "messages"), location));
    restore_failed = !restored;
    library::crash_point("merge.restored");
  }
  bool child_failed = false;
  for (const auto& child : children) {
    auto sent = post_import(engine, import_body(member_or_null(child, "info"),
                                                member_or_null(child, "messages"), location));
    if (!sent && sent.error().status != 409) child_failed = true;
    library::crash_point("merge.child_sent");
  }

  if (restore_failed || child_failed)
    return fail(
        fmt::format("merge {}: this machine's copy could not all come back; it is saved in {}", id,
                    shown(backup)));
  std::error_code ec;
  fs::remove(backup, ec);
  if (!accepted)
    return fail(fmt::format(
        "merge {}: the runtime refused the merged copy; this machine's copy is unchanged", id));
  return {};
}

}  // namespace tep_core::history
