#include "core/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/base/json_sorted.hpp"
#include "core/base/text.hpp"

namespace tep_core::json {
namespace {

void write_string(std::string& out, std::string_view raw) {
  // Strings built in code may carry arbitrary bytes; they are repaired rather
  // than rejected so that writing never fails.
  std::string repaired;
  std::string_view s = raw;
  if (!is_valid_utf8(raw)) {
    repaired = to_valid_utf8(raw);
    s = repaired;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of bytes that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  // The shortest round-tripping digits come from to_chars in scientific form,
  // "d.ddde±xx"; the layout below is then chosen from the decimal exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.d1..dn × 10^kk
  if (n <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(digits, static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void write_newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

void write_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_double(out, v.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    default:
      out += "null";
      return;
  }
}

// One open array or object: the next member to write is `index`.
struct Frame {
  const Json* container;
  std::size_t index;
  // For an object written with its keys sorted: the members' positions in key order.
  std::vector<std::uint32_t> order{};
};

enum class KeyOrder { AsStored, Sorted };

std::size_t size_of(const Json& container) {
  return container.is_object() ? container.get_ref<const Json::object_t&>().size()
                               : container.get_ref<const Json::array_t&>().size();
}

// indent < 0 selects the compact form. The open containers live on `stack` rather
// than on the thread's stack, so a value of any depth is written.
void write(std::string& out, const Json& root, int indent, KeyOrder keys = KeyOrder::AsStored) {
  const bool pretty = indent >= 0;
  using Container = Json::object_t::Container;
  const auto members_of = [](const Json& object) -> const Container& {
    return static_cast<const Container&>(object.get_ref<const Json::object_t&>());
  };
  std::vector<Frame> stack;
  // Writes a scalar or an empty container whole, or opens a non-empty container.
  const auto begin_value = [&](const Json& v) {
    if (is_prewritten(v)) {
      const auto& bytes = v.get_binary();
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return;
    }
    if (v.is_binary()) {
      // Binary values never come from parsing; write them as an array of bytes so
      // the output stays plain JSON.
      Json bytes = Json::array();
      for (const auto b : v.get_binary()) bytes.push_back(static_cast<unsigned>(b));
      if (bytes.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ',';
        if (pretty) write_newline(out, indent, static_cast<int>(stack.size()) + 1);
        write_scalar(out, bytes[i]);
      }
      if (pretty) write_newline(out, indent, static_cast<int>(stack.size()));
      out += ']';
      return;
    }
    if (!v.is_array() && !v.is_object()) {
      write_scalar(out, v);
      return;
    }
    if (v.empty()) {
      out += v.is_object() ? "{}" : "[]";
      return;
    }
    out += v.is_object() ? '{' : '[';
    stack.push_back({&v, 0});
    if (keys == KeyOrder::Sorted && v.is_object()) {
      // Keys compare as bytes; a stable sort keeps the stored order of equal keys.
      const Container& members = members_of(v);
      std::vector<std::uint32_t>& order = stack.back().order;
      order.resize(members.size());
      for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return members[a].first < members[b].first;
      });
    }
  };

  begin_value(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    const int depth = static_cast<int>(stack.size());
    if (frame.index == size_of(container)) {
      if (pretty) write_newline(out, indent, depth - 1);
      out += container.is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    const std::size_t index = frame.index++;
    if (index > 0) out += ',';
    if (pretty) write_newline(out, indent, depth);
    if (container.is_object()) {
      // The ordered map is a vector of pairs; indexing goes through that vector.
      const std::size_t at = frame.order.empty() ? index : frame.order[index];
      const auto& [key, member] = members_of(container)[at];
      write_string(out, key);
      out += pretty ? ": " : ":";
      begin_value(member);  // may grow the stack, so `frame` is not used after this
    } else {
      begin_value(container.get_ref<const Json::array_t&>()[index]);
    }
  }
}

// Finds the container that would nest kNestingLimit deep, without building anything,
// so that neither the parser nor the code that later walks the value goes that deep.
// Brackets inside strings do not count; the text need not be valid JSON (the parser
// that runs afterwards judges that). Positions count lines from 1 and bytes from 1.
std::optional<std::string> nesting_refusal(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      } else if (c == '\n') {
        ++line;
        line_start = i + 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth >= kNestingLimit) {
          return "recursion limit exceeded at line " + std::to_string(line) + " column " +
                 std::to_string(i - line_start + 1);
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed tag means nothing to a user.
std::string readable_detail(std::string what) {
  if (!what.empty() && what[0] == '[') {
    const size_t close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  while (!what.empty() && (what.back() == '.' || what.back() == ' ')) what.pop_back();
  // The detail quotes the bytes last read, which may be the invalid UTF-8 that
  // caused the failure; the sentence itself must stay valid text.
  return to_valid_utf8(what);
}

}  // namespace

std::string dump(const Json& value) {
  std::string out;
  write(out, value, -1);
  return out;
}

void append(std::string& out, const Json& value) { write(out, value, -1); }

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

void append_double(std::string& out, double value) { write_double(out, value); }

namespace {
// Chosen once; binary values that carry other bytes never use a subtype.
constexpr std::uint64_t kPrewrittenSubtype = 0x4a53;
}  // namespace

Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

Json text_tool_result(std::string text, bool is_error) {
  Json item = object_with_room(2);
  item["type"] = "text";
  item["text"] = std::move(text);
  Json content = Json::array();
  content.push_back(std::move(item));
  Json result = object_with_room(2);
  result["content"] = std::move(content);
  result["isError"] = is_error;
  return result;
}

Json prewritten(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPrewrittenSubtype);
}

bool is_prewritten(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kPrewrittenSubtype;
}

std::size_t prewritten_size(const Json& value) {
  return is_prewritten(value) ? value.get_binary().size() : 0;
}

Result<Json> unwritten(const Json& value) {
  if (!is_prewritten(value)) return value;
  const auto& bytes = value.get_binary();
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string dump_sorted(const Json& value) {
  std::string out;
  write(out, value, -1, KeyOrder::Sorted);
  return out;
}

std::string dump_pretty(const Json& value) {
  std::string out;
  write(out, value, 2);
  return out;
}

std::string to_line(const Json& value) {
  std::string out = dump(value);
  out += '\n';
  return out;
}

bool nests_too_deeply(std::string_view text) { return nesting_refusal(text).has_value(); }

Result<Json> parse(std::string_view text) {
  if (auto refusal = nesting_refusal(text)) {
    return fail("The text is not valid JSON: " + *refusal + ".");
  }
  try {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return fail("The text is not valid JSON: " + readable_detail(e.what()) + ".");
  } catch (const std::exception& e) {
    return fail("The text is not valid JSON: " + readable_detail(e.what()) + ".");
  }
}

bool remove_swapping(Json& object, const std::string& key) {
  if (!object.is_object()) return false;
  using Container = Json::object_t::Container;
  // The ordered map is a vector of pairs; indexing goes through that vector.
  Container& members = object.get_ref<Json::object_t&>();
  size_t index = 0;
  while (index < members.size() && members[index].first != key) ++index;
  if (index == members.size()) return false;
  // The members are pairs with const keys, so the object is rebuilt with the
  // last member moved into the freed position.
  Json::object_t rebuilt;
  rebuilt.reserve(members.size() - 1);
  const size_t last = members.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    auto& source = i == index ? members[last] : members[i];
    rebuilt.Container::emplace_back(source.first, std::move(source.second));
  }
  object.get_ref<Json::object_t&>() = std::move(rebuilt);
  return true;
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json* member(Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* member_at(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* current = &value;
  for (std::string_view key : keys) {
    current = member(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

const std::string* string_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace tep_core::json
