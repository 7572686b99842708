/*
 * Sends one search question to the service and turns each outcome into either JSON or a
 * SweepError. search_lab checks its input and the two flags before building anything, then has
 * lab_search_body shape the JSON and collects the answer in chunks under a size limit. The same
 * flag test runs before the request, during it and after a failure. The outcomes are then told
 * apart in a fixed order: too large, cancelled, timed out, unreachable, and last the service's own
 * answer.
 */
#include "core/lab/search.hpp"

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/ids.hpp"

namespace tep_core::lab {

using cloud::SweepError;

namespace {

constexpr std::chrono::milliseconds kFlagInterval{25};

SweepError search_cancelled() {
  return SweepError::make(0, "cancelled", "Lab search was cancelled.");
}

}  // namespace

// The cut falls at the first byte of the scalar after the last one kept. In "é", bytes C3 A9, the
// mask gives C0 for the first, which counts, and 80 for the second, which does not. A limit of 0
// gives an empty text.
std::string first_scalars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a sequence begins a new scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

Json lab_search_body(std::string_view question, const LabFilter& filter,
                     std::string_view project_id) {
  Json body = Json::object();
  body["query"] = std::string(question);
  body["projectId"] = std::string(project_id);
  // The table points at the caller's optionals instead of copying them, and its order is the order
  // in which members are added.
  const std::pair<const char*, const std::optional<std::string>*> narrowing[] = {
      {"since", &filter.since}, {"until", &filter.until}, {"person", &filter.person}};
  for (const auto& [key, value] : narrowing) {
    if (!*value) continue;
    const std::string trimmed = trim_white_space(**value);
    if (!trimmed.empty()) body[key] = first_scalars(trimmed, kFilterLimit);
  }
  return body;
}

cloud::CloudResult<Json> search_lab(std::string_view base_url, std::string_view token,
                                    std::string_view question, const LabFilter& filter,
                                    std::string_view project_id, const cloud::CancelFlag& operation,
                                    const std::atomic<bool>& stop,
                                    std::chrono::milliseconds timeout) {
  const std::string trimmed = trim_white_space(question);
  if (!cloud::is_uuid(project_id) || trimmed.empty())
    return cloud::fail_cloud(SweepError::make(400, "invalid_lab_search",
                                              "A question and selected lab project are required."));
  const std::string cut = first_scalars(trimmed, kQuestionLimit);
  const auto stopped = [&] { return operation.is_set() || stop.load(std::memory_order_acquire); };
  if (stopped()) return cloud::fail_cloud(search_cancelled());

  const auto unreachable = [] {
    return SweepError::make(0, "unreachable", "Could not reach Quamor. Please try again.");
  };
  auto made = cloud::client();
  if (!made) return cloud::fail_cloud(unreachable());
  HttpRequest request =
      made->request("POST", std::string(base_url) + "/api/desktop/lab/search", timeout);
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump(lab_search_body(cut, filter, project_id));

  std::string body;
  bool too_large = false;
  const HttpBodyHandler collect = [&](std::string_view chunk) {
    // The size is tested before appending, so `body` never grows past the limit. Returning false
    // ends the transfer early, and `too_large` records why.
    if (body.size() + chunk.size() > kAnswerLimit) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  HttpWaker waker;
  waker.wake_fd = operation.wake_fd();
  waker.interval = kFlagInterval;
  waker.stop = stopped;
  HttpFailure failure = HttpFailure::None;
  auto answer = http_send_waking(request, waker, &failure, collect);
  // This test comes before the one on `answer`: a transfer ended by the collector would otherwise
  // be reported as unreachable.
  if (too_large)
    return cloud::fail_cloud(
        SweepError::make(0, "invalid_response", "Lab search response was too large."));
  if (!answer) {
    // The flags are read again because one may have been raised while the request was failing for
    // another reason; cancellation then wins over the time-out.
    if (failure == HttpFailure::Stopped || stopped()) return cloud::fail_cloud(search_cancelled());
    if (failure == HttpFailure::Timeout)
      return cloud::fail_cloud(
          SweepError::make(0, "timeout", "Lab search timed out. Please try again."));
    return cloud::fail_cloud(unreachable());
  }
  // Error statuses go this way as well, so the service's own code and message reach the caller.
  // The bytes are made valid UTF-8 before they are parsed.
  return cloud::parse_sweep(static_cast<std::uint16_t>(answer->status), to_valid_utf8(body));
}

}  // namespace tep_core::lab
