/*
 * Turns an approval mode into a permission section, and infers the mode back from what the section
 * contains. The two directions depend on shared marks: "edit" set to "ask" is written only for
 * "ask", while "webfetch" and the "rm *" rule are written for "approve" and "ask" but not for
 * "full". A change to the tables or section builders must therefore keep step with
 * permission_mode_of. The editing functions return the whole new text, or nothing when no change
 * is needed or the text can't be edited.
 */
#include "core/engine_config/permissions.hpp"

#include <cstdlib>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::engine_config {

// The "rm" entry produces the "rm *" key that permission_mode_of takes as a mark of "approve".
const std::array<std::string_view, 44> kRiskyCommands = {"rm",
                                                         "rmdir",
                                                         "shred",
                                                         "git clean",
                                                         "sudo",
                                                         "su",
                                                         "chmod",
                                                         "chown",
                                                         "kill",
                                                         "pkill",
                                                         "killall",
                                                         "launchctl",
                                                         "systemctl",
                                                         "crontab",
                                                         "osascript",
                                                         "diskutil",
                                                         "dd",
                                                         "pip install",
                                                         "pip3 install",
                                                         "uv add",
                                                         "uv pip install",
                                                         "npm install",
                                                         "npm i",
                                                         "pnpm add",
                                                         "pnpm install",
                                                         "yarn add",
                                                         "conda install",
                                                         "mamba install",
                                                         "brew install",
                                                         "cargo install",
                                                         "gem install",
                                                         "apt install",
                                                         "apt-get install",
                                                         "ssh",
                                                         "scp",
                                                         "sftp",
                                                         "rsync",
                                                         "curl",
                                                         "wget",
                                                         "nc",
                                                         "git push",
                                                         "modal",
                                                         "sbatch",
                                                         "ego-browser"};

// "rm" has to stay out of this table: its "rm *" rule would make a freshly written "full" section
// read back as "approve".
const std::array<std::string_view, 20> kFullRiskyCommands = {
    "sudo",    "su",        "kill",     "pkill", "killall", "launchctl",  "systemctl",
    "crontab", "osascript", "diskutil", "dd",    "ssh",     "scp",        "sftp",
    "rsync",   "nc",        "git push", "modal", "sbatch",  "ego-browser"};

// The order of the tests matters. An "ask" section is an "approve" section plus "edit", so it
// carries the other marks too and must be recognised first. Whatever has no mark counts as "full",
// including an empty section.
std::optional<std::string> permission_mode_of(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  const Json* permission = member(*document, "permission");
  if (!permission) return std::nullopt;
  const Json* bash = member(*permission, "bash");
  // Only the presence of the rule counts, not its value: "rm *" set to "allow" still reads as
  // "approve".
  const bool bash_flag = bash && member(*bash, "rm *");
  if (holds_string(*permission, "edit", "ask")) return "ask";
  if (bash_flag || member(*permission, "webfetch")) return "approve";
  return "full";
}

std::array<std::string, 3> bash_ask_globs(std::string_view command) {
  const std::string c(command);
  return {c + " *", "* " + c + " *", "*/" + c + " *"};
}

void push_temp_root(std::vector<std::string>& roots, std::string_view path) {
  std::string root = forward_slashes(path);
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.empty()) return;
  // A known root ends the call before its twin is considered, so pushing "/tmp" and then "/tmp/"
  // adds nothing the second time.
  for (const auto& existing : roots) {
    if (existing == root) return;
  }
  roots.push_back(root);
  // On macOS /var and /tmp are links into /private, so the same folder can turn up under either
  // path. "/var/x" loses its first five characters and becomes "/private/var/x". The twin starts
  // with "/private" and matches neither branch, so the recursion stops after one step. Only "/tmp"
  // itself is mirrored, not folders below it.
  if (root.rfind("/var/", 0) == 0) {
    push_temp_root(roots, "/private/var/" + root.substr(5));
  } else if (root == "/tmp") {
    push_temp_root(roots, "/private/tmp");
  }
}

namespace {

// The platform's temporary folder as text: TMPDIR when set, else /tmp (the Linux
// stand-in for the per-user temporary folder).
std::string platform_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An environment variable may hold any bytes, but this text ends up in JSON keys, which have to
  // be valid UTF-8. An empty TMPDIR counts as unset.
  if (tmpdir && *tmpdir) return to_valid_utf8(tmpdir);
  return "/tmp";
}

