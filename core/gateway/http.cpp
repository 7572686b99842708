/*
 * Builds the gateway's answers as text and writes them to a connection, next to small pure helpers
 * for escaping and host checks. respond assembles the head, taking its status text from reason,
 * and sends it with the body; respond_json goes through it with a fixed content type.
 */
#include "core/gateway/http.hpp"

#include <fmt/core.h>

#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_core::gateway {

std::string enc(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that the shift below gives 0 to 15 for bytes above 127 too: 0xC3 picks "C" and
    // "3".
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
    // A status without a case, 200 included, gets this phrase.
    default:
      return "OK";
  }
}

void respond(Connection& connection, unsigned status, std::string_view content_type,
             std::string_view body, std::string_view extra_head) {
  // extra_head goes in unchanged, so each line it holds must end with "\r\n".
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
  // A larger body is not copied into the head, and is sent only once the head went out.
  if (connection.write_all(head)) connection.write_all(body);
}

void respond_json(Connection& connection, unsigned status, std::string_view body) {
  respond(connection, status, kJsonType, body);
}

bool loopback_host(std::string_view host, std::uint16_t port) {
  // The sizes are compared first, so both substr calls stay in range and ":40980" cannot pass for
  // ":4098".
  const std::string suffix = fmt::format(":{}", port);
  for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (host.size() == name.size() + suffix.size() && host.substr(0, name.size()) == name &&
        host.substr(name.size()) == suffix)
      return true;
  return false;
}

}  // namespace tep_core::gateway
