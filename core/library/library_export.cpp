/*
 * Writes the library, the user's agents, skills and memory file, the preferences and the
 * conversation history into one new folder. export_all_with_check takes maintenance, pauses
 * snapshots, stops an idle engine and makes a private staging folder; export_body fills it,
 * compares the sources with what was copied, writes the manifest last and renames the folder to
 * its final name. An error on the way returns before that rename, so a folder without the
 * ".incomplete" ending has passed all the steps. The engine, if it was stopped here, is started
 * again on the way out.
 */
#include "core/library/library_export.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <span>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/debug_log.hpp"
#include "core/env/runtime_state.hpp"
#include "core/library/history_export.hpp"
#include "core/library/links.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/path_rules.hpp"
#include "core/library/store_relocation.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWarning =
    "External project files remain at their original locations. External agent histories are "
    "not included. Symbolic links are preserved as inert references in this manifest.";

constexpr std::array<std::string_view, 7> kLocales = {"en", "fr", "de",     "es",
                                                      "ja", "ko", "zh-Hans"};
constexpr std::array<std::string_view, 3> kThemes = {"light", "dark", "system"};

// Starts the engine again on the way out when the export stopped it. It runs after the
// maintenance guard is gone, since starting the engine takes a library write admission.
struct Resume {
  // A copy of its own, so the destructor does not depend on the caller's reference.
  env::Env env;
  // Stays false when no engine was running, so the export does not start one that was off.
  bool stopped = false;

  explicit Resume(env::Env e) : env(std::move(e)) {}
  // Two copies would each start the engine.
  Resume(const Resume&) = delete;
  Resume& operator=(const Resume&) = delete;
  ~Resume() {
    if (!stopped) return;
    // A destructor has no result to return, so a failed start goes to the log and leaves the
    // outcome of the export as it is.
    if (auto started = env.links<Links>()->start_engine(env); !started)
      debug_log::append(
          env, "Runtime restart after library export failed: " + started.error().message());
  }
};

// File names on Linux are plain bytes and need not be UTF-8, while JSON text must be; paths pass
// through here on their way into JSON.
std::string text_of(const fs::path& path) { return to_valid_utf8(path.native()); }

