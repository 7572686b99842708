/*
 * Turns the service's answer to one GET into the usage record or a failure text, deciding by
 * status first, so that the body is read for a 200 and ignored otherwise.
 */
#include "core/lab/usage.hpp"

#include <string>

#include "core/lab/plain_call.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {

const RecordRules kLabUsage{
    "LabUsage",
    {
        {"capped", Type::Bool, Input::Required, Null::Refused, Output::Always},
        {"usedPercent", Type::U8, Input::Optional, Null::Absent, Output::WhenPresent},
        {"resetsAt", Type::Text, Input::Optional, Null::Absent, Output::WhenPresent},
    }};

Json empty_usage() { return Json{{"capped", false}}; }

Result<Json> fetch_lab_usage(std::string_view token) {
  auto answer = TRY(plain_get(token, "/api/llm/v1/usage"));
  return parse_lab_usage(static_cast<std::uint16_t>(answer.status), answer.body);
}

Result<Json> parse_lab_usage(std::uint16_t status, std::string_view body) {
  if (status == 200) {
    auto read = read_record_text(kLabUsage, body);
    if (!read) return fail(unexpected_answer(read.error().message()));
    Json figure = std::move(*read);
    // The whole figure is replaced, so a resetsAt that came with it is dropped too.
    if (figure["capped"].get<bool>() && !figure.contains("usedPercent")) return empty_usage();
    // The U8 field refuses anything above 255 beforehand, so this cap sees 101 to 255: 250 becomes
    // 100, while 256 fails the read.
    if (figure.contains("usedPercent") && figure["usedPercent"].get<std::uint64_t>() > 100)
      figure["usedPercent"] = 100;
    return figure;
  }
  if (status == 401) return fail(text::kSignedOut);
  if (status == 404) return empty_usage();
  return fail("Quamor refused the usage figure (HTTP " + std::to_string(status) + ")");
}

}  // namespace tep_core::lab
