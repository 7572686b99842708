/*
 * Validates, repairs, cuts, escapes and searches text at byte level. Decoding rests on one
 * function, `utf8_sequence`: validation, repair and character counting step through text by its
 * result, so they agree on where a bad part ends. The echo for error sentences chains two of
 * these, repair first and the cut second. The byte search narrows its step from 32 to 16 and then
 * to memmem, carrying one position along so that no start is missed. The only value kept between
 * calls is a processor flag set during static construction.
 */
#include "core/base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/base/unicode.hpp"

namespace tep_core {
namespace {

// Unlike `isspace`, the answer does not depend on the locale and is defined for negative `char`
// values.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The letter ranges start at ten: `f` gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char json_escaped(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      // 0 can serve as the refusal because none of the escapes above stands for a NUL byte.
      return 0;
  }
}

// `i` must be below `s.size()`, since the lead byte is read unchecked. `*bad` is written only on
// failure. For `ok\xE2\x82` at 2 the lead asks for two more bytes; the first fits and the second
// is past the end, so `*bad` is 2.
size_t utf8_sequence(std::string_view s, size_t i, size_t* bad) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // Allowed range of the second byte.
  // 0x80-0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
  // these fall to the last branch together with 0xF5-0xFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0)
      lo = 0xA0;  // No overlong three-byte forms.
    else if (b0 == 0xED)
      hi = 0x9F;  // No UTF-16 surrogates.
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0)
      lo = 0x90;  // No overlong four-byte forms.
    else if (b0 == 0xF4)
      hi = 0x8F;  // Nothing above U+10FFFF.
  } else {
    *bad = 1;
    return 0;
  }
  // When byte `k` fails, the `k` bytes before it, lead included, form the bad part. The failing
  // byte is left out because it may start the next character: F0 9F 98 followed by `z` gives 3,
  // and `z` survives.
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    const auto b = static_cast<uint8_t>(s[i + k]);
    // Only the second byte has a narrowed range. E0 80 AF fails at k = 1 because 80 is below A0;
    // its other two bytes then fail as leads, which makes three replacements.
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

std::string trim(std::string_view text) {
  // The second loop stops at `b`, so a text of nothing but white space gives an empty range: three
  // spaces end with b = e = 3.
  size_t b = 0, e = text.size();
  while (b < e && is_ascii_space(text[b])) ++b;
  while (e > b && is_ascii_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are skipped eight bytes at a time: large texts are mostly ASCII.
    auto plain_word = [&](size_t at) {
      uint64_t word;
      // `memcpy` allows any alignment, and the mask tests the top bit of each byte, so the byte
      // order does not matter.
      std::memcpy(&word, bytes.data() + at, 8);
      return (word & 0x8080808080808080ull) == 0;
    };
    while (i + 8 <= bytes.size() && plain_word(i)) i += 8;
    // The word loop can land exactly on the end, where `utf8_sequence` would have no lead byte to
    // read.
    if (i == bytes.size()) break;
    const size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

#if defined(__x86_64__)
// The processor's features are read first: this runs among the static constructors.
const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Needs AVX2 and a needle of at least two bytes, because the middle comparison covers k - 2 bytes.
// `at` belongs to the caller: after a miss it holds the first start not yet tried.
__attribute__((target("avx2"))) const char* find_wide(const char* data, std::size_t size,
                                                      std::string_view needle, std::size_t& at) {
  const std::size_t k = needle.size();
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  // The second load ends at at + k - 1 + 32 and must stay inside the text. With size 100 and k =
  // 9, blocks start at 0 and 32; 64 + 40 exceeds 100, so `at` is left at 64.
  for (; at + 32 + k - 1 <= size; at += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + k - 1));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    // Bits stand for starts in rising order, so taking the lowest first makes the first full match
    // the leftmost one. `mask &= mask - 1` clears that bit: 0b10100 becomes 0b10000.
    while (mask != 0) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + place + 1, needle.data() + 1, k - 2) == 0) return data + place;
      mask &= mask - 1;
    }
  }
  return nullptr;
}
#endif

}  // namespace

