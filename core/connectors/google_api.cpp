/*
 * Turns one GET with a bearer token into either the body's bytes or a `SweepError`. `get_bytes`
 * builds the request and hands `http_send` two callbacks: one sees the status and headers, the
 * other collects the body, and either can stop the transfer. They report through local flags,
 * which are read once `http_send` has returned and in an order that matters, since a stopped
 * transfer must not be taken for a lost connection. `get_json` adds parsing on top. The endpoints
 * are the one piece of state shared between calls, kept behind a mutex.
 */
#include "core/connectors/google_api.hpp"

#include <algorithm>
#include <mutex>

#include "core/base/http_client.hpp"
#include "core/base/text.hpp"

namespace tep_core::google_api {

namespace {

std::mutex& endpoints_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold `endpoints_mutex` for as long as the returned reference is used.
std::optional<Endpoints>& endpoints_override() {
  static std::optional<Endpoints> value;
  return value;
}

// A header value that holds anything but tabs and printable ASCII is not read as text,
// so it cannot be said to name the missing scope.
bool header_names_scope(const std::string& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return value.find("insufficient_scope") != std::string::npos;
}

// False leaves `out` untouched: the text is empty or a non-digit came up. A number too big for
// `size_t` is still a success, saturated to SIZE_MAX, so that it compares as over the limit
// instead of wrapping to a small length.
bool parse_length(const std::string& text, std::size_t& out) {
  if (text.empty()) return false;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tests `value * 10 + digit > SIZE_MAX` without computing it. With 64 bits,
    // 1844674407370955161 followed by 5 is exactly SIZE_MAX and passes; followed by 6 it
    // saturates.
    if (value > (SIZE_MAX - digit) / 10) {
      out = SIZE_MAX;
      return true;
    }
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

cloud::SweepError by_status(long status, bool scope_header, const std::string& body) {
  using cloud::SweepError;
  if (status == 401) return SweepError::make(401, "google_not_connected", kNotConnected);
  if (status == 403) {
    // The scope checks come before the rate limit: a 403 with the scope header and
    // "userRateLimitExceeded" in its body is a missing scope, which a retry would not cure.
    if (scope_header || body.find("ACCESS_TOKEN_SCOPE_INSUFFICIENT") != std::string::npos)
      return SweepError::make(403, "google_scope_missing", kScopeMissing);
    // The lower-casing touches ASCII letters only, so the raw bytes serve as well as their
    // decoded text would.
    if (to_lower_ascii(body).find("ratelimitexceeded") != std::string::npos) return unreachable();
    return SweepError::make(403, "google_no_access", kNoAccess);
  }
  if (status == 429 || (status >= 500 && status <= 599)) return unreachable();
  // Whatever is left keeps its own status, successes other than 200 and unfollowed redirects
  // included: 204 gives 204, 302 gives 302.
  return SweepError::make(static_cast<std::uint16_t>(status), "google_no_access", kNoAccess);
}

}  // namespace

Endpoints endpoints() {
  std::lock_guard lock(endpoints_mutex());
  return endpoints_override().value_or(Endpoints{});
}

void set_endpoints_for_tests(std::optional<Endpoints> endpoints) {
  std::lock_guard lock(endpoints_mutex());
  endpoints_override() = std::move(endpoints);
}

cloud::SweepError unreachable() {
  return cloud::SweepError::make(0, "google_unreachable", kUnreachable);
}

cloud::CloudResult<std::string> get_bytes(std::string_view url, std::string_view token,
                                          std::size_t max_bytes, std::chrono::seconds timeout) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  request.headers = {{"authorization", "Bearer " + std::string(token)}, {"user-agent", kUserAgent}};
  // A redirect comes back as its 3xx status, and the bearer token is not sent on to the address it
  // names.
  request.follow_redirects = false;
  const long timeout_ms = static_cast<long>(timeout.count()) * 1000;
  request.timeout_ms = timeout_ms;
  request.connect_timeout_ms = timeout_ms;
  request.ca_file = endpoints().ca_file;

  long status = 0;
  bool announced_too_large = false;
  bool scope_header = false;
  bool over_limit = false;
  std::string body;
  const auto on_head = [&](long answer_status, const HttpHeaders& headers) {
    // Kept here because a transfer stopped by `on_body` may leave no answer to take the status
    // from.
    status = answer_status;
    for (const auto& [name, value] : headers) {
      if (name == "www-authenticate") {
        scope_header = header_names_scope(value);
        break;
      }
    }
    // Only a 200 is refused by its announced length. An error body is read up to the limit, since
    // `by_status` searches it for Google's reasons.
    if (status == 200) {
      for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::size_t length = 0;
        if (parse_length(value, length) && length > max_bytes) {
          // Refused before a byte of the body is read.
          announced_too_large = true;
          return false;
        }
        break;
      }
    }
    return true;
  };
  const auto on_body = [&](std::string_view chunk) {
    // One byte past the limit is enough to know the body is too long.
    const std::size_t room = max_bytes - std::min(max_bytes, body.size()) + 1;
    // With a limit of 10 and 8 bytes held, room is 3: a chunk of 5 adds 3, making 11, and stops
    // the transfer; a chunk of 2 makes 10 and reading goes on.
    body.append(chunk.substr(0, std::min(room, chunk.size())));
    if (body.size() > max_bytes) {
      over_limit = true;
      return false;
    }
    return true;
  };
  auto sent = http_send(request, on_body, on_head);
  if (announced_too_large)
    return cloud::fail_cloud(cloud::SweepError::make(0, "too_large", kTooLarge));
  // A failed send with `over_limit` set is the stop made by `on_body`, so it goes on to the status
  // handling below.
  if (!sent && !over_limit) return cloud::fail_cloud(unreachable());
  if (sent) status = sent->status;
  if (status == 200) {
    // Past the limit only a 200 is too large; any other status is still mapped, from the part of
    // the body that was kept.
    if (over_limit) return cloud::fail_cloud(cloud::SweepError::make(0, "too_large", kTooLarge));
    return body;
  }
  return cloud::fail_cloud(by_status(status, scope_header, body));
}

cloud::CloudResult<Json> get_json(std::string_view url, std::string_view token) {
  auto bytes = get_bytes(url, token, kJsonLimit, kJsonTimeout);
  if (!bytes) return cloud::fail_cloud(std::move(bytes).error());
  auto value = json::parse(*bytes);
  if (!value) return cloud::fail_cloud(unreachable());
  return std::move(*value);
}

}  // namespace tep_core::google_api
