#pragma once
// Reads request lines from a connection. Buffered, but with the rules of a byte-at-a-time
// reader: a newline ends a line and is not part of it, the length cap is checked before
// bytes are appended, end of stream gives the collected bytes as the last line, and a line
// that is not UTF-8 ends the connection.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tep_computer_use {

class LineReader {
 public:
  LineReader(int fd, std::size_t max_line_bytes);
  // The next line, or nothing when the connection must end.
  std::optional<std::string> next();

 private:
  int fd_;
  std::size_t max_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes every byte, retrying interrupted writes; a peer that has gone never raises
// SIGPIPE. Answers whether everything was written.
bool write_all(int fd, std::string_view bytes);

// The system's text for an error number.
std::string system_text(int error);

}  // namespace tep_computer_use