// Counts characters, not bytes, by leaving out UTF-8 continuation bytes (those of the form
// 10xxxxxx). "é" is stored as C3 A9: C3 counts, A9 does not, which gives 1.
std::size_t scalar_values(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A preference that was not given passes; just a given value has to be on the list.
bool one_of(const std::optional<std::string>& value, std::span<const std::string_view> allowed) {
  return !value || std::find(allowed.begin(), allowed.end(), *value) != allowed.end();
}

// The limits are inclusive: a name of 40 characters passes and one of 41 does not, and font sizes
// run from 12 to 20.
bool valid(const ExportPreferences& p) {
  if (p.first_name && scalar_values(*p.first_name) > 40) return false;
  if (!one_of(p.locale, kLocales)) return false;
  if (!one_of(p.theme, kThemes)) return false;
  if (p.content_font_size && (*p.content_font_size < 12 || *p.content_font_size > 20)) return false;
  return true;
}

// Missing preferences are written as null, so the file has the same four members whatever was set.
Json preferences_json(const ExportPreferences& p) {
  auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Json out = Json::object();
  out["firstName"] = optional(p.first_name);
  out["locale"] = optional(p.locale);
  out["theme"] = optional(p.theme);
  out["contentFontSize"] = optional(p.content_font_size);
  return out;
}

// Asks a running engine whether every conversation is idle: the engine lists the
// conversations in the middle of a turn, and only an empty list lets the export stop it.
Status require_idle_engine(const std::string& url) {
  auto active = engine_api::call(engine_api::Endpoint{url, env::runtime_password()},
                                 engine_api::Op::ActiveSessions, {.timeout_ms = 5000});
  // Without a clear answer the engine counts as busy and the export stops. A status other than 0
  // means it did reply over HTTP; 0 leads to the sentence that carries the call's own message.
  if (!active) {
    if (active.error().status != 0)
      return fail("The engine answered the status request with HTTP status " +
                  std::to_string(active.error().status) + ".");
    return fail("The engine could not say whether conversations are running (" +
                active.error().message + "); your data was left as it was.");
  }
  if (!active->empty())
    return fail("Wait for running conversations to finish before exporting your data.");
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The descriptor is closed on
  // each way out by its owner.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(os_error_text(errno));
  std::string text;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    // A read may return less than the buffer holds, so just 0 means the end. An interrupted call
    // is repeated and not taken as a failure.
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The project metadata files of the export, in entries order.
Result<Json> projects(const fs::path& staging, const std::vector<CopyEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) {
    // Only entries with a digest count as files here, as in the summary's file count.
    if (!entry.sha256) continue;
    const auto parts = components(entry.path);
    // Matches the last two parts, so "library/a/.tepwork/project.json" fits at any depth. The size
    // test must stay first: with a single part, size() - 2 would wrap round to a huge index.
    if (parts.size() < 2 || parts[parts.size() - 2] != ".tepwork" || parts.back() != "project.json")
      continue;
    // A file that cannot be read or parsed fails the whole export. Valid JSON that is not an
    // object passes, and its members are then null.
    const Json p = TRY(json::parse(TRY(read_file(staging / entry.path))));
    auto member = [&](const char* key) {
      return p.is_object() && p.contains(key) ? p[key] : Json(nullptr);
    };
    const Json source = member("sourcePath");
    // Has three outcomes: null when no path text was recorded, true when the path can be reached
    // now, false when it cannot. stat follows links, so a link to a missing folder gives false.
    Json available = nullptr;
    if (source.is_string()) {
      struct stat st {};
      available = ::stat(source.get<std::string>().c_str(), &st) == 0;
    }
    Json project = Json::object();
    project["id"] = member("id");
    project["name"] = member("name");
    project["metadataPath"] = text_of(entry.path);
    project["externalSource"] = source;
    project["sourceAvailable"] = available;
    out.push_back(std::move(project));
  }
  return out;
}

// Keeps the inventory taken at copy time next to its source, for the second comparison in
// export_body.
struct Copied {
  fs::path source;
  std::vector<CopyEntry> entries;
};

Result<ExportSummary> export_body(const std::string& name, const env::Env& env,
                                  const fs::path& data_root, const fs::path& staging,
                                  const ExportPreferences& preferences,
                                  const fs::path& destination) {
  // Opened before any file is copied. The history export fails on commits made since the opening,
  // so this also covers changes made while the files were being copied.
  auto history = TRY(open_history_database(env));

  const fs::path engine_config = data_root / "runtime" / "xdg-config" / "opencode";
  const std::array<std::pair<fs::path, const char*>, 4> sources = {{
      {root(env), "library"},
      {engine_config / "agent" / "user", "agents"},
      {engine_config / "skills" / "user", "skills"},
      {engine_config / "MEMORY.md", "MEMORY.md"},
  }};
  std::vector<LinkRecord> links;
  std::vector<Copied> copied;
  for (const auto& [source, label] : sources) {
    // A source that does not exist is skipped without an error and leaves no folder in the export.
    if (!TRY(exists_following(source))) continue;
    // The label serves both as the name inside the staging folder and as the prefix of the
    // recorded links; links gathers those of all the sources.
    auto entries = TRY(copy_content(source, staging / label, links, label));
    copied.push_back({source, std::move(entries)});
  }

  TRY_STATUS(write_json(staging / "preferences.json", preferences_json(preferences)));

  // Without an engine database the count stays 0 and no conversation files are written.
  std::uint64_t conversations = 0;
  if (history) conversations = TRY(export_conversations(*history, env, staging));

  // copy_content compares a source just around its own copying. The library comes first, so it
  // could still change while the other sources and the history are written; this pass catches
  // that.
  for (const auto& c : copied) {
    if (TRY(inventory(c.source)) != c.entries)
      return fail("Files changed during export. Wait for work to finish and try again.");
  }

  // Taken after everything but the manifest is in place, so the manifest lists the preferences and
  // the history files but not itself, and the summary's file count leaves it out too.
  const auto entries = TRY(inventory(staging));
  Json project_list = TRY(projects(staging, entries));
  const auto library_status = TRY(status(env));

  Json manifest = json::object_with_room(10);
  manifest["format"] = "quamor-library-export";
  manifest["version"] = 1;
  // Can be stated here because each check on the copied data has passed by now; a failed one
  // returns before any manifest exists.
  manifest["complete"] = true;
  manifest["engineVersion"] = kVerifiedEngineVersion;
  manifest["conversations"] = conversations;
  Json entry_list = Json::array();
  for (const auto& e : entries) entry_list.push_back(to_json(e));
  manifest["entries"] = std::move(entry_list);
  Json link_list = Json::array();
  for (const auto& l : links) link_list.push_back(Json{{"path", l.path}, {"target", l.target}});
  manifest["symbolicLinks"] = std::move(link_list);
  Json mapping_list = Json::array();
  for (const auto& m : library_status.mappings) mapping_list.push_back(to_json(m));
  manifest["pathMappings"] = std::move(mapping_list);
  manifest["projects"] = std::move(project_list);
  manifest["warnings"] = Json::array({std::string(kWarning)});
  manifest["historyFormat"] =
      "Unabridged native engine rows (JSONL); no automatic restore interface";
  TRY_STATUS(write_json(staging / "manifest.json", manifest));

  // Never replaces anything: an empty folder of the same name would otherwise be
  // overwritten by the rename without a word.
  const fs::path finished = destination / name;
  // Both names lie in the same folder, so this is a plain rename without copying, and the finished
  // name appears in one step.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, finished.c_str(), RENAME_NOREPLACE) != 0)
    return fail(os_error_text(errno));

  ExportSummary summary;
  summary.directory = finished;
  summary.files = static_cast<std::uint64_t>(
      std::count_if(entries.begin(), entries.end(), [](const CopyEntry& e) { return e.sha256; }));
  summary.conversations = conversations;
  summary.warnings = {std::string(kWarning)};
  return summary;
}

}  // namespace

