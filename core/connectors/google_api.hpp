#pragma once
// The two blocking GET helpers every read of a Google API goes through. They attach the
// access token, bound the answer's size and the wait, and turn Google's answers into the
// shared cloud error codes with English messages; Google's own error texts never reach the
// user. They know nothing of the document formats: the callers build the URLs.
//
// Where Google is reached is a process-wide setting (`endpoints`), so that tests point
// every reader at a loopback fake; production keeps Google's own hosts.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/cloud/http_core.hpp"

namespace tep_core::google_api {

inline constexpr char kUnreachable[] = "Could not reach Google. Check your connection and retry.";
inline constexpr char kTooLarge[] = "This Google file is too large to import.";
inline constexpr char kNotConnected[] =
    "Google no longer accepts Quamor's access. Connect Google again.";
inline constexpr char kScopeMissing[] =
    "Google did not give Quamor access to this kind of file. Connect Google again.";
inline constexpr char kNoAccess[] =
    "Quamor cannot open this Google file with the connected account. Check that you can open "
    "it.";

inline constexpr char kUserAgent[] = "Quamor Desktop";
inline constexpr std::size_t kJsonLimit = 104857600;
inline constexpr std::chrono::seconds kJsonTimeout{60};

// The base URLs (scheme and host, no trailing "/") of the Google services the connectors
// speak to, and the certificates trusted for them (none: the system's).
struct Endpoints {
  std::string drive = "https://www.googleapis.com";
  std::string docs = "https://docs.googleapis.com";
  std::string slides = "https://slides.googleapis.com";
  std::string sheets = "https://sheets.googleapis.com";
  std::string oauth = "https://oauth2.googleapis.com";
  std::optional<std::string> ca_file;
};

// The endpoints in force: Google's, unless a test set others.
Endpoints endpoints();
// Points every Google request of the process elsewhere (tests); nothing restores Google's.
void set_endpoints_for_tests(std::optional<Endpoints> endpoints);

// "google_unreachable" with status 0, the error of every transport failure.
cloud::SweepError unreachable();

// GET `url` with `token` as the bearer: the body of a 200 answer of at most `max_bytes`
// bytes, else the error the status table gives. A new client is built for every call, no
// redirect is followed, and `timeout` bounds the whole exchange.
[[nodiscard]] cloud::CloudResult<std::string> get_bytes(std::string_view url,
                                                        std::string_view token,
                                                        std::size_t max_bytes,
                                                        std::chrono::seconds timeout);

// `get_bytes` with 100 MiB and 60 seconds, the body parsed as one JSON value; a body that
// is not JSON counts as a lost connection.
[[nodiscard]] cloud::CloudResult<Json> get_json(std::string_view url, std::string_view token);

}  // namespace tep_core::google_api
