#pragma once
// The signed-in device: the record the sign-in poll receives and the OS credential store
// keeps, its reading rules and its stored form.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/cloud/tokens.hpp"

namespace tep_core::cloud {

struct Device {
  std::optional<std::string> user_id;
  std::string access_token;
  std::string lab_id;
  std::string lab_name;
  std::optional<std::string> role;
  bool cloud_history_enabled = false;

  bool operator==(const Device&) const = default;
};

// Reads a device from a JSON object, ignoring members it does not name: "access_token"
// must be text; "user_id" and "role" are text, absent or null (none); "lab_id" and
// "lab_name" are text or absent (empty text); "cloud_history_enabled" is a boolean or
// absent (false). Anything else, a null in the last three included, gives nothing. An
// empty token is read as it stands: each caller decides what it means.
std::optional<Device> device_from_json(const Json& value);

// The stored form: "user_id" (left out when none), "access_token", "lab_id", "lab_name",
// "role" (left out when none), "cloud_history_enabled", in this order.
Json device_to_json(const Device& device);
// The stored form as compact JSON text, the OS credential store's secret.
std::string encode(const Device& device);

// The stored secret (or a legacy metadata file) back to a device; an unreadable record or
// an empty token gives "Quamor's saved credential is invalid. Reconnect from Settings.".
[[nodiscard]] Result<Device> decode(std::string_view text);

// The SHA-256 digest of the token's bytes as 64 lower-case hexadecimal digits.
std::string fingerprint(std::string_view token);

}  // namespace tep_core::cloud
