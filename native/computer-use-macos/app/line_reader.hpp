#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tep_computer_use {

// Reads request lines from a connection. Buffered, but with the rules of a byte-at-a-time
// reader: a newline ends a line and is not part of it, a line longer than the cap ends the
// connection however its bytes arrived, end of stream gives the collected bytes as the last
// line, and a line that is not UTF-8 ends the connection.
//
// The bytes are read straight into one buffer, a mapping of its own once it is large, whose
// growth moves page tables instead of bytes, and a line is answered in place: a line of
// 24 MiB costs the system's copy into this process and one scan, not a copy per growth step.
// Once its line is answered a large mapping goes to a one-place store of the process for the
// next long line of any connection.
class LineReader {
 public:
  LineReader(int fd, std::size_t max_line_bytes);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line, or nothing when the connection must end. The text stays valid until the
  // next call.
  std::optional<std::string_view> next();

 private:
  // Makes room for at least one more read at the end, keeping the unread bytes.
  bool make_room();
  // Gives the buffer `wanted` bytes, keeping its first `end_`.
  bool resize(std::size_t wanted);
  // Extends `ascii_` over the bytes just read.
  void note_ascii();

  int fd_;
  std::size_t max_;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // the first byte not yet answered
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no newline
  std::size_t end_ = 0;      // one past the last byte read
  std::size_t ascii_ = 0;    // bytes from begin_ known to be ASCII
  bool at_end_ = false;
  bool mapped_ = false;  // data_ is a mapping of its own, not a malloc block
};

// Writes every byte, retrying interrupted writes; a peer that has gone never raises
// SIGPIPE. Answers whether everything was written.
bool write_all(int fd, std::string_view bytes);

// The system's text for an error number.
std::string system_text(int error);

}  // namespace tep_computer_use
