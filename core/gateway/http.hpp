#pragma once
// The gateway's answer helpers (the request and its bounded head reader are the server
// core's): percent-encoding, the JSON error body and the answer writer. Every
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

}  // namespace tep_core::gateway