Result<ExportPreferences> export_preferences_from_json(const Json& value) {
  using strict::Kind;
  using strict::Node;
  using strict::Presence;
  ExportPreferences out;
  // Makes a reader for one text field. It keeps a reference to the field, so `out` has to outlive
  // the reader, as it does here.
  auto text = [](std::optional<std::string>& field) {
    return [&field](const Node& n) -> Status {
      field = TRY(strict::read_optional_string(n));
      return {};
    };
  };
  strict::StructReader reader("struct ExportPreferences",
                              "struct ExportPreferences with 4 elements",
                              strict::UnknownMembers::Refuse);
  reader.field("firstName", Presence::Optional, text(out.first_name))
      .field("locale", Presence::Optional, text(out.locale))
      .field("theme", Presence::Optional, text(out.theme))
      .field("contentFontSize", Presence::Optional, [&out](const Node& n) -> Status {
        // An explicit null means the same as leaving the member out.
        if (n.kind == Kind::Null) {
          out.content_font_size.reset();
          return {};
        }
        // Numbers that do not fit 16 bits get a different error from values of the wrong type:
        // 70000 is an invalid value, the text "14" an invalid type. A size of 5 passes here, since
        // the range of 12 to 20 is left to valid().
        if (n.kind == Kind::Integer || (n.kind == Kind::Unsigned && n.unsigned_integer > 0xFFFF))
          return fail(strict::invalid_value(n, "u16"));
        if (n.kind != Kind::Unsigned) return fail(strict::invalid_type(n, "u16"));
        out.content_font_size = static_cast<std::uint16_t>(n.unsigned_integer);
        return {};
      });
  TRY_STATUS(reader.read(strict::from_json(value)));
  return out;
}

Json to_json(const ExportSummary& summary) {
  return Json{{"directory", text_of(summary.directory)},
              {"files", summary.files},
              {"conversations", summary.conversations},
              {"warnings", summary.warnings}};
}

