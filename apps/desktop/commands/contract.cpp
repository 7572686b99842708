/*
 * Turns contract texts into Shape trees, then prints those trees as JSON, matches values against
 * them and compares them with the reads a handler made. A Reader moves one cursor from left to
 * right through a text; parse_shape and parse_contract drive it and refuse any text left over. The
 * installed recorder is the one piece of changing state shared between calls: its pointer is
 * atomic, and each recorder guards its own map with a mutex.
 */
#include "apps/desktop/commands/contract.hpp"

#include <fmt/core.h>

#include <atomic>
#include <cctype>

#include "apps/desktop/commands/table.hpp"

namespace vexa_workbench::commands {

namespace {

using Kind = Shape::Kind;

// A recursive-descent reader of the type language described in contract.hpp.
class Reader {
 public:
  // Keeps only a view, so the text must outlive the Reader. Shapes and errors hold their own
  // copies of what they need.
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads one type and any `|` choices after it. A lone type is returned unwrapped, so a Union has
  // at least two choices, and `A|B|C` becomes one node of three, not a nested pair.
  tep_core::Result<Shape> shape() {
    auto first = TRY(single());
    skip();
    if (!at('|')) return first;
    Shape u;
    u.kind = Kind::Union;
    u.of.push_back(std::make_shared<const Shape>(std::move(first)));
    while (at('|')) {
      ++pos_;
      u.of.push_back(std::make_shared<const Shape>(TRY(single())));
      skip();
    }
    return u;
  }

