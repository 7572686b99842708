#pragma once
// The prefixes that tell the cloud's secrets apart wherever they are found: device tokens
// (issued by the cloud service, so the prefix must match what it issues) and the loopback
// relay's capabilities (made here). The engine-file scrub recognises a device token by its
// prefix and keeps or removes a capability by its own; the fake cloud of the tests is
// handed the device prefix when it starts, so both sides use this one value.
#include <string_view>

namespace tep_core::cloud {

inline constexpr std::string_view kDeviceTokenPrefix = "quamor_d_";
inline constexpr std::string_view kRelayCapabilityPrefix = "quamor_rcap_";

static_assert(kDeviceTokenPrefix.size() == 9 && kDeviceTokenPrefix.back() == '_');
static_assert(kRelayCapabilityPrefix.size() == 12 && kRelayCapabilityPrefix.back() == '_');
// A capability holding the device-token prefix would itself be scrubbed as a token.
static_assert(kRelayCapabilityPrefix.find(kDeviceTokenPrefix) == std::string_view::npos);

}  // namespace tep_core::cloud
