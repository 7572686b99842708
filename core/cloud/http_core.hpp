#pragma once
// The one HTTP core of the cloud calls: where the service is, the client every call
// builds, one bearer-authenticated request, the reading of an answer, and the error every
// cloud call gives.
//
// Every call builds its own client (so its own connection) and blocks its thread until
// the answer is read or its time-out passes: callers run it on the blocking pool or on a
// thread of their own. No call is retried.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/http_client.hpp"
#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::cloud {

// The origin used when QUAMOR_BASE_URL gives nothing. It lies under `.invalid`, which
// never resolves, so a build that was not pointed at a service sends nothing anywhere.
inline constexpr char kDefaultBaseUrl[] = "https://cloud.quamor.invalid";

// The error of every cloud call, sent to the interface as its JSON form.
struct SweepError {
  std::string message;
  std::string code;
  std::uint16_t status = 0;  // 0 when no answer was received
  std::optional<std::string> scope;
  std::optional<std::string> ref;

  // Status, code and message, without scope and ref (only answers carry those).
  static SweepError make(std::uint16_t status, std::string code, std::string message);

  // {"message", "code", "status"} and then "scope" and "ref" only when present.
  Json to_json() const;
  // The command error carrying that object.
  Error to_error() const { return Error::cloud(to_json(), message); }

  bool operator==(const SweepError&) const = default;
};

template <class T>
using CloudResult = tl::expected<T, SweepError>;

inline tl::unexpected<SweepError> fail_cloud(SweepError error) {
  return tl::unexpected<SweepError>(std::move(error));
}

// Reads a successful answer's JSON document into the caller's record; an error means the
// answer does not have the expected shape.
template <class T>
using AnswerReader = std::function<Result<T>(const strict::Node&)>;

// QUAMOR_BASE_URL without surrounding white space and trailing slashes; the default
// origin when it is unset, not UTF-8, or nothing is left. Read on every call.
std::string base_url();

// The settings every cloud call shares: user agent "Quamor Desktop", redirects never
// followed (a 3xx answer reaches the caller as it is), a 15-second whole-request time-out
// unless a request sets its own, certificates verified.
class Client {
 public:
  // The request for `method` and `url` with those settings.
  HttpRequest request(std::string method, std::string url,
                      std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // Sends on this client's own connection; the answer's body is kept whole.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request,
                                          HttpFailure* failure = nullptr);
  // The same, with the body handed to `on_body` as it arrives instead of kept.
  [[nodiscard]] Result<HttpResponse> send_streaming(const HttpRequest& request,
                                                    const HttpBodyHandler& on_body,
                                                    const HttpHeadHandler& on_head,
                                                    HttpFailure* failure = nullptr);

  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

 private:
  friend Result<Client> client();
  explicit Client(HttpClient http) : http_(std::move(http)) {}
  HttpClient http_;
};

// A new client; "could not create HTTP client: {error}" when it cannot be built.
[[nodiscard]] Result<Client> client();

// The status and the whole body of a cloud answer, or the transport error.
struct RawAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// One request to base_url + path (plain concatenation), with "authorization: Bearer
// {token}", and with "content-type: application/json" and the compact JSON only when
// `body` is given. Transport failures are "timeout" or "unreachable" (status 0). A caller
// that must be able to end the call early (a background worker at shutdown) gives
// `cancelled`, asked several times a second while the transfer runs; answering true
// abandons the request, which then fails as "cancelled" (status 0).
[[nodiscard]] CloudResult<RawAnswer> device_request(
    std::string_view base_url, std::string_view token, std::string_view method,
    std::string_view path, const std::optional<Json>& body, std::chrono::milliseconds timeout,
    const std::function<bool()>& cancelled = nullptr);

// A cloud answer read as its JSON document (2xx) or as its SweepError (anything else).
[[nodiscard]] CloudResult<strict::Node> parse_sweep_document(std::uint16_t status,
                                                             std::string_view body);

// A cloud answer read into `T`: a 2xx answer whose document `read` refuses, or an empty
// or trailing-text body, is "bad_answer" with the answer's status.
template <class T>
[[nodiscard]] CloudResult<T> parse_sweep(std::uint16_t status, std::string_view body,
                                         const AnswerReader<T>& read);

// The same with the answer kept as a JSON value.
[[nodiscard]] CloudResult<Json> parse_sweep(std::uint16_t status, std::string_view body);

// device_request, then parse_sweep.
template <class T>
[[nodiscard]] CloudResult<T> device_call(std::string_view base_url, std::string_view token,
                                         std::string_view method, std::string_view path,
                                         const std::optional<Json>& body,
                                         std::chrono::milliseconds timeout,
                                         const AnswerReader<T>& read) {
  auto raw = device_request(base_url, token, method, path, body, timeout);
  if (!raw) return fail_cloud(std::move(raw).error());
  return parse_sweep<T>(raw->status, raw->body, read);
}

[[nodiscard]] CloudResult<Json> device_call(std::string_view base_url, std::string_view token,
                                            std::string_view method, std::string_view path,
                                            const std::optional<Json>& body,
                                            std::chrono::milliseconds timeout);

// A POST to "/api/desktop/lab/sweep" + suffix with the 15-second time-out.
template <class T>
[[nodiscard]] CloudResult<T> sweep_call(std::string_view base_url, std::string_view token,
                                        std::string_view suffix, const std::optional<Json>& body,
                                        const AnswerReader<T>& read) {
  return device_call<T>(base_url, token, "POST",
                        std::string("/api/desktop/lab/sweep") + std::string(suffix), body,
                        Client::kDefaultTimeout, read);
}

// --- template definitions ---------------------------------------------------------------

SweepError bad_answer(std::uint16_t status);

template <class T>
CloudResult<T> parse_sweep(std::uint16_t status, std::string_view body,
                           const AnswerReader<T>& read) {
  auto document = parse_sweep_document(status, body);
  if (!document) return fail_cloud(std::move(document).error());
  auto value = read(*document);
  if (!value) return fail_cloud(bad_answer(status));
  return std::move(*value);
}

}  // namespace tep_core::cloud
