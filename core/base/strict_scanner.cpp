/*
 * Walks JSON text with one forward-moving index, checking the grammar as it goes and handing
 * values to the caller. Failures pass through `give_up`, which clears `ok_`; the reading methods
 * test that flag first, so one refusal makes the calls after it return false. `member` and
 * `element` also return false at a normal end, so a caller has to look at `ok()` after its loop to
 * tell the two apart. `skip` drives the same methods recursively to pass over a value.
 */
#include "core/base/strict_scanner.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/base/text.hpp"

namespace tep_core::strict {

bool Scanner::give_up() {
  ok_ = false;
  return false;
}

void Scanner::skip_space() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++i_;
  }
}

// Text left over, as in `{} x`, is a refusal and not just a "no": it clears `ok_` too.
bool Scanner::at_end() {
  if (!ok_) return false;
  skip_space();
  return i_ == s_.size() || give_up();
}

bool Scanner::open(char bracket) {
  if (!ok_) return false;
  skip_space();
  if (i_ >= s_.size() || s_[i_] != bracket) return give_up();
  ++i_;
  // One flag serves all nesting levels. A container's first `member` or `element` clears it, even
  // when the container is empty, so in `[[],1]` the outer array rightly expects a comma after
  // `[]`.
  fresh_ = true;
  return true;
}

bool Scanner::begin_object() { return open('{'); }

bool Scanner::member(std::string_view& key) {
  if (!ok_) return false;
  skip_space();
  if (i_ >= s_.size()) return give_up();
  if (fresh_) {
    fresh_ = false;
    if (s_[i_] == '}') {
      ++i_;
      return false;
    }
  } else {
    if (s_[i_] == '}') {
      ++i_;
      return false;
    }
    if (s_[i_] != ',') return give_up();
    ++i_;
    skip_space();
  }
  // After a comma only a quote will do, which is also what refuses the trailing comma in
  // `{"a":1,}`.
  if (i_ >= s_.size() || s_[i_] != '"') return give_up();
  const std::size_t start = ++i_;
  while (i_ < s_.size()) {
    const auto b = static_cast<unsigned char>(s_[i_]);
    if (b == '"') break;
    // Keys are the record's own ASCII names; anything else is left to the parser.
    if (b == '\\' || b < 0x20 || b >= 0x80) return give_up();
    ++i_;
  }
  if (i_ >= s_.size()) return give_up();
  // The key is a view into the scanned text, not a copy, so it lasts only as long as that text.
  // Refusing backslashes above is what lets the raw bytes stand as the key.
  key = s_.substr(start, i_ - start);
  ++i_;
  skip_space();
  if (i_ >= s_.size() || s_[i_] != ':') return give_up();
  ++i_;
  return true;
}

bool Scanner::begin_array() { return open('['); }

bool Scanner::element() {
  if (!ok_) return false;
  skip_space();
  if (i_ >= s_.size()) return give_up();
  if (s_[i_] == ']') {
    ++i_;
    fresh_ = false;
    return false;
  }
  if (fresh_) {
    fresh_ = false;
    return true;
  }
  if (s_[i_] != ',') return give_up();
  ++i_;
  skip_space();
  // "[1,]" is a trailing comma, which the parser refuses.
  if (i_ < s_.size() && s_[i_] == ']') return give_up();
  return true;
}

bool Scanner::null() {
  if (!ok_) return false;
  skip_space();
  // `i_` never passes the end, so `substr` cannot throw; near the end it yields a shorter piece
  // that fails to match.
  if (s_.substr(i_, 4) != "null") return false;
  i_ += 4;
  return true;
}

