#pragma once
// The usage figure of the cloud model allowance: whether use is capped, how much of it is
// used and when the count resets. Its command answers text on failure.
#include <cstdint>
#include <string_view>

#include "core/base/result.hpp"
#include "core/lab/record.hpp"

namespace tep_core::lab {

extern const RecordRules kLabUsage;

// {"capped": false}: what a figure the service does not give reads as.
Json empty_usage();

// GET "/api/llm/v1/usage" with the token; the plain-text failures of plain_get, then what
// parse_lab_usage makes of the answer.
[[nodiscard]] Result<Json> fetch_lab_usage(std::string_view token);
// 200: the figure (capped without a percentage is the empty figure, a percentage above 100
// is 100), or "unexpected answer from Quamor: {error}"; 401: "signed_out"; 404: the empty
// figure; any other status: "Quamor refused the usage figure (HTTP {status})".
[[nodiscard]] Result<Json> parse_lab_usage(std::uint16_t status, std::string_view body);

}  // namespace tep_core::lab
