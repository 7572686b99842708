/*
 * Parses JSON text into a tree of nodes that remember their line and column, and reads typed
 * values out of such trees with precise error sentences. Parser makes one forward pass over the
 * text; the streaming entry point hands the elements of chosen top-level arrays to a sink instead
 * of storing them. from_json() builds the same kind of tree from a Json value, so the readers work
 * on either source. StructReader needs its fields registered before it reads, and read_tagged()
 * first picks a variant and leaves the remaining members or elements for a StructReader. Errors
 * travel back through Status and Result, and the first one ends the work.
 */
#include "core/base/strict_reader.hpp"

#include <charconv>
#include <cmath>

#include <fmt/core.h>

#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_core::strict {

namespace {

// The workbench's one nesting limit: a document may nest 127 levels.
constexpr int kMaxDepth = json::kNestingLimit;

// Recursive descent over a borrowed text. Each parsing method starts with i_ on the first byte of
// its construct and, on success, leaves it just past the last one. The cursor is never rewound, so
// a Parser serves for a single document.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}
  // Only the sink's address and a view of the keys are kept, so both must outlive the call to
  // document().
  Parser(std::string_view text, std::span<const std::string_view> keys, const ElementSink& sink)
      : s_(text), streamed_keys_(keys), sink_(&sink) {}

  // Exactly one value is accepted, with white space around it. For "1 2" the value ends after the
  // 1, and the 2 is reported as trailing characters at column 3.
  Result<Node> document() {
    skip_space();
    Node node;
    TRY_STATUS(value(node, 0));
    skip_space();
    if (i_ < s_.size()) return fail(with_position("trailing characters", next_position()));
    return node;
  }

 private:
  Position next_position() const { return {line_, column_}; }
  Position last_position() const { return {last_line_, last_column_}; }

  // For a byte that is present but wrong: the position is that of the unread byte at i_.
  tl::unexpected<Error> error_here(std::string_view message) const {
    return fail(with_position(std::string(message), next_position()));
  }
  // For text that ends too early: there is no next byte to point at, so the position is that of
  // the last byte consumed.
  tl::unexpected<Error> error_eof(std::string_view message) const {
    return fail(with_position(std::string(message), last_position()));
  }

  bool at_end() const { return i_ >= s_.size(); }
  // Does no bounds check; i_ must be inside the text, which callers establish with at_end() or by
  // having just peeked.
  char peek() const { return s_[i_]; }

  void advance() {
    last_line_ = line_;
    last_column_ = column_;
    if (s_[i_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++i_;
  }

  void skip_space() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  // Expects a fresh node, because only the kind and the field that goes with it are written, and
  // string text is appended. Depth counts the containers around this value. Arrays and objects
  // return directly and set their own end; scalars get theirs at the bottom.
  Status value(Node& out, int depth) {
    if (at_end()) return error_eof("EOF while parsing a value");
    out.begin = next_position();
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = Kind::String;
        TRY_STATUS(string(out.text, "EOF while parsing a string"));
        break;
      case 't':
        TRY_STATUS(literal("true"));
        out.kind = Kind::Bool;
        out.boolean = true;
        break;
      case 'f':
        TRY_STATUS(literal("false"));
        out.kind = Kind::Bool;
        out.boolean = false;
        break;
      case 'n':
        TRY_STATUS(literal("null"));
        out.kind = Kind::Null;
        break;
      default:
        // Only a minus sign or a digit can start a number, so "+1" and ".5" end as "expected
        // value".
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          TRY_STATUS(number(out));
          break;
        }
        return error_here("expected value");
    }
    out.end = last_position();
    return {};
  }

