#include "core/compute/kernel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/compute/kernel_bridge.hpp"
#include "core/compute/kernel_links.hpp"
#include "core/compute/python_choice.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/env/which.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRHelp = "https://www.r-project.org";

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Status write_file_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("could not write " + path.string() + ": " + std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return fail("could not write " + path.string());
  return {};
}

// Writes a bridge script into the kernel folder, replacing an older copy.
Result<fs::path> materialize(const env::Env& env, const std::string& name, std::string_view text) {
  const fs::path path = TRY(kernel_dir(env)) / name;
  TRY_STATUS(write_file_text(path, text));
  return path;
}

std::optional<std::string> home_text() {
  const char* home = std::getenv("HOME");
  if (!home || !is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

Result<std::string> find_rscript() {
  std::vector<std::string> candidates = {"Rscript"};
  if (auto home = home_text()) {
    candidates.push_back(*home + "/anaconda3/bin/Rscript");
    candidates.push_back(*home + "/miniconda3/bin/Rscript");
  }
  for (const char* fixed :
       {"/opt/homebrew/bin/Rscript", "/usr/local/bin/Rscript", "/opt/anaconda3/bin/Rscript",
        "/usr/bin/Rscript", "/Library/Frameworks/R.framework/Resources/bin/Rscript"})
    candidates.emplace_back(fixed);
  for (const auto& candidate : candidates)
    if (interpreter_ok(candidate)) return candidate;
  return fail(std::string("no R found — install R (") + kRHelp + ") to run R notebooks");
}

}  // namespace

Json ExecResult::to_json() && {
  // An output can be hundreds of megabytes: the answer has room for its members first.
  Json answer = json::object_with_room(4);
  answer["ok"] = ok;
  answer["stdout"] = std::move(stdout_text);
  answer["result"] = result ? Json(std::move(*result)) : Json(nullptr);
  answer["error"] = error ? Json(std::move(*error)) : Json(nullptr);
  return answer;
}

namespace {

// Maps the whole pages of fresh room at once, before it is written: one call instead of a
// fault at the first write to each page, which is most of what a large reply's memory
// costs. A kernel without the advice ignores it.
void prefault(char* from, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(from) + size) / page * page;
  if (end > begin)
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)size;
#endif
}

// Hands back the pages of a string's room past its text: a line read into a large room
// keeps the output at its front, and what was mapped behind it is of no more use.
void release_room(std::string& text) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(text.data());
  const auto begin = (from + text.size() + 1 + page - 1) / page * page;
  const auto end = (from + text.capacity()) / page * page;
  if (end > begin + (std::uintptr_t{1} << 20))
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

std::unique_ptr<char[]> new_piece(std::size_t size) {
  auto piece = std::make_unique_for_overwrite<char[]>(size);
  prefault(piece.get(), size);
  return piece;
}

}  // namespace

std::size_t LinePieces::size() const {
  return pieces.empty() ? head.size() : head.size() + (pieces.size() - 1) * piece_size + last;
}

std::vector<std::string_view> LinePieces::parts() const {
  std::vector<std::string_view> views;
  views.reserve(pieces.size() + 1);
  views.emplace_back(head);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    views.emplace_back(pieces[i].get(), i + 1 < pieces.size() ? piece_size : last);
  return views;
}

std::string LinePieces::join() && {
  if (pieces.empty()) return std::move(head);
  std::string whole;
  const std::size_t total = size();
  whole.reserve(total);
  prefault(whole.data(), total);
  whole.append(head);
  std::string().swap(head);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    whole.append(pieces[i].get(), i + 1 < pieces.size() ? piece_size : last);
    pieces[i].reset();
  }
  pieces.clear();
  return whole;
}

void LinePieces::release() && {
  std::string().swap(head);
  for (auto& piece : pieces) piece.reset();
  pieces.clear();
}

Result<std::optional<std::string>> LineReader::read_line() {
  auto line = TRY(read_pieces());
  if (!line) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*line).join());
}

