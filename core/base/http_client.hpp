#pragma once
// Every outgoing HTTP call of the workbench goes through here (libcurl inside).
//
// Error sentences name the host and what failed; they never carry request
// headers, the query string or any other part of the request that could hold a
// secret.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // A body read piece by piece while it is sent, instead of `body`: `body_size` bytes in
  // all, each piece copied into the buffer it is given (its count answered; less than
  // asked only at the end, and a negative count stops the transfer, which then fails).
  // A file of any size is sent this way without being held in memory.
  std::function<std::ptrdiff_t(char* buffer, std::size_t size)> body_reader;
  std::uint64_t body_size = 0;
  long timeout_ms = 30000;
  long connect_timeout_ms = 10000;
  bool follow_redirects = false;
  // Ends the transfer when no byte arrives for this many seconds, restarted by every byte
  // (0: no such limit). Unlike `timeout_ms` it never cuts off a long transfer that keeps
  // receiving data.
  long stall_timeout_s = 0;
  // When true and no explicit proxy is given, the proxy comes from the usual
  // environment variables (http_proxy, https_proxy, no_proxy); when false no
  // proxy is used at all.
  bool use_system_proxy = true;
  std::optional<std::string> proxy;
  // Pinned host resolution, each entry "host:port:address[,address]".
  std::vector<std::string> resolve;
  // Largest body accepted; 0 means unlimited.
  std::size_t max_body_bytes = 0;
  // The certificates trusted for TLS instead of the system's (tests trust their own
  // loopback server this way). Without one, a non-empty SSL_CERT_FILE names the bundle
  // instead of the system's, so a test can point a whole process at a throwaway
  // authority. Certificates are verified in every case; nothing turns that off.
  std::optional<std::string> ca_file;
  // Asked while the transfer runs, also while no data arrives (libcurl's progress
  // callback, several times a second); answering true stops the transfer, which then
  // fails as stopped.
  std::function<bool()> cancelled;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // Names lower-cased, values trimmed, in arrival order.
  std::string body;

  // The first header of that name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

// Why a request got no answer, for callers whose messages tell a time-out apart.
enum class HttpFailure { None, Timeout, Stopped, Other };

// Receives the body in pieces as it arrives; returning false stops the transfer.
using HttpBodyHandler = std::function<bool(std::string_view chunk)>;
// Called once with the final status and headers before the first body piece (or
// after the transfer when the body is empty); returning false stops the transfer.
// Streaming callers read content-length here to report progress.
using HttpHeadHandler = std::function<bool(long status, const HttpHeaders& headers)>;

// Sends the request and collects the whole answer. Any status counts as an
// answer; only transport failures, limits and aborts are errors.
[[nodiscard]] Result<HttpResponse> http_send(const HttpRequest& request);

// Sends the request and hands the body to `on_body` instead of keeping it: the
// returned response has an empty body.
[[nodiscard]] Result<HttpResponse> http_send(const HttpRequest& request,
                                             const HttpBodyHandler& on_body,
                                             const HttpHeadHandler& on_head = nullptr);

// What wakes a transfer driven by http_send_waking: `stop` is asked at least every
// `interval` and at once when `wake_fd` (if not -1) becomes readable.
struct HttpWaker {
  int wake_fd = -1;
  std::chrono::milliseconds interval{25};
  std::function<bool()> stop;
};

// As http_send, but the transfer runs on the calling thread through libcurl's multi
// interface, so that it can be abandoned between two of its steps: when `waker.stop`
// answers true the request is dropped (its connection closed) and the result is the
// "stopped" failure, with `failure` set to Stopped.
[[nodiscard]] Result<HttpResponse> http_send_waking(const HttpRequest& request,
                                                    const HttpWaker& waker,
                                                    HttpFailure* failure = nullptr,
                                                    const HttpBodyHandler& on_body = nullptr,
                                                    const HttpHeadHandler& on_head = nullptr);

// One client for a run of requests: it is built once (so that failing to build it is
// known before the first request) and keeps its connections between requests. One thread
// at a time.
class HttpClient {
 public:
  [[nodiscard]] static Result<HttpClient> create();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // As http_send with handlers, on this client's own connections. A handler left empty
  // keeps the body in the response. On failure `failure`, when given, says whether the
  // request's time-out passed.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request,
                                          const HttpBodyHandler& on_body,
                                          const HttpHeadHandler& on_head = nullptr,
                                          HttpFailure* failure = nullptr);

  // As http_send_waking, on this client's own connections: a run of transfers to one
  // host costs one connection (and one TLS handshake) instead of one each. A stopped
  // transfer's connection is closed, the others stay.
  [[nodiscard]] Result<HttpResponse> send_waking(const HttpRequest& request, const HttpWaker& waker,
                                                 HttpFailure* failure = nullptr,
                                                 const HttpBodyHandler& on_body = nullptr,
                                                 const HttpHeadHandler& on_head = nullptr);

 private:
  explicit HttpClient(void* handle) : handle_(handle) {}
  void release();
  void* handle_ = nullptr;
  // Created by the first send_waking; it owns the connections those transfers keep.
  void* multi_ = nullptr;
};

}  // namespace tep_core
