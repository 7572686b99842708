/*
 * Stores the proxy and mirror choices as small text files and turns them into environment
 * variables for child processes. Reading is forgiving: a broken proxy file falls back to "system"
 * and a broken mirror file to unset values. Saving is strict and checks the URL before writing.
 * effective_proxy names one URL for display and comparison, while resolve_proxy_env builds the
 * variables a child receives, and the two treat empty variables differently. The engine's last
 * recorded proxy is the only state kept in memory, guarded by a mutex.
 */
#include "core/runtime/proxy.hpp"

#include <cstdlib>
#include <mutex>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/platform/system_proxy.hpp"
#include "core/base/files.hpp"
#include "core/runtime/seams.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::runtime {

namespace fs = std::filesystem;

namespace {

// Hosts reached without the proxy, so that traffic to this computer does not go through it.
constexpr const char* kLocalHosts = "localhost,127.0.0.1,::1";
constexpr const char* kNeedsScheme = "proxy URL must start with http:// or https://";
constexpr const char* kNeedsHostPort = "proxy URL needs a host:port";
constexpr const char* kNoSocks =
    "SOCKS proxies are not supported by the agent runtime; use the proxy's HTTP port (Clash: "
    "the mixed port, e.g. http://127.0.0.1:7890)";

// The four variables that carry a proxy, in the order they are consulted.
constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                           "http_proxy"};

// A runtime settings file as text; empty when anything fails.
std::string read_runtime_text(const env::Env& env, const char* name) {
  auto root = runtime_root(env);
  if (!root) return {};
  // A read error and a missing file both end up as an empty optional, so one test covers them.
  auto text = read_whole_file(*root / name).value_or(std::nullopt);
  if (!text || !is_valid_utf8(*text)) return {};
  return *text;
}

// Splits at line feeds, dropping a carriage return before each.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Holds at least one element, even for empty text, which is why read_proxy_setting may take [0].
  // "a\r\nb" gives "a" and "b"; "a\n" gives "a" and "". The views point into `text`, which must
  // outlive them.
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A decimal port from 0 to 65535, with an optional leading "+".
bool is_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so a long run of digits stops early and cannot overflow: 6553
    // followed by 6 gives 65536 and is refused.
    if (value > 65535) return false;
  }
  return true;
}

// Answers the line to be stored in proxy.txt, or the sentence explaining the refusal. The scheme
// must be in lower case, since it is compared exactly.
Result<std::string> custom_line(std::string_view url) {
  const std::string trimmed = trim_white_space(url);
  if (trimmed.size() <= 4) return fail(kNeedsScheme);
  // Checked before the scheme, in either letter case, so a SOCKS address gets its own advice and
  // not the general scheme sentence.
  if (to_lower_ascii(trimmed).starts_with("socks")) return fail(kNoSocks);
  std::string_view rest = trimmed;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return fail(kNeedsScheme);
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // The last colon is the one before the port: in "user:pw@host:8080" an earlier one belongs to
  // the login, and IPv6 hosts contain several. A colon at position 0 means there is no host.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || !is_port(rest.substr(colon + 1))) {
    return fail(kNeedsHostPort);
  }
  // Only `rest` lost its prefix and slashes; the URL is stored as entered apart from outer white
  // space.
  return "custom " + trimmed;
}

// Keeps unset apart from set but empty, a difference resolve_proxy_env depends on.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::mutex& sidecar_mutex() {
  static std::mutex m;
  return m;
}

// The reference is to shared state: hold sidecar_mutex for as long as it is used.
std::optional<std::string>& sidecar_record() {
  static std::optional<std::string> record;
  return record;
}

}  // namespace

ProxySetting read_proxy_setting(const env::Env& env) {
  // The text is a temporary that the view points into. It lasts until the end of this statement,
  // by which time the trimmed copy exists; splitting the statement would leave the view dangling.
  const std::string line = trim_white_space(lines_of(read_runtime_text(env, "proxy.txt"))[0]);
  const std::size_t space = line.find(' ');
  // A line that is just "custom" has no space left after trimming, so it falls through to
  // "system".
  if (space != std::string::npos && line.substr(0, space) == "custom") {
    std::string url = trim_white_space(std::string_view(line).substr(space + 1));
    if (!url.empty()) return {"custom", std::move(url)};
  }
  if (line == "none") return {"none", ""};
  return {"system", ""};
}

std::optional<std::string> effective_proxy(std::string_view mode, std::string_view url) {
  if (mode == "none") return std::nullopt;
  if (mode == "custom") return std::string(url);
  for (const char* name : kProxyVariables) {
    auto value = env_value(name);
    // An empty or non-UTF-8 value is passed over and the next variable is tried, whereas
    // resolve_proxy_env stops at any variable that is set.
    if (value && !value->empty() && is_valid_utf8(*value)) return value;
  }
  if (auto detected = system_proxy::platform::detect()) return detected->url;
  return std::nullopt;
}

