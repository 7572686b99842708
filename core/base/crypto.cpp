/*
 * Wraps OpenSSL digests and the system's random source, and implements base64 and SipHash-1-3
 * directly. The streamed hashers keep an OpenSSL context behind a private Impl that is initialised
 * on first use and again after each finish, so update and finish can be called in any order. File
 * hashing feeds the SHA-256 hasher chunk by chunk. Failures the caller can act on, such as an
 * unreadable file or malformed base64, come back as a Result, while a failing digest or random
 * source ends the process.
 */
#include "core/base/crypto.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tep_core {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

// For failures that leave no usable result: the functions that call it return plain values and
// have no way to report an error.
[[noreturn]] void die(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the position of a character in kBase64, or -1 for one outside it. '=' also gives -1, so
// the decoder has to deal with padding before calling this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool started = false;

  Impl() {
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) die("Out of memory while creating a SHA-256 context");
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  // Called by both update and finish_hex, so finishing without any update gives the digest of
  // empty input.
  void start() {
    if (!started) {
      if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) die("SHA-256 is unavailable");
      started = true;
    }
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
// Defaulted here and not in the header, because unique_ptr can destroy Impl only where the type is
// complete.
Sha256::~Sha256() = default;
// A moved-from hasher has no Impl left, so it must be assigned a new one before update or
// finish_hex is called on it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  impl_->start();
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) die("SHA-256 update failed");
}

std::string Sha256::finish_hex() {
  impl_->start();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest, &size) != 1) die("SHA-256 finish failed");
  // Makes the next start initialise the context again; a finalised context cannot take more data
  // without that.
  impl_->started = false;
  return to_hex(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

struct Sha1::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool started = false;

  Impl() {
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) die("Out of memory while creating a SHA-1 context");
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void start() {
    if (!started) {
      if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) die("SHA-1 is unavailable");
      started = true;
    }
  }
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {}
Sha1::~Sha1() = default;

void Sha1::update(std::string_view bytes) {
  impl_->start();
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) die("SHA-1 update failed");
}

std::string Sha1::finish_raw() {
  impl_->start();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest, &size) != 1) die("SHA-1 finish failed");
  impl_->started = false;
  // The size is passed explicitly because a raw digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string sha1_raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
    die("SHA-1 is unavailable");
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program another thread starts during
  // the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("Could not read " + path.string() + ": " + std::strerror(errno) + ".");
  }
  Sha256 hasher;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail("Could not read " + path.string() + ": " + std::strerror(err) + ".");
    }
    // Zero means end of file. An empty file gets here on the first read and yields the digest of
    // empty input.
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hasher.finish_hex();
}

void random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // Requests of up to 256 bytes are answered whole once the pool is ready,
    // so larger fills go in such pieces.
    const std::size_t want = size < 256 ? size : 256;
    const ssize_t got = ::getrandom(out, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      die("OS random source unavailable");
    }
    // getrandom may return fewer bytes than asked for, so the loop moves on by what arrived and
    // asks again for the rest.
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The data pointer of an empty view may be null, so it is not handed on.
  if (a.empty()) return true;
  // Unlike memcmp, CRYPTO_memcmp does not stop at the first difference.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_hex(std::size_t byte_count) {
  std::string bytes(byte_count, '\0');
  random_bytes(bytes.data(), bytes.size());
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_encode(std::string_view bytes) {
  // Written through a pointer into a buffer sized once: large files (25 MiB images for
  // the interface) are encoded several times faster than by appending.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "foo" is 0x666f6f, which splits into 25, 38, 61, 47
    // and gives "Zm9v".
    const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = kBase64[v >> 18 & 63];
    *o++ = kBase64[v >> 12 & 63];
    *o++ = kBase64[v >> 6 & 63];
    *o++ = kBase64[v & 63];
  }
  // One or two bytes may be left over. The missing low bits stay zero and '=' fills the group: "f"
  // gives "Zg==", "fo" gives "Zm8=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    *o++ = kBase64[v >> 18 & 63];
    *o++ = kBase64[v >> 12 & 63];
    *o++ = rest == 2 ? kBase64[v >> 6 & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  static const std::string kInvalid =
      "The text is not valid base64: it must use the standard alphabet with '=' padding.";
  // Empty text passes this check, skips the loop and decodes to an empty string.
  if (text.size() % 4 != 0) return fail(kInvalid);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group. Anywhere else '=' falls
      // through and is refused, as in "Z===" or "Zg==Zg==".
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      // Data after padding ("A=B=") is as malformed as an unknown character.
      if (padding > 0) return fail(kInvalid);
      v[k] = base64_value(c);
      if (v[k] < 0) return fail(kInvalid);
    }
    // Padding contributes zero bits, and the bytes it stands for are not written: "Zm8=" gives 25,
    // 38, 60, 0, or 0x666f00, and just "fo" is output.
    const unsigned bits = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

namespace {

// b must be from 1 to 63, since shifting a 64-bit value by 64 is undefined. The callers pass
// constants in that range.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  // With both key words zero the initial state is the constants themselves.
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  // The part made of full 8-byte words: 11 bytes give 8 here and leave 3 for the last block.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Builds the word from its highest byte down, which reads it as little-endian on any host.
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(bytes[i + b]);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);  // one compression round
    v0 ^= m;
  }
  // The last block is mixed in even when no bytes are left over. For 11 bytes its top byte is 11
  // and bytes 8 to 10 fill the lowest three, so inputs that differ just in trailing zero bytes get
  // different blocks.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);  // three finalisation rounds
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tep_core
