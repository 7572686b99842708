#include "core/acp/line_scan.hpp"

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "core/base/text.hpp"

namespace tep_core::acp {

namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxNumber = 40;

// Which members of interest the value being read is.
enum class Slot { None, Method, Id, SessionId, SessionUpdate, Text, ModelKey };

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // False when the line is not plainly valid JSON (the caller then parses it in full).
  bool run() {
    ws();
    if (i_ >= s_.size() || s_[i_] != '{' || !object_or_value(0)) return false;
    ws();
    return i_ == s_.size();
  }

  std::optional<std::string> method, session_id, session_update, text;
  bool has_id = false;
  bool model_keys = false;

 private:
  // The member names of the open objects (only the first four levels are tracked).
  std::array<std::string_view, 4> path_;

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  Slot slot_of(int depth, std::string_view name) const {
    // depth counts the objects around the member: 1 for top-level members.
    if (depth == 1 && name == "method") return Slot::Method;
    if (depth == 1 && name == "id") return Slot::Id;
    if (depth == 2 && path_[1] == "params" && name == "sessionId") return Slot::SessionId;
    if (depth == 3 && path_[1] == "params" && path_[2] == "update") {
      if (name == "sessionUpdate") return Slot::SessionUpdate;
      if (name == "configOptions" || name == "models") return Slot::ModelKey;
    }
    if (depth == 4 && path_[1] == "params" && path_[2] == "update" && path_[3] == "content" &&
        name == "text")
      return Slot::Text;
    return Slot::None;
  }

  bool object_or_value(int depth) { return value(depth, Slot::None, true); }

  // Reads one value. `tracked` tells whether the value lies on a path whose member names
  // are kept in path_ (false inside arrays and below the fourth level).
  bool value(int depth, Slot slot, bool tracked) {
    if (i_ >= s_.size()) return false;
    if (slot == Slot::Id) has_id = true;
    if (slot == Slot::ModelKey) model_keys = true;
    const char c = s_[i_];
    if (c == '"') {
      if (slot == Slot::None || slot == Slot::Id || slot == Slot::ModelKey) return skip_string();
      std::string decoded;
      if (!string(&decoded)) return false;
      switch (slot) {
        case Slot::Method:
          method = std::move(decoded);
          break;
        case Slot::SessionId:
          session_id = std::move(decoded);
          break;
        case Slot::SessionUpdate:
          session_update = std::move(decoded);
          break;
        case Slot::Text:
          text = std::move(decoded);
          break;
        default:
          break;
      }
      return true;
    }
    // A member of interest that is not a string leaves no value (a later repeat of the
    // member replaces an earlier one, as in the full parse).
    switch (slot) {
      case Slot::Method:
        method.reset();
        break;
      case Slot::SessionId:
        session_id.reset();
        break;
      case Slot::SessionUpdate:
        session_update.reset();
        break;
      case Slot::Text:
        text.reset();
        break;
      default:
        break;
    }
    if (c == '{') return object(depth + 1, tracked);
    if (c == '[') return array(depth + 1);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  bool object(int depth, bool tracked) {
    if (depth > kMaxDepth) return false;
    ++i_;
    ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    // Along the tracked path a repeated member would make the full parse keep only the
    // last one of a whole subtree; such lines are left to it. Names without escapes are
    // looked at in place; the few with escapes are decoded into `escaped`.
    constexpr std::size_t kInline = 16;
    struct View {  // left uninitialised: only the first seen_count are read
      const char* data;
      std::size_t size;
    };
    View seen_inline[kInline];
    std::size_t seen_count = 0;
    std::vector<std::string_view> seen_more;
    std::list<std::string> escaped;
    for (;;) {
      ws();
      std::string_view name;
      if (i_ >= s_.size() || s_[i_] != '"' || !member_name(&name, &escaped)) return false;
      if (tracked) {
        for (std::size_t k = 0; k < seen_count; ++k)
          if (std::string_view(seen_inline[k].data, seen_inline[k].size) == name) return false;
        for (const auto& earlier : seen_more)
          if (earlier == name) return false;
        if (seen_count < kInline)
          seen_inline[seen_count++] = View{name.data(), name.size()};
        else
          seen_more.push_back(name);
      }
      ws();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      ws();
      const bool inner_tracked = tracked && depth < static_cast<int>(path_.size());
      Slot slot = tracked ? slot_of(depth, name) : Slot::None;
      if (inner_tracked) path_[depth] = name;
      if (!value(depth, slot, inner_tracked)) return false;
      ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      ws();
      if (!value(depth, Slot::None, false)) return false;
      ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !digit(s_[i_])) return false;
    if (s_[i_] == '0')
      ++i_;
    else
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    // Exponents and very long numbers may overflow in the full parse; leave them to it.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) return false;
    return i_ - start <= kMaxNumber;
  }

  // Checks a string without decoding it: the same checks as string() below.
  bool skip_string() {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char letter = s_[i_++];
      if (tep_core::json_escaped(letter)) continue;
      std::uint32_t code = 0;
      if (letter != 'u' || !unicode_escape(&code)) return false;
    }
    return false;
  }

