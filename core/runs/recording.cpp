/*
 * Turns a command that was run into a stored run record, and reads records and logs back.
 * Recording first finds the script the command names, then the files changed while it ran, and
 * last the inputs, which are the existing files named in the command or the script that are
 * neither of those. Files are stored under a key relative to the workspace, with a size and, where
 * the file could be read whole and unchanged, a hash. The record is appended before the output
 * versions are linked to it, so a failed link does not lose the run. Reading merges the local and
 * the remote run file, and logs are opened by id beneath the workspace.
 */
#include "core/runs/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/provenance/store.hpp"
#include "core/provenance/versions.hpp"
#include "core/runs/words.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::runs {

namespace fs = std::filesystem;

namespace {

// A word without a dot is compared whole, so in "sh run.sh" the word "sh" passes too;
// parse_code_files drops it unless the workspace has a file of that name. Case does not matter:
// "Model.R" gives "r".
bool is_code_extension(std::string_view word) {
  std::size_t dot = word.rfind('.');
  std::string ext = to_lower_ascii(dot == std::string_view::npos ? word : word.substr(dot + 1));
  static const std::set<std::string, std::less<>> kCode = {"py",  "r",   "jl",   "sh",
                                                           "rmd", "qmd", "ipynb"};
  return kCode.contains(ext);
}

// This follows links, so a link to a regular file counts as one. A folder, a missing file or a
// failed lookup gives false.
bool is_regular_file_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The path of a word from a command: one leading "./" dropped, then joined onto the
// workspace (an absolute word stands for itself).
fs::path word_path(const fs::path& workspace, std::string_view word) {
  // The "./" has to go because rel_key refuses a "." part: "./a.py" would otherwise get no key.
  if (word.size() > 1 && word.starts_with("./")) word.remove_prefix(2);
  return workspace / fs::path(std::string(word));
}

// Times before 1970 become 0, since a negative number cast to unsigned would turn into a huge one.
// 5 s and 250,000,000 ns give 5250; the rest below a millisecond is cut off.
std::uint64_t mtime_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

// Folders and the last part follow different rules: ".cache/x.csv" is ignored for its folder, but
// ".notes.txt" is not, because a leading dot matters only for folders.
bool key_has_ignored_part(std::string_view key) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = key.find('/', start);
    if (slash == std::string_view::npos) return is_ignored_file(key.substr(start));
    if (is_ignored_dir(key.substr(start, slash - start))) return true;
    start = slash + 1;
  }
}

// "=" ends a word, so "--in=data/a.csv" yields "--in" and "data/a.csv". White space does as well,
// even inside quotes, so a name with a space is met only in pieces.
bool ends_input_word(char32_t c) {
  static constexpr std::u32string_view kEnders = U"\"'`()[]{},;=<>|&";
  return is_white_space(c) || kEnders.find(c) != std::u32string_view::npos;
}

}  // namespace

// The leading dot also covers ".tepwork", which keeps the run log and stored versions from being
// taken for outputs or inputs of a run.
bool is_ignored_dir(std::string_view name) {
  return name == "venv" || name == "__pycache__" || name == "node_modules" || name.starts_with('.');
}

bool is_ignored_file(std::string_view name) {
  return name == ".DS_Store" || name.ends_with(".pyc") || name.ends_with(".pyo");
}

// Gives the name under which a file is stored in a record, or nothing when the path has no such
// name. Both paths must be spelled alike from the start, as they are compared part by part.
std::optional<std::string> rel_key(const fs::path& workspace, const fs::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  // The resolved path is only a test that the file lies inside the workspace; the key is not built
  // from it.
  if (!workspace_files::resolve_under(workspace, path)) return std::nullopt;
  // The key is spelled from the path as given, below the workspace as given, so that a
  // link inside the workspace keeps the name the command used.
  auto p = path.begin();
  // Comparing whole parts keeps "/w/ab" from passing as a path below "/w/a", which a comparison of
  // text would allow.
  for (auto w = workspace.begin(); w != workspace.end(); ++w) {
    if (w->empty()) continue;  // a trailing separator of the workspace
    if (p == path.end() || *p != *w) return std::nullopt;
    ++p;
  }
  std::string key;
  for (; p != path.end(); ++p) {
    const std::string part = p->string();
    if (part.empty()) continue;  // doubled or trailing separators
    // "a/../b.csv" is refused even though it stays inside, so one file does not get several keys
    // through such spellings.
    if (part == "." || part == ".." || part == "/") return std::nullopt;
    if (!key.empty()) key += '/';
    key += part;
  }
  // The workspace folder itself has no key.
  if (key.empty()) return std::nullopt;
  return key;
}