// Writes three keys per command in table order, so 44 commands give 132 rules and 20 give 60.
Json bash_rules(const auto& commands) {
  Json bash = Json::object();
  for (const auto command : commands) {
    for (const auto& glob : bash_ask_globs(command)) bash[glob] = "ask";
  }
  return bash;
}

}  // namespace

// The result depends on TMPDIR at the time of the call. With "/tmp" as the platform folder the
// second push is a duplicate, leaving two roots and five rules; a folder below /var adds two more
// roots, making nine rules.
Json temp_dir_rules() {
  Json rules = Json::object();
  rules["*"] = "ask";
  std::vector<std::string> roots;
  push_temp_root(roots, platform_temp_dir());
  push_temp_root(roots, "/tmp");
  for (const auto& root : roots) {
    rules[root + "/*"] = "allow";
    rules[root + "/**"] = "allow";
  }
  return rules;
}

// Has neither "webfetch" nor "edit"; adding "webfetch", or "edit" as "ask", would change the mode
// that is read back.
Json full_permission() {
  Json section = Json::object();
  section["bash"] = bash_rules(kFullRiskyCommands);
  section["external_directory"] = temp_dir_rules();
  section["computer"] = "ask";
  section["quamor-composio_edit_drive_file"] = "ask";
  return section;
}

Json approve_permission() {
  Json section = Json::object();
  section["bash"] = bash_rules(kRiskyCommands);
  section["webfetch"] = "ask";
  section["external_directory"] = temp_dir_rules();
  section["tepwork-browser_agent_browser_*"] = "ask";
  section["computer"] = "ask";
  section["quamor-composio_edit_drive_file"] = "ask";
  section["paper-search_*"] = "ask";
  return section;
}

// The mode is checked before the text is parsed, so an unknown mode is the error reported even
// when the text is unreadable too.
Result<std::string> set_permission_mode(std::string_view text, std::string_view mode) {
  Json section;
  if (mode == "approve") {
    section = approve_permission();
  } else if (mode == "full") {
    section = full_permission();
  } else if (mode == "ask") {
    section = approve_permission();
    section["edit"] = "ask";
  } else {
    return fail("unknown approval mode \"" + std::string(mode) + "\"");
  }
  Json document = Json::object();
  // Blank text starts a new document instead of failing as unparsable.
  if (!is_blank(text)) {
    auto parsed = parse_config(text);
    if (!parsed) return fail("invalid existing config: " + parsed.error().message());
    document = std::move(*parsed);
  }
  // Replaces the old section with all its own rules; nothing is merged. An existing key keeps its
  // place among the document's members.
  document["permission"] = std::move(section);
  return serialise(document);
}

// Unreadable text also has no mode, but then set_permission_mode fails on it and nothing is
// returned, so the broken text is not overwritten.
EditResult seed_default_permission(std::string_view text) {
  if (permission_mode_of(text)) return std::nullopt;
  auto result = set_permission_mode(text, "approve");
  if (!result) return std::nullopt;
  return std::move(*result);
}

// A one-sided comparison: extra members of `current` are ignored at every depth. As soon as either
// side is not an object, the two must be equal, so "x" does not satisfy a wanted object.
bool has_rules(const Json& current, const Json& wanted) {
  if (!current.is_object() || !wanted.is_object()) return current == wanted;
  for (const auto& [key, value] : wanted.items()) {
    auto it = current.find(key);
    if (it == current.end() || !has_rules(*it, value)) return false;
  }
  return true;
}

EditResult ensure_full_rules(std::string_view text) {
  // An empty optional is unequal to "full", so text without a readable mode leaves here as well.
  if (permission_mode_of(text) != "full") return std::nullopt;
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  const Json* permission = member(*document, "permission");
  if (!permission) return std::nullopt;
  // Added rules alone do not trigger a rewrite, but once one expected rule is missing or differs,
  // the rewrite below drops the additions too.
  if (has_rules(*permission, full_permission())) return std::nullopt;
  auto result = set_permission_mode(text, "full");
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace tep_core::engine_config
