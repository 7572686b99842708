#pragma once
// Persistent notebook kernels: one bridge process per kernel key, started on the first
// cell for that key and kept, with its variables, until a reset, a failed exchange, a
// change of the Python interpreter or the application's exit.
//
// Kernel keys begin with the language and a colon ("python:" or "r:") and then name a
// notebook's canonical path, "@workspace", or "@workflow/{run token}", so that prefix
// selects every kernel of one language.
//
// Locks: the registry mutex, then a kernel's child mutex (pids); a kernel's io mutex, then
// its child mutex (stop after a failed exchange); a kernel's io mutex, then the registry
// (removal after a failed exchange). Nothing waits for an io mutex while holding the
// registry. A kernel is started while the registry is held, so two first cells of one
// new key start one process.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// The answer of one cell: {"ok", "stdout", "result", "error"} in that order.
struct ExecResult {
  bool ok = false;
  std::string stdout_text;
  std::optional<std::string> result;
  std::optional<std::string> error;
  // Moves the texts into the answer.
  Json to_json() &&;
};

// A line as it was read: its first bytes, and after them, for a long line, pieces of
// `piece_size` bytes (the last one holding `last`). A reader of the line can take the bytes
// where they are instead of joining them first.
struct LinePieces {
  std::string head;
  std::vector<std::unique_ptr<char[]>> pieces;
  std::size_t piece_size = 0;
  std::size_t last = 0;

  std::size_t size() const;
  // The head and the pieces as views, in order.
  std::vector<std::string_view> parts() const;
  // The line in one string; each piece is released once it is copied.
  std::string join() &&;
  // Frees the head first, then the pieces in the order they were taken: the allocator then
  // gets back one run, which it returns to the system, where another order can leave the
  // last few megabytes with it after every long line.
  void release() &&;
};

// Reads lines from a descriptor; a line has no size limit. Bytes read past a line wait in
// a small buffer for the next one.
class LineReader {
 public:
  // A line is gathered in one part up to `room` bytes (when `room` is larger than
  // `piece_size` and the system grants it), then in pieces of `piece_size`.
  explicit LineReader(UniqueFd fd, std::size_t piece_size = std::size_t{4} << 20,
                      std::size_t room = std::size_t{256} << 20)
      : fd_(std::move(fd)), piece_size_(piece_size), room_(room) {}
  // The next line with its line feed; nothing at the end of input before any byte; the
  // system's error text on a read failure. A last line without a line feed is answered
  // as it is.
  Result<std::optional<LinePieces>> read_pieces();
  // The same line joined.
  Result<std::optional<std::string>> read_line();

 private:
  // The least room a read is given.
  static constexpr std::size_t kReadRoom = 65536;
  // Maps the next step of the head's room; false when the room is refused or full.
  bool grow_in_place(std::string& head) const;

  UniqueFd fd_;
  std::size_t piece_size_;
  std::size_t room_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

struct KernelIo {
  std::optional<std::filesystem::path> cell_file;  // R kernels only
  UniqueFd request;                                // the bridge's request descriptor
  std::unique_ptr<LineReader> reply;               // the bridge's reply descriptor
  std::uint64_t counter = 0;
};

struct Kernel {
  std::mutex child_mutex;
  process::Child child;
  std::mutex io_mutex;
  KernelIo io;

  Kernel(process::Child c, KernelIo i) : child(std::move(c)), io(std::move(i)) {}
};

// Kills the kernel's process group and waits for it; errors are ignored.
void reap(Kernel& kernel);

// "python" or "r"; "unsupported kernel language: {text}" otherwise.
[[nodiscard]] Result<std::string> normalize_lang(std::string_view language);

// Where a notebook or workspace kernel runs and its key. The workspace kernel's key names
// no folder, so its folder (the active workspace) is looked up only when it starts: a cell
// for a running kernel reads no settings and creates no folders. A notebook kernel's key is
// its notebook's canonical path; the registry keeps how a notebook's address (language,
// root and notebook text) resolved while that kernel runs, with the metadata of what the
// resolution read, and resolves the address anew only when any of that changed.
struct KernelTarget {
  std::optional<std::filesystem::path> folder;  // the notebook's folder; none: the workspace
  std::string key;
};
[[nodiscard]] Result<KernelTarget> resolve_kernel(const env::Env& env, const std::string& language,
                                                  const std::optional<std::string>& notebook,
                                                  const std::optional<std::string>& root);

// "{language}:@workflow/{token}"; "Invalid workflow run token" unless the token is 36
// bytes of hexadecimal digits (either case) and hyphens.
[[nodiscard]] Result<std::string> workflow_kernel_key(const std::string& language,
                                                      std::string_view token);

// The "workflowRun" argument of kernel_execute.
struct WorkflowKernelRun {
  std::string token;
  std::string workflow_id;
  std::string run_id;
  std::optional<std::string> input_file;

