/*
 * Asks the service for the lab details of the stored device, merges them into that device and
 * reports what the interface shows. A refresh reads the device's generation, then the device,
 * sends the request, merges the answer and saves only against that first generation. The status
 * takes one of two paths, chosen by the cloud switch: the full device, or the metadata file alone.
 * An empty optional stands for no account or no sign-in, while an error means that the answer or
 * file could not be used.
 */
#include "core/cloud/account.hpp"

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/texts.hpp"
#include "core/env/layout.hpp"

namespace tep_core::cloud {
namespace texts = text;

namespace {

constexpr char kAccountPath[] = "/api/desktop/lab/account";

// An optional member: absent or null is none, the right type is itself, anything else
// makes the answer unreadable.
template <class T>
bool read_optional(const Json& object, const char* key, std::optional<T>& out) {
  const Json* value = json::member(object, key);
  if (value == nullptr || value->is_null()) return true;
  // Anything but bool is checked as a string, so a member of another type needs its own branch
  // here before it can be read.
  if constexpr (std::is_same_v<T, bool>) {
    if (!value->is_boolean()) return false;
  } else {
    if (!value->is_string()) return false;
  }
  out = value->get<T>();
  return true;
}

// One member of the wrong type refuses the whole object: {"role":7} gives nothing. Unknown members
// are ignored, and {} is a valid account with every member absent.
std::optional<Account> account_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Account account;
  if (!read_optional(value, "user_id", account.user_id) ||
      !read_optional(value, "lab_name", account.lab_name) ||
      !read_optional(value, "role", account.role) ||
      !read_optional(value, "cloud_history_enabled", account.cloud_history_enabled)) {
    return std::nullopt;
  }
  return account;
}

std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string machine_label() {
  process::Command command("hostname");
  command.search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  auto output = process::run_capture(command, std::chrono::seconds(5));
  // Output cut off by the time-out may be incomplete, so it is dropped like invalid UTF-8. The
  // exit status is not checked: a program that prints a name and then fails still gives the label.
  if (!output || output->timed_out || !is_valid_utf8(output->stdout_text)) {
    return kDefaultMachineLabel;
  }
  std::string label = trim_white_space(output->stdout_text);
  return label.empty() ? std::string(kDefaultMachineLabel) : label;
}

CloudResult<std::optional<Account>> parse_account(std::uint16_t status, std::string_view body) {
  if (status == 200) {
    auto document = parse_sweep_document(status, body);
    if (!document) return fail_cloud(std::move(document).error());
    auto account = account_from_json(strict::to_json(*document));
    if (!account) return fail_cloud(bad_answer(status));
    return std::optional<Account>(std::move(*account));
  }
  if (status == 403) {
    // The service no longer shares this lab's details with the device: keep its name and
    // user, drop the role and turn cloud history off.
    Account account;
    account.cloud_history_enabled = false;
    return std::optional<Account>(std::move(account));
  }
  // No account is a successful, empty answer, which lets a caller tell it from a failed request.
  if (status == 404) return std::optional<Account>();
  // Other 2xx statuses must be caught before the lines below, which take the error of the parse
  // without checking that it failed.
  if (status >= 200 && status <= 299) return fail_cloud(bad_answer(status));
  auto error = parse_sweep_document(status, body);
  return fail_cloud(std::move(error).error());
}

CloudResult<std::optional<Account>> fetch_account(std::string_view token) {
  auto raw =
      device_request(base_url(), token, "GET", kAccountPath, std::nullopt, Client::kDefaultTimeout);
  if (!raw) return fail_cloud(std::move(raw).error());
  return parse_account(raw->status, raw->body);
}

// An absent member leaves the device's value alone, except for the role, which is replaced or
// dropped each time. An answer that omits the role therefore removes it.
Device with_account(const Device& device, const Account& account) {
  Device merged = device;
  if (account.lab_name && !account.lab_name->empty()) merged.lab_name = *account.lab_name;
  if (account.user_id) merged.user_id = account.user_id;
  // Only the two roles the application knows are kept; any other answer drops the role.
  if (account.role && (*account.role == "leader" || *account.role == "member")) {
    merged.role = account.role;
  } else {
    merged.role.reset();
  }
  if (account.cloud_history_enabled) merged.cloud_history_enabled = *account.cloud_history_enabled;
  return merged;
}

void refresh_account(const env::Env& env) {
  // The generation is read before the device. Read afterwards, it could already belong to a later
  // sign-in or sign-out, and the save would then overwrite that newer state.
  const auto expected = device_generation(env);
  if (!expected) return;
  const auto device = read_device_checked(env);
  if (!device || !device->has_value()) return;
  const auto account = fetch_account((*device)->access_token);
  if (!account || !account->has_value()) return;
  const Device merged = with_account(**device, **account);
  // An unchanged account writes neither the credential store nor the metadata file.
  if (merged == **device) return;
  // A sign-out or another save since the generation was read makes this fail; nothing is
  // retried.
  (void)save_device_if_current(env, merged, *expected);
}

// Tells three outcomes apart: an error for a file that cannot be read or parsed, nothing for
// signed out, and a text for signed in. That text is empty when the file names no lab.
Result<std::optional<std::string>> account_summary(const env::Env& env) {
  const auto folder = TRY(env::runtime_root(env));
  auto text = read_small_file(folder / kDeviceMetadataFile);
  if (!text) return fail(texts::kMetadataUnreadable);
  if (!text->has_value()) return std::optional<std::string>();
  auto value = json::parse(**text);
  if (!value) return fail(texts::kMetadataInvalid);
  // A legacy file holding the whole device names no origin: it counts as signed in.
  if (json::member(*value, "access_token") == nullptr) {
    const std::string origin = TRY(validated_origin(base_url()));
    const std::string* saved = json::string_member(*value, "credential_origin");
    // A device saved for another origin counts as signed out here, and so does a file with neither
    // a token nor an origin.
    if (saved == nullptr || *saved != origin) return std::optional<std::string>();
  }
  const std::string* lab = json::string_member(*value, "lab_name");
  return std::optional<std::string>(lab ? *lab : std::string());
}

Json QuamorStatus::to_json() const {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json out = Json::object();
  out["managed"] = true;
  out["cloudEnabled"] = cloud_enabled;
  out["signedIn"] = signed_in;
  out["labName"] = text_or_null(lab_name);
  out["historyOwner"] = text_or_null(history_owner);
  out["role"] = text_or_null(role);
  out["cloudHistoryEnabled"] = cloud_history_enabled;
  return out;
}

Result<QuamorStatus> quamor_status(const env::Env& env) {
  QuamorStatus status;
  status.cloud_enabled = TRY(status_enabled(env));
  if (status.cloud_enabled) {
    const auto device = TRY(read_device_checked(env));
    if (!device) return status;
    status.signed_in = true;
    status.lab_name = non_empty(device->lab_name);
    // Lab "lab-1" with user "u-1" gives "lab-1:u-1". Without a user there is no owner, since the
    // lab id alone would not tell its members apart.
    if (device->user_id) status.history_owner = device->lab_id + ":" + *device->user_id;
    status.role = device->role;
    status.cloud_history_enabled = device->cloud_history_enabled;
    return status;
  }
  // With the switch off only the metadata file is read: the credential store stays shut.
  const auto lab = TRY(account_summary(env));
  if (!lab) return status;
  // Owner, role and cloud history keep their defaults on this path, even when the stored device
  // has them.
  status.signed_in = true;
  status.lab_name = non_empty(*lab);
  return status;
}

}  // namespace tep_core::cloud