EnvVars resolve_proxy_env(std::string_view mode, std::string_view url) {
  if (mode == "none") {
    // Empty values are passed on purpose: leaving the names out would let a child inherit the
    // application's own proxy. The "*" excludes all hosts from proxying for programs that honour
    // it.
    return {{"HTTP_PROXY", ""},  {"HTTPS_PROXY", ""}, {"http_proxy", ""},
            {"https_proxy", ""}, {"ALL_PROXY", ""},   {"NO_PROXY", "*"}};
  }
  if (mode == "custom") {
    return {{"HTTP_PROXY", std::string(url)},
            {"HTTPS_PROXY", std::string(url)},
            {"NO_PROXY", kLocalHosts}};
  }
  // The application's own environment already chose a proxy (or chose none by setting an
  // empty one): children inherit it as it is.
  for (const char* name : kProxyVariables) {
    // An empty list means no changes, not no proxy. One variable that is set, even to nothing, is
    // enough to skip the desktop's settings.
    if (env_value(name)) return {};
  }
  auto detected = system_proxy::platform::detect();
  if (!detected) return {};
  std::string no_proxy = kLocalHosts;
  for (const auto& host : detected->exceptions) no_proxy += "," + host;
  return {{"HTTP_PROXY", detected->url}, {"HTTPS_PROXY", detected->url}, {"NO_PROXY", no_proxy}};
}

EnvVars sidecar_proxy_env(const env::Env& env) {
  const ProxySetting setting = read_proxy_setting(env);
  return resolve_proxy_env(setting.mode, setting.url);
}

// Mirror variables are added only when set; an unset one leaves whatever the child would otherwise
// inherit.
EnvVars uv_network_env(const env::Env& env) {
  EnvVars vars = sidecar_proxy_env(env);
  const MirrorSetting mirrors = read_mirror_setting(env);
  if (!mirrors.pypi.empty()) vars.emplace_back("UV_DEFAULT_INDEX", mirrors.pypi);
  if (!mirrors.python.empty()) vars.emplace_back("UV_PYTHON_INSTALL_MIRROR", mirrors.python);
  return vars;
}

// Checks the mode and URL, saves the line, then restarts a running engine. A refused mode or URL
// leaves the previous file untouched.
Result<std::string> set_proxy_setting(const env::Env& env, std::string_view mode,
                                      std::string_view url) {
  std::string line;
  if (mode == "none" || mode == "system") {
    line = std::string(mode);
  } else if (mode == "custom") {
    line = TRY(custom_line(url));
  } else {
    return fail("unknown proxy mode: " + std::string(mode));
  }
  const fs::path file = TRY(runtime_root(env)) / "proxy.txt";
  // The URL may carry a user name and password: the file is private from its creation.
  TRY_STATUS(write_atomic(file, line, FileMode::Private));
  tighten_private(file);
  // The setting is already on disk here, so a failing restart returns an error although the new
  // setting stays saved.
  auto restarted = TRY(seams().restart_sidecar_if_running(env));
  if (restarted) return *restarted;
  return to_valid_utf8(file.native());
}

Json get_proxy_setting(const env::Env& env) {
  const ProxySetting setting = read_proxy_setting(env);
  const auto effective = effective_proxy(setting.mode, setting.url);
  const auto recorded = sidecar_proxy();
  // An engine started without a proxy is recorded as "", and value_or turns no proxy into "" too,
  // so the two compare equal. With no record there is nothing to restart and the answer is false.
  const bool restart_needed = recorded && *recorded != effective.value_or("");
  Json answer = Json::object();
  answer["mode"] = setting.mode;
  answer["url"] = setting.url;
  answer["effective"] = effective ? Json(*effective) : Json(nullptr);
  answer["restartNeeded"] = restart_needed;
  return answer;
}

void record_sidecar_proxy(std::string effective) {
  std::lock_guard lock(sidecar_mutex());
  sidecar_record() = std::move(effective);
}

// The copy is made before the lock is released, so a later record_sidecar_proxy cannot change what
// the caller holds.
std::optional<std::string> sidecar_proxy() {
  std::lock_guard lock(sidecar_mutex());
  return sidecar_record();
}

MirrorSetting read_mirror_setting(const env::Env& env) {
  MirrorSetting setting;
  const std::string text = read_runtime_text(env, "mirrors.txt");
  for (auto raw : lines_of(text)) {
    const std::string line = trim_white_space(raw);
    const std::size_t space = line.find(' ');
    // A key without a value is skipped. Unknown keys are ignored, and when a key appears twice the
    // later line wins.
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    std::string value = trim_white_space(std::string_view(line).substr(space + 1));
    if (key == "pypi") setting.pypi = std::move(value);
    if (key == "python") setting.python = std::move(value);
  }
  return setting;
}

Status validate_mirror_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return fail("mirror URL must start with http:// or https://");
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return fail("mirror URL needs a host");
  return {};
}

// Both URLs are checked before the single write, so a bad second one does not save the first.
// Blank arguments clear their entry; two blanks write an empty file, which reads back as nothing
// set.
Status set_mirror_setting(const env::Env& env, std::string_view pypi, std::string_view python) {
  const std::string index = trim_white_space(pypi);
  const std::string interpreters = trim_white_space(python);
  std::string content;
  if (!index.empty()) {
    TRY_STATUS(validate_mirror_url(index));
    content = "pypi " + index;
  }
  if (!interpreters.empty()) {
    TRY_STATUS(validate_mirror_url(interpreters));
    // Separates the entries only when there are two; a lone python entry starts the file.
    if (!content.empty()) content += '\n';
    content += "python " + interpreters;
  }
  return write_atomic(TRY(runtime_root(env)) / "mirrors.txt", content);
}

Json get_mirror_setting(const env::Env& env) {
  const MirrorSetting setting = read_mirror_setting(env);
  Json answer = Json::object();
  // An unset mirror is answered as an empty text, not null.
  answer["pypi"] = setting.pypi;
  answer["python"] = setting.python;
  return answer;
}

}  // namespace tep_core::runtime
