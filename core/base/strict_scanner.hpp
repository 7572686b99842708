#pragma once
// The direct reading of JSON text, beside the strict reader's document (strict_reader.hpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tep_core::strict {

// Reads JSON text straight into the caller's values, with no document in between and no
// sentences, for records read by the thousand where building a document of every value
// costs more than the reading itself. It takes only the plain forms: wherever the text holds
// something it does not take (a fault, a \u escape, a key that is not plain ASCII, a value
// nested deeper than a record's), it gives up and stays given up, and the caller reads the
// text with strict::parse and the typed readers instead, which take it or say what is wrong.
// What it does take, it takes exactly as they would.
//
// An object is read by `begin_object` and then `member` until it answers false; an array
// by `begin_array` and then `element` until it answers false. Every value of an object or
// array must be read (or skipped) before the next `member` or `element`.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // False once the scanner has given up.
  bool ok() const { return ok_; }
  // True when nothing but white space is left (and the scanner has not given up).
  bool at_end();

  bool begin_object();
  // The next member's key (its colon read too), or false at the object's end or on giving up.
  bool member(std::string_view& key);
  bool begin_array();
  // True when another element follows, false at the array's end or on giving up.
  bool element();

  // True when the next value is null, which is then read; false (without giving up) when it
  // is another value.
  bool null();
  bool string(std::string& out);
  // A non-negative integer written without fraction or exponent, as read_u64 takes it.
  bool u64(std::uint64_t& out);
  // Reads past one value of any kind, checking it as `parse` would.
  bool skip();

  // Gives up; always false.
  bool give_up();

 private:
  static constexpr int kDeepest = 16;
  void skip_space();
  bool open(char bracket);
  bool skip_at(int depth);
  bool number_text();

  std::string_view s_;
  std::size_t i_ = 0;
  bool ok_ = true;
  bool fresh_ = false;  // just after an opening bracket
  std::string scratch_;
};

}  // namespace tep_core::strict
