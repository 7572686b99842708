#pragma once
// A quick look at the commonest agent line, a "session/update" notification that carries
// message text or progress, without building its JSON document.
//
// The answer is given only when the line is certainly one valid JSON object of that kind;
// anything unusual (other methods, an id, tool calls, model changes, surrogate escapes,
// deep nesting, long numbers, invalid JSON) answers nothing and the caller parses the line
// in full, so the quick look never decides differently from the full parse.
#include <optional>
#include <string>
#include <string_view>

namespace tep_core::acp {

struct SimpleUpdate {
  std::optional<std::string> session_id;  // params.sessionId when a string
  std::string session_update;             // params.update.sessionUpdate
  std::optional<std::string> chunk_text;  // params.update.content.text when a string
};

std::optional<SimpleUpdate> scan_simple_update(std::string_view line);

// The quick look with one more answer: Inert for a line the host does nothing with, one
// valid JSON object without an "id" member whose "method" is not "session/update" (such
// as a vendor notification), so that even a frame of many megabytes needs no document.
struct LineLook {
  enum class Kind { Unknown, Simple, Inert };
  Kind kind = Kind::Unknown;
  SimpleUpdate simple;  // for Simple
};

LineLook look_at_line(std::string_view line);

}  // namespace tep_core::acp
