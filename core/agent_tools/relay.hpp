#pragma once
// The tools relay: the executable started with --quamor-tools-mcp by an agent adapter. It
// answers the protocol's handshake and ping itself and forwards every tool listing and
// tool call, unchanged, as one HTTP POST to the tools host's loopback endpoint with the
// per-prompt token. It holds no grants and no state of its own.
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::acp_tools {

// What one POST to the endpoint came to.
struct Relayed {
  enum class Kind {
    Answer,       // a 2xx status and its whole body
    Unavailable,  // no status, or a status outside 2xx: the agent gets -32000
    ReadFailed,   // a 2xx status whose body could not be read
    TooLarge,     // a 2xx body over 4,259,840 bytes
  };
  Kind kind = Kind::Unavailable;
  std::string body;
};

using Poster = std::function<Relayed(const std::string& body)>;

// The relay loop over any input and output; the fatal message, or success at end of input.
[[nodiscard]] Status proxy_io(std::istream& in, std::ostream& out, const Poster& post);

// Whether the endpoint, read the way a browser reads an address, names the local tools
// host: "http", host 127.0.0.1, an explicit port other than 0 and 80, no user or
// password, path "/mcp", no query or fragment. Nothing when the text is no address.
std::optional<bool> local_endpoint(std::string_view text);

// The mode: checks the endpoint and the token, then relays standard input to standard
// output. Answers the exit status (0 at end of input, 1 after a fatal error, whose
// message has gone to standard error).
int run_stdio(const std::vector<std::string>& args);

}  // namespace tep_core::acp_tools
