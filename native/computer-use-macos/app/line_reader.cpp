#include "native/computer-use-macos/app/line_reader.hpp"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/base/text.hpp"

namespace tep_computer_use {

namespace {
constexpr std::size_t kReadBytes = 64 * 1024;
// Blocks above this size are mappings of their own, so growing one moves page tables instead
// of bytes (a malloc block may sit in the heap, where realloc copies). Huge pages were tried:
// faster on a fresh machine, slower once memory is fragmented and each fault compacts.
constexpr std::size_t kMappedFrom = 1024 * 1024;

// One large mapping that a reader has given back, kept for the next long line of any
// connection: faulting in the pages of a fresh 24 MiB mapping costs more than the system's
// copy of the line itself. The helper lives for one session, so this holds at most one such
// block for its rest. (Pages marked MADV_FREE instead were taken back between lines on a
// busy machine, and each line faulted them in again.)
struct SpareMapping {
  std::mutex lock;
  void* data = nullptr;
  std::size_t size = 0;
};

SpareMapping& spare_mapping() {
  // Never destroyed: readers on connection threads may give a block back at exit.
  static auto* spare = new SpareMapping;
  return *spare;
}

// A mapping of at least `wanted` bytes: the spare one when there is one, grown if needed.
std::pair<void*, std::size_t> take_mapping(std::size_t wanted) {
  auto& spare = spare_mapping();
  void* block = nullptr;
  std::size_t size = 0;
  {
    std::lock_guard guard(spare.lock);
    std::swap(block, spare.data);
    std::swap(size, spare.size);
  }
  if (block && size < wanted) {
    void* grown = ::mremap(block, size, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      ::munmap(block, size);
      block = nullptr;
    } else {
      block = grown;
      size = wanted;
    }
  }
  if (!block) {
    block = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return {nullptr, 0};
    size = wanted;
  }
  return {block, size};
}

// Keeps the larger of `block` and the spare mapping as the spare; unmaps the other.
void give_back_mapping(void* block, std::size_t size) {
  auto& spare = spare_mapping();
  {
    std::lock_guard guard(spare.lock);
    if (spare.size < size) {
      std::swap(block, spare.data);
      std::swap(size, spare.size);
    }
  }
  if (block) ::munmap(block, size);
}
}  // namespace

LineReader::LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_(max_line_bytes) {}

LineReader::~LineReader() {
  if (mapped_)
    give_back_mapping(data_, capacity_);
  else
    std::free(data_);
}

bool LineReader::resize(std::size_t wanted) {
  void* block = nullptr;
  if (wanted > kMappedFrom) {
    if (mapped_) {
      block = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
      if (block == MAP_FAILED) return false;
    } else {
      auto [taken, size] = take_mapping(wanted);
      if (!taken) return false;
      if (end_ > 0) std::memcpy(taken, data_, end_);
      std::free(data_);
      mapped_ = true;
      data_ = static_cast<char*>(taken);
      capacity_ = size;
      return true;
    }
  } else if (mapped_) {
    block = std::malloc(wanted);
    if (!block) return false;
    std::memcpy(block, data_, end_);
    give_back_mapping(data_, capacity_);
    mapped_ = false;
  } else {
    block = std::realloc(data_, wanted);
    if (!block) return false;
  }
  data_ = static_cast<char*>(block);
  capacity_ = wanted;
  return true;
}

bool LineReader::make_room() {
  const std::size_t pending = end_ - begin_;
  // A large block left by one long line is given back once its line has been answered.
  if (capacity_ > 4 * kReadBytes && pending < kReadBytes) {
    std::memmove(data_, data_ + begin_, pending);
    begin_ = 0;
    end_ = pending;
    (void)resize(2 * kReadBytes);  // keeps the large block when no small one can be had
  }
  if (capacity_ - end_ >= kReadBytes / 2) return true;
  if (begin_ > 0 && pending <= capacity_ / 2) {
    std::memmove(data_, data_ + begin_, pending);
    begin_ = 0;
    end_ = pending;
    return true;
  }
  return resize(std::max(2 * kReadBytes, capacity_ * 2));
}

void LineReader::note_ascii() {
  // Words of eight bytes, four at a time, then single bytes; stops for good at the first
  // byte that is not ASCII (the check at the line's end starts there).
  const char* p = data_ + begin_;
  const std::size_t size = end_ - begin_;
  auto plain = [&](std::size_t at, std::size_t words) {
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t word;
      std::memcpy(&word, p + at + 8 * w, 8);
      any |= word;
    }
    return (any & 0x8080808080808080ull) == 0;
  };
  while (ascii_ + 32 <= size && plain(ascii_, 4)) ascii_ += 32;
  while (ascii_ < size && static_cast<unsigned char>(p[ascii_]) < 0x80) ++ascii_;
}

std::optional<std::string_view> LineReader::next() {
  // The line's first `ascii_` bytes were seen to be ASCII as they arrived, while they were
  // still in the processor's cache; only the rest needs the full check.
  auto finish = [this](std::string_view text) -> std::optional<std::string_view> {
    const std::size_t known = std::min(ascii_, text.size());
    ascii_ = 0;
    if (!tep_core::is_valid_utf8(text.substr(known))) return std::nullopt;
    return text;
  };
  auto too_long = [&] {
    std::fprintf(stderr, "computer-use request line exceeded %zu bytes; closing the connection\n",
                 max_);
    return std::nullopt;
  };
  while (true) {
    const std::size_t from = begin_ + scanned_;
    if (const auto* newline =
            end_ > from ? static_cast<const char*>(std::memchr(data_ + from, '\n', end_ - from))
                        : nullptr) {
      const auto length = static_cast<std::size_t>(newline - (data_ + begin_));
      if (length > max_) return too_long();
      const std::string_view line(data_ + begin_, length);
      begin_ += length + 1;
      scanned_ = 0;
      return finish(line);
    }
    scanned_ = end_ - begin_;
    if (scanned_ > max_) return too_long();
    if (at_end_) return std::nullopt;
    if (!make_room()) return std::nullopt;
    // Never more than the cap allows, so a line that has no end holds at most the cap plus
    // one read.
    const std::size_t room = std::min(capacity_ - end_, max_ + 1 - scanned_ + kReadBytes);
    ssize_t got;
    do got = ::read(fd_, data_ + end_, room);
    while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    if (got == 0) {
      at_end_ = true;
      if (scanned_ == 0) return std::nullopt;
      const std::string_view line(data_ + begin_, scanned_);
      begin_ = end_;
      scanned_ = 0;
      return finish(line);
    }
    end_ += static_cast<std::size_t>(got);
    note_ascii();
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