  // Compares byte by byte so that the error points at the first wrong one: "trxe" fails at column
  // 3. What follows the word is left to the caller, so "truex" passes here and the x is refused
  // afterwards.
  Status literal(std::string_view word) {
    for (const char c : word) {
      if (at_end()) return error_eof("EOF while parsing a value");
      if (peek() != c) return error_here("expected ident");
      advance();
    }
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks JSON's grammar by hand first and converts the matched slice afterwards, so the result
  // depends on the spelling: "100" is Unsigned, while "1e2" and "100.0" are Float.
  Status number(Node& out) {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
      if (at_end()) return error_eof("EOF while parsing a value");
    }
    if (!is_digit(peek())) return error_here("invalid number");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone: "01" is refused at column 2, while "0" and "0.5" pass.
      if (!at_end() && is_digit(peek())) return error_here("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) advance();
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      advance();
      if (at_end()) return error_eof("EOF while parsing a value");
      if (!is_digit(peek())) return error_here("invalid number");
      while (!at_end() && is_digit(peek())) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) return error_eof("EOF while parsing a value");
      if (!is_digit(peek())) return error_here("invalid number");
      while (!at_end() && is_digit(peek())) advance();
    }
    const std::string_view digits = s_.substr(start, i_ - start);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // An integer that does not fit its 64-bit type falls through to the double conversion:
    // 18446744073709551615 stays Unsigned, and one more becomes a Float.
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && p == last) {
          // Integer is used only for values below zero, a rule from_json() keeps too. Readers of
          // unsigned values can therefore test for one kind.
          out.kind = v < 0 ? Kind::Integer : Kind::Unsigned;  // "-0" is zero
          if (v < 0) {
            out.integer = v;
          } else {
            out.unsigned_integer = 0;
          }
          return {};
        }
      } else {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && p == last) {
          out.kind = Kind::Unsigned;
          out.unsigned_integer = v;
          return {};
        }
      }
    }
    // Fractions, exponents and integers beyond 64 bits read as doubles.
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    // A number too large for a double, such as 1e400, is refused instead of becoming infinity.
    if (ec == std::errc::result_out_of_range || !std::isfinite(d)) {
      return fail(with_position("number out of range", last_position()));
    }
    if (ec != std::errc() || p != last)
      return fail(with_position("invalid number", last_position()));
    out.kind = Kind::Float;
    out.floating = d;
    return {};
  }

  // Reads exactly four hex digits, each moving the earlier ones up by a factor of 16: "00e9" gives
  // 0, 0, 14 and then 14 * 16 + 9 = 233.
  Result<unsigned> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return error_eof("EOF while parsing a string");
      const int h = hex_value(peek());
      if (h < 0) return error_here("invalid escape");
      v = v * 16 + static_cast<unsigned>(h);
      advance();
    }
    return v;
  }

  // Length of the well-formed UTF-8 sequence at i_, or 0.
  std::size_t utf8_length() const {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const std::size_t left = s_.size() - i_;
    const unsigned char c = b(0);
    // The bound comes first, so a sequence cut off by the end of the text counts as malformed and
    // nothing past the end is read. Later tests use b(1) only after cont(1) has held.
    const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    // Lead bytes C0 and C1 could only spell ASCII in two bytes, and 80 to BF are continuation
    // bytes; neither may start a character.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      // After E0, a second byte below A0 would encode a character that fits in two bytes.
      if (c == 0xE0 && b(1) < 0xA0) return 0;
      if (c == 0xED && b(1) > 0x9F) return 0;  // surrogates
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // After F0, a second byte below 90 is likewise too long a form; after F4, one above 8F would
      // pass U+10FFFF, the last code point.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Appends the decoded text to `out`, which must start empty. The caller has already seen the
  // opening quote. The end-of-text message is a parameter because keys and values word that
  // failure differently.
  Status string(std::string& out, std::string_view eof_message) {
    advance();  // the opening quote
    for (;;) {
      if (at_end()) return error_eof(eof_message);
      const char c = peek();
      if (c == '"') {
        advance();
        return {};
      }
      if (c == '\\') {
        advance();
        if (at_end()) return error_eof(eof_message);
        const char e = peek();
        // A zero result means the letter is not a one-character escape; `u` is then the only one
        // still allowed.
        if (const char plain = tep_core::json_escaped(e)) {
          out += plain;
          advance();
          continue;
        }
        if (e != 'u') return error_here("invalid escape");
        advance();
        unsigned cp = TRY(hex4());
        // A low surrogate is valid only as the second half of a pair, so meeting one first is an
        // error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail(with_position("lone trailing surrogate in hex escape", last_position()));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at_end()) return error_eof(eof_message);
          if (peek() != '\\') return error_here("unexpected end of hex escape");
          advance();
          if (at_end()) return error_eof(eof_message);
          if (peek() != 'u') return error_here("unexpected end of hex escape");
          advance();
          const unsigned low = TRY(hex4());
          if (low < 0xDC00 || low > 0xDFFF) {
            return fail(with_position("lone leading surrogate in hex escape", last_position()));
          }
          // Joins the pair, each half giving ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        tep_core::append_utf8(out, cp);
        continue;
      }
      // A run of plain ASCII is copied at once; it holds no line feed, so only the column moves.
      std::size_t run = i_;
      while (run < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      // Leaves the counters as advance() would after each byte: a run of 5 starting at column 2
      // puts the next byte at column 7 and the last at column 6.
      if (run > i_) {
        out.append(s_.substr(i_, run - i_));
        column_ += static_cast<std::uint32_t>(run - i_);
        last_line_ = line_;
        last_column_ = column_ - 1;
        i_ = run;
        continue;
      }
      const auto u = static_cast<unsigned char>(c);
      // Control bytes must be written as escapes. A raw line feed is among them, so a string never
      // spans two lines.
      if (u < 0x20)
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (u < 0x80) {
        out += c;
        advance();
        continue;
      }
      const std::size_t n = utf8_length();
      if (n == 0) return error_here("invalid unicode code point");
      out.append(s_.substr(i_, n));
      // A multi-byte character is one column: advance over its bytes without counting
      // the continuation bytes.
      advance();
      for (std::size_t k = 1; k < n; ++k) ++i_;
    }
  }

  // Back to a fresh node, keeping what its text and lists had allocated.
  static void reuse(Node& node) {
    node.kind = Kind::Null;
    node.boolean = false;
    node.integer = 0;
    node.unsigned_integer = 0;
    node.floating = 0.0;
    // clear() keeps the capacity of this node's own text and lists; nodes nested in the lists are
    // destroyed. Every field has to be reset, because value() writes only those of the kind it
    // meets and would otherwise mix two elements.
    node.text.clear();
    node.elements.clear();
    node.members.clear();
    node.begin = {};
    node.end = {};
    node.streamed = false;
  }

  // The list is empty for a plain parse, and then no key matches.
  bool streams(std::string_view key) const {
    for (const auto k : streamed_keys_)
      if (k == key) return true;
    return false;
  }

  // `key` is set for an array whose elements go to the sink.
  Status array(Node& out, int depth, const std::string* key = nullptr) {
    // Depth already counts this array, the outermost container being 1. The check comes before any
    // recursion and so bounds the use of the call stack.
    if (depth >= kMaxDepth) return error_here("recursion limit exceeded");
    out.kind = Kind::Array;
    // Marks an array whose elements were handed away, since its empty list would otherwise look
    // like an empty array.
    out.streamed = key != nullptr;
    advance();
    skip_space();
    if (at_end()) return error_eof("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      out.end = last_position();
      return {};
    }
    // A streamed array reads every element into the same node, so its storage is reused.
    Node reused;
    for (;;) {
      if (key != nullptr) {
        reuse(reused);
        TRY_STATUS(value(reused, depth));
        // The sink runs as soon as an element is parsed, so it may have received many before a
        // later syntax error fails the document. Its own failure stops the parse. It must not hold
        // on to the node, which is wiped for the next element.
        TRY_STATUS((*sink_)(*key, reused));
      } else {
        Node element;
        TRY_STATUS(value(element, depth));
        out.elements.push_back(std::move(element));
      }
      skip_space();
      if (at_end()) return error_eof("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        skip_space();
        if (at_end()) return error_eof("EOF while parsing a list");
        // Caught here, so that "[1,]" is reported as a trailing comma and not as a missing value.
        if (peek() == ']') return error_here("trailing comma");
        continue;
      }
      if (peek() == ']') {
        advance();
        out.end = last_position();
        return {};
      }
      return error_here("expected `,` or `]`");
    }
  }

  // Members are kept in text order, repeated keys included; refusing repeats is left to the code
  // that reads the tree.
  Status object(Node& out, int depth) {
    if (depth >= kMaxDepth) return error_here("recursion limit exceeded");
    out.kind = Kind::Object;
    advance();
    skip_space();
    if (at_end()) return error_eof("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      out.end = last_position();
      return {};
    }
    for (;;) {
      if (at_end()) return error_eof("EOF while parsing an object");
      // An empty object has already returned, so a closing brace at this point can only follow a
      // comma.
      if (peek() != '"')
        return error_here(peek() == '}' ? "trailing comma" : "key must be a string");
      Member member;
      TRY_STATUS(string(member.key, "EOF while parsing an object"));
      member.key_end = last_position();
      skip_space();
      if (at_end()) return error_eof("EOF while parsing an object");
      if (peek() != ':') return error_here("expected `:`");
      advance();
      skip_space();
      // Only members of the outermost object stream, as depth 1 shows; the same key further down
      // is stored as usual. A listed key whose value is not an array also takes the normal path,
      // so a reader can still report its type.
      if (depth == 1 && sink_ != nullptr && !at_end() && peek() == '[' && streams(member.key)) {
        // array() is called without going through value(), which would have recorded the
        // beginning.
        member.value.begin = next_position();
        TRY_STATUS(array(member.value, depth + 1, &member.key));
      } else {
        TRY_STATUS(value(member.value, depth));
      }
      out.members.push_back(std::move(member));
      skip_space();
      if (at_end()) return error_eof("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        skip_space();
        continue;
      }
      if (peek() == '}') {
        advance();
        out.end = last_position();
        return {};
      }
      return error_here("expected `,` or `}`");
    }
  }

  std::string_view s_;
  std::span<const std::string_view> streamed_keys_;
  // Null for a plain parse, which switches streaming off.
  const ElementSink* sink_ = nullptr;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1, column_ = 1;            // the next byte
  std::uint32_t last_line_ = 1, last_column_ = 0;  // the last byte consumed
};

}  // namespace

