/*
 * Runs uv as a child process and turns what it prints into progress payloads and a short tail for
 * error messages. run_uv resolves the program, spawns it, and feeds both pipes through one
 * UvOutput until they close, so stdout and stderr share a single tail. create_venv sits on top and
 * calls run_uv up to twice, the second time with a managed Python. Failures come back as values
 * whose text starts with the step's label once the program has been found.
 */
#include "core/compute/uv.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/env/runtime_state.hpp"
#include "core/runtime/proxy.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

// Where uv fetches managed Python builds, and the public package index.
constexpr const char* kUvHosts = "github.com and pypi.org";
// Used only in the stall message; the wait itself is governed by silence_limit, so a change to one
// needs a matching change to the other.
constexpr int kStallMinutes = 10;

Json progress_payload(const std::string& task, const std::string& line) {
  Json payload = Json::object();
  payload["task"] = task;
  payload["line"] = line;
  return payload;
}

}  // namespace

void UvTail::push(std::string line) {
  // Dropping the oldest line before adding keeps the deque at kLines or fewer: a thirteenth push
  // discards the first.
  if (lines_.size() == kLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string UvTail::last() const {
  if (lines_.empty()) return "(no output)";
  std::string text;
  for (const auto& line : lines_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void UvOutput::chunk(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  std::size_t start = 0;
  // The bound includes text.size() so that a last piece without a line end is handled. For
  // "a\r\nb" the pieces are "a", "" and "b"; the empty one is skipped, and start becomes 5, past
  // the size of 4.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string piece = trim(std::string_view(text).substr(start, end - start));
    if (!piece.empty()) {
      tail_.push(piece);
      if (progress_) progress_(progress_payload(task_, piece));
    }
    start = end + 1;
  }
}

void UvOutput::error_note(std::string text) { tail_.push(std::move(text)); }

Result<fs::path> uv_program(const UvContext& context) {
  if (context.program) return *context.program;
  if (auto found = env::sidecar_bin("uv")) return *found;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return fail("uv sidecar not found: no uv in " +
              (error ? std::string("the executable's folder") : exe.parent_path().string()));
}

Status run_uv(const UvContext& context, const std::string& label,
              const std::vector<std::string>& args) {
  const fs::path program = TRY(uv_program(context));
  process::Command command(program);
  command.add_args(args)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  for (const auto& [name, value] : runtime::uv_network_env(context.env))
    command.set_env(name, value);
  auto started = process::spawn(command);
  if (!started) {
    std::string reason = started.error().message();
    // Keeps only what follows the first ": ", so "uv: not found" would become "not found"; a
    // message without that separator stays whole.
    if (auto colon = reason.find(": "); colon != std::string::npos)
      reason = reason.substr(colon + 2);
    return fail(label + " failed to run: " + reason);
  }
  process::Child child = std::move(*started);
  UvOutput output(context.task, context.progress);
  std::array<UniqueFd*, 2> pipes = {&child.stdout_pipe(), &child.stderr_pipe()};
  char buffer[65536];
  while (pipes[0]->valid() || pipes[1]->valid()) {
    std::array<pollfd, 2> fds{};
    std::array<int, 2> which{};
    nfds_t count = 0;
    // Packs the open pipes at the front of fds, with which mapping each slot back to its pipe.
    // Once stdout has closed, slot 0 is stderr and which[0] is 1.
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->valid()) continue;
      fds[count] = pollfd{pipes[i]->get(), POLLIN, 0};
      which[count++] = i;
    }
    // The clock starts again after every event, so only silence is limited.
    int ready = ::poll(fds.data(), count, static_cast<int>(context.silence_limit.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      output.error_note("reading the output of uv failed: " + os_error_text(errno));
      break;
    }
    if (ready == 0) {
      (void)child.signal_group(SIGKILL);
      (void)child.wait();
      // The sentence names the product's limit; tests that shorten it see the same text.
      return fail(label + " stalled — no output for " + std::to_string(kStallMinutes) +
                  " minutes. Check your network/proxy (needs " + kUvHosts +
                  "), and consider excluding the app data folder from real-time antivirus "
                  "scanning, then retry.");
    }
    for (nfds_t k = 0; k < count; ++k) {
      // POLLHUP must count too: a closed pipe can report it without POLLIN, and only the read
      // returning 0 resets the pipe and lets the outer loop end.
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      UniqueFd& pipe = *pipes[which[k]];
      ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
      if (got > 0) {
        output.chunk(std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0) {
        pipe.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        output.error_note("reading the output of uv failed: " + os_error_text(errno));
        pipe.reset();
      }
    }
  }
  auto status = child.wait();
  if (!status) return fail(label + " exited without a status: " + output.tail().last());
  if (status->success()) return {};
  return fail(label + " failed: " + output.tail().last());
}

// Any failure of the first run leads to the fallback, a stall included. If both fail, the message
// carries both reasons.
Status create_venv(const UvContext& context, const fs::path& dir) {
  std::vector<std::string> args = {"venv", to_valid_utf8(dir.string()), "--python", "3.12",
                                   "--allow-existing"};
  auto first = run_uv(context, "uv venv", args);
  if (first) return {};
  if (context.progress)
    context.progress(progress_payload(
        context.task, "System Python unusable — downloading an isolated managed Python…"));
  std::error_code ignored;
  // Deletes everything in dir, including what --allow-existing had kept. A removal error is
  // ignored because the next run also allows an existing folder.
  fs::remove_all(dir, ignored);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(error.message());
  args.push_back("--managed-python");
  auto second = run_uv(context, "uv venv (managed Python)", args);
  if (second) return {};
  return fail("system Python failed (" + first.error().message() +
              "); managed-Python fallback also failed: " + second.error().message());
}

}  // namespace tep_core::compute