std::size_t find_bytes(std::string_view text, std::string_view needle) {
  const char* data = text.data();
  const std::size_t size = text.size();
  const std::size_t k = needle.size();
  if (k > size) return std::string_view::npos;
  std::size_t at = 0;
#if defined(__x86_64__)
  // A static constructor that runs before `kAvx2` is set sees it as false; the search then takes
  // the other paths and finds the same place.
  if (kAvx2 && k >= 2)
    if (const char* hit = find_wide(data, size, needle, at))
      return static_cast<std::size_t>(hit - data);
#endif
#if defined(__SSE2__)
  // Takes over where the wide loop stopped. In the 100-byte example one block fits at 64 (64 + 24
  // = 88), and `at` ends at 80.
  if (k >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; at + 16 + k - 1 <= size; at += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + k - 1));
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(data + place + 1, needle.data() + 1, k - 2) == 0) return place;
        mask &= mask - 1;
      }
    }
  }
#endif
  // An empty needle skips the vector loops, so `at` is still 0.
  if (k == 0) return at;
  // Starts before `at` are already ruled out, so only the tail is searched; a one-byte needle
  // comes here with the whole text.
  const void* hit = ::memmem(data + at, size - at, needle.data(), k);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data)
             : std::string_view::npos;
}

// Each byte after the lead carries six bits. U+20AC takes the third branch: 0xE0 | 2, 0x80 | 0x02
// and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Where the character that starts at `at` ends.
std::size_t after_character(std::string_view text, std::size_t at) {
  std::size_t bad = 0;
  const std::size_t length = utf8_sequence(text, at, &bad);
  // The step is at least 1 for good and bad bytes alike, so loops built on it end, and it does not
  // pass the end of the text.
  return at + (length == 0 ? bad : length);
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at = after_character(text, at);
  return std::string(text.substr(0, at));
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = after_character(text, at)) ++count;
  return count;
}

std::string echo_cut(std::string_view text, std::size_t characters) {
  // Only the part that can be kept is converted, so a huge input costs no more than a
  // small one.
  const std::size_t window = characters * 4 + 4;
  // The window may split a character at its end, which repair turns into U+FFFD. That one is never
  // kept: `characters` characters take at most characters * 4 bytes, and the split one starts
  // after them.
  std::string valid = to_valid_utf8(text.substr(0, std::min(text.size(), window)));
  std::string kept = first_characters(valid, characters);
  // Equal sizes mean the cut dropped nothing. `longer` cut at 5 keeps 5 of 6 bytes and so gets the
  // mark.
  if (kept.size() == valid.size() && text.size() <= window) return valid;
  return kept + "\u2026";
}

std::string to_valid_utf8(std::string_view bytes) {
  // Valid stretches are copied whole: names and paths are nearly always valid, and a copy
  // per character made this the dearest step of a large folder walk.
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, kept = 0, bad = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) {
      // `kept` is the start of the valid stretch not yet copied. For `a\x80z` the failure at 1
      // copies `a`, adds U+FFFD and moves `kept` to 2; the append after the loop brings `z`.
      out.append(bytes.substr(kept, i - kept));
      out += "\xEF\xBF\xBD";
      i += bad;
      kept = i;
    } else {
      i += n;
    }
  }
  out.append(bytes.substr(kept));
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for `%4`, 0 + 2 < 2 is false and the `%` is copied.
    // Decoded bytes are not looked at again, so `%2525` gives `%25`.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // The unsigned value keeps the shift below within the digit table: 0xC3 gives indexes 12 and
    // 3, hence `%C3`.
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                      byte == '_';
    if (kept) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
  }
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only `text` is folded, so a capital letter in `lower` can never match.
bool equals_lower_ascii(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The surrounding quotes are left to the caller.
std::string shell_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tep_core
