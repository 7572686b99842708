#pragma once
// The reading and writing rules of the cloud lab's answer records, kept as data.
//
// Every lab answer is read from the strict reader's document and handed on as the record
// written back, never as the service's text. The records differ member by member in what
// they admit (required or optional, null taken as absent or refused, unsigned 8- or 64-bit
// integers, any JSON value kept as it arrived) and in what they write (always, with a
// default; only when present; null when absent). Each record declares those rules in one
// table beside its functions, and `read_record` applies any table, so that one table test
// per record covers exactly what it states.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::lab {

enum class Type {
  Text,
  Bool,
  U64,         // a non-negative integer written without fraction or exponent
  U8,          // the same, at most 255
  Number,      // any JSON number, written back as a 64-bit floating-point number
  Any,         // any JSON value but null, kept with its members in arrival order
  TextList,    // an array of texts
  PairList,    // an array of arrays of exactly two texts
  Record,      // an object read by `nested`
  RecordList,  // an array of objects read by `nested`
};

enum class Input {
  Required,  // a missing member refuses the record
  Optional,  // a missing member is absent
};

enum class Null {
  Refused,  // null refuses the record, like any other value of the wrong type
  Absent,   // null counts as a missing member
};

enum class Output {
  Always,          // written; `fallback` stands in for an absent member
  WhenPresent,     // left out when absent, never written as null
  NullWhenAbsent,  // written as null when absent
};

// Which repeated keys refuse a record: only the ones its table names, or any key.
enum class Repeats { Named, Any };

struct RecordRules;

struct FieldRule {
  std::string_view key;
  Type type;
  Input input;
  Null null;
  Output output;
  Json fallback = nullptr;              // Output::Always for an absent optional member
  const RecordRules* nested = nullptr;  // Type::Record and Type::RecordList
};

struct RecordRules {
  std::string_view name;  // "SweepStatus": names the record in the reader's sentences
  std::vector<FieldRule> fields;
  Repeats repeats = Repeats::Named;
};

// Writes one object read by `rules` to `out` in the compact form: the one writer of every
// record, which `read_record` reads back. On a refusal `out` holds part of the record.
[[nodiscard]] Status write_record(const RecordRules& rules, const strict::Node& node,
                                  std::string& out);

// Whether a written element of a record list is kept: `key` names the list.
using ElementFilter = std::function<bool(std::string_view key, const strict::Node& element)>;

// A whole answer read by `rules` and written as text, without the document ever being held
// whole: the elements of the top-level record lists are read and written one at a time
// while the text is parsed, and those `keep` refuses (after they were read) are left out.
// The refusals are those of `read_record_text`; when an answer holds several faults, the
// one named may be another, since the lists are read before the members around them.
struct WrittenRecord {
  std::string text;
  strict::Node document;  // the top-level object, its record lists empty
};
// The text is taken and let go once parsed, before the record is put together.
[[nodiscard]] Result<WrittenRecord> write_record_text(const RecordRules& rules, std::string text,
                                                      const ElementFilter& keep = {});

// Reads one object by `rules` and answers it written back: the members in the order of
// the table, defaults filled in, members the table does not name dropped. The error is
// the strict reader's sentence ("missing field `status`", "duplicate field `read`",
// "invalid type: null, expected a string", …).
[[nodiscard]] Result<Json> read_record(const RecordRules& rules, const strict::Node& node);

// The same over a whole answer text: exactly one JSON value, white space after it only.
[[nodiscard]] Result<Json> read_record_text(const RecordRules& rules, std::string_view text);

}  // namespace tep_core::lab