// The size is filled in as soon as the file can be examined, and the hash only if all of it was
// read unchanged, so a result with a size but no hash is normal. The budget is lowered by the
// bytes read, also when the hash is given up.
HashedFile hash_file_with_budget(const fs::path& path, std::uint64_t& budget) {
  HashedFile out;
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return out;
  out.size = static_cast<std::uint64_t>(before.st_size);
  // A size equal to the budget is refused because the read below may take one byte more: with a
  // budget of 100 the largest file is 99 bytes.
  if (out.size > kHashLimit || out.size >= budget) return out;
  int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return out;
  UniqueFd owned(fd);
  // One byte more than the size shows a file that grew while it was read.
  std::string bytes(out.size + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = retry_eintr([&] { return ::read(fd, bytes.data() + got, bytes.size() - got); });
    if (n < 0) {
      // The bytes read before the error are still charged, and the minimum keeps the unsigned
      // budget from wrapping below 0.
      budget -= std::min<std::uint64_t>(budget, got);
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  budget -= std::min<std::uint64_t>(budget, got);
  struct stat after {};
  if (::fstat(fd, &after) != 0) return out;
  // Size and time are compared with those from before the read, so a file being written meanwhile
  // gets no hash of mixed old and new content. For a file of 10 bytes that grew to 12, 11 bytes
  // are read and the count already differs.
  bool same_time = after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                   after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  if (got != out.size || static_cast<std::uint64_t>(after.st_size) != out.size || !same_time) {
    return out;
  }
  // The spare byte is removed first, or the hash would cover a zero that is not in the file.
  bytes.resize(got);
  out.hash = provenance::sha256_hash(bytes);
  return out;
}

// The same start and command give the same id. The start is in milliseconds, so a command repeated
// within one second normally still gets an id of its own.
std::string run_id(std::uint64_t start_ms, std::string_view command) {
  return "run_" + provenance::content_hash(std::to_string(start_ms) + ":" + std::string(command));
}

// Returns at most one file, the first word that has a code extension and names an existing file in
// the workspace: "python a.py b.py" gives a.py if it exists, and b.py if only that does.
std::vector<RunArtifact> parse_code_files(std::string_view command, const fs::path& workspace) {
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    std::size_t start = i;
    while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    std::string_view word = command.substr(start, i - start);
    while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
    // Trailing white space leaves an empty word, which is skipped here before its front is read.
    // Options are skipped even when they end in a code extension.
    if (word.empty() || word.front() == '-' || !is_code_extension(word)) continue;
    fs::path path = word_path(workspace, word);
    if (!is_regular_file_followed(path)) continue;
    auto key = rel_key(workspace, path);
    if (!key) continue;
    // Each file starts with a full budget, so the limit holds per file and not for the run. A file
    // over it is still listed, with its size.
    std::uint64_t budget = kFileHashBudget;
    HashedFile hashed = hash_file_with_budget(path, budget);
    return {RunArtifact{*key, hashed.hash, hashed.size}};
  }
  return {};
}

// Names are found by scanning text, not by watching the run, so a file counts as an input when it
// is mentioned and exists, whether or not it was read.
std::vector<RunArtifact> parse_input_files(std::string_view command,
                                           const std::vector<RunArtifact>& code,
                                           const std::vector<RunArtifact>& outputs,
                                           const fs::path& workspace) {
  std::string text(command);
  for (const auto& file : code) {
    auto resolved = workspace_files::resolve_under(workspace, file.path);
    if (!resolved) continue;
    struct stat info {};
    // A script over the limit is not scanned, but it stays in the record and the command's own
    // words are still examined.
    if (::stat(resolved->c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) > kCodeScanLimit) {
      continue;
    }
    // The line break keeps the last word of the command apart from the first word of the script;
    // "a.csv" and "import" would otherwise join into "a.csvimport".
    text += '\n';
    auto content = read_whole_file(*resolved);
    if (content && *content && is_valid_utf8(**content)) text += **content;
  }
  // A file that is the script or an output is not listed again as an input, so both lists have to
  // be final before this call.
  std::set<std::string, std::less<>> excluded;
  for (const auto& file : code) excluded.insert(file.path);
  for (const auto& file : outputs) excluded.insert(file.path);

  std::vector<RunArtifact> inputs;
  std::set<std::string, std::less<>> met;
  std::set<std::string, std::less<>> taken;
  auto consider = [&](std::string_view word) {
    while (!word.empty() && word.front() == '\\') word.remove_prefix(1);
    while (!word.empty() && word.back() == '\\') word.remove_suffix(1);
    if (word.size() > kMaxInputWord || word.find('.') == std::string_view::npos ||
        word.front() == '-') {
      return;
    }
    // A word repeated through a script is looked up once. Different spellings of one file, such as
    // "./a.csv" and "a.csv", pass here and are caught by their key in "taken".
    if (!met.emplace(word).second) return;
    fs::path path = word_path(workspace, word);
    if (!is_regular_file_followed(path)) return;
    auto key = rel_key(workspace, path);
    if (!key || key_has_ignored_part(*key)) return;
    if (excluded.contains(*key) || taken.contains(*key)) return;
    std::uint64_t budget = kFileHashBudget;
    HashedFile hashed = hash_file_with_budget(path, budget);
    taken.insert(*key);
    inputs.push_back(RunArtifact{*key, hashed.hash, hashed.size});
  };
  std::string_view rest = text;
  std::size_t start = 0, i = 0;
  // Text is walked by character, not by byte, so white space of several bytes ends a word too and
  // a word is not cut inside a character.
  while (i < rest.size() && inputs.size() < kMaxInputs) {
    auto [c, length] = decode_utf8(rest, i);
    if (ends_input_word(c)) {
      if (i > start) consider(rest.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  // The last word has no ending character after it and would be lost without this. If the text
  // ends with one, start equals the size and nothing is left.
  if (inputs.size() < kMaxInputs && start < rest.size()) consider(rest.substr(start));
  return inputs;
}

// Finds outputs by modification time alone, so a file that another program changed in the same
// period is included. The walk keeps its own stack of folders and needs no recursion.
std::vector<RunArtifact> changed_outputs(const fs::path& workspace, std::uint64_t start_ms,
                                         std::uint64_t end_ms) {
  std::vector<RunArtifact> outputs;
  std::vector<fs::path> stack{workspace};
  std::size_t examined = 0;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A folder that cannot be opened is passed over; the rest of the workspace is still searched.
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // Reaching either limit ends the whole walk with what was found so far. Ignored entries and
      // folders count as examined too.
      if (examined >= kMaxEntries || outputs.size() >= kMaxOutputs) return outputs;
      ++examined;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      struct stat info {};
      // lstat does not follow links, so a linked folder is not entered, which rules out endless
      // loops, and a linked file is not an output.
      if (::lstat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        if (!is_ignored_dir(name)) stack.push_back(path);
        continue;
      }
      if (is_ignored_file(name) || !S_ISREG(info.st_mode)) continue;
      std::uint64_t modified = mtime_ms(info);
      // Both ends are included: for a run from 1000 to 2000, files changed from 1000 to 2000 plus
      // kEndGraceMs are taken.
      if (modified < start_ms || modified > end_ms + kEndGraceMs) continue;
      auto key = rel_key(workspace, path);
      if (!key) continue;
      std::uint64_t budget = kFileHashBudget;
      HashedFile hashed = hash_file_with_budget(path, budget);
      outputs.push_back(RunArtifact{*key, hashed.hash, hashed.size});
    }
  }
  return outputs;
}

// Steps depend on each other here: the code files are removed from the outputs, and the inputs are
// then found by leaving out both.
Result<RunRecord> record_run_inner(const fs::path& workspace, const RunInput& input) {
  // Both stores are checked before the search and before anything is written, so a store that
  // cannot be used fails the call early.
  TRY(provenance::store_path(workspace, "runs.jsonl"));
  TRY(provenance::store_path(workspace, "provenance.jsonl"));
  // Without a start time the current time is used for the id and the timestamp only; the search
  // for outputs and the duration still need the times given.
  const std::uint64_t start = input.started_ms ? *input.started_ms : now_ms();
  RunRecord record;
  record.run_id = run_id(start, input.command);
  // The record keeps whole seconds, so 1999 ms becomes 1, while the id above uses the
  // milliseconds.
  record.ts = start / 1000;
  record.code = parse_code_files(input.command, workspace);
  std::vector<RunArtifact> outputs;
  // A given list is used as it is, even when empty. Without one, outputs are searched for only if
  // both times are known; otherwise there are none.
  if (input.outputs) {
    outputs = *input.outputs;
  } else if (input.started_ms && input.ended_ms) {
    outputs = changed_outputs(workspace, *input.started_ms, *input.ended_ms);
  }
  // A script saved while it ran would be found as changed; it stays listed as code only.
  std::erase_if(outputs, [&](const RunArtifact& output) {
    return std::any_of(record.code.begin(), record.code.end(),
                       [&](const RunArtifact& code) { return code.path == output.path; });
  });
  record.inputs = parse_input_files(input.command, record.code, outputs, workspace);
  // The list is moved only now because the search for inputs above still reads it.
  record.outputs = std::move(outputs);
  // An end before the start leaves the duration unset; the unsigned subtraction would wrap to a
  // huge number.
  if (input.started_ms && input.ended_ms && *input.ended_ms >= *input.started_ms) {
    record.wall_ms = *input.ended_ms - *input.started_ms;
  }
  // The log is saved before the record is appended, so that the appended line can carry its hash.
  if (input.log && !input.log->empty()) record.log_hash = save_log(workspace, *input.log);
  record.session_id = input.session_id;
  record.model = input.model;
  record.surface = input.surface;
  record.status = input.status;
  record.command = input.command;
  record.env = input.env;
  TRY_STATUS(append_run(workspace, record));
  // Outputs of a run with another status stay in the run record but are not linked to versions.
  if (record.status == "ok" && !record.outputs.empty()) {
    provenance::RunOutputs linked;
    for (const auto& output : record.outputs) linked.paths.push_back(output.path);
    linked.session_id = record.session_id;
    linked.model = record.model;
    // The linked versions receive the command in their log field, not the output text of the run.
    linked.log = record.command;
    linked.env = record.env;
    linked.run_id = record.run_id;
    // The run is recorded whatever happens to its output versions.
    (void)provenance::link_run_outputs(workspace, linked);
  }
  return record;
}

// Newest first. The sort is stable, so runs with equal times keep their file order, local ones
// before remote ones. A run present in both files is returned twice.
std::vector<RunRecord> read_runs(const fs::path& workspace) {
  std::vector<RunRecord> out = read_run_file(workspace / ".tepwork" / "runs.jsonl");
  for (auto& record : read_run_file(workspace / ".tepwork" / "remote-runs.jsonl")) {
    out.push_back(std::move(record));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RunRecord& a, const RunRecord& b) { return a.ts > b.ts; });
  return out;
}

Result<std::vector<RunRecord>> list_runs(const env::Env& env) {
  fs::path workspace = TRY(env::workspace_dir(env));
  return read_runs(workspace);
}

Result<std::string> read_log(const fs::path& workspace, std::string_view id) {
  // Allowing only hexadecimal digits keeps "/" and "." out of the file name built below, so an id
  // cannot name another folder.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return fail("invalid log id");
  }
  // The log is served to read-only gateway clients, so it is opened beneath the workspace
  // without following a link anywhere below it (a link out of the workspace would serve a
  // file the file routes refuse), without blocking (a named pipe would hold the worker)
  // and as a regular file of at most the size a saved log can have (a device would feed
  // the reader for ever).
  const auto unavailable = [](const std::string& why) { return fail("log unavailable: " + why); };
  auto root = workspace_files::open_folder(workspace);
  if (!root) return unavailable(root.error().message());
  // The folder is opened relative to the handle of the workspace, and the log is then read
  // relative to this handle, so the path is not looked up again from the root in between.
  UniqueFd logs(workspace_files::detail::open_beneath(root->fd.get(), fs::path(".tepwork") / "logs",
                                                      O_PATH | O_DIRECTORY));
  if (!logs) {
    if (errno == ELOOP || errno == EXDEV)
      return unavailable("the logs folder is a symbolic link, which Quamor does not follow here.");
    return unavailable(os_error_text(errno));
  }
  const std::string name = std::string(id) + ".txt";
  // A log cut to the limit carries the truncation mark after it, so the mark's length is added;
  // without it such a log would be too large to read.
  auto text = read_small_file_at(logs.get(), name, fs::path(".tepwork") / "logs" / name,
                                 kLogLimit + provenance::kTruncationMark.size());
  if (!text) return unavailable(text.error().message());
  // A missing file is not an error of the read but an empty answer, and it is reported here with
  // the system's own text for it.
  if (!*text) return unavailable(os_error_text(ENOENT));
  // A log can hold bytes that are not valid UTF-8; they are converted so that the caller receives
  // valid text.
  return to_valid_utf8(**text);
}

Result<std::string> read_run_log(const env::Env& env, std::string_view id) {
  fs::path workspace = TRY(env::workspace_dir(env));
  return read_log(workspace, id);
}

}  // namespace tep_core::runs
