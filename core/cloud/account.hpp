#pragma once
// The cloud account of this computer as the interface shows it: the label under which the
// computer signs in, the account details the service keeps about the signed-in device
// (lab name, user, role, cloud history) and their merge into the stored device, and the
// status of the account and the switch.
//
// Every function blocks its thread; none belongs on the window's main thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/cloud/device.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

namespace tep_core::cloud {

// The label used when `hostname` cannot be run or prints nothing usable.
inline constexpr char kDefaultMachineLabel[] = "Quamor Desktop";

// The name of this computer in the person's device list: what `hostname` prints, trimmed.
// Never empty.
std::string machine_label();

// The account details of the device. Every member may be absent.
struct Account {
  std::optional<std::string> user_id;
  std::optional<std::string> lab_name;
  std::optional<std::string> role;
  std::optional<bool> cloud_history_enabled;

  bool operator==(const Account&) const = default;
};

// GET of the account details with the device token; nothing when the service has none
// for this device (404). A 403 is an account without user, lab name or role, with cloud
// history off.
[[nodiscard]] CloudResult<std::optional<Account>> fetch_account(std::string_view token);
[[nodiscard]] CloudResult<std::optional<Account>> parse_account(std::uint16_t status,
                                                                std::string_view body);

// The device with the account's details; its token and lab id stay.
Device with_account(const Device& device, const Account& account);

// Fetches the account details and saves the device when they changed it. Never fails: a
// failure anywhere, or a sign-out since it began, leaves the device as it was.
void refresh_account(const env::Env& env);

// The lab name (possibly empty) when the metadata file shows a device signed in for the
// current origin, nothing otherwise. Reads files only, never the credential store.
[[nodiscard]] Result<std::optional<std::string>> account_summary(const env::Env& env);

// What the interface shows about the cloud account.
struct QuamorStatus {
  bool cloud_enabled = false;
  bool signed_in = false;
  std::optional<std::string> lab_name;
  std::optional<std::string> history_owner;
  std::optional<std::string> role;
  bool cloud_history_enabled = false;

  // {"managed": true, "cloudEnabled", "signedIn", "labName", "historyOwner", "role",
  // "cloudHistoryEnabled"}, in this order, absent texts as null.
  Json to_json() const;
  bool operator==(const QuamorStatus&) const = default;
};

// The status: with the switch on from the signed-in device (which reads the credential
// store), with it off from the metadata file alone. An unfinished change to off is an
// error.
[[nodiscard]] Result<QuamorStatus> quamor_status(const env::Env& env);

}  // namespace tep_core::cloud
