#pragma once
// Relays a state-changing request of the interface to the running engine. The engine keeps
// its data inside the library, so every relay is library work under a write admission.
#include <cstdint>
#include <map>
#include <string>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::library {

struct RuntimeResponse {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// {"status", "headers", "body"} in that order.
Json to_json(const RuntimeResponse& response);

// One PUT, POST, PATCH or DELETE to a URL of the running engine's own origin (no user
// name, password or fragment). Only Accept, Content-Type and the two engine directory
// headers are forwarded; the engine's Basic authentication is added. No proxy, no
// redirects followed, 120 seconds at most. Blocks: call it on the blocking pool.
[[nodiscard]] Result<RuntimeResponse> runtime_request(
    const env::Env& env, const std::string& method, const std::string& url,
    const std::map<std::string, std::string>& headers, const std::string& body);

}  // namespace tep_core::library
