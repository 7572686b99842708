/*
 * Keeps workflow definitions, run documents, input files and a per-conversation index as plain
 * files under the base workspace. Ids are tested for shape before they become parts of a path, and
 * a definition has to be in place before runs or input files are accepted. The listing functions
 * pass over documents that are too large or unreadable instead of failing. Index entries are empty
 * files whose names point at runs; on reading, the run document decides whether an entry still
 * counts.
 */
#include "core/runs/workflows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/runs/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::runs::workflows {

namespace fs = std::filesystem;

namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string text_of(const fs::path& path) { return workspace_files::native_path(path); }

Result<fs::path> workflows_root(const env::Env& env) {
  return TRY(env::base_workspace_dir(env)) / "workflows";
}

Status make_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

// The file's text when it is a regular file (links followed) of at most `cap` bytes that
// reads whole as UTF-8.
std::optional<std::string> read_small(const fs::path& path, std::uint64_t cap) {
  struct stat info {};
  // The size is tested before the read, so an oversized file is never loaded. Missing, oversized
  // and non-UTF-8 files all look alike to the caller.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > cap) {
    return std::nullopt;
  }
  auto text = read_whole_file(path);
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

bool is_regular_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// lstat looks at the path itself, so a link to a folder answers false here, while
// is_regular_followed accepts a link to a file.
bool is_dir_itself(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<fs::path> existing(const env::Env& env, std::string_view id) {
  fs::path dir = TRY(folder(env, id));
  // The folder alone doesn't count: save makes it before the definition is written, so an
  // interrupted save can leave one without workflow.json.
  if (!is_regular_followed(dir / "workflow.json")) return fail("No workflow " + std::string(id));
  return dir;
}

// Hashing turns any session text into one path part of hex digits, so separators or dots in the
// session id can't change where the folder lies.
fs::path conversation_folder(const fs::path& root, std::string_view session_id) {
  return root / ".conversation-runs" / sha256_hex(session_id);
}

Status run_id_ok(std::string_view run_id) {
  if (!valid_run_id(run_id)) return fail("Not a valid run id: " + std::string(run_id));
  return {};
}

// The string value of a top-level key (the last one when the key is repeated).
std::optional<std::string> top_string(const strict::Node& node, std::string_view key) {
  std::optional<std::string> out;
  if (node.kind != strict::Kind::Object) return out;
  // The loop runs on after a match, so a later member replaces an earlier one even when it is no
  // string: "id": "a" followed by "id": 5 gives nothing.
  for (const auto& member : node.members) {
    if (member.key != key) continue;
    out =
        member.value.kind == strict::Kind::String ? std::optional(member.value.text) : std::nullopt;
  }
  return out;
}

}  // namespace

// No dot can pass, which keeps `.trash` and `.conversation-runs` from being taken for workflows
// and lets a dot end the id in an index entry's name.
bool valid_workflow_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || !is_lower_or_digit(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

bool valid_run_id(std::string_view id) {
  // The dashes sit at 8 and 15, as in 00000012-000345-a1b2: eight digits, six digits, then four
  // characters at 16 to 19.
  if (id.size() != 20 || id[8] != '-' || id[15] != '-') return false;
  for (std::size_t i = 0; i < 20; ++i) {
    if (i == 8 || i == 15) continue;
    if (i < 15 ? !is_digit(id[i]) : !is_lower_or_digit(id[i])) return false;
  }
  return true;
}

Result<fs::path> folder(const env::Env& env, std::string_view id) {
  if (!valid_workflow_id(id)) return fail("Not a valid workflow id: " + std::string(id));
  return TRY(workflows_root(env)) / std::string(id);
}

Status check_json(std::string_view text, std::string_view expected_id, std::size_t cap) {
  if (text.size() > cap) return fail(fmt::format("File is too large ({} KiB max)", cap / 1024));
  auto node = strict::parse(text);
  if (!node) return fail("Not valid JSON: " + node.error().message());
  // A missing id, a non-string id and a document that isn't an object all come out as an empty
  // optional, which never equals the expected text.
  if (top_string(*node, "id") != std::optional<std::string>(expected_id)) {
    return fail(fmt::format("The JSON must be an object with \"id\": \"{}\"", expected_id));
  }
  return {};
}

// mkdir makes a single level, so callers go from the outer folder to the inner one. `root` must
// already be canonical, since it is compared with a canonical path.
Status real_folder(const fs::path& path, const fs::path& root) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail(os_error_text(std::error_code(errno, std::generic_category())));
  }
  const std::string refused =
      text_of(path) + " is a link or not a folder, so the file was not copied";
  // EEXIST is also what mkdir reports for a file or a link at that path, so the kind is tested
  // afterwards.
  if (!is_dir_itself(path)) return fail(refused);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec || !lies_within(canonical, root)) return fail(refused);
  return {};
}