  // Reads the four hex digits of a unicode escape. Surrogates (pairs included) are left to the
  // full parse, so they count as failure here.
  bool unicode_escape(std::uint32_t* code) {
    if (i_ + 4 > s_.size()) return false;
    *code = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = tep_core::hex_value(s_[i_ + k]);
      if (h < 0) return false;
      *code = *code * 16 + static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    return *code < 0xD800 || *code > 0xDFFF;
  }

  // Reads a member name: a view of the line when it has no escapes, else of its decoded
  // copy kept in `escaped`.
  bool member_name(std::string_view* name, std::list<std::string>* escaped) {
    const std::size_t start = i_ + 1;
    std::size_t j = start;
    while (j < s_.size() && s_[j] != '"' && s_[j] != '\\' &&
           static_cast<unsigned char>(s_[j]) >= 0x20)
      ++j;
    if (j < s_.size() && s_[j] == '"') {
      *name = s_.substr(start, j - start);
      i_ = j + 1;
      return true;
    }
    escaped->emplace_back();
    if (!string(&escaped->back())) return false;
    *name = escaped->back();
    return true;
  }

  // Reads a string (the bytes are already known to be valid UTF-8) and decodes it.
  bool string(std::string* out) {
    ++i_;
    const std::size_t start = i_;
    // The common case: no escapes.
    while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\') {
      if (static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      ++i_;
    }
    out->assign(s_.data() + start, i_ - start);
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out->push_back(c);
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char letter = s_[i_++];
      if (const char plain = tep_core::json_escaped(letter)) {
        out->push_back(plain);
        continue;
      }
      std::uint32_t code = 0;
      if (letter != 'u' || !unicode_escape(&code)) return false;
      tep_core::append_utf8(*out, code);
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

LineLook look_at_line(std::string_view line) {
  Scanner scanner(line);
  LineLook look;
  if (!scanner.run()) return look;
  if (scanner.method != "session/update") {
    if (!scanner.has_id) look.kind = LineLook::Kind::Inert;
    return look;
  }
  if (scanner.has_id || !scanner.session_update || *scanner.session_update == "tool_call" ||
      *scanner.session_update == "tool_call_update" || scanner.model_keys)
    return look;
  look.kind = LineLook::Kind::Simple;
  look.simple = SimpleUpdate{std::move(scanner.session_id), std::move(*scanner.session_update),
                             std::move(scanner.text)};
  return look;
}

std::optional<SimpleUpdate> scan_simple_update(std::string_view line) {
  LineLook look = look_at_line(line);
  if (look.kind != LineLook::Kind::Simple) return std::nullopt;
  return std::move(look.simple);
}

}  // namespace tep_core::acp
