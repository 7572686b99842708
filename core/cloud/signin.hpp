#pragma once
// Device sign-in: the two requests of the exchange (a device code, then polls until the
// person approved it in their browser), the guard that keeps a late poll from saving its
// device after a sign-out or another save, the one way every cloud feature obtains the
// signed-in device, and sign-out.
//
// The exchange has the shape of the OAuth 2.0 device authorization grant (same field names
// and error codes) with JSON bodies on the service's own paths and no client identifier.
// The application keeps no sign-in state between calls: the device code lives in the
// interface, which also decides when to poll and when to give up.
//
// Every function blocks its thread (network, files, an unlock prompt of the credential
// store): callers run them on the blocking pool, never on the window's main thread.
// Errors are sentences for the user.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/device.hpp"
#include "core/env/env.hpp"

namespace tep_core::cloud {

// The answer of a start request; the interface gets all six members in this order. The
// lifetime and the poll interval are handed on, never interpreted here.
struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;

  Json to_json() const;
  bool operator==(const DeviceStart&) const = default;
};

// The result of one poll.
struct PollPending {};
struct PollExpired {};
struct PollDenied {};
using PollOutcome = std::variant<Device, PollPending, PollExpired, PollDenied>;

// What the service answered to a sign-in request, whatever the status.
struct PostAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// POST of `body` as compact JSON to the base URL followed by `path`, with a JSON content
// type and no authorization, through the shared cloud client.
[[nodiscard]] Result<PostAnswer> post(std::string_view path, const Json& body);

// Asks for a device code for the computer named `label`.
[[nodiscard]] Result<DeviceStart> start(std::string_view label);
// Reads the answer of a start request.
[[nodiscard]] Result<DeviceStart> parse_start(std::uint16_t status, std::string_view body);

// One poll of `device_code`.
[[nodiscard]] Result<PollOutcome> poll(std::string_view device_code);
// Reads the answer of a poll: 200 is the device (an empty token is refused), 400 with
// "authorization_pending", "expired_token" or "access_denied" the other outcomes, and
// anything else a refusal naming the status.
[[nodiscard]] Result<PollOutcome> parse_poll(std::uint16_t status, std::string_view body);

// The credential location of this environment for the current cloud origin.
[[nodiscard]] Result<Location> current_location(const env::Env& env);

// The device generation of this computer's credential id; 0 until a save or a sign-out.
[[nodiscard]] Result<std::uint64_t> device_generation(const env::Env& env);
// Saves the device unless the generation moved past `expected` since it was read ("Quamor
// sign-in was cancelled. Start sign-in again.").
[[nodiscard]] Status save_device_if_current(const env::Env& env, const Device& device,
                                            std::uint64_t expected);
// The signed-in device, nothing when signed out or signed in for another origin.
[[nodiscard]] Result<std::optional<Device>> read_device_checked(const env::Env& env);
// Signs this computer out: voice ends, the generation moves on, the engine files lose the
// device's token and every cloud key, the token leaves the credential store, the relay's
// capability is withdrawn and the metadata file goes. Nothing is sent to the service.
// A failure stops at once; the steps already done stay done.
[[nodiscard]] Status clear_device(const env::Env& env);

}  // namespace tep_core::cloud