Result<std::vector<std::string>> list(const env::Env& env) {
  const fs::path root = TRY(workflows_root(env));
  std::vector<std::string> names;
  std::error_code ec;
  // When the folder can't be opened, `ec` is set and the loop is skipped, so a base workspace
  // without workflows gives an empty list.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && valid_workflow_id(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (auto text = read_small(root / name / "workflow.json", kDefinitionCap)) {
      out.push_back(std::move(*text));
    }
  }
  return out;
}

Result<std::string> read(const env::Env& env, std::string_view id) {
  fs::path dir = TRY(folder(env, id));
  auto text = read_whole_file(dir / "workflow.json");
  std::string problem;
  if (!text) {
    problem = text.error().message();
  } else if (!*text) {
    // A read that succeeds without any text is reported as a missing file.
    problem = os_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
  } else if (!is_valid_utf8(**text)) {
    problem = "stream did not contain valid UTF-8";
  } else {
    return std::move(**text);
  }
  return fail(fmt::format("Cannot read workflow {}: {}", id, problem));
}

Result<std::string> save(const env::Env& env, std::string_view id, std::string_view json) {
  fs::path dir = TRY(folder(env, id));
  // The text is checked before anything is created, so a refused definition leaves no new folder
  // and the stored one unchanged.
  TRY_STATUS(check_json(json, id, kDefinitionCap));
  TRY_STATUS(make_dirs(dir / "runs"));
  TRY_STATUS(write_atomic(dir / "workflow.json", json));
  return text_of(dir);
}

