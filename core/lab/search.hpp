#pragma once
// Lab search: one question over a lab project's documents, asked by an agent through the
// tools host. The request runs on the calling thread through libcurl's multi interface and
// looks at two flags at least every 25 ms (at once when the operation's flag is set): the
// cancel flag of the caller's cloud operation and the caller's own stop flag. Either one
// abandons the request with "cancelled".
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"

namespace tep_core::lab {

// The optional narrowing of a search; the desktop only trims and shortens the values.
struct LabFilter {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> person;
};

inline constexpr std::size_t kQuestionLimit = 500;    // Unicode scalar values
inline constexpr std::size_t kFilterLimit = 200;      // Unicode scalar values
inline constexpr std::size_t kAnswerLimit = 2097152;  // bytes
inline constexpr std::chrono::milliseconds kSearchTimeout{30000};

// The first `limit` Unicode scalar values of valid UTF-8 text; a cut never splits one.
std::string first_scalars(std::string_view text, std::size_t limit);

// {"query", "projectId", then "since", "until", "person" trimmed and cut to 200 scalar
// values, each only when given and not blank}. The question is already trimmed and cut.
Json lab_search_body(std::string_view question, const LabFilter& filter,
                     std::string_view project_id);

// The checks, then POST "/api/desktop/lab/search" unless a flag is set: the service's
// JSON answer, or "invalid_lab_search" (400), "cancelled", "timeout", "unreachable",
// "invalid_response" (an answer over 2 MiB) or the service's own error. `timeout` is
// there for tests; the request's own is 30 seconds.
[[nodiscard]] cloud::CloudResult<Json> search_lab(
    std::string_view base_url, std::string_view token, std::string_view question,
    const LabFilter& filter, std::string_view project_id, const cloud::CancelFlag& operation,
    const std::atomic<bool>& stop, std::chrono::milliseconds timeout = kSearchTimeout);

}  // namespace tep_core::lab
