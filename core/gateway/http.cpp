#include "core/gateway/http.hpp"

#include <fmt/core.h>

#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_core::gateway {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters read as a hexadecimal number the way an unsigned-integer parser reads
// them, which also takes a plus sign as the first one ("+A" is 10).
int hex_pair(char a, char b) {
  if (a == '+') return hex_value(b);
  const int high = hex_value(a);
  const int low = hex_value(b);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size()) {
      const int value = hex_pair(text[i + 1], text[i + 2]);
      if (value < 0) {
        out.push_back('%');
      } else {
        out.push_back(static_cast<char>(value));
        i += 2;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> Request::query_get(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name)
      return to_valid_utf8(form_decode(piece.substr(eq + 1)));
    if (end == query.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

tl::expected<Request, HeadFailure> read_head(LineSource& source, const Limits& limits) {
  Request request;
  std::size_t head_bytes = 0;
  auto next = [&](bool first) -> tl::expected<std::optional<std::string>, HeadFailure> {
    auto line = source.read_line(limits.max_line);
    if (!line) {
      switch (line.error()) {
        case ReadFault::TooLong:
          return tl::unexpected(HeadFailure::BadRequest);
        case ReadFault::Closed:
          // An empty connection is closed unanswered; a head cut short ends at the cut.
          if (first) return tl::unexpected(HeadFailure::Silent);
          return std::optional<std::string>();
        default:
          return tl::unexpected(HeadFailure::Silent);
      }
    }
    head_bytes += line->size();
    if (head_bytes > limits.max_head) return tl::unexpected(HeadFailure::BadRequest);
    if (!is_valid_utf8(*line)) return tl::unexpected(HeadFailure::BadRequest);
    return std::move(*line);
  };

  auto first = next(true);
  if (!first) return tl::unexpected(first.error());
  if (!*first) return tl::unexpected(HeadFailure::Silent);
  const auto parts = words(strip_line_end(**first));
  if (parts.size() < 2) return tl::unexpected(HeadFailure::BadRequest);
  request.method = std::string(parts[0]);
  const std::string_view target = parts[1];
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  for (;;) {
    auto line = next(false);
    if (!line) return tl::unexpected(line.error());
    if (!*line) break;
    std::string_view text = **line;
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty()) break;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    if (request.headers.size() >= limits.max_headers)
      return tl::unexpected(HeadFailure::BadRequest);
    std::string name = to_lower_ascii(trim(text.substr(0, colon)));
    std::string value = trim(text.substr(colon + 1));
    if (name == "content-length") request.content_length = parse_count(value).value_or(0);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  return request;
}

std::string enc(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string err_json(std::string_view text) {
  return json::dump(Json{{"error", to_valid_utf8(text)}});
}

std::string_view reason(unsigned status) {
  switch (status) {
    case 201:
      return "Created";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "OK";
  }
}

void respond(Connection& connection, unsigned status, std::string_view content_type,
             std::string_view body, std::string_view extra_head) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nX-Content-Type-Options: "
      "nosniff\r\nCache-Control: no-store\r\n{}Connection: close\r\n\r\n",
      status, reason(status), content_type, body.size(), extra_head);
  // One write for small answers keeps a head and its body in one packet.
  if (body.size() <= 65536) {
    head.append(body);
    connection.write_all(head);
    return;
  }
  if (connection.write_all(head)) connection.write_all(body);
}

void respond_json(Connection& connection, unsigned status, std::string_view body) {
  respond(connection, status, kJsonType, body);
}

bool loopback_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
  for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (host.size() == name.size() + suffix.size() && host.substr(0, name.size()) == name &&
        host.substr(name.size()) == suffix)
      return true;
  return false;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace tep_core::gateway
