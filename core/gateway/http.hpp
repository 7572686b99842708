#pragma once
// The gateway's request and answer helpers: the parsed request, its bounded head reader,
// query parameters, percent-encoding, the JSON error body and the answer writer. Every
// gateway answer is a complete HTTP/1.1 answer with "Connection: close" and
// "Cache-Control: no-store".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/gateway/connection.hpp"

namespace tep_core::gateway {

inline constexpr std::uint64_t kBodyLimit = 8'388'608;  // 8 MiB
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // The count the last "content-length" header named (0 without one or when unreadable).
  std::uint64_t content_length = 0;

  // The value of the first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
  // The decoded value of the first query pair of that name.
  static std::optional<std::string> query_get(std::string_view query, std::string_view name);
  std::optional<std::string> query_get(std::string_view name) const {
    return query_get(query, name);
  }
};

// Why a head could not be read. `Silent` closes the connection without an answer (the
// peer sent nothing, went away or let the head deadline pass); `BadRequest` answers 400.
enum class HeadFailure { Silent, BadRequest };

// Reads the request line and the header lines (not the body) within the limits: each line
// at most `max_line` bytes, at most `max_headers` headers, the whole head at most
// `max_head` bytes. Invalid UTF-8, fewer than two words on the request line or a broken
// limit is BadRequest.
[[nodiscard]] tl::expected<Request, HeadFailure> read_head(LineSource& source,
                                                           const Limits& limits);

// Query and preview-path decoding into bytes: "+" is a blank, "%" and two characters that
// read as a hexadecimal number (a plus sign may stand first: "%+A" is byte 10) are that
// byte, any other "%" stays as it is.
std::string form_decode(std::string_view text);

// A decimal count with an optional leading "+"; nothing for anything else or overflow.
std::optional<std::uint64_t> parse_count(std::string_view text);

// ASCII letters, digits and "-._~" kept, every other byte as "%" and two upper-case hex
// digits.
std::string enc(std::string_view text);
// {"error": text}, compact.
std::string err_json(std::string_view text);
// The reason phrase the gateway writes for a status.
std::string_view reason(unsigned status);
// One complete answer; write errors are ignored (the client has gone).
void respond(Connection& connection, unsigned status, std::string_view content_type,
             std::string_view body, std::string_view extra_head = {});
// respond with the JSON content type.
void respond_json(Connection& connection, unsigned status, std::string_view body);

// Whether a Host header names this computer's own listener on the port: "127.0.0.1",
// "localhost" or "[::1]", then ":" and the port. A page of another site whose name was
// rebound to 127.0.0.1 still sends its own name here.
bool loopback_host(std::string_view host, std::uint16_t port);

// Byte-wise comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace tep_core::gateway