// The returned tree owns its strings, so the text need not outlive the call.
Result<Node> parse(std::string_view text) { return Parser(text).document(); }

Result<Node> parse_streaming(std::string_view text, std::span<const std::string_view> keys,
                             const ElementSink& sink) {
  return Parser(text, keys, sink).document();
}

// Gives the tree the form the parser would, except that positions keep their default values
// because a Json value does not carry any.
Node from_json(const Json& value) {
  Node node;
  switch (value.type()) {
    // Binary and discarded values cannot be written as JSON text, so they become null.
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      node.kind = Kind::Null;
      break;
    case Json::value_t::boolean:
      node.kind = Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      // A signed integer that is not negative becomes Unsigned: a stored 5 is read by read_u64()
      // whichever way the Json value holds it.
      if (v < 0) {
        node.kind = Kind::Integer;
        node.integer = v;
      } else {
        node.kind = Kind::Unsigned;
        node.unsigned_integer = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case Json::value_t::number_unsigned:
      node.kind = Kind::Unsigned;
      node.unsigned_integer = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      node.kind = Kind::Float;
      node.floating = value.get<double>();
      break;
    case Json::value_t::string:
      node.kind = Kind::String;
      node.text = value.get<std::string>();
      break;
    case Json::value_t::array:
      node.kind = Kind::Array;
      node.elements.reserve(value.size());
      for (const auto& element : value) node.elements.push_back(from_json(element));
      break;
    case Json::value_t::object:
      node.kind = Kind::Object;
      node.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        node.members.push_back(Member{it.key(), {}, from_json(it.value())});
      }
      break;
  }
  return node;
}

