// The plan windows command. Both vendors are asked one after the other on the blocking
// pool; a failure on one side becomes a short text beside an empty list, so one failing
// vendor never hides the other.
#include "apps/desktop/commands/plan_usage.hpp"

#include <cstdlib>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/agent_accounts/agent_accounts.hpp"
#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/runtime/proxy.hpp"

namespace vexa_workbench::plan_usage {

namespace {

namespace fs = std::filesystem;
using tep_core::fail;
using tep_core::Json;
using tep_core::Result;

const Json* child(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t now() { return static_cast<std::int64_t>(tep_core::now_ms()); }

// The Linux form of the credential source: no keychain tool, the files under HOME.
class HomeFiles final : public CredentialSource {
 public:
  std::optional<std::string> claude_keychain_token() const override { return std::nullopt; }
  Result<std::optional<std::string>> home_file(const fs::path& relative) const override {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return fail("no home directory");
    return tep_core::read_small_file(fs::path(home) / relative);
  }
};

std::string reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// One GET to a vendor's usage endpoint, answered as its JSON body or the short text.
Result<Json> get_usage(const std::string& url, tep_core::HttpHeaders headers,
                       const std::optional<std::string>& proxy) {
  auto client = tep_core::HttpClient::create();
  if (!client) return fail("could not create an HTTP client");
  tep_core::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.timeout_ms = 10000;
  request.connect_timeout_ms = 10000;
  // The saved setting decides: its effective proxy, or direct.
  request.use_system_proxy = false;
  if (proxy) request.proxy = *proxy;
  tep_core::HttpFailure failure = tep_core::HttpFailure::None;
  auto answer = client->send(request, nullptr, nullptr, &failure);
  if (!answer) {
    if (failure == tep_core::HttpFailure::Timeout)
      return fail("timed out \u2014 check the proxy in Settings");
    return fail("could not connect \u2014 check the proxy in Settings");
  }
  if (answer->status == 401 || answer->status == 403)
    return fail("signed out \u2014 sign in again in the CLI");
  if (answer->status < 200 || answer->status >= 300) {
    std::string text = "the provider answered " + std::to_string(answer->status);
    const std::string phrase = reason_phrase(answer->status);
    if (!phrase.empty()) text += " " + phrase;
    return fail(text);
  }
  try {
    return Json::parse(answer->body);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

const CredentialSource& system_credentials() {
  static const HomeFiles files;
  return files;
}

std::optional<std::string> proxy_url(app::AppHandle& app) {
  const Json setting = tep_core::runtime::get_proxy_setting(app::env_of(app));
  const Json* effective = child(setting, "effective");
  if (effective && effective->is_string() && !effective->get<std::string>().empty())
    return effective->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> reset_seconds(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    auto ms = tep_core::usage::iso8601_to_epoch_ms(value->get<std::string>());
    if (!ms) return std::nullopt;
    return *ms / 1000;
  }
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  if (value->is_number_integer()) {
    // Above 10^10 the vendor gave milliseconds.
    const auto v = value->get<std::int64_t>();
    return v > 10'000'000'000LL ? v / 1000 : v;
  }
  return std::nullopt;
}

std::optional<std::string> claude_token_from(std::string_view bytes) {
  const Json value = Json::parse(bytes, nullptr, false);
  const Json* oauth = value.is_discarded() ? nullptr : child(value, "claudeAiOauth");
  const Json* token = oauth ? child(*oauth, "accessToken") : nullptr;
  if (token == nullptr || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

std::vector<RateLimitWindow> claude_windows_from(const Json& answer) {
  std::vector<RateLimitWindow> windows;
  for (const auto& [name, minutes] : {std::pair{"five_hour", 300}, std::pair{"seven_day", 10080}}) {
    const Json* window = child(answer, name);
    if (window == nullptr) continue;
    const Json* used = child(*window, "utilization");
    if (used == nullptr) used = child(*window, "used_percentage");
    if (used == nullptr || !used->is_number()) continue;
    windows.push_back({used->get<double>(), static_cast<std::uint64_t>(minutes),
                       reset_seconds(child(*window, "resets_at")), now(), std::nullopt});
  }
  return windows;
}

std::vector<RateLimitWindow> codex_windows_from(const Json& answer) {
  std::vector<RateLimitWindow> windows;
  std::optional<std::string> plan;
  if (const Json* p = child(answer, "plan_type"); p && p->is_string()) plan = p->get<std::string>();
  const Json* limits = child(answer, "rate_limit");
  if (limits == nullptr) return windows;
  for (const char* name : {"primary_window", "secondary_window"}) {
    const Json* window = child(*limits, name);
    const Json* used = window ? child(*window, "used_percent") : nullptr;
    if (used == nullptr || !used->is_number()) continue;
    std::uint64_t minutes = 0;
    if (const Json* s = child(*window, "limit_window_seconds");
        s && s->is_number_integer() && s->get<std::int64_t>() >= 0)
      minutes = static_cast<std::uint64_t>(s->get<std::int64_t>()) / 60;
    windows.push_back(
        {used->get<double>(), minutes, reset_seconds(child(*window, "reset_at")), now(), plan});
  }
  std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) {
    return a.window_minutes < b.window_minutes;
  });
  return windows;
}

Result<std::vector<RateLimitWindow>> claude_windows(const std::optional<std::string>& proxy,
                                                    const CredentialSource& credentials) {
  // The keychain first; without a token there, the agent's credentials file decides.
  std::optional<std::string> token = credentials.claude_keychain_token();
  if (!token) {
    auto text = TRY(credentials.home_file(fs::path(".claude") / ".credentials.json"));
    if (!text) return fail("Claude Code is not signed in on this machine");
    token = claude_token_from(*text);
    if (!token) return fail("no Claude access token in ~/.claude");
  }
  const Json answer = TRY(
      get_usage(tep_core::agent_accounts::vendor_hosts().claude_usage_origin + "/api/oauth/usage",
                {{"Authorization", "Bearer " + *token},
                 {"anthropic-beta", "oauth-2025-04-20"},
                 {"User-Agent", "claude-code/2.1.0"}},
                proxy));
  return claude_windows_from(answer);
}

Result<std::vector<RateLimitWindow>> codex_windows(const std::optional<std::string>& proxy,
                                                   const CredentialSource& credentials) {
  auto text = TRY(credentials.home_file(fs::path(".codex") / "auth.json"));
  if (!text) return fail("Codex is not signed in on this machine");
  Json auth;
  try {
    auth = Json::parse(*text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const Json* tokens = child(auth, "tokens");
  if (tokens == nullptr) return fail("no Codex tokens on this machine");
  const Json* access = child(*tokens, "access_token");
  if (access == nullptr || !access->is_string()) return fail("no Codex access token");
  tep_core::HttpHeaders headers{{"Authorization", "Bearer " + access->get<std::string>()},
                                {"User-Agent", "codex-cli"},
                                {"OpenAI-Beta", "codex-1"},
                                {"originator", "Codex Desktop"}};
  if (const Json* account = child(*tokens, "account_id"); account && account->is_string())
    headers.emplace_back("ChatGPT-Account-Id", account->get<std::string>());
  const Json answer = TRY(get_usage(
      tep_core::agent_accounts::vendor_hosts().codex_usage_origin + "/backend-api/wham/usage",
      std::move(headers), proxy));
  return codex_windows_from(answer);
}

}  // namespace vexa_workbench::plan_usage

namespace vexa_workbench::commands {

Result<Json> plan_usage_command(CommandContext& ctx) {
  const auto proxy = plan_usage::proxy_url(ctx.app());
  return run_blocking_task<Json>(ctx.app(), "plan usage task failed: ", [proxy]() -> Result<Json> {
    Json out = Json::object();
    const auto claude = plan_usage::claude_windows(proxy);
    const auto codex = plan_usage::codex_windows(proxy);
    auto list = [](const auto& windows) {
      Json items = Json::array();
      if (windows)
        for (const auto& w : *windows) items.push_back(tep_core::usage::to_json(w));
      return items;
    };
    out["claude"] = list(claude);
    out["codex"] = list(codex);
    out["claudeError"] = claude ? Json(nullptr) : Json(claude.error().message());
    out["codexError"] = codex ? Json(nullptr) : Json(codex.error().message());
    return out;
  });
}

}  // namespace vexa_workbench::commands
