/*
 * Builds the cloud layer's HTTP requests and turns what comes back into a parsed document or a
 * SweepError. device_request makes a client for one call and answers status and body whatever the
 * HTTP status is; only a request that got no answer is an error there, with status 0.
 * parse_sweep_document then decides by status: a 2xx body must pass the strict parser, and any
 * other status becomes an error whose wording is taken from the body where possible.
 */
#include "core/cloud/http_core.hpp"

#include <cstdlib>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {

namespace {

SweepError unreachable() { return SweepError::make(0, "unreachable", text::kUnreachable); }

const std::string* text_member(const Json& value, std::string_view key) {
  return json::string_member(value, key);
}

}  // namespace

SweepError SweepError::make(std::uint16_t status, std::string code, std::string message) {
  return SweepError{std::move(message), std::move(code), status, std::nullopt, std::nullopt};
}

// `scope` and `ref` are left out when unset, not written as null.
Json SweepError::to_json() const {
  Json out = Json::object();
  out["message"] = message;
  out["code"] = code;
  out["status"] = status;
  if (scope) out["scope"] = *scope;
  if (ref) out["ref"] = *ref;
  return out;
}

// Keeps the status received, so a 200 with an unreadable body is an error with status 200; a
// caller cannot tell success by the status alone.
SweepError bad_answer(std::uint16_t status) {
  return SweepError::make(status, "bad_answer", text::kBadAnswer);
}

std::string base_url() {
  const char* raw = std::getenv("QUAMOR_BASE_URL");
  // Surrounding white space and trailing slashes go, since device_request appends the path
  // directly: " host// " becomes "host". A value that is unset, not UTF-8 or empty after this,
  // such as "/", falls back to the default.
  if (raw != nullptr && is_valid_utf8(raw)) {
    std::string value = trim_white_space(raw);
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (!value.empty()) return value;
  }
  return kDefaultBaseUrl;
}

HttpRequest Client::request(std::string method, std::string url,
                            std::chrono::milliseconds timeout) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("user-agent", text::kUserAgent);
  // A 3xx therefore comes back as the answer itself, and headers added later, such as the token,
  // are not carried on to another address.
  request.follow_redirects = false;
  request.timeout_ms = static_cast<long>(timeout.count());
  // The whole-request time-out bounds the connection too; no separate limit of its own.
  request.connect_timeout_ms = 0;
  return request;
}

Result<HttpResponse> Client::send(const HttpRequest& request, HttpFailure* failure) {
  return http_.send(request, HttpBodyHandler(), HttpHeadHandler(), failure);
}

Result<HttpResponse> Client::send_streaming(const HttpRequest& request,
                                            const HttpBodyHandler& on_body,
                                            const HttpHeadHandler& on_head, HttpFailure* failure) {
  return http_.send(request, on_body, on_head, failure);
}

Result<Client> client() {
  auto http = HttpClient::create();
  if (!http) return fail(text::client_not_built(http.error().message()));
  return Client(std::move(*http));
}

CloudResult<RawAnswer> device_request(std::string_view base_url, std::string_view token,
                                      std::string_view method, std::string_view path,
                                      const std::optional<Json>& body,
                                      std::chrono::milliseconds timeout,
                                      const std::function<bool()>& cancelled) {
  auto made = client();
  // A client that could not be built reads as unreachable too, so callers have one case fewer; its
  // own reason is dropped.
  if (!made) return fail_cloud(unreachable());
  HttpRequest request =
      made->request(std::string(method), std::string(base_url) + std::string(path), timeout);
  // The token travels only in this header; the HTTP layer never names headers in its
  // sentences, and the sentence is dropped here anyway.
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  if (body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::dump(*body);
  }
  request.cancelled = cancelled;
  HttpFailure failure = HttpFailure::None;
  auto answer = made->send(request, &failure);
  if (!answer) {
    // The kind of failure, not the error's sentence, picks the code: a stop asked for by
    // `cancelled` and a time-out stay distinct, and everything else is unreachable.
    if (failure == HttpFailure::Stopped)
      return fail_cloud(SweepError::make(0, text::kCancelled, text::kCancelled));
    if (failure == HttpFailure::Timeout)
      return fail_cloud(SweepError::make(0, "timeout", text::kTimeout));
    return fail_cloud(unreachable());
  }
  return RawAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

CloudResult<strict::Node> parse_sweep_document(std::uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    auto document = strict::parse(body);
    if (!document) return fail_cloud(bad_answer(status));
    return std::move(*document);
  }
  // A body that is not JSON, such as a proxy's HTML page, leaves this null, and the error is then
  // worded from the status alone.
  Json value = nullptr;
  if (auto parsed = json::parse(body)) value = std::move(*parsed);
  std::optional<std::string> message;
  std::string code;
  // Two shapes are understood: {"error":{"message":"m","code":"c"}} and {"error":"m","code":"c"}.
  // Without a code the first gives "unknown" and the second, for a 503, "http_503".
  const Json* error = json::member(value, "error");
  if (error && error->is_object()) {
    if (const std::string* m = text_member(*error, "message")) {
      message = *m;
      const std::string* c = text_member(*error, "code");
      code = c ? *c : "unknown";
    }
  } else if (error && error->is_string() && !trim_white_space(error->get<std::string>()).empty()) {
    message = error->get<std::string>();
    const std::string* c = text_member(value, "code");
    code = c ? *c : "http_" + std::to_string(status);
  }
  // Also reached when the error object has no text message; a code inside that object is then not
  // used.
  if (!message) {
    message = text::unexpected_status(status);
    code = "http_" + std::to_string(status);
  }
  SweepError out = SweepError::make(status, std::move(code), std::move(*message));
  // Both are read from the top level of the body, beside "error", and are kept even when the
  // message came from the status.
  if (const std::string* scope = text_member(value, "scope")) out.scope = *scope;
  if (const std::string* ref = text_member(value, "ref")) out.ref = *ref;
  return fail_cloud(std::move(out));
}

// The reader hands the whole document on as plain Json, for callers without a type of their own.
CloudResult<Json> parse_sweep(std::uint16_t status, std::string_view body) {
  return parse_sweep<Json>(
      status, body, [](const strict::Node& node) -> Result<Json> { return strict::to_json(node); });
}

CloudResult<Json> device_call(std::string_view base_url, std::string_view token,
                              std::string_view method, std::string_view path,
                              const std::optional<Json>& body, std::chrono::milliseconds timeout) {
  return device_call<Json>(
      base_url, token, method, path, body, timeout,
      [](const strict::Node& node) -> Result<Json> { return strict::to_json(node); });
}

}  // namespace tep_core::cloud