// Positions are dropped, and an array that was streamed comes out empty because its elements were
// not kept.
Json to_json(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return node.boolean;
    case Kind::Integer:
      return node.integer;
    case Kind::Unsigned:
      return node.unsigned_integer;
    case Kind::Float:
      return node.floating;
    case Kind::String:
      return node.text;
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& e : node.elements) out.push_back(to_json(e));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      // Assigning by key means the last of several members with one name wins.
      for (const auto& m : node.members) out[m.key] = to_json(m.value);
      return out;
    }
  }
  return nullptr;
}

// Names what was found for the error sentences. Scalars show their value, as in "integer `5`",
// while arrays and objects give only their kind.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case Kind::Integer:
      return fmt::format("integer `{}`", node.integer);
    case Kind::Unsigned:
      return fmt::format("integer `{}`", node.unsigned_integer);
    case Kind::Float:
      // Written through the JSON writer so that the number looks as it would in a document;
      // strings below get their quotes and escapes the same way.
      return fmt::format("floating point `{}`", json::dump(Json(node.floating)));
    case Kind::String:
      return "string " + json::dump(Json(node.text));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// The wording follows the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

Error with_position(std::string message, Position at) {
  // An unknown position adds nothing, so the same sentences serve trees that were not parsed from
  // text.
  if (at.known()) message += fmt::format(" at line {} column {}", at.line, at.column);
  return Error(std::move(message));
}