// On giving up, `out` may already hold the part decoded so far.
bool Scanner::string(std::string& out) {
  if (!ok_) return false;
  skip_space();
  if (i_ >= s_.size() || s_[i_] != '"') return give_up();
  ++i_;
  out.clear();
  for (;;) {
    std::size_t run = i_;
    // Plain bytes eight at a time: a word goes by whole unless one of its bytes is a quote,
    // a backslash, a control character or part of a multi-byte character.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto has_zero = [&](std::uint64_t v) { return (v - kOnes) & ~v; };
    while (run + 8 <= s_.size()) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + run, 8);
      // Each term sets a byte's top bit at a stop byte. A quote XORs to 0, and 0 - 1 borrows to
      // 0xFF; a newline gives 0x0A - 0x20 = 0xEA; bytes from 0x80 up show through `w` itself. A
      // borrow can mark a neighbour wrongly, but only beside a real stop byte, so the word's
      // verdict holds and the byte loop below finds the exact place.
      const std::uint64_t stop = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                                 ((w - kOnes * 0x20) & ~w) | w;
      if (stop & kHigh) break;
      run += 8;
    }
    while (run < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[run]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++run;
    }
    out.append(s_.substr(i_, run - i_));
    i_ = run;
    if (i_ >= s_.size()) return give_up();
    const auto b = static_cast<unsigned char>(s_[i_]);
    if (b == '"') {
      ++i_;
      return true;
    }
    if (b < 0x20) return give_up();
    if (b >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = utf8_sequence(s_, i_, &bad);
      if (n == 0) return give_up();
      out.append(s_.substr(i_, n));
      i_ += n;
      continue;
    }
    // A backslash: the one-letter escapes; \u and the faults are the parser's.
    if (i_ + 1 >= s_.size()) return give_up();
    const char c = json_escaped(s_[i_ + 1]);
    if (!c) return give_up();
    out += c;
    i_ += 2;
  }
}

// `0` passes, `007` and `-1` do not, and 18446744073709551616 overflows and is refused. `out`
// keeps its old value whenever this gives up.
bool Scanner::u64(std::uint64_t& out) {
  if (!ok_) return false;
  skip_space();
  const std::size_t start = i_;
  while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  if (i_ == start || (s_[start] == '0' && i_ - start > 1)) return give_up();
  // A fraction or an exponent makes a floating point value, which is no u64.
  if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return give_up();
  auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + i_, out);
  return (ec == std::errc() && p == s_.data() + i_) || give_up();
}

// A number as the parser reads it: the grammar's digits, and a value within a double's range.
bool Scanner::number_text() {
  const std::size_t start = i_;
  const auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
  if (i_ < s_.size() && s_[i_] == '-') ++i_;
  if (!digit()) return give_up();
  if (s_[i_] == '0') {
    ++i_;
    if (digit()) return give_up();
  } else {
    while (digit()) ++i_;
  }
  bool integral = true;
  if (i_ < s_.size() && s_[i_] == '.') {
    integral = false;
    ++i_;
    if (!digit()) return give_up();
    while (digit()) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    integral = false;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit()) return give_up();
    while (digit()) ++i_;
  }
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  // An integer too big for 64 bits is not refused here: 18446744073709551616 falls through to the
  // double check and passes, while 1e999 fails it.
  if (integral) {
    std::int64_t negative = 0;
    std::uint64_t positive = 0;
    auto [p, ec] = *first == '-' ? std::from_chars(first, last, negative)
                                 : std::from_chars(first, last, positive);
    if (ec == std::errc() && p == last) return true;
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  return (ec == std::errc() && p == last && std::isfinite(d)) || give_up();
}

bool Scanner::skip() { return skip_at(0); }

bool Scanner::skip_at(int depth) {
  if (!ok_) return false;
  // Bounds the recursion: sixteen nested arrays pass only if the innermost is empty, since a value
  // inside it would be at depth 16.
  if (depth >= kDeepest) return give_up();
  skip_space();
  if (i_ >= s_.size()) return give_up();
  switch (s_[i_]) {
    case '{': {
      begin_object();
      std::string_view key;
      while (member(key)) {
        if (!skip_at(depth + 1)) return false;
      }
      return ok_;
    }
    case '[':
      begin_array();
      while (element()) {
        if (!skip_at(depth + 1)) return false;
      }
      return ok_;
    case '"':
      // The decoded text is thrown away; decoding is done for its checks, into a buffer shared by
      // all skipped strings.
      return string(scratch_);
    case 't':
      if (s_.substr(i_, 4) != "true") return give_up();
      i_ += 4;
      return true;
    case 'f':
      if (s_.substr(i_, 5) != "false") return give_up();
      i_ += 5;
      return true;
    case 'n':
      return null() || give_up();
    default:
      return number_text();
  }
}

}  // namespace tep_core::strict
