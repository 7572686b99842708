#pragma once
// What the cloud account and the operation gate ask of the subsystems above them, which
// they cannot include. Handed in at assembly through `Env::set_links` (tests set their own
// on their own Env). Every member defaults to the road this build takes without them:
//
//   invalidate_relay    nothing to revoke (no relay is ever started without the engine's
//                       relay road)
//   reconfigure_engine  nothing to reconfigure (no engine is wired in)
//   drive_request       none: the connectors wire it at assembly; unwired (a relay in a
//                       test without a profile), the relay answers its own 502
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::cloud {

// The local answer to a relayed Drive request.
struct DriveAnswer {
  std::uint16_t status = 0;
  std::string content_type;
  std::string body;
};

struct Links {
  // Revokes the loopback relay of the current origin and waits until it serves nothing.
  std::function<Status(const env::Env&)> invalidate_relay = [](const env::Env&) -> Status {
    return {};
  };
  // Restarts a running agent engine with or without its cloud entries, as the switch
  // now reads. Called with none of the gate's locks held.
  std::function<Status(const env::Env&)> reconfigure_engine = [](const env::Env&) -> Status {
    return {};
  };
  // Answers a relayed Drive request (its raw body) locally; never fails, blocks its thread.
  std::function<DriveAnswer(std::string_view body)> drive_request;
};

}  // namespace tep_core::cloud