// Points at the last byte of the value, not its first. In {"a": 5} a string expected for `a` is
// reported at column 7; had the value been 512, it would be column 9.
Error invalid_type(const Node& found, std::string_view expected) {
  return with_position(fmt::format("invalid type: {}, expected {}", describe(found), expected),
                       found.end);
}

Error invalid_value(const Node& found, std::string_view expected) {
  return with_position(fmt::format("invalid value: {}, expected {}", describe(found), expected),
                       found.end);
}

Error invalid_length(std::size_t length, std::string_view expected, Position at) {
  return with_position(fmt::format("invalid length {}, expected {}", length, expected), at);
}

Error missing_field(std::string_view key, Position at) {
  return with_position(fmt::format("missing field `{}`", key), at);
}

Error duplicate_field(std::string_view key, Position at) {
  return with_position(fmt::format("duplicate field `{}`", key), at);
}

// Searches the whole tree depth first, comparing each key with those before it in the same object,
// so the work grows with the square of an object's size. The error points at the repeated key.
// Elements that were streamed are not in the tree and are not checked.
Status refuse_repeated_members(const Node& node) {
  if (node.kind == Kind::Object) {
    for (std::size_t i = 0; i < node.members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j)
        if (node.members[j].key == node.members[i].key)
          return fail(duplicate_field(node.members[i].key, node.members[i].key_end));
      TRY_STATUS(refuse_repeated_members(node.members[i].value));
    }
  } else if (node.kind == Kind::Array) {
    for (const auto& element : node.elements) TRY_STATUS(refuse_repeated_members(element));
  }
  return {};
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Position at) {
  // Has its own wording because expected_names() would turn an empty list into "expected nothing".
  if (expected.empty()) {
    return with_position(fmt::format("unknown field `{}`, there are no fields", key), at);
  }
  return with_position(
      fmt::format("unknown field `{}`, expected {}", key, expected_names(expected)), at);
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                      Position at) {
  return with_position(
      fmt::format("unknown variant `{}`, expected {}", name, expected_names(expected)), at);
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

Result<std::string> read_string(const Node& node) {
  if (node.kind != Kind::String) return fail(invalid_type(node, "a string"));
  return node.text;
}

// Null becomes an absent value, while an empty string stays present. A member missing altogether
// never gets here; the caller deals with that.
Result<std::optional<std::string>> read_optional_string(const Node& node) {
  if (node.kind == Kind::Null) return std::optional<std::string>();
  if (node.kind != Kind::String) return fail(invalid_type(node, "a string"));
  return std::optional<std::string>(node.text);
}

Result<bool> read_bool(const Node& node) {
  if (node.kind != Kind::Bool) return fail(invalid_type(node, "a boolean"));
  return node.boolean;
}

// One test refuses negative numbers, fractions and integers beyond 64 bits, since none of them has
// this kind. A whole number spelled 5.0 is a Float and is refused as well.
Result<std::uint64_t> read_u64(const Node& node) {
  if (node.kind != Kind::Unsigned) return fail(invalid_type(node, "u64"));
  return node.unsigned_integer;
}

// All or nothing: the first element that is not a string fails the list, with that element's
// position.
Result<std::vector<std::string>> read_string_list(const Node& node) {
  if (node.kind != Kind::Array) return fail(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(node.elements.size());
  for (const auto& e : node.elements) out.push_back(TRY(read_string(e)));
  return out;
}

Result<std::map<std::string, std::string>> read_string_map(const Node& node) {
  if (node.kind != Kind::Object) return fail(invalid_type(node, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& m : node.members) out[m.key] = TRY(read_string(m.value));
  return out;
}

// Accepts a bare name or an object holding just that name with null, so "b" and {"b": null} mean
// the same. The result is an index into `names`: with `a` and `b` listed, both give 1. Callers
// must keep that order in step with their own values.
Result<std::size_t> read_unit_variant(const Node& node, std::span<const std::string_view> names) {
  const auto lookup = [&](const std::string& name, Position at) -> Result<std::size_t> {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return k;
    }
    return fail(unknown_variant(name, names, at));
  };
  if (node.kind == Kind::String) return lookup(node.text, node.end);
  if (node.kind == Kind::Object) {
    if (node.members.size() != 1) return fail(invalid_value(node, "map with a single key"));
    const Member& only = node.members.front();
    // The name is resolved before its value is looked at, so an unknown name is reported first.
    const std::size_t index = TRY(lookup(only.key, only.key_end));
    if (only.value.kind != Kind::Null) return fail(invalid_type(only.value, "unit variant"));
    return index;
  }
  return fail(invalid_type(node, "string or map"));
}

StructReader::StructReader(std::string type_description, std::string short_array,
                           UnknownMembers unknown)
    : type_description_(std::move(type_description)),
      short_array_(std::move(short_array)),
      unknown_(unknown) {
  // Readers are made for every value read, most with a handful to a score of fields: room
  // for them at once spares growing the list (and moving every field) field by field.
  fields_.reserve(kUsualFields);
}

// The order of these calls matters: it is the order in which the array form assigns its elements.
// Returning the reader lets the calls be chained.
StructReader& StructReader::field(std::string_view name, Presence presence,
                                  std::function<Status(const Node&)> read) {
  fields_.push_back(Field{std::string(name), presence, std::move(read)});
  return *this;
}

// Tells about the latest read, since each one clears the marks first. A name that was never
// registered gives false.
bool StructReader::seen(std::string_view name) const {
  for (const auto& f : fields_) {
    if (f.name == name) return f.seen;
  }
  return false;
}

// Passes pointers instead of copies, which also lets Tagged use the same two methods for a value
// whose tag has been taken out.
Status StructReader::read(const Node& value) {
  if (value.kind == Kind::Object) {
    std::vector<const Member*> members;
    members.reserve(value.members.size());
    for (const auto& m : value.members) members.push_back(&m);
    return read_members(members, value.end);
  }
  if (value.kind == Kind::Array) {
    std::vector<const Node*> elements;
    elements.reserve(value.elements.size());
    for (const auto& e : value.elements) elements.push_back(&e);
    return read_elements(elements, value.end);
  }
  return fail(invalid_type(value, type_description_));
}

// The callbacks run in the order of the document, not of registration, so one must not count on
// another having run. Some may already have stored their values when a later member fails.
Status StructReader::read_members(std::span<const Member* const> members, Position end) {
  for (auto& f : fields_) f.seen = false;
  for (const Member* m : members) {
    Field* field = nullptr;
    for (auto& f : fields_) {
      if (f.name == m->key) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      // With any other setting the member is skipped without being read, and an unknown name may
      // then even repeat.
      if (unknown_ == UnknownMembers::Refuse) {
        std::vector<std::string_view> names;
        for (const auto& f : fields_) names.push_back(f.name);
        return fail(unknown_field(m->key, names, m->key_end));
      }
      continue;
    }
    // Tested before the callback runs, so a repeated member cannot overwrite the first value.
    if (field->seen) return fail(duplicate_field(m->key, m->key_end));
    field->seen = true;
    TRY_STATUS(field->read(m->value));
  }
  // Only Required fields fail when absent. The first one in registration order is named, at the
  // position where the object ends.
  for (const auto& f : fields_) {
    if (!f.seen && f.presence == Presence::Required) return fail(missing_field(f.name, end));
  }
  return {};
}

// Matches elements to fields by position. Only Defaulted fields may be left off: with three fields
// of which the last is Defaulted, two elements pass and one fails as "invalid length 1".
Status StructReader::read_elements(std::span<const Node* const> elements, Position end) {
  for (auto& f : fields_) f.seen = false;
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    Field& f = fields_[k];
    if (k < elements.size()) {
      f.seen = true;
      TRY_STATUS(f.read(*elements[k]));
    } else if (f.presence != Presence::Defaulted) {
      return fail(invalid_length(elements.size(), short_array_, end));
    }
  }
  // Surplus elements are refused whatever the setting for unknown members: four for three fields
  // gives "invalid length 4, expected 3 elements in sequence".
  if (elements.size() > fields_.size()) {
    return fail(invalid_length(elements.size(), elements_in_sequence(fields_.size()), end));
  }
  return {};
}

// The tag is no longer in either list, so the reader needs no field for it and does not see it as
// unknown.
Status Tagged::read_fields(StructReader& reader) const {
  if (array_form) return reader.read_elements(elements, end);
  return reader.read_members(members, end);
}

// Strict only for the array form; leftover members of an object are accepted.
Status Tagged::expect_no_fields() const {
  if (array_form && !elements.empty()) {
    return fail(invalid_length(elements.size(), elements_in_sequence(0), end));
  }
  return {};
}

// Finds the variant and collects everything but the tag. The result points into `value`, which
// must stay alive and unchanged while the Tagged is used.
Result<Tagged> read_tagged(const Node& value, std::string_view enum_name,
                           std::span<const std::string_view> names, TagIndex index,
                           std::string_view tag_key) {
  const auto resolve = [&](const Node& tag) -> Result<std::size_t> {
    if (tag.kind == Kind::String) {
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == tag.text) return k;
      }
      return fail(unknown_variant(tag.text, names, tag.end));
    }
    // Where indices are not allowed, a number falls through to the type error below. Where they
    // are, three names accept 0 to 2, and 3 is an invalid value.
    if (tag.kind == Kind::Unsigned && index == TagIndex::Allow) {
      if (tag.unsigned_integer < names.size())
        return static_cast<std::size_t>(tag.unsigned_integer);
      return fail(invalid_value(tag, fmt::format("variant index 0 <= i < {}", names.size())));
    }
    return fail(invalid_type(tag, "variant identifier"));
  };
  Tagged out;
  out.end = value.end;
  if (value.kind == Kind::Object) {
    bool have_tag = false;
    for (const auto& m : value.members) {
      // The tag may stand anywhere among the members; the others keep their order.
      if (m.key == tag_key) {
        if (have_tag) return fail(duplicate_field(tag_key, m.key_end));
        out.variant = TRY(resolve(m.value));
        have_tag = true;
      } else {
        out.members.push_back(&m);
      }
    }
    if (!have_tag) return fail(missing_field(tag_key, value.end));
    return out;
  }
  if (value.kind == Kind::Array) {
    out.array_form = true;
    if (value.elements.empty()) return fail(missing_field(tag_key, value.end));
    out.variant = TRY(resolve(value.elements.front()));
    // Element 0 is the tag, so the fields start at 1, and lengths in later errors do not count the
    // tag.
    for (std::size_t k = 1; k < value.elements.size(); ++k)
      out.elements.push_back(&value.elements[k]);
    return out;
  }
  return fail(invalid_type(value, fmt::format("internally tagged enum {}", enum_name)));
}

// The overloads let a caller pick the reader by the type of its variable. On failure TRY returns
// before the assignment, so `out` keeps its old value. Only the optional form takes null.
Status into(std::string& out, const Node& node) {
  out = TRY(read_string(node));
  return {};
}
Status into(std::optional<std::string>& out, const Node& node) {
  out = TRY(read_optional_string(node));
  return {};
}
Status into(std::vector<std::string>& out, const Node& node) {
  out = TRY(read_string_list(node));
  return {};
}
Status into(std::map<std::string, std::string>& out, const Node& node) {
  out = TRY(read_string_map(node));
  return {};
}
Status into(bool& out, const Node& node) {
  out = TRY(read_bool(node));
  return {};
}
Status into(std::uint64_t& out, const Node& node) {
  out = TRY(read_u64(node));
  return {};
}

}  // namespace tep_core::strict
