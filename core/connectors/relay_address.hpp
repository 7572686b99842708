#pragma once
// The one address form the two connector tool servers post their relay capability to: the
// application's loopback relay as it hands itself out. Anything else (another scheme or
// host, a name for the loopback, a path, user information, a query, a fragment) could carry
// a bearer that reaches the user's Drive and connected services off the machine or in
// clear, so nothing is sent there.
#include <string_view>

namespace tep_core::connectors {

// True for "http://127.0.0.1:{port}" with or without a final "/", any port.
bool is_relay_address(std::string_view text);

}  // namespace tep_core::connectors
