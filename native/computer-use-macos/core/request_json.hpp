#pragma once
// The JSON reading of request lines. A request line can carry up to 24 MiB, nearly all of it
// in one or two string values (the text of `setValue`, `typeText` or `pasteText`), and the
// JSON reader decodes strings byte by byte. Here every long string value is decoded by a
// word-at-a-time scan and replaced by a short stand-in; the JSON reader parses the rest and
// the decoded strings are moved into its result. Anything the scan is not sure of (an
// escape it does not accept, an unterminated string, a control character, broken UTF-8)
// sends the whole line through the JSON reader, so the answer is always the reader's.
#include <optional>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_computer_use {

using tep_core::Json;

// The parsed line, or nothing when it is not JSON; equal to what tep_core::json::parse gives.
std::optional<Json> parse_request_json(std::string_view line);

// String values at least this long (in bytes as written) are decoded outside the reader.
inline constexpr std::size_t kLongStringBytes = 1024;

}  // namespace tep_computer_use
