/*
 * Reads a biome request from JSON and turns it into the HTTP route that carries it out. Reading
 * checks the action's name and the types of its fields; limits on ids, paths and text are checked
 * only when the route is built, so a request that reads well can still be refused there. One flat
 * struct serves every action, and fields the chosen action does not use keep their defaults. The
 * local brain reading actions are read here too but get no route.
 */
#include "core/biome/request.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/biome/files_state.hpp"
#include "core/biome/link_file.hpp"

namespace tep_core::biomes {
namespace {

// The position in this list is the numeric value of `Action`, used in both directions by casts, so
// a new action must take the same place here and in the enum.
constexpr std::array<std::string_view, 22> kTags = {"members",
                                                    "invite",
                                                    "changeRole",
                                                    "removeMember",
                                                    "threads",
                                                    "brain",
                                                    "brainFiles",
                                                    "brainOverview",
                                                    "brainAdd",
                                                    "brainRemove",
                                                    "brainEnable",
                                                    "brainModel",
                                                    "brainSourceRead",
                                                    "brainReading",
                                                    "brainReadingStop",
                                                    "brainReadingResume",
                                                    "brainReadingConfirm",
                                                    "brainSourceRemove",
                                                    "brainSearch",
                                                    "thread",
                                                    "copy",
                                                    "publish"};
// Also indexed by the enum value: a role added to only one side would shift or overrun the lookup.
constexpr std::array<std::string_view, 3> kRoles = {"viewer", "editor", "admin"};

constexpr char kBadId[] = "Invalid member or conversation ID";

Status into_role(Role& out, const strict::Node& node) {
  out = static_cast<Role>(TRY(strict::read_unit_variant(node, kRoles)));
  return {};
}

// Stops at the first bad item. The items already added do not matter, since the whole request is
// then dropped.
Status into_items(std::vector<brain_reading::Item>& out, const strict::Node& node) {
  if (node.kind != strict::Kind::Array) return fail(strict::invalid_type(node, "a sequence"));
  for (const auto& element : node.elements) out.push_back(TRY(brain_reading::read_item(element)));
  return {};
}

// One to 100 lowercase letters, digits, underscores or hyphens, with no hyphen in front: "my-lab"
// and "_a" pass, "-a" and "Lab" do not.
bool slug(std::string_view text) {
  if (text.empty() || text.size() > 100 || text.front() == '-') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

bool source_key(std::string_view key) {
  if (key == "elabftw" || key == "google-drive" || key == "notion-brain") return true;
  constexpr std::string_view kService = "service:";
  // The prefix test must come first: `substr(8)` throws on a key shorter than 8 characters, and a
  // key that matched has at least 8. "service:my-lab" passes; "service:" leaves an empty slug and
  // is refused.
  return key.substr(0, kService.size()) == kService && slug(key.substr(kService.size()));
}

// Code points above U+FFFF take two units in UTF-16, so "a" followed by U+1F600 counts as 3,
// though it is 5 bytes in UTF-8.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char32_t cp : code_points(text)) units += cp > 0xFFFF ? 2 : 1;
  return units;
}

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

std::string_view role_word(Role role) { return kRoles[static_cast<std::size_t>(role)]; }
std::string_view action_tag(Action action) { return kTags[static_cast<std::size_t>(action)]; }

// These five are the actions that `request` answers with an error, so the two switches must change
// together.
bool runs_locally(Action action) {
  switch (action) {
    case Action::BrainSourceRead:
    case Action::BrainReading:
    case Action::BrainReadingStop:
    case Action::BrainReadingResume:
    case Action::BrainReadingConfirm:
      return true;
    default:
      return false;
  }
}

// The action decides which fields are registered, and nothing is stored until `read_fields` runs
// after the switch. The action must be given by name; unlike a source's kind, its number is
// refused.
Result<BiomeRequest> read_request_node(const strict::Node& node) {
  const strict::Tagged tagged =
      TRY(strict::read_tagged(node, "BiomeRequest", kTags, strict::TagIndex::Refuse, "action"));
  BiomeRequest out;
  out.action = static_cast<Action>(tagged.variant);
  using strict::Presence;
  strict::StructReader reader("struct variant BiomeRequest", "struct variant BiomeRequest",
                              strict::UnknownMembers::Ignore);
  const auto role = [&out](const strict::Node& n) { return into_role(out.role, n); };
  switch (out.action) {
    case Action::Invite:
      reader.field("email", Presence::Required, strict::to(out.email))
          .field("role", Presence::Required, role);
      break;
    case Action::ChangeRole:
      reader.field("userId", Presence::Required, strict::to(out.user_id))
          .field("role", Presence::Required, role);
      break;
    case Action::RemoveMember:
      reader.field("userId", Presence::Required, strict::to(out.user_id));
      break;
    case Action::BrainAdd:
    case Action::BrainRemove:
      reader.field("paths", Presence::Required, strict::to(out.paths));
      break;
    case Action::BrainEnable:
      reader.field("on", Presence::Required, strict::to(out.on));
      break;
    case Action::BrainModel:
      // The model may be left out, and the empty value has a meaning of its own: the route then
      // sends null.
      reader.field("model", Presence::Optional, strict::to(out.model));
      break;
    case Action::BrainSourceRead:
      reader.field("items", Presence::Required,
                   [&out](const strict::Node& n) { return into_items(out.items, n); });
      break;
    case Action::BrainSourceRemove:
      reader.field("source", Presence::Required, strict::to(out.source))
          .field("ids", Presence::Required, strict::to(out.ids));
      break;
    case Action::BrainSearch:
      reader.field("query", Presence::Required, strict::to(out.query));
      break;
    case Action::Thread:
    case Action::Copy:
      reader.field("sessionId", Presence::Required, strict::to(out.session_id));
      break;
    case Action::Publish:
      reader.field("sessionId", Presence::Required, strict::to(out.session_id))
          .field("engine", Presence::Required, strict::to(out.engine))
          .field("title", Presence::Required, strict::to(out.title))
          .field("transcript", Presence::Required, strict::to(out.transcript))
          .field("base", Presence::Optional, strict::to(out.base));
      break;
    default:
      // Actions without a case above take no fields. A new action that has fields needs its own
      // case, or it ends up here.
      TRY_STATUS(tagged.expect_no_fields());
      return out;
  }
  TRY_STATUS(tagged.read_fields(reader));
  return out;
}

Result<BiomeRequest> read_request(const Json& value) {
  return read_request_node(strict::from_json(value));
}

Result<BiomeRequest> read_request_bytes(std::string_view bytes) {
  const strict::Node node = TRY(strict::parse(bytes));
  return read_request_node(node);
}

// Only ASCII letters, digits, hyphens and underscores pass, up to 160, so the id can stand in a
// query string without escaping.
bool valid_thread(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// Takes 1 to 100 paths and is all or nothing: one path that is not allowed refuses the whole
// change.
Result<Json> brain_change(std::string_view action, const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > 100) return fail("Invalid file path");
  for (const auto& p : paths)
    if (!biome_files::allowed(p)) return fail("Invalid file path");
  Json out = Json::object();
  out["action"] = std::string(action);
  out["paths"] = strings(paths);
  return out;
}

// `lab` is joined into the paths as it is, so it must already be a well-formed workspace id.
// Fields that end up in a path or query are checked first; email, title and transcript travel in
// the JSON body unchanged.
Result<Route> BiomeRequest::request(const std::string& lab) const {
  const std::string members = "/api/projects/" + lab + "/members";
  const std::string threads = "/api/desktop/lab/projects/" + lab + "/threads";
  const std::string brain = "/api/desktop/lab/projects/" + lab + "/brain";
  Json body = Json::object();
  switch (action) {
    case Action::Members:
      return Route{members, "GET", std::nullopt};
    case Action::Invite:
      body["email"] = email;
      body["role"] = role_word(role);
      return Route{members, "POST", body};
    case Action::ChangeRole:
      // The user id becomes a path segment, hence the shape check before it is used.
      if (!uuid_shape(user_id)) return fail(kBadId);
      body["role"] = role_word(role);
      return Route{members + "/" + user_id, "PATCH", body};
    case Action::RemoveMember:
      if (!uuid_shape(user_id)) return fail(kBadId);
      return Route{members + "/" + user_id, "DELETE", std::nullopt};
    case Action::Threads:
      return Route{threads, "GET", std::nullopt};
    case Action::Brain:
      return Route{"/api/vevevo?projectId=" + lab, "GET", std::nullopt};
    case Action::BrainFiles:
      return Route{brain, "GET", std::nullopt};
    case Action::BrainOverview:
      return Route{brain + "/overview", "GET", std::nullopt};
    case Action::BrainAdd:
      return Route{brain, "POST", TRY(brain_change("add", paths))};
    case Action::BrainRemove:
      return Route{brain, "POST", TRY(brain_change("remove", paths))};
    case Action::BrainEnable:
      body["enabled"] = on;
      return Route{brain, "PATCH", body};
    case Action::BrainModel:
      if (model && !uuid_shape(*model)) return fail("Invalid model");
      // Null is sent explicitly, so "no model" differs from a body that does not mention the
      // model.
      body["model"] = model ? Json(*model) : Json(nullptr);
      return Route{brain, "PATCH", body};
    case Action::BrainSourceRemove: {
      // Between 1 and 100 ids, each of 1 to 2048 bytes; a bad source gives the same message as a
      // bad id.
      if (!source_key(source) || ids.empty() || ids.size() > 100) return fail(kBadId);
      for (const auto& id : ids)
        if (id.empty() || id.size() > 2048) return fail(kBadId);
      body["action"] = "removeSource";
      body["source"] = source;
      body["ids"] = strings(ids);
      return Route{brain, "POST", body};
    }
    case Action::BrainSearch: {
      // Trimmed before counting, so a query of spaces has 0 units and is refused, while 500
      // characters with spaces around them pass. The trimmed text is what gets sent.
      const std::string trimmed = trim_white_space(query);
      const std::size_t units = utf16_units(trimmed);
      if (units < 1 || units > 500) return fail("Type up to 500 characters to search the brain");
      body["query"] = trimmed;
      // This route is shared by all projects, so the project goes in the body and not in the path.
      body["projectId"] = lab;
      return Route{"/api/desktop/lab/search", "POST", body};
    }
    // Both fetch the same conversation; what differs is left to the caller.
    case Action::Thread:
    case Action::Copy:
      if (!valid_thread(session_id)) return fail(kBadId);
      return Route{threads + "?sessionId=" + session_id, "GET", std::nullopt};
    case Action::Publish:
      if (!valid_thread(session_id)) return fail(kBadId);
      body["sessionId"] = session_id;
      body["engine"] = engine;
      body["title"] = title;
      body["transcript"] = transcript;
      // Null stands for a publish without a base.
      body["base"] = base ? Json(*base) : Json(nullptr);
      return Route{threads, "PUT", body};
    default:
      break;
  }
  // Reached by the actions that `runs_locally` names, so callers should ask that first.
  return fail("Brain reading requests run on this computer and have no cloud route.");
}

}  // namespace tep_core::biomes
