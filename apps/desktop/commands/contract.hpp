#pragma once
// The contract of a command: the keys its arguments may have, with their types and whether
// they may be left out, and the shape of its answer. Each entry of the command table writes
// its contract as one short text in a small type language, for example
//
//   "{agentId:string, generation:string, line:string, context?:any} -> null"
//
// Types: string, bool, int (any integer), uint (an integer that is not negative), number,
// null, any, json (a free-form JSON value, declared as such: an answer handed on as it was
// read), object (any object), channel (a progress channel the page passes), [T] (a list
// of T), {*:T} (an object whose every value is a T), {key:T, other?:T} (an object with
// these keys; `?` marks a key that may be absent or null; a last `...` admits other keys)
// and A|B (either). The argument side is an object, or `bytes` for a command whose body is
// raw bytes (its other arguments travel as request headers).
//
// The executable prints every contract as JSON (`--describe-commands`), the interface
// generates its command types from that, and the interface's test stand-ins check every call
// against it. A test of the command layer drives every command through the real dispatcher
// and compares the keys and types each handler asks for with its contract.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::commands {

using tep_core::Json;

struct Shape {
  enum class Kind {
    String,
    Bool,
    Int,
    Uint,
    Number,
    Null,
    Any,
    Object,
    Channel,
    Bytes,
    List,
    Map,
    Record,
    Union
  };
  struct Field {
    std::string key;
    bool optional = false;
    std::shared_ptr<const Shape> shape;
  };
  Kind kind = Kind::Any;
  std::vector<std::shared_ptr<const Shape>> of;  // List, Map: one; Union: the choices
  std::vector<Field> fields;                     // Record
  bool open = false;                             // Record: other keys admitted
};

struct Contract {
  Shape args;
  Shape answer;
};

// Reads a contract text ("<args> -> <answer>"); the error names what is wrong and where.
tep_core::Result<Contract> parse_contract(std::string_view text);
tep_core::Result<Shape> parse_shape(std::string_view text);

// The JSON form the interface reads: {"type": "string"}, {"type": "list", "of": …},
// {"type": "map", "of": …}, {"type": "union", "of": [...]}, {"type": "record", "fields":
// {key: {"optional": bool, "shape": …}}, "open": bool}.
Json shape_json(const Shape& shape);

// The first place where `value` does not have `shape`, as a sentence naming the path into
// the value ("`roles[0].readOnly` is missing"), or nothing when it fits.
std::optional<std::string> shape_mismatch(const Shape& shape, const Json& value,
                                          const std::string& path = "");

// Every command of the table with its kind and contract, in the table's order.
Json describe_commands();

// What a handler asked its CommandContext for: the key, the reader's type and whether the
// reader takes an absent key. Tests install a recorder to compare the reads with the
// contracts; without one the readers record nothing.
struct ArgumentRead {
  std::string key;
  std::string type;  // string, bool, int, uint, number, [string], object, any, channel
  bool optional = false;
};

class ArgumentRecorder {
 public:
  void record(const std::string& command, ArgumentRead read);
  std::vector<ArgumentRead> reads(const std::string& command) const;
  void clear(const std::string& command);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ArgumentRead>> reads_;
};

// Installs (or, with nullptr, removes) the recorder every CommandContext reports to.
void set_argument_recorder(ArgumentRecorder* recorder);
ArgumentRecorder* argument_recorder();

// Whether a reader of `read.type` may stand for a key declared as `declared` (with
// `declared_optional`; an optional reader may read a required key); the mismatch as a
// sentence otherwise.
std::optional<std::string> read_mismatch(const ArgumentRead& read, const Shape& declared,
                                         bool declared_optional);

}  // namespace vexa_workbench::commands