  bool at_end() {
    skip();
    return pos_ == text_.size();
  }
  // Matches a prefix, not a whole word, which suffices for `...` and `->`. On a miss the cursor
  // has moved past white space only, so the caller can try something else.
  bool take(std::string_view word) {
    skip();
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // The column is where the cursor stands, counted from 1. In `{a:strin} -> null` the unknown name
  // has already been read, so the error says column 9, just after it.
  tep_core::Error error(std::string_view what) const {
    return tep_core::Error(
        fmt::format("{} at column {} of the contract \"{}\"", what, pos_ + 1, text_));
  }

 private:
  // The cast matters: std::isspace is undefined for the negative values that bytes above 127 have
  // where char is signed.
  void skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool at(char c) {
    skip();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // Returns an empty string, without failing, when the next character cannot belong to a word;
  // callers must check for that.
  std::string word() {
    skip();
    std::size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // The opening character picks the form. Element and field types go back through shape(), so a
  // union may stand inside: `[string|null]` is a list of a union.
  tep_core::Result<Shape> single() {
    Shape s;
    if (at('[')) {
      ++pos_;
      s.kind = Kind::List;
      s.of.push_back(std::make_shared<const Shape>(TRY(shape())));
      if (!at(']')) return tep_core::fail(error("expected ]"));
      ++pos_;
      return s;
    }
    if (at('{')) {
      ++pos_;
      // word() does not accept `*`, so this one character tells a map from a record.
      if (at('*')) {
        ++pos_;
        if (!at(':')) return tep_core::fail(error("expected : after *"));
        ++pos_;
        s.kind = Kind::Map;
        s.of.push_back(std::make_shared<const Shape>(TRY(shape())));
        if (!at('}')) return tep_core::fail(error("expected }"));
        ++pos_;
        return s;
      }
      s.kind = Kind::Record;
      while (!at('}')) {
        // Must be tried before word(), which would return an empty key at the first dot. The break
        // leaves the cursor on `}`, which the step after the loop consumes.
        if (take("...")) {
          s.open = true;
          if (!at('}')) return tep_core::fail(error("expected } after ..."));
          break;
        }
        Shape::Field f;
        f.key = word();
        if (f.key.empty()) return tep_core::fail(error("expected a key"));
        // shape_json files fields under their key, so a second field of the same name would
        // overwrite the first there.
        for (const auto& other : s.fields)
          if (other.key == f.key) return tep_core::fail(error("key " + f.key + " is listed twice"));
        if (at('?')) {
          ++pos_;
          f.optional = true;
        }
        if (!at(':')) return tep_core::fail(error("expected : after " + f.key));
        ++pos_;
        f.shape = std::make_shared<const Shape>(TRY(shape()));
        s.fields.push_back(std::move(f));
        // After a comma the loop tests for `}` again, so `{a:int,}` reads the same as `{a:int}`.
        if (at(',')) {
          ++pos_;
        } else if (!at('}')) {
          return tep_core::fail(error("expected , or }"));
        }
      }
      ++pos_;
      return s;
    }
    auto name = word();
    // `json` and `any` both become Kind::Any; after parsing, only the contract text still tells
    // them apart.
    static const std::pair<std::string_view, Kind> kNames[] = {
        {"string", Kind::String},   {"bool", Kind::Bool},     {"int", Kind::Int},
        {"uint", Kind::Uint},       {"number", Kind::Number}, {"null", Kind::Null},
        {"any", Kind::Any},         {"json", Kind::Any},      {"object", Kind::Object},
        {"channel", Kind::Channel}, {"bytes", Kind::Bytes}};
    for (const auto& [n, k] : kNames)
      if (name == n) {
        s.kind = k;
        return s;
      }
    return tep_core::fail(error(name.empty() ? "expected a type" : "unknown type " + name));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gives the `type` tag of shape_json and the wording of read_mismatch. `list`, `map`, `record` and
// `union` are tags only and cannot be written as type names in a contract.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::String:
      return "string";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Uint:
      return "uint";
    case Kind::Number:
      return "number";
    case Kind::Null:
      return "null";
    case Kind::Any:
      return "any";
    case Kind::Object:
      return "object";
    case Kind::Channel:
      return "channel";
    case Kind::Bytes:
      return "bytes";
    case Kind::List:
      return "list";
    case Kind::Map:
      return "map";
    case Kind::Record:
      return "record";
    case Kind::Union:
      return "union";
  }
  return "any";
}

// The phrase completes "should be ...". shape_mismatch does not ask for Any, which fits
// everything, or for Union, which has its own sentence.
std::string describe(const Shape& s) {
  switch (s.kind) {
    case Kind::String:
      return "a string";
    case Kind::Bool:
      return "a boolean";
    case Kind::Int:
      return "an integer";
    case Kind::Uint:
      return "a non-negative integer";
    case Kind::Number:
      return "a number";
    case Kind::Null:
      return "null";
    case Kind::Channel:
      return "a channel";
    case Kind::Bytes:
      return "raw bytes";
    case Kind::List:
      return "a list";
    case Kind::Object:
    case Kind::Map:
    case Kind::Record:
      return "an object";
    default:
      return "a value of its declared shape";
  }
}

std::string at_path(const std::string& path) {
  return path.empty() ? "the value" : "`" + path + "`";
}

// Not owned: whoever installs a recorder must remove it before destroying it.
std::atomic<ArgumentRecorder*> g_recorder{nullptr};

}  // namespace

tep_core::Result<Shape> parse_shape(std::string_view text) {
  Reader r(text);
  auto s = TRY(r.shape());
  // shape() stops at the first text it cannot use: `int bool` yields an Int and leaves `bool`,
  // which is refused here.
  if (!r.at_end()) return tep_core::fail(r.error("unexpected text"));
  return s;
}

tep_core::Result<Contract> parse_contract(std::string_view text) {
  Reader r(text);
  Contract c;
  c.args = TRY(r.shape());
  // Checked before the arrow, so `string -> null` is refused for its arguments. A map or a union
  // is refused here too, even a union of records.
  if (c.args.kind != Kind::Record && c.args.kind != Kind::Object && c.args.kind != Kind::Bytes)
    return tep_core::fail(r.error("the arguments must be an object or bytes"));
  if (!r.take("->")) return tep_core::fail(r.error("expected ->"));
  c.answer = TRY(r.shape());
  if (!r.at_end()) return tep_core::fail(r.error("unexpected text"));
  return c;
}

Json shape_json(const Shape& s) {
  Json j = Json::object();
  j["type"] = kind_name(s.kind);
  // Relies on the Reader giving List and Map exactly one child. Their `of` is a single object,
  // while a union's is an array: `[int]` becomes {"type":"list","of":{"type":"int"}}.
  if (s.kind == Kind::List || s.kind == Kind::Map) j["of"] = shape_json(*s.of.front());
  if (s.kind == Kind::Union) {
    j["of"] = Json::array();
    for (const auto& o : s.of) j["of"].push_back(shape_json(*o));
  }
  if (s.kind == Kind::Record) {
    j["fields"] = Json::object();
    for (const auto& f : s.fields)
      j["fields"][f.key] = Json{{"optional", f.optional}, {"shape", shape_json(*f.shape)}};
    j["open"] = s.open;
  }
  return j;
}

// Walks shape and value together, depth first, and returns the first mismatch. The path grows on
// the way down, so key `roles`, index 0 and key `name` give `roles[0].name`.
std::optional<std::string> shape_mismatch(const Shape& s, const Json& v, const std::string& path) {
  auto wrong = [&]() { return at_path(path) + " should be " + describe(s); };
  switch (s.kind) {
    case Kind::Any:
      return std::nullopt;
    case Kind::String:
      return v.is_string() ? std::nullopt : std::optional(wrong());
    case Kind::Channel:
      // Only the prefix is tested; whatever follows it is accepted.
      return v.is_string() && v.get<std::string>().rfind("__CHANNEL__:", 0) == 0
                 ? std::nullopt
                 : std::optional(wrong());
    case Kind::Bytes:
      // The bridge hands raw bodies over as a list of byte values.
      if (!v.is_array()) return wrong();
      // -1, 256 and 1.0 are all refused, and the sentence names the whole value rather than the
      // element.
      for (const auto& b : v)
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return wrong();
      return std::nullopt;
    case Kind::Bool:
      return v.is_boolean() ? std::nullopt : std::optional(wrong());
    case Kind::Int:
      return v.is_number_integer() ? std::nullopt : std::optional(wrong());
    case Kind::Uint:
      // A JSON number built from a signed C++ int is stored as signed even when it is 0 or more,
      // so the unsigned test alone would refuse it.
      return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)
                 ? std::nullopt
                 : std::optional(wrong());
    case Kind::Number:
      return v.is_number() ? std::nullopt : std::optional(wrong());
    case Kind::Null:
      return v.is_null() ? std::nullopt : std::optional(wrong());
    case Kind::Object:
      return v.is_object() ? std::nullopt : std::optional(wrong());
    case Kind::List: {
      if (!v.is_array()) return wrong();
      // An empty list fits whatever its element type is.
      for (std::size_t i = 0; i < v.size(); ++i)
        if (auto m = shape_mismatch(*s.of.front(), v[i], fmt::format("{}[{}]", path, i))) return m;
      return std::nullopt;
    }
    case Kind::Map: {
      if (!v.is_object()) return wrong();
      // A null value gets no special treatment here, unlike an optional record field: it must fit
      // the map's value type.
      for (auto it = v.begin(); it != v.end(); ++it)
        if (auto m = shape_mismatch(*s.of.front(), it.value(),
                                    path.empty() ? it.key() : path + "." + it.key()))
          return m;
      return std::nullopt;
    }
    case Kind::Record: {
      if (!v.is_object()) return wrong();
      // Declared fields come first, in contract order, so a missing or wrong field is reported
      // ahead of an unknown key.
      for (const auto& f : s.fields) {
        auto p = path.empty() ? f.key : path + "." + f.key;
        auto it = v.find(f.key);
        // For an optional field null counts as absent. For a required one null goes on to the
        // field's shape: `a:string|null` takes it, while `a:string` answers "should be a string",
        // not "is missing".
        if (it == v.end() || it->is_null()) {
          if (f.optional) continue;
          if (it == v.end()) return "`" + p + "` is missing";
        }
        if (auto m = shape_mismatch(*f.shape, *it, p)) return m;
      }
      if (!s.open)
        for (auto it = v.begin(); it != v.end(); ++it) {
          bool known = false;
          for (const auto& f : s.fields) known = known || f.key == it.key();
          if (!known)
            return "`" + (path.empty() ? it.key() : path + "." + it.key()) + "` is not a known key";
        }
      return std::nullopt;
    }
    case Kind::Union: {
      // One fitting choice is enough. The mismatches of the others are dropped, so the sentence
      // names the union's path and not a place deeper inside.
      for (const auto& o : s.of)
        if (!shape_mismatch(*o, v, path)) return std::nullopt;
      return at_path(path) + " fits none of its declared shapes";
    }
  }
  return std::nullopt;
}

Json describe_commands() {
  Json out = Json::array();
  // Entries without a handler are listed too, with `implemented` false, and their contracts must
  // parse as well.
  for (const auto& e : command_table()) {
    auto c = parse_contract(e.contract);
    // The table's own test parses every contract, so a failure here is a broken build.
    if (!c) {
      fmt::print(stderr, "broken contract of {}: {}\n", e.name, c.error().message());
      std::abort();
    }
    // A blocking command is asynchronous to the page.
    out.push_back(Json{{"name", std::string(e.name)},
                       {"kind", e.kind == CommandKind::Sync ? "sync" : "async"},
                       {"implemented", e.handler != nullptr},
                       {"contract", std::string(e.contract)},
                       {"args", shape_json(c->args)},
                       {"answer", shape_json(c->answer)}});
  }
  return out;
}

void ArgumentRecorder::record(const std::string& command, ArgumentRead read) {
  std::lock_guard lock(mutex_);
  // Repeated reads of one key are all kept, in the order they came.
  reads_[command].push_back(std::move(read));
}

// Returns a copy, so the caller can go through it without the lock while handlers keep recording.
std::vector<ArgumentRead> ArgumentRecorder::reads(const std::string& command) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(command);
  return it == reads_.end() ? std::vector<ArgumentRead>{} : it->second;
}

void ArgumentRecorder::clear(const std::string& command) {
  std::lock_guard lock(mutex_);
  reads_.erase(command);
}

void set_argument_recorder(ArgumentRecorder* recorder) { g_recorder.store(recorder); }
// Null when no recorder is installed, so callers must test the result.
ArgumentRecorder* argument_recorder() { return g_recorder.load(); }

std::optional<std::string> read_mismatch(const ArgumentRead& read, const Shape& declared,
                                         bool declared_optional) {
  // An optional reader of a required key is sound (it takes the key present); a required
  // reader of a key the contract lets the caller leave out is not.
  if (!read.optional && declared_optional)
    return fmt::format("`{}` is read as required but declared optional", read.key);
  // Stays false for a reader type not listed below, which is then reported as a mismatch.
  bool fits = false;
  const auto k = declared.kind;
  // Apart from `any` and `object`, a reader needs the exact kind: an `int` reader does not fit
  // `uint`, and a `string` reader of `string|null` is told it is declared union.
  if (read.type == "any")
    fits = true;
  else if (read.type == "string")
    fits = k == Kind::String;
  else if (read.type == "bool")
    fits = k == Kind::Bool;
  else if (read.type == "int")
    fits = k == Kind::Int;
  else if (read.type == "uint")
    fits = k == Kind::Uint;
  else if (read.type == "number")
    fits = k == Kind::Number;
  else if (read.type == "channel")
    fits = k == Kind::Channel;
  else if (read.type == "object")
    fits = k == Kind::Object || k == Kind::Record || k == Kind::Map;
  else if (read.type == "[string]")
    fits = k == Kind::List && declared.of.front()->kind == Kind::String;
  if (fits) return std::nullopt;
  return fmt::format("`{}` is read as {} but declared {}", read.key, read.type, kind_name(k));
}

}  // namespace vexa_workbench::commands
