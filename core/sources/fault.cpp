/*
 * Turns the error of a cloud call into a kind that tells the reading to wait, stop or pass the
 * item by. Error codes are looked at before the HTTP status, so a `notion_not_connected` that came
 * with 503 halts instead of being retried.
 */
#include "core/sources/fault.hpp"

namespace tep_core::brain_reading {

namespace {

// 429 and 500 to 599 may pass by themselves; 0 is no HTTP status at all.
bool passing(std::uint16_t status) {
  return status == 0 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

Fault server(const cloud::SweepError& error) {
  if (error.code == "service_not_connected") return {FaultKind::Halt, "serviceMissing"};
  if (error.code == "notion_not_connected") return {FaultKind::Halt, "notionMissing"};
  if (passing(error.status)) return {FaultKind::Retry, error.message};
  if (error.status == 401 || error.status == 403 || error.status == 409)
    return {FaultKind::Halt, error.message};
  if (error.status == 404)
    return {FaultKind::Halt, "This biome is no longer on Quamor for this account."};
  return {FaultKind::Skip, error.message};
}

Fault listing(const cloud::SweepError& error, std::string_view code, std::string_view replacement) {
  if (error.code == code) return {FaultKind::Halt, std::string(replacement)};
  if (passing(error.status)) return {FaultKind::Retry, error.message};
  // A 404 halts here with the error's own message, while a 409 is only skipped, unlike in
  // `server`.
  if (error.status == 401 || error.status == 403 || error.status == 404)
    return {FaultKind::Halt, error.message};
  return {FaultKind::Skip, error.message};
}

Fault google(const cloud::SweepError& error) {
  if (error.code == "google_unreachable") return {FaultKind::Retry, error.message};
  for (const char* code : {"google_denied", "google_not_connected", "google_scope_missing",
                           "google_wrong_account", "google_not_configured"})
    if (error.code == code) return {FaultKind::Halt, error.message};
  return {FaultKind::Skip, error.message};
}

}  // namespace tep_core::brain_reading
