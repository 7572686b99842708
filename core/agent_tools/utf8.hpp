#pragma once
// Character-level helpers over valid UTF-8 text, for the limits the tools state in
// characters (Unicode scalar values) rather than bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tep_core::acp_tools::utf8 {

// The length of the sequence a lead byte starts (1 for anything that is not a lead byte).
inline std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

inline bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point at `at` and the offset just after it.
inline char32_t decode(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = sequence_length(lead);
  if (at + n > text.size()) n = 1;
  char32_t cp = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < n; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += n;
  return cp;
}

inline std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) decode(text, at);
  return n;
}

// The first `most` characters.
inline std::string cut(std::string_view text, std::size_t most) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < most && at < text.size(); ++n) decode(text, at);
  return std::string(text.substr(0, at));
}

}  // namespace tep_core::acp_tools::utf8
