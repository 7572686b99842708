/*
 * Finds the desktop's proxy by running a settings tool and parsing what it prints. detect asks a
 * test's replacement first, then scutil, then gsettings, and the first one that answers decides,
 * even when its answer is no proxy. The two parsers take only text and start no process, so they
 * can be tested alone; both prefer an HTTPS entry to an HTTP one. The replacement is shared state
 * behind one mutex.
 */
#include "core/platform/system_proxy.hpp"

#include <mutex>

#include "core/base/process.hpp"
#include "core/base/text.hpp"

namespace tep_core::system_proxy {

namespace {

// Lines of `text` split at line feeds, each with ASCII white space trimmed.
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  // A final line feed adds no empty last line, because the text is used up after it.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> scutil_value(const std::vector<std::string>& lines,
                                        std::string_view key) {
  // The separator is part of the prefix, so the key HTTPEnable does not match a line that starts
  // with HTTPEnableX.
  const std::string prefix = std::string(key) + " : ";
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) return trim(std::string_view(line).substr(prefix.size()));
  }
  return std::nullopt;
}

// One GVariant text value: a quoted string (either quote, backslash escapes), or the
// literal as printed (numbers, booleans).
std::string gvariant_string(std::string_view value) {
  if (value.size() < 2 || (value.front() != '\'' && value.front() != '"') ||
      value.back() != value.front()) {
    return std::string(value);
  }
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // An escape is followed only while a character remains before the closing quote; 'a\'b' gives
    // a'b.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// A GVariant string array such as ['localhost', '127.0.0.0/8'] (also "@as []").
std::vector<std::string> gvariant_string_list(std::string_view value) {
  std::vector<std::string> items;
  const std::size_t open = value.find('[');
  if (open == std::string_view::npos) return items;
  std::size_t i = open + 1;
  while (i < value.size()) {
    const char quote = value[i];
    // Commas, spaces and the closing bracket are stepped over until the next quote opens an item,
    // so an empty list gives no items.
    if (quote != '\'' && quote != '"') {
      ++i;
      continue;
    }
    std::string item;
    std::size_t j = i + 1;
    for (; j < value.size() && value[j] != quote; ++j) {
      if (value[j] == '\\' && j + 1 < value.size()) ++j;
      item += value[j];
    }
    items.push_back(std::move(item));
    i = j + 1;
  }
  return items;
}

std::mutex& detector_mutex() {
  static std::mutex m;
  return m;
}

// Read and replaced only under detector_mutex; empty means that the real tools are asked.
std::function<std::optional<SystemProxy>()>& detector() {
  static std::function<std::optional<SystemProxy>()> fake;
  return fake;
}

std::optional<std::string> run_tool(const char* program, std::vector<std::string> args) {
  process::Command command(program);
  command.search_path(process::PathSearch::Yes)
      .add_args(args)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(command, std::nullopt);
  if (!output) return std::nullopt;
  // A failing exit still counts as an answer if the tool printed something. nullopt means that it
  // could not be run or failed with no output, and lets detect go on to the next tool.
  if (!output->status.success() && output->stdout_text.empty()) return std::nullopt;
  return to_valid_utf8(output->stdout_text);
}

}  // namespace

std::optional<std::string> parse_scutil_proxy(std::string_view text) {
  const auto lines = trimmed_lines(text);
  for (const char* kind : {"HTTPS", "HTTP"}) {
    const std::string k(kind);
    auto enabled = scutil_value(lines, k + "Enable");
    auto host = scutil_value(lines, k + "Proxy");
    auto port = scutil_value(lines, k + "Port");
    if (enabled == "1" && host && port) return "http://" + *host + ":" + *port;
  }
  return std::nullopt;
}

std::optional<SystemProxy> parse_gsettings_proxy(std::string_view text) {
  std::string mode;
  std::vector<std::string> ignore;
  std::string hosts[2], ports[2];  // https, http
  for (const auto& line : trimmed_lines(text)) {
    // "{schema} {key} {value}"
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view schema = std::string_view(line).substr(0, first);
    const std::string_view key = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view value = std::string_view(line).substr(second + 1);
    if (schema == "org.gnome.system.proxy") {
      if (key == "mode") mode = gvariant_string(value);
      if (key == "ignore-hosts") ignore = gvariant_string_list(value);
      continue;
    }
    // Slot 0 is HTTPS and so is tried first below; other child schemas, such as those for FTP and
    // SOCKS, get -1 and are skipped.
    const int slot = schema == "org.gnome.system.proxy.https"  ? 0
                     : schema == "org.gnome.system.proxy.http" ? 1
                                                               : -1;
    if (slot < 0) continue;
    if (key == "host") hosts[slot] = gvariant_string(value);
    if (key == "port") ports[slot] = gvariant_string(value);
  }
  // Checked after the loop, so the mode may come before or after the hosts in the text.
  if (mode != "manual") return std::nullopt;
  for (int slot = 0; slot < 2; ++slot) {
    // Port 0 cannot be connected to, so it counts as not set.
    if (hosts[slot].empty() || ports[slot].empty() || ports[slot] == "0") continue;
    return SystemProxy{"http://" + hosts[slot] + ":" + ports[slot], ignore};
  }
  return std::nullopt;
}

namespace platform {

std::optional<SystemProxy> detect() {
  {
    // The fake runs with the lock held, so it must not call set_detector_for_tests itself. The
    // block ends before any tool is started.
    std::lock_guard lock(detector_mutex());
    if (detector()) return detector()();
  }
  if (auto scutil = run_tool("scutil", {"--proxy"})) {
    if (auto url = parse_scutil_proxy(*scutil)) return SystemProxy{*url, {}};
    return std::nullopt;
  }
  if (auto settings = run_tool("gsettings", {"list-recursively", "org.gnome.system.proxy"})) {
    return parse_gsettings_proxy(*settings);
  }
  return std::nullopt;
}

void set_detector_for_tests(std::function<std::optional<SystemProxy>()> fake) {
  std::lock_guard lock(detector_mutex());
  detector() = std::move(fake);
}

}  // namespace platform

}  // namespace tep_core::system_proxy