Result<ExportSummary> export_all_with_check(const env::Env& env, const fs::path& destination,
                                            const ExportPreferences& preferences,
                                            const ExportReadiness& check) {
  // Released in reverse order of declaration: the snapshot pause, then maintenance, then
  // the engine restart.
  Resume resume{env};
  env::LibraryCoordinator* coordinator = TRY(env.library());
  auto maintenance = TRY(coordinator->try_maintenance());
  // The caller's own condition is optional. It runs once maintenance is held but before anything
  // is paused or stopped, so a refusal here disturbs nothing.
  if (check) TRY_STATUS(check());

  const std::shared_ptr<const Links> links = env.links<Links>();
  std::shared_ptr<void> paused = TRY(links->pause_snapshots());

  // No address means no engine is running, so there is nothing to ask or stop.
  if (auto url = env::sidecar_url(env.runtime())) {
    TRY_STATUS(require_idle_engine(*url));
    links->stop_engine(env);
    // Set directly after the stop: from here on all returns, including the refusals just below,
    // start the engine again.
    resume.stopped = true;
  }

  if (!valid(preferences)) return fail("Invalid export preferences");

  // Resolves links first, so a destination that leads into the data folder through a link is
  // recognised by the comparison below.
  const fs::path target = TRY(workspace_files::detail::canonical(destination));
  const fs::path data_root = TRY(workspace_files::detail::canonical(env.data_dir()));
  if (lies_within(target, data_root))
    return fail("Choose a folder outside Quamor's internal storage");

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return fail("The system clock is set before 1970-01-01.");
  // The random part keeps two exports begun within the same second from getting the same name.
  const std::string name = "Quamor-export-" + std::to_string(seconds) + "-" + random_hex(4);

  // Private from the moment it exists: the export holds the person's whole library and
  // conversation history.
  const fs::path staging = target / (name + ".incomplete");
  // Also fails when the name is already taken, so an export is not mixed into an existing folder.
  if (::mkdir(staging.c_str(), 0700) != 0) return fail(os_error_text(errno));

  return export_body(name, env, data_root, staging, preferences, target);
}

Status write_json(const fs::path& path, const Json& value) {
  // O_EXCL makes an existing file an error, so nothing is overwritten.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return fail(os_error_text(errno));
  const std::string text = json::dump_pretty(value);
  TRY_STATUS(write_all(fd.get(), text));
  // Asks for the content to reach the disk before success is reported; for the manifest that means
  // before the folder gets its final name.
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  // Closing by hand lets a late write error be reported. release() gives the descriptor up first,
  // so its owner does not close it a second time.
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return {};
}

// Copies between two inventories and accepts the result when they are equal. The inventory has to
// name a folder before what lies in it, since mkdir makes one level at a time.
Result<std::vector<CopyEntry>> copy_content(const fs::path& source, const fs::path& target,
                                            std::vector<LinkRecord>& links,
                                            const std::string& label) {
  auto first = TRY(inventory(source));
  for (const auto& entry : first) {
    // An empty path stands for the source itself, as when MEMORY.md is a single file. Joining an
    // empty path would add a slash at the end, and "MEMORY.md/" does not open as a file.
    const fs::path from = entry.path.empty() ? source : source / entry.path;
    const fs::path to = entry.path.empty() ? target : target / entry.path;
    if (entry.link) {
      // A link is recorded and not recreated: entry "a/b" under the label "library" is listed as
      // "library/a/b" with its target, and nothing is made in the copy.
      const fs::path place = entry.path.empty() ? fs::path(label) : fs::path(label) / entry.path;
      links.push_back({text_of(place), text_of(*entry.link)});
    } else if (entry.directory) {
      // Ordinary folders: nobody else can reach them while the staging folder is private.
      if (::mkdir(to.c_str(), 0777) != 0) return fail(os_error_text(errno));
    } else {
      TRY_STATUS(copy_verified(from, to));
    }
  }
  auto second = TRY(inventory(source));
  if (second != first)
    return fail("Library changed during export. Wait for work to finish and try again.");
  return first;
}

}  // namespace tep_core::library
