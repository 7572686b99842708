#pragma once
// The connected services: the user's accounts at other services, linked through Composio.
// `settings` is the one entry through which the application reads and sets the local beta
// switch and manages the connections through the cloud; the connected-services tool server
// (`--composio-mcp`) offers agents four tools over them, every call posted through the
// application's loopback relay, which adds the device credential.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/cloud/composio_beta.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

namespace tep_core::composio {

// The switch itself lives with the cloud relay, which reads it too.
using cloud::composio::beta_enabled;
using cloud::composio::kBetaFile;

inline constexpr char kSettingsPath[] = "/api/desktop/lab/composio";
inline constexpr char kAgentPath[] = "/api/desktop/lab/composio/agent";

// The cloud call of a relayed action: base URL, bearer, path, body and time-out.
using CloudCall = std::function<cloud::CloudResult<Json>(
    std::string_view base_url, std::string_view token, std::string_view path, const Json& body,
    std::chrono::milliseconds timeout)>;

// The device call of the cloud core, a POST.
cloud::CloudResult<Json> post_to_cloud(std::string_view base_url, std::string_view token,
                                       std::string_view path, const Json& body,
                                       std::chrono::milliseconds timeout);

// The same device call with the answer handed back unread, as its status and text.
using RawCloudCall = std::function<cloud::CloudResult<cloud::RawAnswer>(
    std::string_view base_url, std::string_view token, std::string_view path, const Json& body,
    std::chrono::milliseconds timeout)>;
cloud::CloudResult<cloud::RawAnswer> post_to_cloud_raw(std::string_view base_url,
                                                       std::string_view token,
                                                       std::string_view path, const Json& body,
                                                       std::chrono::milliseconds timeout);

// One settings request: "beta" reads or sets the switch locally; "status", "catalog",
// "connect", "services", "disconnect", "notionPages", "serviceList" and "notionWorkspaces"
// go to the cloud unchanged while the switch is on, under an operation of the gate.
[[nodiscard]] cloud::CloudResult<Json> settings(const env::Env& env, const Json& request,
                                                const CloudCall& call = &post_to_cloud);

// A relayed action under the same checks, its answer left as text for a caller that reads
// a large answer straight into its own form instead of holding a parsed copy beside it (a
// Notion workspace's page list). "beta" is not relayed and is refused like an unknown action.
[[nodiscard]] cloud::CloudResult<cloud::RawAnswer> settings_text(
    const env::Env& env, const Json& request, const RawCloudCall& call = &post_to_cloud_raw);

// The relay client of the tool server, built once from the environment.
struct Relay {
  std::optional<std::string> server_url;
  std::optional<std::string> device_file;

  static Relay from_env();
  // The relay's answer to one body, or the sentence for the agent.
  [[nodiscard]] Result<Json> request(const Json& body) const;
};

using RelayCall = std::function<Result<Json>(const Json& body)>;

// The four tools of `tools/list`.
Json tools();

// The answer to one parsed request line; nothing for a notification.
std::optional<Json> respond(const Json& request, const RelayCall& relay);

// The line protocol over two descriptors with a relay; always 0.
std::int32_t serve(int in_fd, int out_fd, const RelayCall& relay);
// The mode.
std::int32_t run();

}  // namespace tep_core::composio
