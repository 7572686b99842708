/*
 * Reads a transcript request from JSON, checks it and turns it into one cloud request whose answer
 * is returned or, for a copy, written to a new folder. `read_request` finds the action first,
 * because `fields_of` picks the fields to read from it. `call` then takes the device once, checks
 * the request against that account and sends it. The answer is applied inside the operation's
 * commit, where the device is read again and must still name the same lab and user.
 */
#include "core/history/agent_transcripts.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include <boost/url/parse.hpp>

#include "core/base/crypto.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/runtime/notes.hpp"

namespace tep_core::history::agent_transcripts {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRequestLimit{30'000};
// The order must match `enum Action`, since `action_named` casts the index: "forget" at index 4
// becomes `Action::Forget`. The same order appears in the unknown action error.
constexpr std::array<std::string_view, 5> kActions = {"list", "read", "copy", "publish", "forget"};

bool valid_engine(std::string_view engine) { return engine == "codex" || engine == "claude-code"; }

// Accepts 1 to 160 ASCII letters, digits, "-" and "_". A dot, a slash, a space or a non-ASCII byte
// refuses the whole id.
bool valid_session(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The fields of each action, in their order.
strict::StructReader fields_of(Request& out) {
  // Each reader keeps a reference into `out`, so the Request must outlive the returned
  // StructReader. Both forms in `read_request` hold the two in one frame.
  const auto text = [](std::string& into) {
    return [&into](const strict::Node& node) { return strict::into(into, node); };
  };
  strict::StructReader reader("struct Request", "", strict::UnknownMembers::Ignore);
  const auto R = strict::Presence::Required;
  // `out.action` must be set before this runs. Fields that an action does not list stay at their
  // defaults, so a scope sent with "forget" is dropped. The order of the `field` calls is also the
  // order of the array form.
  switch (out.action) {
    case Action::List:
      break;
    case Action::Read:
    case Action::Copy:
      reader.field("scope", R, text(out.scope))
          .field("engine", R, text(out.engine))
          .field("sessionId", R, text(out.session_id));
      break;
    case Action::Publish:
      reader.field("scope", R, text(out.scope))
          .field("engine", R, text(out.engine))
          .field("sessionId", R, text(out.session_id))
          .field("title", R, text(out.title))
          .field("transcript", R, text(out.transcript))
          .field("base", strict::Presence::Defaulted,
                 [&out](const strict::Node& node) { return strict::into(out.base, node); });
      break;
    case Action::Forget:
      reader.field("engine", R, text(out.engine)).field("sessionId", R, text(out.session_id));
      break;
  }
  return reader;
}

// A value that is not a string fails in `read_string`, before the names are compared.
Result<Action> action_named(const strict::Node& node) {
  const std::string name = TRY(strict::read_string(node));
  for (std::size_t i = 0; i < kActions.size(); ++i)
    if (kActions[i] == name) return static_cast<Action>(i);
  return fail(strict::unknown_variant(name, kActions, node.end));
}

// Dereferences `user_id` without a test, so callers must first make sure that it is set.
std::string account_scope(const cloud::Device& device) {
  return device.lab_id + ":" + *device.user_id;
}

}  // namespace

Result<Request> read_request(const strict::Node& node) {
  Request out;
  // In the array form position takes the place of names: ["read","lab:user","codex","s-1"] gives
  // the action, then scope, engine and session id.
  if (node.kind == strict::Kind::Array) {
    if (node.elements.empty())
      return fail(strict::invalid_length(0, "tuple variant of enum Request", node.end));
    out.action = TRY(action_named(node.elements[0]));
    std::vector<const strict::Node*> rest;
    for (std::size_t i = 1; i < node.elements.size(); ++i) rest.push_back(&node.elements[i]);
    auto reader = fields_of(out);
    TRY_STATUS(reader.read_elements(rest, node.end));
    return out;
  }
  if (node.kind != strict::Kind::Object)
    return fail(strict::invalid_type(node, "internally tagged enum Request"));
  // The action may stand after the fields it governs, so the other members are set aside until it
  // is known. A second "action" is refused here because the field reader does not see that key.
  const strict::Member* tag = nullptr;
  std::vector<const strict::Member*> rest;
  for (const auto& member : node.members) {
    if (member.key == "action") {
      if (tag != nullptr) return fail(strict::duplicate_field("action", member.key_end));
      tag = &member;
    } else {
      rest.push_back(&member);
    }
  }
  if (tag == nullptr) return fail(strict::missing_field("action", node.end));
  out.action = TRY(action_named(tag->value));
  auto reader = fields_of(out);
  TRY_STATUS(reader.read_members(rest, node.end));
  return out;
}

Result<Request> read_request(const Json& value) { return read_request(strict::from_json(value)); }

Result<std::string> query(std::string_view scope, std::string_view engine,
                          std::string_view session_id) {
  // The scope is not checked here; `call` compares it with the signed-in account or builds it from
  // that account.
  if (!valid_engine(engine) || !valid_session(session_id)) return fail(kInvalid);
  // Only the success of the parse matters; the address is not part of the returned query.
  if (!boost::urls::parse_absolute_uri(cloud::base_url())) return fail(kInvalidAddress);
  return "scope=" + form_encode(scope) + "&engine=" + form_encode(engine) +
         "&sessionId=" + form_encode(session_id);
}

Result<Json> call(const env::Env& env, Request request) {
  // The operation begins before the device is read, so a switched-off cloud is reported even to a
  // signed-in account.
  auto operation = TRY(cloud::Operation::begin(env));
  const auto signed_in = TRY(cloud::read_device_checked(env));
  if (!signed_in) return fail(kSignIn);
  // This copy stays fixed for the whole call: it supplies the token and is what the commit
  // compares with the device of that moment.
  const cloud::Device device = *signed_in;

  std::string method = "GET";
  std::string path = kPath;
  std::optional<Json> body;
  switch (request.action) {
    case Action::List:
      break;
    case Action::Read:
    case Action::Copy:
    case Action::Publish: {
      // Building the query first means that a bad engine or session id is reported before a
      // missing user id. Publish sends its fields in the body and uses this step just for the
      // checks.
      const std::string text = TRY(query(request.scope, request.engine, request.session_id));
      if (!device.user_id) return fail(kRefresh);
      // The match is exact, so a scope that differs only in letter case counts as another account.
      if (request.scope != account_scope(device)) return fail(kAccountChanged);
      if (request.action == Action::Publish) {
        method = "PUT";
        Json object = Json::object();
        object["scope"] = request.scope;
        object["engine"] = request.engine;
        object["sessionId"] = request.session_id;
        object["title"] = request.title;
        object["transcript"] = request.transcript;
        // The key is sent even without a base, as null.
        object["base"] = request.base ? Json(*request.base) : Json(nullptr);
        body = std::move(object);
      } else {
        path += "?" + text;
      }
      break;
    }
    case Action::Forget: {
      // Must come before `account_scope`, which dereferences the user id. The scope in the request
      // is not used for a forget.
      if (!device.user_id) return fail(kRefresh);
      const std::string text =
          TRY(query(account_scope(device), request.engine, request.session_id));
      method = "DELETE";
      path += "?" + text;
      break;
    }
  }

  auto answer =
      cloud::device_call(cloud::base_url(), device.access_token, method, path, body, kRequestLimit);
  if (!answer) return fail(answer.error().message);
  const bool copy = request.action == Action::Copy;
  return operation.commit([&]() -> Result<Json> {
    // The answer belongs to the account that asked: a sign-out or another account since
    // the request discards it.
    const auto now = TRY(cloud::read_device_checked(env));
    if (!now || now->lab_id != device.lab_id || now->user_id != device.user_id)
      return fail(kAccountChanged);
    if (!copy) return std::move(*answer);
    const Json* title = answer->is_object() ? json::member(*answer, "title") : nullptr;
    if (title == nullptr || !title->is_string()) return fail(kNoTitle);
    // A title was found in the answer, so it is known to be an object here. Both texts are checked
    // before `mkdir`, so an incomplete answer leaves no folder behind.
    const Json* text = json::member(*answer, "transcript");
    if (text == nullptr || !text->is_string()) return fail(kNoText);

    auto* library = TRY(env.library());
    // Held until the lambda returns, so it covers both the new folder and the note.
    const auto admission = TRY(library->try_write());
    const fs::path sessions = TRY(env::sessions_dir(env));
    const fs::path folder = sessions / ("continued-" + random_hex(8));
    // Only the last level is made, and an existing folder is an error: a copy never
    // writes into a folder it did not create.
    if (::mkdir(folder.c_str(), 0777) != 0) return fail(os_error_text(errno));
    const std::string shown = to_valid_utf8(folder.string());
    const std::string note = TRY(runtime::write_handoff(shown, title->get_ref<const std::string&>(),
                                                        text->get_ref<const std::string&>()));
    Json out = Json::object();
    out["source"] = shown;
    out["handoff"] = note;
    out["title"] = *title;
    return out;
  });
}

}  // namespace tep_core::history::agent_transcripts