  // An object with "token", "workflowId", "runId" (required) and "inputFile", or an array
  // of those in that order. The error names the missing or ill-typed field.
  [[nodiscard]] static Result<WorkflowKernelRun> from_json(const Json& value);

  struct Paths {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> input_file;
  };
  // The working folder and the input file of the run's kernel; computed only when the
  // kernel is started.
  [[nodiscard]] Result<Paths> paths(const env::Env& env,
                                    const std::optional<std::string>& notebook) const;
};

// The kernel folder {runtime}/kernel, created when missing.
[[nodiscard]] Result<std::filesystem::path> kernel_dir(const env::Env& env);

// The R cell file's name of a key: "r_cell_{hash}.R" with the SipHash-1-3 (zero keys) of
// the key's bytes followed by 0xFF, in lower-case hexadecimal.
std::string r_cell_file_name(std::string_view key);

// Starts one bridge process for the language in `folder`; `key` names the R cell file.
[[nodiscard]] Result<std::shared_ptr<Kernel>> spawn_kernel(
    const env::Env& env, const std::string& language, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& input_file, const std::string& key);

// A reply line as an ExecResult: "ok" when it is a boolean (else false), "stdout" when a
// string (else empty), "result" and "error" when strings (else nothing); a line that is
// not JSON is "bad kernel response: {reason}".
[[nodiscard]] Result<ExecResult> parse_reply(std::string_view line);
// The same answer for a line as it was read, which is first checked to be UTF-8 ("kernel
// read failed: stream did not contain valid UTF-8" otherwise). A line of the bridges' own
// shape is read once, its output unescaped from the pieces straight into its own string,
// or inside the line's storage when the line is one piece.
[[nodiscard]] Result<ExecResult> parse_reply(LinePieces&& line);
// That one pass alone: nothing when the line is not of the bridges' shape or not UTF-8, and
// so left to the general reader.
[[nodiscard]] std::optional<ExecResult> scan_reply(const LinePieces& line);

// One request and its reply over the kernel's descriptors.
[[nodiscard]] Result<ExecResult> exec_on(KernelIo& io, std::string_view code);

// Which kernels a reset removes: one key, every key with a prefix, or every key.
struct KernelSelection {
  std::optional<std::string> key;
  std::optional<std::string> prefix;
  bool matches(const std::string& candidate) const;
};

// How one notebook address resolved, and what that depended on (defined in kernel.cpp).
struct NotebookRoute;

// The registry of running kernels (the command layer's KernelState holds one).
class Kernels {
 public:
  using Starter = std::function<Result<std::shared_ptr<Kernel>>()>;

  Kernels() = default;
  Kernels(const Kernels&) = delete;
  Kernels& operator=(const Kernels&) = delete;
  ~Kernels();

  // Finds the key's kernel, or starts it with `starter` while the registry is held, and
  // runs one exchange. A failed exchange stops the kernel and forgets it, unless the key
  // already names another kernel.
  [[nodiscard]] Result<ExecResult> exec_in(const std::string& key, std::string_view code,
                                           const Starter& starter);

  // Every registered kernel's process id by key.
  std::map<std::string, std::uint32_t> pids();

  // Removes the selected kernels and stops them outside the registry lock.
  void remove(const KernelSelection& selection);

  // Removes and stops every kernel; harmless when there is none.
  void kill_all();

  // The route kept for a notebook address while the kernel it leads to is registered.
  std::shared_ptr<const NotebookRoute> route(const std::string& address);
  // Keeps a route for an address; a reset or a failed exchange of its kernel forgets it.
  void remember(const std::string& address, std::shared_ptr<const NotebookRoute> route);

 private:
  void forget_routes(const KernelSelection& selection);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Kernel>> kernels_;
  std::unordered_map<std::string, std::shared_ptr<const NotebookRoute>> routes_;
};

// What kernel_execute asks for.
struct ExecuteRequest {
  std::string code;
  std::optional<std::string> language;
  std::optional<std::string> notebook;
  std::optional<std::string> root;
  std::optional<WorkflowKernelRun> workflow_run;
};

// kernel_execute's work: the library write admission held throughout, the language, the
// key and its starter, one exchange.
[[nodiscard]] Result<ExecResult> execute(const env::Env& env, Kernels& kernels,
                                         const ExecuteRequest& request);

// kernel_reset's selection, from its arguments (the workflow token alone, as text).
[[nodiscard]] Result<KernelSelection> reset_selection(const env::Env& env,
                                                      const std::optional<std::string>& language,
                                                      const std::optional<std::string>& notebook,
                                                      const std::optional<std::string>& root,
                                                      const std::optional<std::string>& token);

}  // namespace tep_core::compute
