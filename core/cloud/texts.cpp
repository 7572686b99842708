/*
 * Builds the messages that carry a value known only at run time, by setting an HTTP status or an
 * error text into a fixed sentence. The functions share no state, and each call returns a string
 * of its own, so a view passed in need only last for the call.
 */
#include "core/cloud/texts.hpp"

#include <fmt/core.h>

namespace tep_core::cloud::text {

// The status prints as a decimal number: 503 ends the sentence with "(HTTP 503)."
std::string unexpected_status(std::uint16_t status) {
  return fmt::format("Quamor a répondu une erreur inattendue (HTTP {}).", status);
}
// The error goes in as an argument, not as part of the format string, so braces inside it come out
// unchanged. The same holds for the functions below that take an error.
std::string client_not_built(std::string_view error) {
  return fmt::format("could not create HTTP client: {}", error);
}
std::string lock_failed(std::string_view error) {
  return fmt::format("Could not lock Cloud state: {}", error);
}
std::string settings_folder_not_opened(std::string_view error) {
  return fmt::format("Could not open Cloud settings: {}", error);
}
std::string settings_folder_unresolved(std::string_view error) {
  return fmt::format("Could not resolve Cloud settings: {}", error);
}
std::string settings_unreadable(std::string_view error) {
  return fmt::format("Could not read Cloud settings: {}", error);
}
std::string account_not_inspected(std::string_view error) {
  return fmt::format("Could not inspect saved Cloud account: {}", error);
}
std::string cutoff_not_watched(std::string_view error) {
  return fmt::format("Could not watch Cloud cutoff: {}", error);
}
std::string not_reached(std::string_view error) {
  return fmt::format("could not reach Quamor: {}", error);
}
std::string answer_unreadable(std::string_view error) {
  return fmt::format("could not read Quamor's answer: {}", error);
}
std::string unexpected_answer(std::string_view parse_error) {
  return fmt::format("unexpected answer from Quamor: {}", parse_error);
}
std::string sign_in_refused(std::uint16_t status) {
  return fmt::format("Quamor refused the sign-in (HTTP {})", status);
}
std::string sign_in_task_failed(std::string_view error) {
  return fmt::format("sign-in task failed: {}", error);
}
std::string account_refresh_failed(std::string_view error) {
  return fmt::format("account refresh failed: {}", error);
}
std::string switch_task_failed(std::string_view error) {
  return fmt::format("Cloud switch task failed: {}", error);
}

}  // namespace tep_core::cloud::text
