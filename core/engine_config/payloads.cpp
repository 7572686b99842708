#include "core/engine_config/payloads.hpp"

#include "core/base/json.hpp"

#include <initializer_list>

namespace tep_core::engine_config::payloads {

namespace {

const Json kNull;

// A member of an object; null for anything else.
const Json& get(const Json& value, const char* key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

bool present(const Json& value, const char* key) {
  return value.is_object() && value.contains(key);
}

using json::member_at;

bool is(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string tool_name(const Json& name) {
  if (!name.is_string()) return "";
  const std::string& s = name.get_ref<const std::string&>();
  if (s == "todo") return "todowrite";
  if (s == "subagent") return "task";
  if (s == "shell") return "bash";
  return s;
}

Json text_part(const char* type, const Json& text) {
  Json part = Json::object();
  part["type"] = type;
  part["text"] = text;
  return part;
}

Json synthetic_part(const Json& text) {
  Json part = text_part("text", text);
  part["synthetic"] = true;
  return part;
}

Json tool_part(const Json& element) {
  const Json& state_in = get(element, "state");
  const Json& status_in = get(state_in, "status");
  std::string status = "pending";
  if (status_in.is_string()) {
    status = status_in.get<std::string>();
    if (status == "streaming") status = "pending";
  }
  Json state = Json::object();
  state["status"] = status;
  state["input"] = get(state_in, "input");
  if (const Json& content = get(state_in, "content"); content.is_array()) {
    std::string output;
    for (const auto& piece : content) {
      if (is(get(piece, "type"), "text") && get(piece, "text").is_string()) {
        output += get(piece, "text").get_ref<const std::string&>();
      }
    }
    if (!output.empty()) state["output"] = output;
  }
  if (status == "error")
    state["error"] = error_text(get(state_in, "error")).value_or("Tool failed");
  Json part = Json::object();
  part["type"] = "tool";
  part["tool"] = tool_name(get(element, "name"));
  part["callID"] = get(element, "id");
  part["state"] = std::move(state);
  return part;
}

std::string trim_blank(std::string s) {
  const char* blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

Json data(Json value) {
  if (value.is_object() && value.contains("data")) return std::move(value["data"]);
  return value;
}

std::optional<std::string> error_text(const Json& value) {
  const Json* taken = member_at(value, {"data", "message"});
  if (!taken) taken = &get(value, "message");
  if (!taken->is_string() || taken->get_ref<const std::string&>().empty()) return std::nullopt;
  std::string text = taken->get<std::string>();
  const auto feed = text.find('\n');
  if (feed == std::string::npos) return text;
  text.resize(feed);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

Json session(const Json& engine_session) {
  Json out = Json::object();
  for (const char* key : {"id", "title", "parentID", "time", "metadata", "model"}) {
    const Json& value = get(engine_session, key);
    if (!value.is_null()) out[key] = value;
  }
  if (const Json* directory = member_at(engine_session, {"location", "directory"});
      directory && directory->is_string()) {
    out["directory"] = *directory;
  }
  return out;
}

Json message(const Json& id, std::string_view role, const Json* created, const Json* completed,
             Json parts) {
  Json time = Json::object();
  if (created && !created->is_null()) time["created"] = *created;
  if (completed && !completed->is_null()) time["completed"] = *completed;
  Json info = Json::object();
  info["id"] = id;
  info["role"] = std::string(role);
  info["time"] = std::move(time);
  Json out = Json::object();
  out["info"] = std::move(info);
  out["parts"] = std::move(parts);
  return out;
}

std::vector<Json> messages(const std::vector<Json>& items) {
  std::vector<Json> out;
  bool idle = true;
  bool assistant_last = false;
  std::optional<std::size_t> last_assistant;
  for (const auto& item : items) {
    const Json* created = member_at(item, {"time", "created"});
    const Json& type = get(item, "type");
    if (!type.is_string()) continue;
    const std::string& kind = type.get_ref<const std::string&>();
    if (kind == "user") {
      std::string words;
      auto add = [&](const std::string& word) {
        if (!words.empty()) words += ' ';
        words += word;
      };
      if (const Json& skills = get(item, "skills"); skills.is_array()) {
        for (const auto& skill : skills) {
          if (get(skill, "id").is_string()) add("/" + get(skill, "id").get<std::string>());
        }
      }
      if (const Json& text = get(item, "text");
          text.is_string() && !text.get_ref<const std::string&>().empty()) {
        add(text.get<std::string>());
      }
      Json parts = Json::array({text_part("text", words)});
      if (const Json& files = get(item, "files"); files.is_array()) {
        for (const auto& file : files) {
          Json part = Json::object();
          part["type"] = "file";
          part["filename"] = get(file, "name");
          parts.push_back(std::move(part));
        }
      }
      out.push_back(message(get(item, "id"), "user", created, nullptr, std::move(parts)));
      idle = false;
      assistant_last = false;
    } else if (kind == "assistant") {
      Json parts = Json::array();
      if (const Json& content = get(item, "content"); content.is_array()) {
        for (const auto& element : content) {
          const Json& element_type = get(element, "type");
          if (is(element_type, "text")) {
            parts.push_back(text_part("text", get(element, "text")));
          } else if (is(element_type, "reasoning")) {
            parts.push_back(text_part("reasoning", get(element, "text")));
          } else if (is(element_type, "tool")) {
            parts.push_back(tool_part(element));
          }
        }
      }
      Json built = message(get(item, "id"), "assistant", created,
                           member_at(item, {"time", "completed"}), std::move(parts));
      const Json& error = get(item, "error");
      const auto text = is(get(error, "type"), "aborted")
                            ? std::optional<std::string>("The operation was aborted.")
                            : error_text(error);
      if (text) built["info"]["error"] = Json{{"data", Json{{"message", *text}}}};
      if (const Json& agent = get(item, "agent"); agent.is_string()) built["info"]["agent"] = agent;
      out.push_back(std::move(built));
      last_assistant = out.size() - 1;
      assistant_last = true;
    } else if (kind == "synthetic") {
      const Json* source = member_at(item, {"metadata", "vexa", "source"});
      if (source && is(*source, "background-review")) {
        out.push_back(message(get(item, "id"), "assistant", created, created,
                              Json::array({synthetic_part(get(item, "text"))})));
      } else {
        idle = false;
        assistant_last = false;
      }
    } else if (kind == "shell") {
      const Json& status_in = get(item, "status");
      const char* status = is(status_in, "exited")    ? "completed"
                           : is(status_in, "running") ? "running"
                                                      : "error";
      const Json& id = get(item, "id");
      const std::string user_id =
          (id.is_string() ? id.get<std::string>() : std::string()) + ":user";
      out.push_back(message(Json(user_id), "user", created, nullptr,
                            Json::array({synthetic_part(Json(""))})));
      Json state = Json::object();
      state["status"] = status;
      state["input"] = Json{{"command", get(item, "command")}};
      const Json* output = member_at(item, {"output", "output"});
      state["output"] = output ? *output : Json();
      Json part = Json::object();
      part["type"] = "tool";
      part["tool"] = "bash";
      part["callID"] = present(item, "shellID") ? get(item, "shellID")
                       : present(item, "id")    ? id
                                                : Json();
      part["state"] = std::move(state);
      out.push_back(message(id, "assistant", created, member_at(item, {"time", "completed"}),
                            Json::array({std::move(part)})));
    } else if (kind == "idle") {
      idle = true;
      assistant_last = false;
    }
  }
  if (assistant_last && !idle && last_assistant)
    out[*last_assistant]["info"]["time"].erase("completed");
  return out;
}

namespace {

// One part of a root-family message, or null for the kinds the interface does not show
// (step marks, snapshots, patches).
Json root_part(const Json& part) {
  const Json& type = get(part, "type");
  if (is(type, "text") || is(type, "reasoning")) {
    if (get(part, "synthetic") == true) return synthetic_part(get(part, "text"));
    return text_part(is(type, "text") ? "text" : "reasoning", get(part, "text"));
  }
  if (is(type, "file")) {
    Json out = Json::object();
    out["type"] = "file";
    out["filename"] = get(part, "filename");
    return out;
  }
  if (!is(type, "tool")) return nullptr;
  const Json& state_in = get(part, "state");
  Json state = Json::object();
  state["status"] = get(state_in, "status");
  state["input"] = get(state_in, "input");
  if (const Json& output = get(state_in, "output"); output.is_string()) state["output"] = output;
  if (is(get(state_in, "status"), "error"))
    state["error"] =
        get(state_in, "error").is_string() ? get(state_in, "error") : Json("Tool failed");
  Json out = Json::object();
  out["type"] = "tool";
  out["tool"] = get(part, "tool");
  out["callID"] = get(part, "callID");
  out["state"] = std::move(state);
  return out;
}

Json root_message(const Json& row) {
  const Json& info_in = get(row, "info");
  const Json& role = get(info_in, "role");
  Json parts = Json::array();
  if (const Json& rows = get(row, "parts"); rows.is_array())
    for (const auto& part : rows)
      if (Json kept = root_part(part); !kept.is_null()) parts.push_back(std::move(kept));
  Json out = message(get(info_in, "id"), is(role, "assistant") ? "assistant" : "user",
                     member_at(info_in, {"time", "created"}),
                     member_at(info_in, {"time", "completed"}), std::move(parts));
  if (const auto text = error_text(get(info_in, "error")))
    out["info"]["error"] = Json{{"data", Json{{"message", *text}}}};
  if (const Json& agent = get(info_in, "agent"); agent.is_string()) out["info"]["agent"] = agent;
  return out;
}

std::int64_t created_of(const Json& message) {
  const Json* created = member_at(message, {"info", "time", "created"});
  return created && created->is_number() ? created->get<std::int64_t>() : 0;
}

}  // namespace

std::vector<Json> with_root_messages(std::vector<Json> api, const std::vector<Json>& root) {
  // Each family answers in its own order, which is kept; the two are merged by the time
  // each message was made, an /api message first where the times tie.
  std::vector<Json> rows;
  for (const auto& row : root)
    if (is(get(get(row, "info"), "role"), "user") || is(get(get(row, "info"), "role"), "assistant"))
      rows.push_back(root_message(row));
  std::vector<Json> out;
  out.reserve(api.size() + rows.size());
  std::size_t next = 0;
  for (auto& message : api) {
    while (next < rows.size() && created_of(rows[next]) < created_of(message))
      out.push_back(std::move(rows[next++]));
    out.push_back(std::move(message));
  }
  while (next < rows.size()) out.push_back(std::move(rows[next++]));
  return out;
}

Json permission(const Json& request) {
  Json out = Json::object();
  out["id"] = get(request, "id");
  out["sessionID"] = get(request, "sessionID");
  const std::string action = tool_name(get(request, "action"));
  out["permission"] = action;
  const Json& resources = get(request, "resources");
  out["patterns"] = resources;
  if (const Json& text = get(request, "message"); text.is_string()) {
    out["title"] = text;
  } else {
    std::string joined;
    if (resources.is_array()) {
      for (const auto& resource : resources) {
        if (!resource.is_string()) continue;
        if (!joined.empty()) joined += ", ";
        joined += resource.get_ref<const std::string&>();
      }
    }
    out["title"] = trim_blank(action + " " + joined);
  }
  return out;
}

Json question(const Json& request) {
  Json out = Json::object();
  out["id"] = get(request, "id");
  out["sessionID"] = get(request, "sessionID");
  Json questions = Json::array();
  if (const Json& fields = get(request, "fields"); fields.is_array()) {
    for (const auto& field : fields) {
      Json q = Json::object();
      Json text;
      for (const char* key : {"title", "description", "key"}) {
        if (present(field, key)) {
          text = get(field, key);
          break;
        }
      }
      q["question"] = std::move(text);
      q["header"] = get(request, "title");
      Json options = Json::array();
      if (is(get(field, "type"), "boolean")) {
        options.push_back(Json{{"label", "Yes"}});
        options.push_back(Json{{"label", "No"}});
      } else if (const Json& list = get(field, "options"); list.is_array()) {
        for (const auto& option : list) {
          Json o = Json::object();
          o["label"] = get(option, "label");
          o["description"] = get(option, "description");
          options.push_back(std::move(o));
        }
      }
      const bool no_options = options.empty();
      q["options"] = std::move(options);
      q["multiple"] = is(get(field, "type"), "multiselect");
      const Json& custom = get(field, "custom");
      q["custom"] = custom.is_boolean() ? custom.get<bool>() : no_options;
      questions.push_back(std::move(q));
    }
  }
  out["questions"] = std::move(questions);
  return out;
}

std::optional<Json> model_ref(std::string_view reference,
                              const std::optional<std::string>& variant) {
  const auto slash = reference.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == reference.size())
    return std::nullopt;
  Json out = Json::object();
  out["providerID"] = std::string(reference.substr(0, slash));
  out["id"] = std::string(reference.substr(slash + 1));
  if (variant && !variant->empty()) out["variant"] = *variant;
  return out;
}

}  // namespace tep_core::engine_config::payloads
