#pragma once
// Hashing, randomness and base64.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core {

// SHA-256 fed in pieces, for content that does not sit in memory at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. The hasher is finished
  // afterwards; a further update starts a new digest.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-1 fed in pieces, for naming a git file written piece by piece (a pack, an index).
// Only for formats defined by it; never for anything that must resist a forger.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(std::string_view bytes);
  // The 20 raw bytes of the digest. The hasher is finished afterwards; a further update
  // starts a new digest.
  std::string finish_raw();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-1 of the bytes, the 20 raw bytes of the digest. Only for naming objects in formats
// that are defined by it (a git repository's object names); never for anything that must
// resist a forger.
std::string sha1_raw(std::string_view bytes);

// SHA-256 of a file's content, read in chunks.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Fills the buffer from the operating system's random source. Without a random
// source nothing the workbench generates (tokens, identifiers) would be safe, so
// a failure ends the process.
void random_bytes(void* buffer, std::size_t size);

// `byte_count` random bytes as 2 × byte_count lower-case hexadecimal digits.
std::string random_hex(std::size_t byte_count);

// Whether two texts are equal, taking the same time whatever their content (only their
// lengths may tell): the comparison of secrets a caller presents.
bool constant_time_equal(std::string_view a, std::string_view b);

// Standard base64 alphabet with '=' padding.
std::string base64_encode(std::string_view bytes);
// Accepts only the standard alphabet with correct padding; no white space.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// SipHash-1-3 with a key of zeros (CPython's string hash with PYTHONHASHSEED=0 once its
// caller appends the 0xFF byte). Names derived from it are stable across runs.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace tep_core
