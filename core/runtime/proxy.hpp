#pragma once
// How the agent engine and the tools the application starts reach the network, and the
// package mirrors `uv` uses.
//
//   runtime/proxy.txt    "system" (default), "none", or "custom {url}"   (private: 0600,
//                         since a proxy URL may carry a password)
//   runtime/mirrors.txt  "pypi {url}" and/or "python {url}", one per line
//
// Nothing is cached: every call reads the files again, and "system" mode asks the
// desktop's proxy settings again.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::runtime {

struct ProxySetting {
  std::string mode;  // "system", "none" or "custom"
  std::string url;   // set in "custom" mode only
};

struct MirrorSetting {
  std::string pypi;    // the Python package index, empty when not set
  std::string python;  // the Python interpreter download mirror, empty when not set
};

// Ordered (name, value) pairs for a child's environment.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The saved setting; a missing, unreadable or malformed file means "system". Never fails.
ProxySetting read_proxy_setting(const env::Env& env);

// The one proxy URL in force for a setting: none for "none", the URL for "custom", else
// the first non-empty HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy of this process,
// else the desktop's proxy.
std::optional<std::string> effective_proxy(std::string_view mode, std::string_view url);

// The proxy variables a child gets for a setting (see the mode rules in proxy.cpp).
EnvVars resolve_proxy_env(std::string_view mode, std::string_view url);

// resolve_proxy_env of the saved setting.
EnvVars sidecar_proxy_env(const env::Env& env);

// sidecar_proxy_env, then UV_DEFAULT_INDEX and UV_PYTHON_INSTALL_MIRROR when set.
EnvVars uv_network_env(const env::Env& env);

// Validates and saves the setting. Answers the path of proxy.txt as text; a running
// engine is restarted (the restart_sidecar_if_running seam) and its new URL answered
// instead. Validation errors are the exact sentences the interface shows.
[[nodiscard]] Result<std::string> set_proxy_setting(const env::Env& env, std::string_view mode,
                                                    std::string_view url);

// {mode, url, effective, restartNeeded}.
Json get_proxy_setting(const env::Env& env);

// The effective proxy the engine was last started with (the engine start records it just
// before spawning; the empty text when it had none). Absent before the first start.
void record_sidecar_proxy(std::string effective);
std::optional<std::string> sidecar_proxy();

MirrorSetting read_mirror_setting(const env::Env& env);
[[nodiscard]] Status validate_mirror_url(std::string_view url);
[[nodiscard]] Status set_mirror_setting(const env::Env& env, std::string_view pypi,
                                        std::string_view python);
// {pypi, python}.
Json get_mirror_setting(const env::Env& env);

}  // namespace tep_core::runtime