Status remove(const env::Env& env, std::string_view id) {
  fs::path dir = TRY(folder(env, id));
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("No workflow " + std::string(id));
  // A fresh random folder for each removal lets the same id be saved and removed repeatedly
  // without two trashed copies meeting. Index entries stay behind; conversation_runs skips them
  // once the run can't be found.
  fs::path trash = TRY(workflows_root(env)) / ".trash" / random_hex(8);
  TRY_STATUS(make_dirs(trash));
  fs::rename(dir, trash / std::string(id), ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Result<std::string> dir(const env::Env& env, std::string_view id) {
  fs::path workflow = TRY(existing(env, id));
  TRY_STATUS(make_dirs(workflow / "files"));
  return text_of(workflow / "files");
}

Result<std::vector<std::string>> runs(const env::Env& env, std::string_view id,
                                      std::uint64_t limit) {
  const fs::path runs_dir = TRY(folder(env, id)) / "runs";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(runs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && name.size() >= 5 && name.ends_with(".json")) {
      names.push_back(std::move(name));
    }
  }
  // Descending text order puts the highest number first: 00000002-000000-aaaa.json comes before
  // 00000001-999999-zzzz.json.
  std::sort(names.rbegin(), names.rend());
  const std::uint64_t most = std::min(limit, kMostRuns);
  std::vector<std::string> out;
  for (const auto& name : names) {
    // Only documents that were read count towards the limit, so a skipped file makes room for the
    // next name. A limit of 0 gives an empty list.
    if (out.size() >= most) break;
    if (auto text = read_small(runs_dir / name, kRunCap)) out.push_back(std::move(*text));
  }
  return out;
}

Result<std::optional<std::string>> run(const env::Env& env, std::string_view id,
                                       std::string_view run_id) {
  TRY_STATUS(run_id_ok(run_id));
  fs::path workflow = TRY(folder(env, id));
  if (!is_regular_followed(workflow / "workflow.json")) return std::optional<std::string>{};
  const fs::path file = workflow / "runs" / (std::string(run_id) + ".json");
  struct stat info {};
  // The workflow folder, its `runs` folder and the run file must each be the real thing; a link at
  // any of these gives the same empty answer as a run that doesn't exist.
  if (!is_dir_itself(workflow) || !is_dir_itself(workflow / "runs") ||
      ::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::optional<std::string>{};
  }
  return read_small(file, kRunCap);
}

Status save_run(const env::Env& env, std::string_view id, std::string_view run_id,
                std::string_view json) {
  TRY_STATUS(run_id_ok(run_id));
  TRY_STATUS(check_json(json, run_id, kRunCap));
  fs::path workflow = TRY(existing(env, id));
  auto node = strict::parse(json);
  if (auto origin = node ? top_string(*node, "originSessionId") : std::nullopt) {
    std::error_code ec;
    // real_folder compares canonical paths, so the root is resolved before the index folders are
    // built on it.
    const fs::path root = fs::canonical(TRY(workflows_root(env)), ec);
    if (ec) return fail(os_error_text(ec));
    const fs::path conversation = conversation_folder(root, *origin);
    TRY_STATUS(real_folder(root / ".conversation-runs", root));
    TRY_STATUS(real_folder(conversation, root));
    // Neither id can hold a dot, so conversation_runs gets both back by splitting at the first
    // one.
    const fs::path entry = conversation / (std::string(id) + "." + std::string(run_id));
    int fd = retry_eintr([&] {
      return ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    });
    // An existing entry is fine, as it is when a run is saved again. The name carries all the
    // information, so nothing is written into the file.
    if (fd < 0 && errno != EEXIST) {
      return fail(os_error_text(std::error_code(errno, std::generic_category())));
    }
    if (fd >= 0) ::close(fd);
  }
  // The run is written after its index entry. Stopping in between leaves an entry without a run,
  // which readers skip; the other order could leave a saved run that its conversation doesn't
  // list.
  return write_atomic(workflow / "runs" / (std::string(run_id) + ".json"), json);
}

Result<std::vector<std::string>> conversation_runs(const env::Env& env,
                                                   std::string_view session_id) {
  const fs::path root = TRY(workflows_root(env));
  const fs::path conversation = conversation_folder(root, session_id);
  std::vector<std::string> out;
  if (!is_dir_itself(root / ".conversation-runs") || !is_dir_itself(conversation)) return out;
  std::error_code ec;
  fs::directory_iterator it(conversation, ec), end;
  // The folder can vanish between the test above and this opening; that also counts as having no
  // runs.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return fail(os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    std::string id = name.substr(0, dot), run_id = name.substr(dot + 1);
    if (!valid_workflow_id(id) || !valid_run_id(run_id)) continue;
    auto text = TRY(run(env, id, run_id));
    if (!text) continue;
    auto node = strict::parse(*text);
    if (!node) continue;
    // A run saved again from another conversation or workflow keeps its old entry; the
    // document itself says where it belongs now.
    if (top_string(*node, "originSessionId") != std::optional<std::string>(session_id) ||
        top_string(*node, "workflowId") != std::optional<std::string>(id) ||
        top_string(*node, "id") != std::optional<std::string>(run_id)) {
      continue;
    }
    out.push_back(std::move(*text));
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop with `ec`
  // still set, so the error is picked up here.
  if (ec) return fail(os_error_text(ec));
  return out;
}

Result<fs::path> run_files_dir(const env::Env& env, std::string_view id, std::string_view run_id) {
  TRY_STATUS(run_id_ok(run_id));
  fs::path workflow = TRY(existing(env, id));
  std::error_code ec;
  const fs::path base = fs::canonical(TRY(env::base_workspace_dir(env)), ec);
  if (ec) return fail(os_error_text(ec));
  const fs::path canonical = fs::canonical(workflow, ec);
  if (ec) return fail(os_error_text(ec));
  // The resolved path must be exactly the expected one, so a workflow folder that is itself a link
  // to somewhere else is refused before anything is created in it.
  if (canonical != base / "workflows" / std::string(id)) return fail("Workflow folder has moved");
  TRY_STATUS(real_folder(canonical / "files", canonical));
  TRY_STATUS(real_folder(canonical / "files" / "runs", canonical));
  const fs::path out = canonical / "files" / "runs" / std::string(run_id);
  TRY_STATUS(real_folder(out, canonical));
  return out;
}

Result<std::string> import_input(const env::Env& env, std::string_view id, std::string_view run_id,
                                 const fs::path& source) {
  // The source and its name are tested first, so a refused import creates no run folder.
  if (!is_regular_followed(source)) return fail("Not a file: " + text_of(source));
  const std::string name = source.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return fail("The file name is not valid text");
  const fs::path target = TRY(run_files_dir(env, id, run_id));
  if (auto copied = env.links<Links>()->copy_file(source, target / name); !copied) {
    return fail(fmt::format("{} was not copied into the run: {}", name, copied.error().message()));
  }
  // The answer is relative to the `files` folder that dir returns, with the name kept as in the
  // source.
  return "runs/" + std::string(run_id) + "/" + name;
}

}  // namespace tep_core::runs::workflows
