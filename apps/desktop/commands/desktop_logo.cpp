// The connector logo: one image from a public HTTPS server, never redirected, at most
// 512 KiB and 5 seconds, fetched from exactly the addresses that were checked.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <future>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "core/base/http_client.hpp"
#include "core/base/text.hpp"

namespace vexa_workbench::desktop::connector_logo {

namespace {

// Fetches one image in gated steps: logo_url checks and normalises the address, the host is
// resolved, the resulting addresses are judged, and a single request is sent to just those
// addresses. download drives the steps under one deadline that resolving and fetching share,
// running both through the caller's spawn so that a stuck one can be abandoned. The callbacks of
// the request judge the headers before any body is kept and count the body as it arrives. The
// command at the end supplies the app's blocking runtime as spawn and turns the bytes into JSON.
constexpr char kNotPublic[] = "Use a public HTTPS logo URL without credentials.";
constexpr char kNoDownload[] = "Could not download the connector logo.";
constexpr char kTooLarge[] = "The connector logo exceeds 512 KiB.";
constexpr char kNotImage[] = "The logo must be a PNG, JPEG, WebP, GIF or ICO image.";
constexpr char kTimedOut[] = "The connector logo download timed out.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Knows lower-case digits only, so the host must be lower-cased first, as logo_url does.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Whether a browser's URL parser would read the host as an IPv4 address: its last label
// (after one empty one) is a number, written in decimal, octal or "0x" hexadecimal. Such a
// host is either an address ("127.1", "0x7f.0.0.1") or invalid; both are refused.
bool ends_in_number(std::string_view host) {
  auto last_dot = host.rfind('.');
  std::string_view last = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  // A dot at the end gives false here. logo_url has already dropped one such dot, and a second one
  // leaves an empty label that its label loop refuses.
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  // A bare "0x" counts as a number too, because all_of is true for an empty range.
  if (last.size() >= 2 && last[0] == '0' && last[1] == 'x')
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

// Looks the host up with the system resolver. `failed` separates a lookup error from a lookup that
// gave no usable address; the latter returns an empty list, which public_addresses refuses.
std::vector<ResolvedAddress> system_resolve(const std::string& host, std::uint16_t port,
                                            bool& failed) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from returning the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  std::vector<ResolvedAddress> out;
  failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0;
  if (failed) return out;
  for (auto* ai = list; ai; ai = ai->ai_next) {
    ResolvedAddress a;
    a.family = ai->ai_family;
    if (ai->ai_family == AF_INET) {
      // The bytes are copied in network order, so bytes[0] is the first octet, which is what the
      // range checks in public_addresses rely on.
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

// Runs `work` through `spawn` and waits until `deadline`; nothing when the deadline came
// first (the work is abandoned and finishes on its own).
template <class T>
std::optional<T> within(const std::function<void(std::function<void()>)>& spawn,
                        std::chrono::steady_clock::time_point deadline, std::function<T()> work) {
  // The promise is shared with the work because this function may return first; a late set_value
  // then still has a live promise to write to.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // Since the work can outlive the caller, it must own what it uses: capture by value, never a
  // reference to the caller's locals.
  spawn([promise, work = std::move(work)] { promise->set_value(work()); });
  if (future.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

// IPv6 text gets brackets, as in "[2606:4700::1111]", so its colons stay apart from those that
// separate host, port and address in the pinned entry.
std::string ResolvedAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.data(), buffer, sizeof buffer);
  return family == AF_INET6 ? "[" + std::string(buffer) + "]" : std::string(buffer);
}

// Accepts an absolute https URL with a dotted DNS name and returns the host, the port and the
// rewritten URL. Every refusal uses the same sentence, so the caller does not learn which rule
// failed.
tep_core::Result<LogoAddress> logo_url(std::string_view text) {
  if (text.empty() || text.size() > 2048) return tep_core::fail(kNotPublic);
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return tep_core::fail(kNotPublic);
  boost::urls::url url(*parsed);
  if (!url.has_authority()) return tep_core::fail(kNotPublic);
  // The host stays percent-encoded; a "%" in it is then refused by the character check on the
  // labels.
  std::string host = tep_core::to_lower_ascii(url.encoded_host());
  if (host.empty()) return tep_core::fail(kNotPublic);
  if (host.back() == '.') host.pop_back();
  static const char* reserved[] = {"localhost", "local",   "localdomain", "internal", "intranet",
                                   "private",   "corp",    "lan",         "home",     "home.arpa",
                                   "test",      "invalid", "example",     "onion"};
  for (const char* name : reserved) {
    const std::string r(name);
    // Matches the name itself or a suffix that starts at a dot. "printer.local" has 13 characters,
    // so position 13 - 5 - 1 = 7 must hold the dot, and it does; "example.vendor.com" does not end
    // in a reserved name and passes. The size test keeps that index from going below zero.
    if (host == r ||
        (host.size() > r.size() && host.compare(host.size() - r.size(), r.size(), r) == 0 &&
         host[host.size() - r.size() - 1] == '.'))
      return tep_core::fail(kNotPublic);
  }
  if (tep_core::to_lower_ascii(url.scheme()) != "https") return tep_core::fail(kNotPublic);
  if (!url.encoded_user().empty() || url.has_password()) return tep_core::fail(kNotPublic);
  // Refuses single-label names and IPv6 literals.
  if (host.find('.') == std::string::npos || host.find(':') != std::string::npos ||
      host.find('[') != std::string::npos)
    return tep_core::fail(kNotPublic);
  if (ends_in_number(host)) return tep_core::fail(kNotPublic);
  std::size_t start = 0;
  // The bound includes host.size() so that an empty label after a final dot is still visited and
  // refused.
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    std::string_view label(host.data() + start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-')
      return tep_core::fail(kNotPublic);
    for (char c : label)
      if (!(is_digit(c) || (c >= 'a' && c <= 'z') || c == '-')) return tep_core::fail(kNotPublic);
    start = dot + 1;
  }
  LogoAddress out;
  out.host = host;
  if (url.has_port() && !url.port().empty()) {
    const std::string port(url.port());
    // The length is tested first so that stoul never sees a number it cannot hold; "65536" passes
    // the length test and is refused by its value.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit) ||
        std::stoul(port) > 65535)
      return tep_core::fail(kNotPublic);
    out.port = static_cast<std::uint16_t>(std::stoul(port));
  }
  // The cleaned host goes back into the URL so that it matches the pinned "host:port" entry built
  // in download; "CDN.Vendor.COM." becomes "cdn.vendor.com" in both.
  url.set_encoded_host(host);
  out.url = std::string(url.buffer());
  return out;
}

// One refused address refuses the whole list, because the client may connect to any of them.
tep_core::Status public_addresses(const std::vector<ResolvedAddress>& addresses) {
  if (addresses.empty()) return tep_core::fail(kNotPublic);
  for (const auto& a : addresses) {
    const auto* b = a.bytes.data();
    if (a.family == AF_INET) {
      const unsigned x = b[0], y = b[1], z = b[2];
      const bool refused = x == 0 || x == 10 || x == 127 || x >= 224 ||
                           (x == 100 && y >= 64 && y <= 127) || (x == 169 && y == 254) ||
                           (x == 172 && y >= 16 && y <= 31) || (x == 192 && y == 168) ||
                           (x == 192 && y == 0 && (z == 0 || z == 2)) ||
                           (x == 192 && y == 88 && z == 99) || (x == 198 && y == 51 && z == 100) ||
                           (x == 198 && (y == 18 || y == 19)) || (x == 203 && y == 0 && z == 113);
      if (refused) return tep_core::fail(kNotPublic);
    } else if (a.family == AF_INET6) {
      const unsigned g0 = (b[0] << 8) | b[1], g1 = (b[2] << 8) | b[3];
      // Only first groups 2000 to 3fff get past the first two tests, which already stops ::1,
      // fc00::, fe80:: and IPv4-mapped addresses. The rest cut pieces out of that range:
      // 2001:100::1 is refused because 0x0100 < 0x0200, and 2001:200::1 passes.
      const bool refused = g0 < 0x2000 || g0 > 0x3fff || (g0 == 0x2001 && g1 < 0x0200) ||
                           (g0 == 0x2001 && g1 == 0x0db8) || g0 == 0x2002 ||
                           (g0 == 0x3fff && g1 < 0x1000);
      if (refused) return tep_core::fail(kNotPublic);
    } else {
      return tep_core::fail(kNotPublic);
    }
  }
  return {};
}

tep_core::Result<std::string> image_content_type(std::string_view header) {
  // Without a ";" find gives npos and substr takes the whole header. " Image/PNG ; charset=binary"
  // becomes "image/png", which must then equal an entry exactly.
  auto type = tep_core::to_lower_ascii(tep_core::trim(header.substr(0, header.find(';'))));
  for (const char* accepted : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/x-icon",
                               "image/vnd.microsoft.icon"})
    if (type == accepted) return type;
  return tep_core::fail(kNotImage);
}

tep_core::Result<Image> download(const std::string& text, const Options& options,
                                 const std::function<void(std::function<void()>)>& spawn) {
  const LogoAddress address = TRY(logo_url(text));
  // Set once, so time spent on resolving is taken from the time left for the transfer.
  const auto deadline = std::chrono::steady_clock::now() + options.limit;

  using Resolved = tep_core::Result<std::vector<ResolvedAddress>>;
  // Copied out of `options`, which is only a reference and may be gone while an abandoned lookup
  // is still running.
  auto resolve = options.resolve;
  auto resolved = within<Resolved>(spawn, deadline, [resolve, address]() -> Resolved {
    if (resolve) return resolve(address.host, address.port);
    bool failed = false;
    auto list = system_resolve(address.host, address.port, failed);
    if (failed) return tep_core::fail(kNoDownload);
    return list;
  });
  if (!resolved) return tep_core::fail(kTimedOut);
  // A resolver's own error text is replaced by the general download sentence.
  if (!*resolved) return tep_core::fail(kNoDownload);
  // Must come before the request is built and sent; an error from the check is returned as it is.
  TRY_STATUS(options.check_public(**resolved));

  tep_core::HttpRequest request;
  request.url = address.url;
  request.headers = {{"Accept-Encoding", "identity"}};
  // A redirect could lead to a host that was never checked. The 3xx answer is instead refused by
  // on_head like any status outside 200 to 299.
  request.follow_redirects = false;
  // Through a proxy, the proxy would make the connection and the pinned addresses would no longer
  // decide where it goes.
  request.use_system_proxy = false;
  request.ca_file = options.ca_file;
  // The client never resolves the name again: only the checked addresses are used.
  std::string pinned = address.host + ":" + std::to_string(address.port) + ":";
  for (std::size_t i = 0; i < (*resolved)->size(); ++i)
    pinned += (i ? "," : "") + (**resolved)[i].text();
  request.resolve = {pinned};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The client's own limit lies a second past the deadline, so the deadline always
  // decides first and a stall is reported as the timeout it is; the abandoned transfer
  // then ends by itself shortly after.
  request.timeout_ms = std::max<long>(1, left.count()) + 1000;
  request.connect_timeout_ms = request.timeout_ms;

  using Fetched = tep_core::Result<Image>;
  // The request is copied in, and `refusal` and `image` live inside the work, so an abandoned
  // transfer touches nothing of the caller's.
  auto fetched = within<Fetched>(spawn, deadline, [request]() -> Fetched {
    // Holds the sentence chosen by a callback that stops the transfer by returning false.
    std::optional<std::string> refusal;
    Image image;
    auto on_head = [&](long status, const tep_core::HttpHeaders& headers) {
      if (status < 200 || status > 299) {
        refusal = kNoDownload;
        return false;
      }
      std::optional<std::string> type, encoding;
      for (const auto& [name, value] : headers) {
        // Names are compared exactly, so they have to arrive in lower case.
        if (name == "content-length") {
          unsigned long long n = 0;
          // A declared length over the limit is refused before the body is read. A missing or
          // unreadable length is let through, since on_body counts the real bytes.
          if (std::sscanf(value.c_str(), "%llu", &n) == 1 && n > kMaxBytes) {
            refusal = kTooLarge;
            return false;
          }
        } else if (name == "content-encoding" && !encoding) {
          encoding = value;
        } else if (name == "content-type" && !type) {
          type = value;
        }
      }
      if (encoding && tep_core::to_lower_ascii(tep_core::trim(*encoding)) != "identity") {
        refusal = kNotImage;
        return false;
      }
      // A missing type is treated as an empty one and refused.
      auto accepted = image_content_type(type.value_or(""));
      if (!accepted) {
        refusal = accepted.error().message();
        return false;
      }
      image.content_type = *accepted;
      return true;
    };
    auto on_body = [&](std::string_view chunk) {
      // Tested before appending, so the buffer never exceeds kMaxBytes; a body of exactly that
      // size is accepted.
      if (image.bytes.size() + chunk.size() > kMaxBytes) {
        refusal = kTooLarge;
        return false;
      }
      image.bytes.append(chunk);
      return true;
    };
    auto sent = tep_core::http_send(request, on_body, on_head);
    // Comes before the transport result, because stopping the transfer may itself look like a
    // failed request and would hide the real reason.
    if (refusal) return tep_core::fail(*refusal);
    if (!sent) return tep_core::fail(kNoDownload);
    if (image.bytes.empty()) return tep_core::fail(kNotImage);
    return image;
  });
  if (!fetched) return tep_core::fail(kTimedOut);
  return std::move(*fetched);
}

}  // namespace vexa_workbench::desktop::connector_logo

namespace vexa_workbench::commands {

Result<Json> download_connector_logo(CommandContext& ctx) {
  const std::string url = TRY(ctx.string_arg("url"));
  auto* runtime = &ctx.app().runtime();
  auto image = TRY(desktop::connector_logo::download(
      url, desktop::connector_logo::Options{},
      [runtime](std::function<void()> work) { runtime->spawn_blocking(std::move(work)); }));
  Json bytes = Json::array();
  // Going through unsigned char keeps high bytes positive: 0x89 becomes 137, not -119.
  for (unsigned char c : image.bytes) bytes.push_back(static_cast<int>(c));
  return Json{{"contentType", image.content_type}, {"bytes", std::move(bytes)}};
}

}  // namespace vexa_workbench::commands