bool LineReader::grow_in_place(std::string& head) const {
  if (room_ <= piece_size_) return false;
  if (head.capacity() < room_) {
    if (room_ <= head.size()) return false;
    // Room that is reserved and never written costs nothing, so the whole room is taken
    // at once and the line is never copied again however long it grows.
    try {
      head.reserve(room_);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Mapped in steps that double what the line holds, up to a piece's size.
  const std::size_t step =
      std::min({piece_size_, std::max(head.size(), kReadRoom), head.capacity() - head.size()});
  if (step < kReadRoom) return false;
  prefault(head.data() + head.size(), step);
  head.resize(head.size() + step);
  return true;
}

Result<std::optional<LinePieces>> LineReader::read_pieces() {
  LinePieces line;
  line.piece_size = piece_size_;
  // What the last read left after its line comes first.
  if (end_ > start_) {
    const char* from = buffer_.data() + start_;
    if (const void* feed = std::memchr(from, '\n', end_ - start_)) {
      const std::size_t take = static_cast<const char*>(feed) - from + 1;
      line.head.assign(from, take);
      start_ += take;
      return std::optional<LinePieces>(std::move(line));
    }
  }
  std::string& head = line.head;
  head.assign(buffer_.data() + start_, end_ - start_);
  std::size_t used = head.size();
  start_ = end_ = 0;
  // A reply can be hundreds of megabytes. The bytes are read straight into the head, whose
  // room doubles when it runs out while the line is short. A longer line takes the reader's
  // whole room at once and maps it as it fills, so the line stays in one part, which the
  // reply's reader unescapes in place: fresh memory is dear (each page costs a fault where
  // it is first written), and doubling a large line would copy it and touch twice its size.
  // Past that room, or when the system refuses it, the bytes go into pieces.
  const std::size_t doubling_end =
      room_ > piece_size_ ? std::min(piece_size_, 2 * kReadRoom) : piece_size_;
  auto& pieces = line.pieces;
  std::size_t in_piece = 0;  // the bytes of the last piece
  auto done = [&](std::size_t last) {
    if (pieces.empty())
      head.resize(last);
    else
      line.last = last;
    return std::optional<LinePieces>(std::move(line));
  };
  for (;;) {
    if (pieces.empty() && head.size() - used < kReadRoom) {
      if (head.size() < doubling_end) {
        head.resize(std::max(head.size() * 2, used + kReadRoom));
      } else if (!grow_in_place(head)) {
        head.resize(used);
        pieces.push_back(new_piece(piece_size_));
      }
    } else if (!pieces.empty() && in_piece == piece_size_) {
      pieces.push_back(new_piece(piece_size_));
      in_piece = 0;
    }
    char* at = pieces.empty() ? head.data() + used : pieces.back().get() + in_piece;
    const std::size_t room = pieces.empty() ? head.size() - used : piece_size_ - in_piece;
    ssize_t got = ::read(fd_.get(), at, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) {
      auto answer = done(pieces.empty() ? used : in_piece);
      if (answer->size() == 0) return std::optional<LinePieces>();
      return answer;
    }
    const auto n = static_cast<std::size_t>(got);
    if (const void* feed = std::memchr(at, '\n', n)) {
      const std::size_t end = static_cast<const char*>(feed) - at + 1;
      // Whatever came after the line feed waits in the buffer for the next line.
      const std::size_t rest = n - end;
      if (rest > buffer_.size()) buffer_.resize(rest);
      std::memcpy(buffer_.data(), at + end, rest);
      end_ = rest;
      return done((pieces.empty() ? used : in_piece) + end);
    }
    (pieces.empty() ? used : in_piece) += n;
  }
}

void reap(Kernel& kernel) {
  std::lock_guard lock(kernel.child_mutex);
  if (kernel.child.status()) return;
  (void)kernel.child.signal_group(SIGKILL);
  (void)kernel.child.wait();
}

Result<std::string> normalize_lang(std::string_view language) {
  const std::string text = lower_ascii(trim(language));
  if (text.empty() || text == "python" || text == "python3") return std::string("python");
  if (text == "r") return std::string("r");
  return fail("unsupported kernel language: " + text);
}

namespace {

bool names_notebook(const std::optional<std::string>& notebook) {
  return notebook && !trim(*notebook).empty();
}

Result<KernelTarget> notebook_target(const fs::path& scope, const std::string& language,
                                     const std::string& notebook) {
  const fs::path path = TRY(workspace_files::resolve_under(scope, notebook));
  if (!path.has_parent_path() || path == path.root_path())
    return fail("notebook has no parent directory");
  return KernelTarget{path.parent_path(), language + ":" + to_valid_utf8(path.string())};
}

}  // namespace

Result<KernelTarget> resolve_kernel(const env::Env& env, const std::string& language,
                                    const std::optional<std::string>& notebook,
                                    const std::optional<std::string>& root) {
  if (names_notebook(notebook))
    return notebook_target(TRY(workspace_files::scope_root(env, root)), language, *notebook);
  return KernelTarget{std::nullopt, language + ":@workspace"};
}

namespace {

// What a path named when a route was made: the object's identity, and for a file its size
// and change times too, so that a settings file written again (in place or replaced) or a
// folder or link replaced by another tells the route to resolve anew.
struct FileStamp {
  int error = 0;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t type = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;

  static FileStamp of(const fs::path& path) {
    struct stat info {};
    // Links are followed, as the resolution follows them.
    if (::stat(path.c_str(), &info) != 0) return FileStamp{errno};
    FileStamp stamp{0, info.st_dev, info.st_ino, static_cast<mode_t>(info.st_mode & S_IFMT)};
    if (S_ISREG(info.st_mode)) {
      stamp.size = info.st_size;
      stamp.modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
      stamp.changed_ns = std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
    }
    return stamp;
  }
};

}  // namespace

struct NotebookRoute {
  KernelTarget target;
  // The home folder the "home" scope named; the other scopes are told by their files.
  std::optional<std::string> home;
  std::vector<std::pair<fs::path, FileStamp>> inputs;

  void stamp(fs::path path) {
    FileStamp stamp = FileStamp::of(path);
    inputs.emplace_back(std::move(path), stamp);
  }
  // A handful of metadata calls, against the settings reads, the folder creation and the
  // path resolution of a lookup.
  bool unchanged() const {
    if (home) {
      auto now = env::home();
      if (!now || now->native() != *home) return false;
    }
    return std::all_of(inputs.begin(), inputs.end(), [](const auto& input) {
      return FileStamp::of(input.first) == input.second;
    });
  }
};

namespace {

// A notebook kernel's target through the registry's route for the address, or resolved as
// resolve_kernel does, the route kept for the next cell. Everything the resolution reads is
// stamped before it reads it, so a change in between makes the next cell resolve again.
Result<KernelTarget> route_notebook(const env::Env& env, Kernels& kernels,
                                    const std::string& language, const std::string& notebook,
                                    const std::optional<std::string>& root) {
  std::string address = language;
  address += '\0';
  address += root ? "=" + *root : std::string("-");
  address += '\0';
  address += notebook;
  if (auto known = kernels.route(address); known && known->unchanged()) return known->target;

  auto route = std::make_shared<NotebookRoute>();
  const bool home_scope = root && *root == "home";
  if (home_scope) {
    if (auto home = env::home()) route->home = home->native();
  } else {
    for (auto& input : env::workspace_inputs(env)) route->stamp(std::move(input));
  }
  const fs::path scope = TRY(workspace_files::scope_root(env, root));
  route->stamp(scope);
  route->stamp(scope / fs::path(notebook));
  route->target = TRY(notebook_target(scope, language, notebook));
  kernels.remember(address, route);
  return route->target;
}

}  // namespace

Result<std::string> workflow_kernel_key(const std::string& language, std::string_view token) {
  bool valid = token.size() == 36;
  for (char c : token)
    valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-');
  if (!valid) return fail("Invalid workflow run token");
  return language + ":@workflow/" + std::string(token);
}

Result<WorkflowKernelRun> WorkflowKernelRun::from_json(const Json& value) {
  static const char* const kFields[] = {"token", "workflowId", "runId", "inputFile"};
  std::array<std::optional<std::string>, 4> fields;
  for (int i = 0; i < 4; ++i) {
    const Json* field = nullptr;
    if (value.is_object()) {
      auto it = value.find(kFields[i]);
      if (it != value.end()) field = &*it;
    } else if (value.is_array()) {
      if (static_cast<std::size_t>(i) < value.size()) field = &value[static_cast<std::size_t>(i)];
    } else {
      return fail("workflowRun must be an object with token, workflowId and runId");
    }
    if (!field || field->is_null()) {
      if (i < 3) return fail(std::string("workflowRun is missing field `") + kFields[i] + "`");
      continue;
    }
    if (!field->is_string())
      return fail(std::string("workflowRun field `") + kFields[i] + "` must be a string");
    fields[static_cast<std::size_t>(i)] = field->get<std::string>();
  }
  return WorkflowKernelRun{*fields[0], *fields[1], *fields[2], fields[3]};
}

Result<WorkflowKernelRun::Paths> WorkflowKernelRun::paths(
    const env::Env& env, const std::optional<std::string>& notebook) const {
  const fs::path run_folder =
      TRY(env.links<KernelLinks>()->run_files_dir(env, workflow_id, run_id));
  Paths paths;
  if (input_file) {
    const std::string name = fs::path(*input_file).filename().string();
    if (name.empty() || !is_valid_utf8(name) || *input_file != "runs/" + run_id + "/" + name)
      return fail("Invalid workflow input");
    const fs::path input = run_folder / name;
    struct stat info {};
    if (::lstat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return fail("Workflow input unavailable");
    paths.input_file = input;
  }
  if (notebook) {
    const fs::path notebook_path(*notebook);
    if (notebook->empty() || notebook_path == notebook_path.root_path() ||
        !is_valid_utf8(notebook_path.parent_path().string()))
      return fail("Invalid notebook location");
    const fs::path base = TRY(workspace_files::scope_root(env, std::string("base")));
    const fs::path folder = TRY(workspace_files::resolve_under(base, notebook_path.parent_path()));
    std::error_code error;
    if (!fs::is_directory(folder, error)) return fail("Notebook folder unavailable");
    paths.folder = folder;
  } else {
    paths.folder = run_folder;
  }
  return paths;
}

Result<fs::path> kernel_dir(const env::Env& env) {
  const fs::path folder = TRY(env::runtime_root(env)) / "kernel";
  TRY_STATUS(ensure_dirs(folder));
  return folder;
}

std::string r_cell_file_name(std::string_view key) {
  std::string bytes(key);
  bytes.push_back(static_cast<char>(0xff));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string("r_cell_") + hex + ".R";
}

Result<std::shared_ptr<Kernel>> spawn_kernel(const env::Env& env, const std::string& language,
                                             const fs::path& folder,
                                             const std::optional<fs::path>& input_file,
                                             const std::string& key) {
  const std::string path_value = env::enriched_path();
  process::Command command;
  std::optional<fs::path> cell_file;
  if (language == "python") {
    const fs::path script = TRY(materialize(env, "kernel_bridge.py", python_bridge_script()));
    const PythonChoice choice = TRY(python_bin(env));
    auto program = which::find_on_path(choice.path, path_value);
    command.program = program ? *program : fs::path(choice.path);
    command.arg(script.string())
        .set_env("PATH", path_value)
        .set_env("PYTHONUTF8", "1")
        .set_env("PYTHONIOENCODING", "utf-8");
  } else if (language == "r") {
    const fs::path script = TRY(materialize(env, "kernel_bridge.R", r_bridge_script()));
    const std::string rscript = TRY(find_rscript());
    cell_file = TRY(kernel_dir(env)) / r_cell_file_name(key);
    TRY_STATUS(write_file_text(*cell_file, ""));
    auto program = which::find_on_path(rscript, path_value);
    command.program = program ? *program : fs::path(rscript);
    command.arg(script.string()).arg(cell_file->string()).set_env("PATH", path_value);
  } else {
    return fail("unsupported kernel language: " + language);
  }
  command.remove_env("QUAMOR_INPUT_FILE");
  if (input_file) command.set_env("QUAMOR_INPUT_FILE", input_file->string());
  command.set_env("QUAMOR_KERNEL_REQUEST_FD", std::to_string(kRequestFd))
      .set_env("QUAMOR_KERNEL_REPLY_FD", std::to_string(kReplyFd))
      .current_dir(folder)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);

  auto start_failure = [&language](const std::string& text) {
    return fail("failed to start " + language + " kernel: " + text);
  };
  int request_fds[2];
  int reply_fds[2];
  if (::pipe2(request_fds, O_CLOEXEC) != 0) return start_failure(os_error_text(errno));
  UniqueFd request_read(request_fds[0]), request_write(request_fds[1]);
  if (::pipe2(reply_fds, O_CLOEXEC) != 0) return start_failure(os_error_text(errno));
  UniqueFd reply_read(reply_fds[0]), reply_write(reply_fds[1]);
  command.pass_fd(request_read.get(), kRequestFd).pass_fd(reply_write.get(), kReplyFd);

  auto child = process::spawn(command);
  if (!child) {
    // The process utility's sentence is "Could not start {program}: {reason}".
    std::string reason = child.error().message();
    if (auto colon = reason.find(": "); colon != std::string::npos)
      reason = reason.substr(colon + 2);
    return start_failure(reason);
  }
  request_read.reset();
  reply_write.reset();
  KernelIo io;
  io.cell_file = cell_file;
  io.request = std::move(request_write);
  io.reply = std::make_unique<LineReader>(std::move(reply_read));
  return std::make_shared<Kernel>(std::move(*child), std::move(io));
}

Result<ExecResult> exec_on(KernelIo& io, std::string_view code) {
  ++io.counter;
  const std::string id = std::to_string(io.counter);
  if (io.cell_file) {
    if (auto written = write_file_text(*io.cell_file, code); !written)
      return fail("kernel write failed: " + written.error().message());
    if (auto sent = write_all(io.request.get(), id + "\n"); !sent)
      return fail("kernel write failed: " + sent.error().message());
  } else {
    Json request = Json::object();
    request["id"] = id;
    request["code"] = to_valid_utf8(code);
    if (auto sent = write_all(io.request.get(), json::dump(request) + "\n"); !sent)
      return fail("kernel write failed: " + sent.error().message());
  }
  auto line = io.reply->read_pieces();
  if (!line) return fail("kernel read failed: " + line.error().message());
  if (!*line) return fail("kernel exited unexpectedly");
  return parse_reply(std::move(**line));
}

namespace {

// Reads a reply of the bridges' own shape ({"id", "ok", "stdout", "result", "error"} in that
// order, each a string, null or boolean) without building a JSON value: a cell's output can
// be hundreds of megabytes, and the general reader's token buffers would cost its size
// several times over. Anything else (another order, other members, numbers, nesting) is
// left to the general reader, so both roads give the same answer.
//
// The line is read where it lies, in the parts it was read in, and is also checked to be
// UTF-8 on the way: outside its strings only ASCII passes, and inside them every sequence is
// checked as it is copied, so a line the scanner accepts is valid UTF-8 as a whole.
class ReplyScanner {
 public:
  // How the "stdout" member is taken: copied out; only checked; unescaped to the front of
  // the line's own storage (which must be the one part, at `front`), so that an output needs
  // no room of its own (the unescaped text is never longer than its escaped form, so writing
  // behind the reading position is safe); or appended to `into`, which has room reserved.
  enum class Output { Copy, Check, InPlace, Into };
  ReplyScanner(std::span<const std::string_view> parts, Output output, char* front = nullptr,
               std::string* into = nullptr)
      : parts_(parts), output_(output), front_(front), into_(into) {}
  // The length of the output unescaped in place.
  std::size_t front_size() const { return front_size_; }

  std::optional<ExecResult> scan() {
    static const char* const kKeys[] = {"id", "ok", "stdout", "result", "error"};
    if (!take('{')) return std::nullopt;
    ExecResult result;
    for (int k = 0; k < 5; ++k) {
      if (k > 0 && !take(',')) return std::nullopt;
      auto key = string();
      if (!key || *key != kKeys[k] || !take(':')) return std::nullopt;
      skip_space();
      if (at_end()) return std::nullopt;
      const char c = peek();
      std::optional<std::string> text;
      bool is_true = false;
      if (c == '"' && k == 2 && output_ != Output::Copy) {
        if (output_ == Output::Check) {
          Counter counter;
          if (!string_to(counter)) return std::nullopt;
        } else if (output_ == Output::InPlace) {
          FrontWriter writer{front_};
          if (!string_to(writer)) return std::nullopt;
          front_size_ = writer.size;
        } else {
          Appender appender{*into_};
          if (!string_to(appender)) return std::nullopt;
        }
      } else if (c == '"') {
        text = string();
        if (!text) return std::nullopt;
      } else if (!word("null") && !(is_true = word("true")) && !word("false")) {
        return std::nullopt;
      }
      switch (k) {
        case 1:
          result.ok = is_true;
          break;
        case 2:
          result.stdout_text = text ? std::move(*text) : std::string();
          break;
        case 3:
          result.result = std::move(text);
          break;
        case 4:
          result.error = std::move(text);
          break;
        default:
          break;
      }
    }
    if (!take('}')) return std::nullopt;
    skip_space();
    if (!at_end()) return std::nullopt;
    return result;
  }

 private:
  // Steps over spent parts; false at the end of the line.
  bool settle() {
    while (part_ < parts_.size() && pos_ == parts_[part_].size()) {
      ++part_;
      pos_ = 0;
    }
    return part_ < parts_.size();
  }
  bool at_end() { return !settle(); }
  // The byte at the position; only after a settle() that answered true.
  char peek() const { return parts_[part_][pos_]; }
  void skip_space() {
    while (settle() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }
  // The next byte, crossing into the next part; nothing at the end of the line.
  std::optional<unsigned char> next() {
    if (!settle()) return std::nullopt;
    return static_cast<unsigned char>(parts_[part_][pos_++]);
  }
  // The word at the position, which is left where it was when the word is not there.
  bool word(std::string_view w) {
    const std::size_t part = part_, pos = pos_;
    for (const char c : w) {
      auto got = next();
      if (!got || *got != static_cast<unsigned char>(c)) {
        part_ = part;
        pos_ = pos;
        return false;
      }
    }
    return true;
  }
  std::optional<unsigned> hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      auto got = next();
      if (!got) return std::nullopt;
      const int digit = hex_value(static_cast<char>(*got));
      if (digit < 0) return std::nullopt;
      value = (value << 4) | static_cast<unsigned>(digit);
    }
    return value;
  }
  // Where a string's unescaped bytes go: the three sinks below and std::string.
  struct Counter {
    std::size_t size = 0;
    void append(const char*, std::size_t n) { size += n; }
    void push_back(char) { ++size; }
  };
  struct FrontWriter {
    char* base;
    std::size_t size = 0;
    void append(const char* from, std::size_t n) {
      std::memmove(base + size, from, n);
      size += n;
    }
    void push_back(char c) { base[size++] = c; }
  };
  // Appends to a string whose room is reserved, mapping that room a few megabytes at a time
  // just before it is written: as cheap as mapping it all at once, and an output that turns
  // out short leaves the rest of the room untouched.
  struct Appender {
    std::string& out;
    std::size_t mapped = 0;
    void append(const char* from, std::size_t n) {
      if (out.size() + n > mapped) map(out.size() + n);
      out.append(from, n);
    }
    void push_back(char c) {
      if (out.size() + 1 > mapped) map(out.size() + 1);
      out.push_back(c);
    }
    void map(std::size_t wanted) {
      constexpr std::size_t kStep = std::size_t{4} << 20;
      const std::size_t upto = std::min(out.capacity(), std::max(wanted, mapped + kStep));
      if (upto > mapped) prefault(out.data() + mapped, upto - mapped);
      mapped = std::max(upto, wanted);
    }
  };
  template <class Out>
  static void append_utf8(Out& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // The length of the UTF-8 sequence at `i` in `bytes`, by the base layer's rules; 0 when it
  // is not one; kCut when it may be one but `bytes` ends inside it (a lead byte that starts
  // none, as the last byte, reads so too: once the next bytes are gathered it is told apart).
  static constexpr std::size_t kCut = ~std::size_t{0};
  static std::size_t sequence_at(std::string_view bytes, std::size_t i) {
    std::size_t bad = 0;
    if (const std::size_t n = utf8_sequence(bytes, i, &bad)) return n;
    return i + bad >= bytes.size() ? kCut : 0;
  }
  // The first byte in [from, limit) of `part` that is a quote, a backslash, a control
  // character or not ASCII; `limit` when there is none.
  static std::size_t plain_end(std::string_view part, std::size_t from, std::size_t limit) {
    const char* data = part.data();
#if defined(__SSE2__)
    // Sixteen bytes at a time; a signed comparison with the space takes both the control
    // characters and the bytes above 0x7F.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; from + 16 <= limit; from += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmplt_epi8(v, space));
      if (const int bits = _mm_movemask_epi8(hit))
        return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
#else
    // Eight bytes at a time while none of them is one of those.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    for (; from + 8 <= limit; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + from, 8);
      if (has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
          ((word - kOnes * 0x20) & ~word & kHigh) | (word & kHigh))
        break;
    }
#endif
    for (; from < limit; ++from) {
      const auto c = static_cast<unsigned char>(data[from]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    return from;
  }
  // A JSON string at the position (after any white space); nothing when it is not one.
  std::optional<std::string> string() {
    std::string out;
    if (!string_to(out)) return std::nullopt;
    return out;
  }
  template <class Out>
  bool string_to(Out& out) {
    if (!take('"')) return false;
    for (;;) {
      if (!settle()) return false;
      // A run of plain bytes and whole UTF-8 sequences in this part, at most a block long, so
      // that its copy reads what the search just brought into the cache.
      const std::string_view part = parts_[part_];
      constexpr std::size_t kBlock = 65536;
      const std::size_t limit = std::min(part.size(), pos_ + kBlock);
      std::size_t stop = pos_;
      for (;;) {
        stop = plain_end(part, stop, limit);
        // A sequence may end past the limit, never past the part.
        if (stop >= limit || static_cast<unsigned char>(part[stop]) < 0x80) break;
        const std::size_t n = sequence_at(part, stop);
        if (n == 0) return false;
        if (n == kCut) break;
        stop += n;
      }
      out.append(part.data() + pos_, stop - pos_);
      pos_ = stop;
      if (stop >= limit) continue;
      const auto c = static_cast<unsigned char>(part[stop]);
      if (c >= 0x80) {
        // A sequence cut by the end of the part, gathered across it.
        char bytes[4];
        std::size_t have = 0, n = kCut;
        while (n == kCut && have < 4) {
          auto got = next();
          if (!got) return false;
          bytes[have++] = static_cast<char>(*got);
          n = sequence_at(std::string_view(bytes, have), 0);
        }
        if (n == 0 || n == kCut) return false;
        out.append(bytes, n);
        continue;
      }
      if (c < 0x20) return false;
      ++pos_;
      if (c == '"') return true;
      auto escape = next();
      if (!escape) return false;
      if (const char plain = json_escaped(static_cast<char>(*escape))) {
        out.push_back(plain);
        continue;
      }
      if (*escape != 'u') return false;
      auto unit = hex4();
      if (!unit) return false;
      unsigned cp = *unit;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (!word("\\u")) return false;
        auto low = hex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      }
      append_utf8(out, cp);
    }
  }

  std::span<const std::string_view> parts_;
  Output output_;
  char* front_;
  std::string* into_;
  std::size_t front_size_ = 0;
  std::size_t part_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<ExecResult> scan_reply(const LinePieces& line) {
  // The output is unescaped from the pieces straight into its own string, in the one pass
  // that checks the line; the pieces stay whole for the general reader.
  const auto parts = line.parts();
  std::string output;
  output.reserve(line.size());
  auto fast = ReplyScanner(parts, ReplyScanner::Output::Into, nullptr, &output).scan();
  if (!fast) return std::nullopt;
  // An output much shorter than the line (the value was the long part) gives its room back.
  if (output.size() < output.capacity() / 2) output.shrink_to_fit();
  fast->stdout_text = std::move(output);
  return fast;
}

Result<ExecResult> parse_reply(LinePieces&& line) {
  if (line.pieces.empty()) {
    // One part: checked first, then its output unescaped in place and the line itself kept
    // as the output, so the output is never copied; the check keeps a line the general
    // reader must read intact.
    const std::string_view part = line.head;
    if (ReplyScanner({&part, 1}, ReplyScanner::Output::Check).scan()) {
      ReplyScanner scanner({&part, 1}, ReplyScanner::Output::InPlace, line.head.data());
      if (auto fast = scanner.scan()) {
        line.head.resize(scanner.front_size());
        release_room(line.head);
        fast->stdout_text = std::move(line.head);
        return std::move(*fast);
      }
    }
  } else if (auto fast = scan_reply(line)) {
    std::move(line).release();
    return std::move(*fast);
  }
  std::string whole = std::move(line).join();
  if (!is_valid_utf8(whole)) return fail("kernel read failed: stream did not contain valid UTF-8");
  return parse_reply(std::string_view(whole));
}

Result<ExecResult> parse_reply(std::string_view line) {
  if (auto fast = ReplyScanner({&line, 1}, ReplyScanner::Output::Copy).scan())
    return std::move(*fast);
  // The general reader accepts white space around the value, so the line is parsed as
  // it is: a trimmed copy of a large reply would cost its size again.
  auto reply = json::parse(line);
  if (!reply) return fail("bad kernel response: " + reply.error().message());
  ExecResult result;
  if (!reply->is_object()) return result;
  auto take_string = [&reply](const char* name) -> std::optional<std::string> {
    auto it = reply->find(name);
    if (it == reply->end() || !it->is_string()) return std::nullopt;
    return std::move(it->get_ref<std::string&>());
  };
  if (auto ok = reply->find("ok"); ok != reply->end() && ok->is_boolean())
    result.ok = ok->get<bool>();
  result.stdout_text = take_string("stdout").value_or("");
  result.result = take_string("result");
  result.error = take_string("error");
  return result;
}

bool KernelSelection::matches(const std::string& candidate) const {
  if (key) return candidate == *key;
  if (prefix) return candidate.rfind(*prefix, 0) == 0;
  return true;
}

Kernels::~Kernels() { kill_all(); }

Result<ExecResult> Kernels::exec_in(const std::string& key, std::string_view code,
                                    const Starter& starter) {
  std::shared_ptr<Kernel> kernel;
  {
    std::lock_guard lock(mutex_);
    auto found = kernels_.find(key);
    if (found != kernels_.end()) {
      kernel = found->second;
    } else {
      kernel = TRY(starter());
      kernels_.emplace(key, kernel);
    }
  }
  std::unique_lock io_lock(kernel->io_mutex);
  auto result = exec_on(kernel->io, code);
  if (!result) {
    reap(*kernel);
    std::lock_guard lock(mutex_);
    auto found = kernels_.find(key);
    if (found != kernels_.end() && found->second == kernel) {
      kernels_.erase(found);
      forget_routes(KernelSelection{key, std::nullopt});
    }
  }
  return result;
}

std::shared_ptr<const NotebookRoute> Kernels::route(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(address);
  if (found == routes_.end()) return nullptr;
  if (!kernels_.contains(found->second->target.key)) {
    routes_.erase(found);
    return nullptr;
  }
  return found->second;
}

void Kernels::remember(const std::string& address, std::shared_ptr<const NotebookRoute> route) {
  std::lock_guard lock(mutex_);
  routes_[address] = std::move(route);
}

void Kernels::forget_routes(const KernelSelection& selection) {
  std::erase_if(routes_,
                [&](const auto& entry) { return selection.matches(entry.second->target.key); });
}

std::map<std::string, std::uint32_t> Kernels::pids() {
  std::map<std::string, std::uint32_t> answer;
  std::lock_guard lock(mutex_);
  for (const auto& [key, kernel] : kernels_) {
    std::lock_guard child_lock(kernel->child_mutex);
    answer.emplace(key, static_cast<std::uint32_t>(kernel->child.pid()));
  }
  return answer;
}

void Kernels::remove(const KernelSelection& selection) {
  std::vector<std::shared_ptr<Kernel>> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = kernels_.begin(); it != kernels_.end();) {
      if (selection.matches(it->first)) {
        removed.push_back(std::move(it->second));
        it = kernels_.erase(it);
      } else {
        ++it;
      }
    }
    forget_routes(selection);
  }
  for (const auto& kernel : removed) reap(*kernel);
}

void Kernels::kill_all() { remove(KernelSelection{}); }

Result<ExecResult> execute(const env::Env& env, Kernels& kernels, const ExecuteRequest& request) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  const std::string language = TRY(normalize_lang(request.language.value_or("python")));
  if (!request.workflow_run) {
    const KernelTarget target =
        names_notebook(request.notebook)
            ? TRY(route_notebook(env, kernels, language, *request.notebook, request.root))
            : TRY(resolve_kernel(env, language, request.notebook, request.root));
    return kernels.exec_in(target.key, request.code, [&]() -> Result<std::shared_ptr<Kernel>> {
      const fs::path folder = target.folder ? *target.folder : TRY(env::workspace_dir(env));
      return spawn_kernel(env, language, folder, std::nullopt, target.key);
    });
  }
  const WorkflowKernelRun& run = *request.workflow_run;
  const std::string key = TRY(workflow_kernel_key(language, run.token));
  return kernels.exec_in(key, request.code, [&]() -> Result<std::shared_ptr<Kernel>> {
    const auto paths = TRY(run.paths(env, request.notebook));
    return spawn_kernel(env, language, paths.folder, paths.input_file, key);
  });
}

Result<KernelSelection> reset_selection(const env::Env& env,
                                        const std::optional<std::string>& language,
                                        const std::optional<std::string>& notebook,
                                        const std::optional<std::string>& root,
                                        const std::optional<std::string>& token) {
  if (token) {
    const std::string lang = TRY(normalize_lang(language.value_or("python")));
    return KernelSelection{TRY(workflow_kernel_key(lang, *token)), std::nullopt};
  }
  if (!notebook || trim(*notebook).empty()) {
    if (language) {
      if (auto lang = normalize_lang(*language)) return KernelSelection{std::nullopt, *lang + ":"};
    }
    return KernelSelection{};
  }
  const std::string lang = TRY(normalize_lang(language.value_or("python")));
  return KernelSelection{TRY(resolve_kernel(env, lang, notebook, root)).key, std::nullopt};
}

}  // namespace tep_core::compute
