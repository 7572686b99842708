#include "core/cloud/signin.hpp"

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {
namespace texts = text;
namespace fs = std::filesystem;

namespace {

constexpr char kStartPath[] = "/api/desktop/device/start";
constexpr char kPollPath[] = "/api/desktop/device/poll";

// The answer text read as JSON. The parser's own sentence quotes the bytes it stopped at,
// which in a cut-off device answer can be part of the token, so the error names no text
// of the answer.
Result<Json> answer_json(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(texts::unexpected_answer("the answer is not valid JSON"));
  return std::move(*parsed);
}

Result<std::string> required_text(const Json& value, const char* key) {
  const std::string* text = json::string_member(value, key);
  if (text == nullptr) {
    return fail(texts::unexpected_answer(std::string("the member \"") + key +
                                         "\" is missing or not a text"));
  }
  return *text;
}

Result<std::uint64_t> required_count(const Json& value, const char* key) {
  const Json* member = json::member(value, key);
  if (member == nullptr || !member->is_number_unsigned()) {
    return fail(texts::unexpected_answer(std::string("the member \"") + key +
                                         "\" is missing or not a whole number"));
  }
  return member->get<std::uint64_t>();
}

}  // namespace

Json DeviceStart::to_json() const {
  Json out = Json::object();
  out["device_code"] = device_code;
  out["user_code"] = user_code;
  out["verification_uri"] = verification_uri;
  out["verification_uri_complete"] = verification_uri_complete;
  out["expires_in"] = expires_in;
  out["interval"] = interval;
  return out;
}

Result<PostAnswer> post(std::string_view path, const Json& body) {
  auto made = TRY(client());
  HttpRequest request = made.request("POST", base_url() + std::string(path));
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump(body);
  auto answer = made.send(request);
  if (!answer) return fail(texts::not_reached(answer.error().message()));
  // The client keeps the whole body, so once an answer arrived it has been read.
  return PostAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

Result<DeviceStart> parse_start(std::uint16_t status, std::string_view body) {
  // A redirect is not followed: it is a refusal like any other status.
  if (status != 200) return fail(texts::sign_in_refused(status));
  const Json value = TRY(answer_json(body));
  if (!value.is_object()) return fail(texts::unexpected_answer("the answer is not an object"));
  DeviceStart out;
  out.device_code = TRY(required_text(value, "device_code"));
  out.user_code = TRY(required_text(value, "user_code"));
  out.verification_uri = TRY(required_text(value, "verification_uri"));
  out.verification_uri_complete = TRY(required_text(value, "verification_uri_complete"));
  out.expires_in = TRY(required_count(value, "expires_in"));
  out.interval = TRY(required_count(value, "interval"));
  return out;
}

Result<DeviceStart> start(std::string_view label) {
  const auto answer = TRY(post(kStartPath, Json{{"label", std::string(label)}}));
  return parse_start(answer.status, answer.body);
}

Result<PollOutcome> parse_poll(std::uint16_t status, std::string_view body) {
  if (status == 200) {
    const Json value = TRY(answer_json(body));
    auto device = device_from_json(value);
    if (!device) {
      return fail(texts::unexpected_answer("the answer is not a device with an access token"));
    }
    if (device->access_token.empty()) return fail(texts::kEmptyToken);
    return PollOutcome(std::move(*device));
  }
  if (status == 400) {
    // Only the three codes of the exchange count, and only with status 400; the standard
    // slow-down code is a refusal too, since the interface paces its polls itself.
    if (auto value = json::parse(body)) {
      if (const std::string* code = json::string_member(*value, "error")) {
        if (*code == "authorization_pending") return PollOutcome(PollPending{});
        if (*code == "expired_token") return PollOutcome(PollExpired{});
        if (*code == "access_denied") return PollOutcome(PollDenied{});
      }
    }
  }
  return fail(texts::sign_in_refused(status));
}

Result<PollOutcome> poll(std::string_view device_code) {
  const auto answer = TRY(post(kPollPath, Json{{"device_code", std::string(device_code)}}));
  return parse_poll(answer.status, answer.body);
}

Result<Location> current_location(const env::Env& env) {
  std::string origin = TRY(validated_origin(base_url()));
  return Location::create(env, std::move(origin));
}

Result<std::uint64_t> device_generation(const env::Env& env) {
  const Location location = TRY(current_location(env));
  std::unique_lock lock(access_mutex());
  return generation(lock, location.credential_id());
}

Status save_device_if_current(const env::Env& env, const Device& device, std::uint64_t expected) {
  const Location location = TRY(current_location(env));
  return location.save_current(device, expected);
}

Result<std::optional<Device>> read_device_checked(const env::Env& env) {
  const Location location = TRY(current_location(env));
  return location.read();
}

Status clear_device(const env::Env& env) {
  TRY_STATUS(revoke_voice(env));
  const Location location = TRY(current_location(env));
  auto store = TRY(location.store());
  std::unique_lock lock(access_mutex());
  // From here on no poll that began earlier can save its device.
  ++generation(lock, location.credential_id());

  const fs::path metadata = location.folder() / kDeviceMetadataFile;
  if (auto text = read_small_file(metadata); text && text->has_value()) {
    auto parsed = json::parse(**text);
    if (!parsed) return fail(texts::kMetadataInvalid);
    if (json::member(*parsed, "access_token") != nullptr) {
      // A legacy file holds the token in plain text: move it into the store first, so the
      // steps below find and delete it there.
      (void)TRY(location.read_with(*store));
    }
  }

  std::optional<std::string> token;
  if (auto secret = TRY(store->get())) {
    // A credential that does not decode does not stop the sign-out; it simply names no
    // token for the scrub.
    if (auto device = decode(*secret)) token = device->access_token;
  }
  TRY_STATUS(location.scrub_configs(ScrubMode::KeepRelayCapabilities, token));
  TRY_STATUS(store->remove());
  location.disable_broker();
  TRY_STATUS(location.scrub_configs(ScrubMode::RemoveRelayCapabilities, token));

  std::error_code error;
  fs::remove(metadata, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(texts::kMetadataNotRemoved);
  }
  return {};
}

}  // namespace tep_core::cloud
