#include "native/computer-use-macos/app/line_reader.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/text.hpp"

namespace tep_computer_use {

LineReader::LineReader(int fd, std::size_t max_line_bytes)
    : fd_(fd), max_(max_line_bytes), buffer_(64 * 1024) {}

std::optional<std::string> LineReader::next() {
  std::string line;
  auto finish = [](std::string text) -> std::optional<std::string> {
    if (!tep_core::is_valid_utf8(text)) return std::nullopt;
    return text;
  };
  while (true) {
    if (begin_ == end_) {
      ssize_t got;
      do got = ::read(fd_, buffer_.data(), buffer_.size());
      while (got < 0 && errno == EINTR);
      if (got < 0) return std::nullopt;
      if (got == 0) {
        if (line.empty()) return std::nullopt;
        return finish(std::move(line));
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
    if (line.size() + take > max_) {
      std::fprintf(stderr, "computer-use request line exceeded %zu bytes; closing the connection\n",
                   max_);
      return std::nullopt;
    }
    line.append(start, take);
    begin_ += take;
    if (newline) {
      ++begin_;
      return finish(std::move(line));
    }
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

std::string system_text(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace tep_computer_use
