#include "core/engine/engine_failure.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/env/debug_log.hpp"
#include "core/env/env.hpp"

namespace tep_core::engine {

namespace {

constexpr std::size_t kMaxReasonChars = 500;
// As much as a pipe holds by default: a flood is read in few calls, each one handed over
// to the log in one batch.
constexpr std::size_t kReadChunk = 64 * 1024;

bool starts_with_error(std::string_view line) {
  return to_lower_ascii(line.substr(0, 5)) == "error";
}

// The byte length of the first `count` UTF-8 scalar values of valid UTF-8 text, or
// nothing when the text holds no more than `count` of them.
std::optional<std::size_t> prefix_of_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars == count) return i;
    ++chars;
  }
  return std::nullopt;
}

// Removes ESC [ ... final-byte sequences; a lone escape character loses only itself, and
// an unfinished sequence at the end goes entirely.
std::string strip_control_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 64 && text[j] <= 126)) ++j;
      i = j;  // the final character, or the end when the sequence is unfinished
    }
  }
  return out;
}

}  // namespace

std::string describe_exit(const std::optional<process::ExitStatus>& status) {
  if (status && status->code) return "code=" + std::to_string(*status->code);
  if (status && status->signal) return "signal=" + std::to_string(*status->signal);
  return "status unavailable";
}

std::optional<std::string> reason_from_stderr(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::size_t first = lines.size() - 1;
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (starts_with_error(lines[i])) {
      first = i;
      break;
    }
  }
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += ' ';
    joined += lines[i];
  }
  joined = trim(joined);
  if (joined.empty()) return std::nullopt;
  if (auto cut = prefix_of_chars(joined, kMaxReasonChars)) {
    joined.resize(*cut);
    joined += "\u2026";
  }
  return joined;
}

void StderrLineSplitter::feed(std::string_view bytes, const Sink& sink) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t room = kMaxLineBytes - line_.size();
    // A plain scan: find_first_of with a set looks every byte up in the set by a call.
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    if (end == bytes.size()) end = std::string_view::npos;
    const std::size_t stop = std::min(end == std::string_view::npos ? bytes.size() : end, i + room);
    if (line_.empty() && stop == end && end - i < room) {
      // A whole line inside this piece goes to the sink without a copy.
      sink(bytes.substr(i, end - i));
      i = end + 1;
      continue;
    }
    line_.append(bytes.substr(i, stop - i));
    if (line_.size() >= kMaxLineBytes) {
      sink(line_);
      line_.clear();
      i = stop;
    } else if (stop == end) {
      sink(line_);
      line_.clear();
      i = end + 1;
    } else {
      i = stop;
    }
  }
}

void StderrLineSplitter::finish(const Sink& sink) {
  sink(line_);
  line_.clear();
}

std::optional<std::string> clean_stderr_line(std::string_view raw) {
  std::string text;
  // Most lines are ASCII without an escape character; both clean-ups leave such a line as
  // it is, so it is only trimmed, without the two copies.
  const bool plain = std::all_of(raw.begin(), raw.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\x1b';
  });
  if (plain) {
    text = trim(raw);
  } else {
    text = trim(to_valid_utf8(raw));
    text = trim(strip_control_sequences(text));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

void drain_stderr(const env::Env& env, int stderr_fd, int exit_fd, std::uint64_t generation) {
  StderrLineSplitter splitter;
  // The lines of one read are logged together (a few writes instead of one per line), then
  // kept in the tail, so a line is in the log before the tail shows it.
  std::vector<std::string> lines;
  const StderrLineSplitter::Sink sink = [&](std::string_view raw) {
    auto line = clean_stderr_line(raw);
    if (line) lines.push_back(std::move(*line));
  };
  const auto hand_over = [&] {
    if (lines.empty()) return;
    debug_log::append_lines(env, "[opencode] ", lines);
    for (std::string& line : lines) env.runtime().push_stderr_line(generation, std::move(line));
    lines.clear();
  };

  std::vector<char> buffer(kReadChunk);
  bool pipe_open = stderr_fd >= 0;
  bool process_ended = exit_fd < 0;
  // After the engine ended, what is already in the pipe is still read, but nothing is
  // waited for, and at most 1 MiB: a child the engine left behind may hold the pipe open,
  // or keep writing, indefinitely (it is stopped with the group once this returns).
  std::size_t reads_after_exit = 0;
  constexpr std::size_t kMaxReadsAfterExit = (1024 * 1024) / kReadChunk;
  while (pipe_open) {
    if (process_ended && exit_fd >= 0 && reads_after_exit++ >= kMaxReadsAfterExit) break;
    std::array<pollfd, 2> fds{};
    fds[0] = {stderr_fd, POLLIN, 0};
    nfds_t count = 1;
    if (!process_ended) {
      fds[1] = {exit_fd, POLLIN, 0};
      count = 2;
    }
    const int ready = ::poll(fds.data(), count, process_ended && exit_fd >= 0 ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;  // the engine ended and the pipe holds nothing more
    if (count == 2 && fds[1].revents != 0) process_ended = true;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(stderr_fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        pipe_open = false;
        break;
      }
      splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), sink);
      hand_over();
    }
  }
  splitter.finish(sink);
  hand_over();

  // With the pipe closed first, the engine may still be running its last moments; its
  // exit is what the caller records, so wait for it here.
  while (!process_ended) {
    pollfd fd{exit_fd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    process_ended = true;
  }
}

}  // namespace tep_core::engine
