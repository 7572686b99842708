#include "native/computer-use-macos/core/request_json.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_computer_use {

namespace {

// Lines shorter than this go straight to the JSON reader: the scan would save nothing.
constexpr std::size_t kScanFromBytes = 64 * 1024;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Bytes of `v` equal to zero have their high bit set in the answer (with possible false
// positives above a true one, which the byte-wise check after it sorts out).
std::uint64_t zero_bytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// The offset of the first byte that ends a plain run inside a string: a quote, a backslash
// or a control character; `size` when there is none. Sets `non_ascii` when the run holds a
// byte at or above 0x80.
std::size_t plain_run(const char* p, std::size_t size, bool& non_ascii) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions (every x86-64 one):
  // the scan of a 24 MiB value otherwise costs about as much as reading it from the socket.
  // A block holding a special byte is left to the word-wise loop below.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_top = _mm_set1_epi8(0x1f);
  __m128i seen = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A byte at most 0x1f is its own minimum with 0x1f.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, control_top), v));
    if (_mm_movemask_epi8(special) != 0) break;
    seen = _mm_or_si128(seen, v);
  }
  if (_mm_movemask_epi8(seen) != 0) non_ascii = true;
#endif
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    const std::uint64_t special = zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\')) |
                                  ((v - kOnes * 0x20) & ~v & kHighs);
    if (v & kHighs) non_ascii = true;
    if (special) break;
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c >= 0x80) non_ascii = true;
  }
  return size;
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

// Decodes the escape at `at` (a backslash) into `out`; the bytes it took, or 0 when the
// escape is one the JSON reader would refuse (lone surrogates included).
std::size_t decode_escape(std::string_view text, std::size_t at, std::string& out) {
  if (at + 1 >= text.size()) return 0;
  switch (text[at + 1]) {
    case '"':
      out += '"';
      return 2;
    case '\\':
      out += '\\';
      return 2;
    case '/':
      out += '/';
      return 2;
    case 'b':
      out += '\b';
      return 2;
    case 'f':
      out += '\f';
      return 2;
    case 'n':
      out += '\n';
      return 2;
    case 'r':
      out += '\r';
      return 2;
    case 't':
      out += '\t';
      return 2;
    case 'u':
      break;
    default:
      return 0;
  }
  auto unit = hex4(text, at + 2);
  if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return 0;
  if (*unit < 0xD800 || *unit > 0xDBFF) {
    tep_core::append_utf8(out, *unit);
    return 6;
  }
  if (at + 12 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return 0;
  auto low = hex4(text, at + 8);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return 0;
  tep_core::append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
  return 12;
}

// The stand-in written for long string `index`: its decoded text is exactly
// kLongStringBytes long and starts with U+0001. Every string left in the skeleton is shorter
// than that once decoded (decoding never lengthens a string), so no string of the request
// can be taken for a stand-in.
std::string stand_in_literal(std::size_t index) {
  std::string literal = "\"\\u0001long:" + std::to_string(index) + ":";
  const std::size_t decoded = literal.size() - 1 - 5;  // without the quote; \u0001 is one byte
  literal.append(kLongStringBytes - decoded, 'x');
  literal += '"';
  return literal;
}

std::optional<std::size_t> stand_in_index(const std::string& text) {
  if (text.size() != kLongStringBytes || text.compare(0, 6, "\x01long:") != 0) return std::nullopt;
  std::size_t index = 0, i = 6;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    index = index * 10 + static_cast<std::size_t>(text[i] - '0');
  if (i == 6 || i == text.size() || text[i] != ':') return std::nullopt;
  return index;
}

// Puts the decoded strings back in place of their stand-ins, in values only (keys are never
// replaced). The reader has bounded the depth already.
void restore(Json& value, std::vector<std::string>& strings) {
  if (value.is_string()) {
    if (auto index = stand_in_index(value.get_ref<const std::string&>());
        index && *index < strings.size())
      value = std::move(strings[*index]);
  } else if (value.is_array()) {
    for (auto& item : value) restore(item, strings);
  } else if (value.is_object()) {
    for (auto& member : value.items()) restore(member.value(), strings);
  }
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<Json> read_whole(std::string_view line) {
  auto parsed = tep_core::json::parse(line);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<Json> parse_request_json(std::string_view line) {
  if (line.size() < kScanFromBytes) return read_whole(line);
  std::string skeleton;
  std::vector<std::string> strings;
  std::size_t pos = 0;
  const std::size_t n = line.size();
  while (pos < n) {
    if (line[pos] != '"') {
      skeleton += line[pos++];
      continue;
    }
    // A string literal from `pos` to its closing quote.
    std::string decoded;
    bool non_ascii = false;
    std::size_t i = pos + 1;
    while (true) {
      const std::size_t run = plain_run(line.data() + i, n - i, non_ascii);
      decoded.append(line.data() + i, run);
      i += run;
      if (i == n || static_cast<unsigned char>(line[i]) < 0x20) return read_whole(line);
      if (line[i] == '"') break;
      const std::size_t took = decode_escape(line, i, decoded);
      if (took == 0) return read_whole(line);
      i += took;
    }
    const std::size_t end = i;  // the closing quote
    std::size_t next = end + 1;
    while (next < n && is_json_space(line[next])) ++next;
    const bool is_key = next < n && line[next] == ':';
    if (end - pos - 1 >= kLongStringBytes && !is_key) {
      if (non_ascii && !tep_core::is_valid_utf8(decoded)) return read_whole(line);
      skeleton += stand_in_literal(strings.size());
      strings.push_back(std::move(decoded));
    } else {
      skeleton.append(line.data() + pos, end + 1 - pos);
    }
    pos = end + 1;
  }
  if (strings.empty()) return read_whole(line);
  auto parsed = read_whole(skeleton);
  if (!parsed) return std::nullopt;
  restore(*parsed, strings);
  return parsed;
}

}  // namespace tep_computer_use
