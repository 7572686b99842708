/*
 * Converts a signed-in device between its in-memory record and the JSON text kept as its secret.
 * Reading goes from decode through device_from_json and the two text helpers, and a single member
 * of the wrong type rejects the whole record. Writing goes from encode through device_to_json. The
 * functions share no state, so they need no call order.
 */
#include "core/cloud/device.hpp"

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {
namespace texts = text;

namespace {

// An optional text member: absent or null is none, a text is itself, anything else makes
// the record unreadable.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  const Json* value = json::member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  // Written only on success, so an absent or null member leaves the caller's default in place.
  out = value->get<std::string>();
  return true;
}

// A text member with a default for absence; a null is not absence.
bool read_text(const Json& object, const char* key, std::string& out) {
  const Json* value = json::member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace

std::optional<Device> device_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Device device;
  const std::string* token = json::string_member(value, "access_token");
  if (token == nullptr) return std::nullopt;
  device.access_token = *token;
  if (!read_optional_text(value, "user_id", device.user_id)) return std::nullopt;
  if (!read_text(value, "lab_id", device.lab_id)) return std::nullopt;
  if (!read_text(value, "lab_name", device.lab_name)) return std::nullopt;
  if (!read_optional_text(value, "role", device.role)) return std::nullopt;
  // The default false covers absence alone: null or the text "true" is present but not a boolean,
  // so the record is refused.
  if (const Json* history = json::member(value, "cloud_history_enabled")) {
    if (!history->is_boolean()) return std::nullopt;
    device.cloud_history_enabled = history->get<bool>();
  }
  return device;
}

Json device_to_json(const Device& device) {
  Json out = Json::object();
  if (device.user_id) out["user_id"] = *device.user_id;
  out["access_token"] = device.access_token;
  out["lab_id"] = device.lab_id;
  out["lab_name"] = device.lab_name;
  if (device.role) out["role"] = *device.role;
  out["cloud_history_enabled"] = device.cloud_history_enabled;
  return out;
}

std::string encode(const Device& device) { return json::dump(device_to_json(device)); }

Result<Device> decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(texts::kCredentialInvalid);
  auto device = device_from_json(*parsed);
  // The empty-token check sits here because device_from_json lets "" through: {"access_token":""}
  // yields a device there but an error here. Both failures give the same sentence.
  if (!device || device->access_token.empty()) return fail(texts::kCredentialInvalid);
  return std::move(*device);
}

std::string fingerprint(std::string_view token) { return sha256_hex(token); }

}  // namespace tep_core::cloud
