#include "core/base/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/base/text.hpp"

namespace tep_core {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // Without it no HTTP call can ever work; this is a broken installation.
      std::abort();
    }
  });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(SlistPtr& list, const std::string& item) {
  curl_slist* next = curl_slist_append(list.get(), item.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// Only the host is ever named in a sentence: user names, passwords, paths and
// query strings may carry secrets.
std::optional<std::string> host_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr) host = h;
    curl_free(h);
  }
  curl_url_cleanup(u);
  return host;
}

std::string without_final_period(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  const HttpBodyHandler* on_body = nullptr;
  const HttpHeadHandler* on_head = nullptr;
  HttpResponse response;
  std::size_t received = 0;
  bool head_delivered = false;
  bool aborted = false;
  bool too_large = false;

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (on_head != nullptr && *on_head && !(*on_head)(response.status, response.headers)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Each response in a chain (redirects, 100 Continue) starts with a status
  // line; only the last response's headers are kept.
  if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(to_lower_ascii(trim(line.substr(0, colon))),
                                   to_valid_utf8(trim(line.substr(colon + 1))));
  return n;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->deliver_head()) return 0;
  t->received += n;
  const size_t limit = t->request->max_body_bytes;
  if (limit != 0 && t->received > limit) {
    t->too_large = true;
    return 0;
  }
  if (t->on_body != nullptr && *t->on_body) {
    if (!(*t->on_body)(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

size_t on_body_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::ptrdiff_t n = t->request->body_reader(buffer, size * count);
  if (n < 0) {
    t->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(n);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

// libcurl opens its sockets without close-on-exec; a child spawned meanwhile
// must not inherit a connection.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

constexpr long kReceiveBuffer = 1024 * 1024;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Drives one transfer on the calling thread, asking `waker.stop` between its steps; the
// handle is taken out of the multi handle again before it returns. A multi handle keeps
// the connections of the transfers it ran, so a client that passes its own (`shared`)
// reuses them; without one the connection dies with the transfer's own multi handle.
CURLcode run_waking(CURL* c, const HttpWaker& waker, bool& stopped, CURLM* shared) {
  std::unique_ptr<CURLM, MultiDeleter> own(shared ? nullptr : curl_multi_init());
  CURLM* m = shared ? shared : own.get();
  if (m == nullptr) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(m, c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  const int wait_ms = static_cast<int>(std::max<long long>(1, waker.interval.count()));
  for (;;) {
    if (waker.stop && waker.stop()) {
      stopped = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      result = CURLE_RECV_ERROR;
      while (CURLMsg* message = curl_multi_info_read(m, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == c)
          result = message->data.result;
      }
      break;
    }
    curl_waitfd extra{};
    extra.fd = waker.wake_fd;
    extra.events = CURL_WAIT_POLLIN;
    const bool with_fd = waker.wake_fd >= 0;
    if (curl_multi_poll(m, with_fd ? &extra : nullptr, with_fd ? 1u : 0u, wait_ms, nullptr) !=
        CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(m, c);
  return result;
}

// `reused` is a client's own handle, reset to its defaults but keeping its connections;
// without one a handle lives for this request alone.
Result<HttpResponse> perform(const HttpRequest& request, const HttpBodyHandler* on_body,
                             const HttpHeadHandler* on_head, CURL* reused = nullptr,
                             HttpFailure* failure = nullptr, const HttpWaker* waker = nullptr,
                             CURLM* multi = nullptr) {
  ensure_curl_initialised();
  if (failure) *failure = HttpFailure::Other;
  const std::optional<std::string> host = host_of(request.url);
  if (!host) return fail("The address of the request is not a valid web address.");

  std::unique_ptr<CURL, CurlDeleter> curl(reused ? nullptr : curl_easy_init());
  if (!reused && !curl)
    return fail("Could not reach " + *host + ": the HTTP client could not start.");
  CURL* c = reused ? reused : curl.get();
  if (reused) curl_easy_reset(c);

  Transfer t;
  t.request = &request;
  t.curl = c;
  t.on_body = on_body;
  t.on_head = on_head;

  char error_buffer[CURL_ERROR_SIZE] = {0};
  SlistPtr headers;
  SlistPtr resolve;
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!slist_append(headers, line)) return fail("Could not reach " + *host + ": out of memory.");
    if (to_lower_ascii(name) == "expect") has_expect = true;
    if (to_lower_ascii(name) == "content-type") has_content_type = true;
  }
  // An empty POST would otherwise announce a form body it does not have ("Name:" with
  // nothing after the colon removes a header curl adds by itself).
  if (!has_content_type && request.body.empty() && !request.body_reader &&
      request.method != "GET" && request.method != "HEAD" &&
      !slist_append(headers, "Content-Type:")) {
    return fail("Could not reach " + *host + ": out of memory.");
  }
  // Large bodies would otherwise wait for a "100 Continue" many servers never send.
  if (!has_expect && !slist_append(headers, "Expect:")) {
    return fail("Could not reach " + *host + ": out of memory.");
  }
  for (const auto& entry : request.resolve) {
    if (!slist_append(resolve, entry)) return fail("Could not reach " + *host + ": out of memory.");
  }

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.stall_timeout_s > 0) {
    // Below one byte a second for the whole window means that nothing arrived in it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  // Peer and host verification stay at libcurl's default (on); only the trusted bundle
  // may change.
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  if (request.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  } else if (cert_file != nullptr && *cert_file != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, cert_file);
  }
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  } else if (!request.use_system_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  if (request.max_body_bytes != 0) {
    // Refuses early when the announced length is already too large.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }

  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request.body_reader) {
      // libcurl asks for the body as it sends; the method stays the one asked for.
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, on_body_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
    } else if (method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // A receive buffer of 1 MiB instead of libcurl's 16 KiB: a large file then costs far fewer
  // reads, body writes and polls, which were most of a download's time where system calls
  // are dear (a virtual machine). The buffer is only filled as far as a read goes.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.cancelled) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  bool stopped = false;
  const CURLcode rc = waker ? run_waking(c, *waker, stopped, multi) : curl_easy_perform(c);
  if (stopped) {
    if (failure) *failure = HttpFailure::Stopped;
    return fail("The transfer from " + *host + " was stopped before it finished.");
  }
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail("The answer from " + *host + " was larger than the limit of " +
                std::to_string(request.max_body_bytes) + " bytes, so it was not read.");
  }
  if (t.aborted) return fail("The transfer from " + *host + " was stopped before it finished.");
  if (rc != CURLE_OK) {
    if (failure && rc == CURLE_OPERATION_TIMEDOUT) *failure = HttpFailure::Timeout;
    std::string detail = error_buffer[0] != 0 ? error_buffer : curl_easy_strerror(rc);
    return fail("Could not reach " + *host + ": " + without_final_period(to_valid_utf8(detail)) +
                ".");
  }
  if (!t.deliver_head()) {
    return fail("The transfer from " + *host + " was stopped before it finished.");
  }
  if (failure) *failure = HttpFailure::None;
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  return perform(request, nullptr, nullptr);
}

Result<HttpResponse> http_send(const HttpRequest& request, const HttpBodyHandler& on_body,
                               const HttpHeadHandler& on_head) {
  return perform(request, &on_body, &on_head);
}

Result<HttpResponse> http_send_waking(const HttpRequest& request, const HttpWaker& waker,
                                      HttpFailure* failure, const HttpBodyHandler& on_body,
                                      const HttpHeadHandler& on_head) {
  return perform(request, &on_body, &on_head, nullptr, failure, &waker);
}

Result<HttpClient> HttpClient::create() {
  ensure_curl_initialised();
  CURL* handle = curl_easy_init();
  if (!handle) return fail("The HTTP client could not start.");
  return HttpClient(handle);
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      multi_(std::exchange(other.multi_, nullptr)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    multi_ = std::exchange(other.multi_, nullptr);
  }
  return *this;
}

HttpClient::~HttpClient() { release(); }

void HttpClient::release() {
  // The easy handle is never left inside the multi handle, so the two part in any order;
  // the multi handle closes the connections it kept.
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  handle_ = nullptr;
  multi_ = nullptr;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const HttpBodyHandler& on_body,
                                      const HttpHeadHandler& on_head, HttpFailure* failure) {
  return perform(request, &on_body, &on_head, static_cast<CURL*>(handle_), failure);
}

Result<HttpResponse> HttpClient::send_waking(const HttpRequest& request, const HttpWaker& waker,
                                             HttpFailure* failure, const HttpBodyHandler& on_body,
                                             const HttpHeadHandler& on_head) {
  if (multi_ == nullptr) multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    if (failure) *failure = HttpFailure::Other;
    return fail("The HTTP client could not start.");
  }
  return perform(request, &on_body, &on_head, static_cast<CURL*>(handle_), failure, &waker,
                 static_cast<CURLM*>(multi_));
}

}  // namespace tep_core
