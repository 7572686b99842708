/*
 * Serves the connected services from two sides. For the application, settings and settings_text
 * pass a request through relayed_target's checks and post it to the cloud; only the beta switch is
 * handled locally, by settings alone. For agents, run builds a Relay from the environment and
 * serve feeds each line to respond, which turns a tool call into an action body for
 * Relay::request. The two sides share no state: the first uses the signed-in device's token, the
 * second a capability file that it reads again for every call.
 */
#include "core/connectors/composio.hpp"

#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/base/text.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/signin.hpp"
#include "core/connectors/json_path.hpp"
#include "core/connectors/line_server.hpp"
#include "core/connectors/relay_address.hpp"

namespace tep_core::composio {

namespace {

using cloud::CloudResult;
using cloud::fail_cloud;
using cloud::SweepError;
using connectors::member;
using connectors::string_at;

// Relay::request fails with one of these sentences, and respond hands it to the agent as the text
// of a tool result marked as an error.
constexpr char kUnavailable[] = "The Quamor relay is unavailable.";
constexpr char kInvalidRelay[] = "Invalid Quamor relay.";
constexpr char kSignIn[] = "Sign in to Quamor to use the connector.";
// An edit may have been applied even though its answer was lost or unreadable, so this sentence
// asks for a read before another try.
constexpr char kEditFailed[] = "Could not confirm the Drive edit. Read the file before retrying.";
constexpr char kCallFailed[] =
    "The connector request failed. Check the connection in Quamor Settings \u2192 Connectors.";
constexpr char kConnect[] =
    "Connect the account in Quamor Settings \u2192 Connectors, then try again.";
constexpr char kDenied[] =
    "The connected service denied this operation. Check the file permissions and the access "
    "granted in Settings \u2192 Connectors.";
constexpr std::chrono::seconds kRelayTimeout{90};

// The comparison is exact, so "Status" is unknown. "beta" is not listed because settings answers
// it before coming here.
bool relayed_action(std::string_view action) {
  for (const std::string_view known : {"status", "catalog", "connect", "services", "disconnect",
                                       "notionPages", "serviceList", "notionWorkspaces"})
    if (action == known) return true;
  return false;
}

// A key the arguments lack comes out as null and is not dropped, so the body keeps its shape:
// find_tools with only a provider still sends "search":null and "cursor":null.
Json copied(const Json& arguments, std::string_view key) {
  const Json& value = member(arguments, key);
  return value;
}

Json typed(const char* type) { return Json{{"type", type}}; }

// Where and how a relayed action goes: checked here once for both answer forms. The
// operation of the gate stays open until the caller has made the call.
struct Target {
  cloud::Operation operation;
  std::string base;
  std::string token;
  std::chrono::milliseconds timeout{0};
};

// The order of the checks decides which error a caller sees: beta switch (404), action (400),
// cloud switch (403), readable credentials (503), sign-in (401). The credentials are not read
// until the first three have passed.
CloudResult<Target> relayed_target(const env::Env& env, const Json& request) {
  const std::string* action = string_at(request, "action");
  if (!beta_enabled(env))
    return fail_cloud(
        SweepError::make(404, "connector_beta_off", "Enable connected services in Beta features."));
  if (action == nullptr || !relayed_action(*action))
    return fail_cloud(SweepError::make(400, "invalid_action", "Unknown connector action."));
  auto operation = cloud::Operation::begin(env);
  if (!operation)
    return fail_cloud(
        SweepError::make(403, "cloud_disabled", "Enable Quamor Cloud to connect an account."));
  // The base URL is read once, with the device of that origin.
  const std::string base = cloud::base_url();
  auto device = cloud::read_device_checked(env);
  // The outer result tells whether the credentials could be read, the inner one whether there is a
  // device. Merging them would report a failed read as being signed out.
  if (!device)
    return fail_cloud(
        SweepError::make(503, "credentials_unavailable", "Could not read the Quamor account."));
  if (!*device)
    return fail_cloud(
        SweepError::make(401, "signed_out", "Sign in to Quamor to connect an account."));
  const std::chrono::milliseconds timeout =
      *action == "notionPages" ? std::chrono::seconds(120) : std::chrono::seconds(60);
  // The operation moves into the target, so it ends with the target and not with this function.
  return Target{std::move(*operation), base, (*device)->access_token, timeout};
}

}  // namespace

// Fixes the method to POST and has the signature of CloudCall, which lets it be the default call
// of settings.
CloudResult<Json> post_to_cloud(std::string_view base_url, std::string_view token,
                                std::string_view path, const Json& body,
                                std::chrono::milliseconds timeout) {
  return cloud::device_call(base_url, token, "POST", path, body, timeout);
}

CloudResult<cloud::RawAnswer> post_to_cloud_raw(std::string_view base_url, std::string_view token,
                                                std::string_view path, const Json& body,
                                                std::chrono::milliseconds timeout) {
  return cloud::device_request(base_url, token, "POST", path, body, timeout);
}

// "beta" is answered here before any check, so the switch can be read and set while it is off,
// without the cloud or a sign-in.
CloudResult<Json> settings(const env::Env& env, const Json& request, const CloudCall& call) {
  const std::string* action = string_at(request, "action");
  const std::filesystem::path file = env.data_dir() / kBetaFile;
  if (action != nullptr && *action == "beta") {
    const Json& enabled = member(request, "enabled");
    // Presence is tested apart from the value: without the key this is a plain read, while
    // {"enabled": null} counts as a bad value and gets the 400.
    const bool has_enabled = request.is_object() && request.contains("enabled");
    if (has_enabled && !enabled.is_boolean())
      return fail_cloud(SweepError::make(400, "invalid_preference", "Expected a boolean."));
    // The text is written without a newline because the reader is strict: a file holding "true\n"
    // counts as off.
    if (has_enabled && !write_atomic(file, enabled.get<bool>() ? "true" : "false"))
      return fail_cloud(
          SweepError::make(500, "save_failed", "Could not save the connector preference."));
    Json out = Json::object();
    // The answer is read back through beta_enabled and not echoed from the request, so it tells
    // what later checks will see.
    out["enabled"] = beta_enabled(env);
    return out;
  }
  // The target must live until the call returns, since it holds the gate's operation open.
  auto target = relayed_target(env, request);
  if (!target) return fail_cloud(std::move(target).error());
  return call(target->base, target->token, kSettingsPath, request, target->timeout);
}

// There is no "beta" branch, so that action fails in relayed_target: with 404 while the switch is
// off, with 400 once it is on.
CloudResult<cloud::RawAnswer> settings_text(const env::Env& env, const Json& request,
                                            const RawCloudCall& call) {
  auto target = relayed_target(env, request);
  if (!target) return fail_cloud(std::move(target).error());
  return call(target->base, target->token, kSettingsPath, request, target->timeout);
}

Relay Relay::from_env() {
  Relay relay;
  // An unset or non-UTF-8 address leaves server_url empty, which request reports as unavailable.
  // An address set to "" is kept and refused later as invalid.
  if (const char* url = std::getenv("QUAMOR_SERVER_URL"); url != nullptr && is_valid_utf8(url))
    relay.server_url = url;
  if (const char* file = std::getenv("QUAMOR_DEVICE_FILE"); file != nullptr)
    relay.device_file = file;
  return relay;
}

// The address is checked before the capability file is opened, so a refused address never gets as
// far as having a token read for it.
Result<Json> Relay::request(const Json& body) const {
  if (!server_url) return fail(kUnavailable);
  // The capability goes to the application's own loopback relay and nowhere else.
  if (!connectors::is_relay_address(*server_url)) return fail(kInvalidRelay);
  if (!device_file) return fail(kSignIn);
  // Read afresh on every call: a capability the relay replaced takes effect at once.
  auto text = read_whole_file(*device_file);
  // Three cases end in the sign-in sentence: the file cannot be read, does not exist, or is not
  // UTF-8. A file that reads well but holds no JSON or no string token is reported as unavailable
  // instead.
  if (!text || !*text || !is_valid_utf8(**text)) return fail(kSignIn);
  auto capability = json::parse(**text);
  const std::string* token = capability ? string_at(*capability, "access_token") : nullptr;
  if (token == nullptr) return fail(kUnavailable);
  const std::string* action = string_at(body, "action");
  // Chosen before sending, so that a failed send, an unreadable answer and an unexpected status
  // all give the same sentence for one action.
  const char* failure = action != nullptr && *action == "edit" ? kEditFailed : kCallFailed;

  HttpRequest request;
  request.method = "POST";
  request.url = *server_url + kAgentPath;
  request.headers = {{"authorization", "Bearer " + *token}, {"content-type", "application/json"}};
  request.body = json::dump(body);
  // 90 seconds become 90000 milliseconds, and connecting alone may use up the whole of it.
  request.timeout_ms = static_cast<long>(kRelayTimeout.count()) * 1000;
  request.connect_timeout_ms = request.timeout_ms;
  // A proxy or a redirect could carry the bearer to another host than the one just checked, so
  // both stay off.
  request.use_system_proxy = false;
  request.follow_redirects = false;
  auto answer = http_send(request);
  if (!answer) return fail(failure);
  // Only 200 is a success; a 201 falls through to the general failure. The body may be any JSON
  // value, a bare string included.
  if (answer->status == 200) {
    auto value = json::parse(answer->body);
    if (!value) return fail(failure);
    return std::move(*value);
  }
  if (answer->status == 401) return fail(kConnect);
  if (answer->status == 403) {
    auto value = json::parse(answer->body);
    // An unreadable body or another code leaves the connect sentence; only this one code says that
    // the service itself refused.
    const std::string* code = value ? string_at(member(*value, "error"), "code") : nullptr;
    return fail(code != nullptr && *code == "composio_provider_forbidden" ? kDenied : kConnect);
  }
  return fail(failure);
}

Json tools() {
  // The keys come out in the order they are assigned here, and the catalogue test compares the
  // dumped text.
  const auto tool = [](const char* name, const char* description, Json schema, Json annotations) {
    Json out = Json::object();
    out["name"] = name;
    out["description"] = description;
    out["inputSchema"] = std::move(schema);
    out["annotations"] = std::move(annotations);
    return out;
  };
  // A null required leaves the key out altogether, as for list_connections, which takes no
  // arguments.
  const auto schema = [](Json required, Json properties) {
    Json out = Json::object();
    out["type"] = "object";
    if (!required.is_null()) out["required"] = std::move(required);
    out["properties"] = std::move(properties);
    return out;
  };
  Json read_only = Json{{"readOnlyHint", true}};
  Json find = Json::object();
  find["provider"] = typed("string");
  find["search"] = Json{{"type", "string"}, {"description", "Words describing the operation"}};
  find["cursor"] = typed("string");
  Json call = Json::object();
  call["provider"] = typed("string");
  call["tool"] = typed("string");
  call["input"] = typed("object");
  Json edit = Json::object();
  edit["tool"] = typed("string");
  edit["input"] = typed("object");
  Json destructive = Json::object();
  destructive["readOnlyHint"] = false;
  destructive["destructiveHint"] = true;
  return Json::array({
      tool("list_connections", "List services this user connected in Quamor Settings.",
           schema(nullptr, Json::object()), read_only),
      tool("find_tools",
           "Find tools and their input schemas for a connected account or a public Composio "
           "service. For Drive edits use the executor named in the result. Pass next as cursor "
           "to see more.",
           schema(Json::array({"provider"}), std::move(find)), read_only),
      tool("call_tool",
           "Run a public or connected service's read-only tool using its exact name and schema "
           "from find_tools.",
           schema(Json::array({"provider", "tool", "input"}), std::move(call)), read_only),
      tool("edit_drive_file",
           "Modify an existing Google Drive file or spreadsheet with the exact tool and input "
           "from find_tools. Use only for a change the user requested.",
           schema(Json::array({"tool", "input"}), std::move(edit)), std::move(destructive)),
  });
}

// Builds the whole JSON-RPC answer. A request without an id is a notification and gets none,
// whatever its method.
std::optional<Json> respond(const Json& request, const RelayCall& relay) {
  if (!request.is_object() || !request.contains("id")) return std::nullopt;
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = request["id"];
  const std::string* method = string_at(request, "method");
  const Json& params = member(request, "params");
  // Stays empty for an unknown, missing or non-string method, and that alone leads to the -32601
  // error below.
  std::optional<Json> result;
  if (method != nullptr) {
    if (*method == "ping") {
      result = Json::object();
    } else if (*method == "initialize") {
      Json out = Json::object();
      const std::string* version = string_at(params, "protocolVersion");
      // The version the client names is echoed as it stands; the fixed one serves a client that
      // names none.
      out["protocolVersion"] = version != nullptr ? *version : "2025-06-18";
      out["capabilities"] = Json{{"tools", Json::object()}};
      Json info = Json::object();
      info["name"] = "quamor-composio";
      info["version"] = "0.10.10";
      out["serverInfo"] = std::move(info);
      result = std::move(out);
    } else if (*method == "tools/list") {
      result = Json{{"tools", tools()}};
    } else if (*method == "tools/call") {
      const std::string* name = string_at(params, "name");
      const Json& arguments = member(params, "arguments");
      // Stays empty for an unknown or missing tool name. That is answered as a tool result marked
      // as an error, without calling the relay, and not as a protocol error.
      std::optional<Json> body;
      const std::string tool = name != nullptr ? *name : "";
      if (tool == "list_connections") {
        body = Json{{"action", "status"}};
      } else if (tool == "find_tools") {
        body = Json::object();
        (*body)["action"] = "tools";
        for (const char* key : {"provider", "search", "cursor"})
          (*body)[key] = copied(arguments, key);
      } else if (tool == "call_tool") {
        body = Json::object();
        (*body)["action"] = "call";
        for (const char* key : {"provider", "tool", "input"}) (*body)[key] = copied(arguments, key);
      } else if (tool == "edit_drive_file") {
        // The provider is fixed, so one given in the arguments is ignored. The action "edit" is
        // also what makes Relay::request choose the sentence for edits.
        body = Json::object();
        (*body)["action"] = "edit";
        (*body)["provider"] = "googledrive";
        for (const char* key : {"tool", "input"}) (*body)[key] = copied(arguments, key);
      }
      if (!body) {
        result = json::text_tool_result("Unknown connector tool.", true);
      } else {
        // A relay failure is still a result for the protocol; its sentence becomes the text and
        // the error flag is set.
        auto relayed = relay(*body);
        result = relayed ? json::text_tool_result(json::dump(*relayed), false)
                         : json::text_tool_result(relayed.error().message(), true);
      }
    }
  }
  if (result) {
    answer["result"] = std::move(*result);
  } else {
    answer["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
  }
  return answer;
}

std::int32_t serve(int in_fd, int out_fd, const RelayCall& relay) {
  // The shared line loop answers what `respond` gives; a method it does not know gets the
  // same -32601 either way, so the loop's own fallback never differs from `respond`.
  return connectors::serve_lines(
      in_fd, out_fd,
      [&relay](const std::string& method, const Json& params) -> std::optional<Json> {
        Json request = Json::object();
        // Any id will do: without one respond would take the request for a notification, and only
        // the result leaves this function.
        request["id"] = 0;
        request["method"] = method;
        request["params"] = params;
        auto answer = respond(request, relay);
        if (!answer || !answer->contains("result")) return std::nullopt;
        return (*answer)["result"];
      });
}

std::int32_t run() {
  // The environment is read once here. The lambda refers to this local, which outlives the loop
  // because serve returns first.
  const Relay relay = Relay::from_env();
  return serve(STDIN_FILENO, STDOUT_FILENO,
               [&relay](const Json& body) { return relay.request(body); });
}

}  // namespace tep_core::composio
