#pragma once
// Subscription accounts of the two outside command-line agents (Claude Code and Codex):
// the agent kinds with their pinned adapters, the saved account record, the private
// profile folders in the application's data folder, the account agent id through which
// the rest of the system names an account, and the readers of what the official agents
// report about the account signed in to a profile.
//
// Nothing is kept in memory: every operation works on the folders directly. The folder
// of a profile is the official agent's configuration directory for that account, so
// credentials of one account never mix with the user's own or with another account's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::agent_accounts {

// The two outside agents, in their fixed order.
enum class AgentKind { Claude, Codex };

inline constexpr AgentKind kAgentKinds[] = {AgentKind::Claude, AgentKind::Codex};

// "claude" or "codex"; fails with "Unknown agent" for anything else (case-sensitive).
[[nodiscard]] Result<AgentKind> parse_kind(std::string_view text);
// The kind's text form: the name of its folder and its JSON form.
std::string_view kind_text(AgentKind kind);
// "cli-claude-code" or "cli-codex": the agent id prefix of the kind's accounts.
std::string_view agent_prefix(AgentKind kind);
// The program name of the official agent: "claude" or "codex".
std::string_view official_program(AgentKind kind);

// The pinned adapter of a kind, and for Codex the native program installed beside it.
// Both pins live here only, so a new publication changes one line.
struct AdapterPin {
  std::string_view package;
  std::string_view version;
  std::optional<std::string_view> extra;  // a further "name@version" npm installs with it
};
const AdapterPin& adapter_pin(AgentKind kind);

// The identity an official agent reports for the account signed in to a profile.
struct Identity {
  std::string email;
  std::optional<std::string> org_id;
  std::optional<std::string> plan;

  // The same account: e-mail addresses equal after folding ASCII letters (an empty first
  // address is never the same), and the organisations equal byte for byte, or both absent.
  // The plan is not compared: a changed plan keeps the account.
  bool same_account(const Identity& other) const;
};

// One saved account. `added_at_ms` is 0 in a placeholder saved for an interrupted sign-in.
struct Account {
  std::string id;
  AgentKind kind = AgentKind::Claude;
  std::string email;
  std::optional<std::string> org_id;
  std::optional<std::string> plan;
  std::int64_t added_at_ms = 0;

  Identity identity() const { return Identity{email, org_id, plan}; }
  bool operator==(const Account&) const = default;
};

// The JSON form of an account: "id", "kind", "email", "orgId", "plan", "addedAtMs".
Json to_json(const Account& account);
// Reads that form; "orgId" and "plan" may be null or missing, other keys are ignored and a
// repeated key is an error.
[[nodiscard]] Result<Account> account_from_text(std::string_view text);
// The text of "account.json": two-space indentation, no final newline.
std::string account_file_text(const Account& account);

// "acct-" and one to fifty-nine more ASCII letters, digits or "-".
bool valid_account_id(std::string_view id);

// The kind and account id of an account agent id ("cli-codex~acct-00ff"); none for any
// other agent id. The account id is a slice of the input.
struct AccountAgent {
  AgentKind kind;
  std::string_view account_id;
};
std::optional<AccountAgent> account_agent(std::string_view agent_id);
// The account agent id of an account.
std::string account_agent_id(AgentKind kind, std::string_view account_id);

// data/agent-accounts/<kind>/<id>: fails with "Invalid account id" or, when the folder is
// a symbolic link, "Account profiles cannot be symlinks". The folder need not exist.
[[nodiscard]] Result<std::filesystem::path> account_dir(const std::filesystem::path& data,
                                                        AgentKind kind, std::string_view id);
// The profile home inside the account folder, with the same checks.
[[nodiscard]] Result<std::filesystem::path> home_dir(const std::filesystem::path& data,
                                                     AgentKind kind, std::string_view id);

struct NewProfile {
  std::string id;
  std::filesystem::path home;
};
// A new pending profile: a fresh id, its account folder and home (0700), and the Codex
// configuration. No account.json is written.
[[nodiscard]] Result<NewProfile> create(const std::filesystem::path& data, AgentKind kind);
// Writes account.json atomically, so a crash mid-write never leaves a truncated record
// that `list` would skip and the account could not even be reconnected.
[[nodiscard]] Status save(const std::filesystem::path& data, const Account& account);
// The saved accounts of the kind, oldest first (stable for equal times); a folder that
// cannot be read, a broken record, a record of another kind or id, or a linked folder is
// skipped.
std::vector<Account> list(const std::filesystem::path& data, AgentKind kind);
// The saved account, or "This account is unavailable. Reconnect it in Settings → Models.".
[[nodiscard]] Result<Account> find(const std::filesystem::path& data, AgentKind kind,
                                   std::string_view id);
// Removes a pending profile; a saved account (one with account.json) is left alone.
[[nodiscard]] Status discard_pending(const std::filesystem::path& data, AgentKind kind,
                                     std::string_view id);

// The vendor hosts the accounts talk to. Defaults are the vendors' own hosts; tests point
// them at loopback servers through the environment (see vendor_hosts()).
struct VendorHosts {
  std::string chatgpt_origin;  // the ChatGPT web service: "https://chatgpt.com"
  std::string claude_usage_origin;
  std::string codex_usage_origin;
  std::vector<std::string> sign_in_hosts;  // host names only, both kinds in one list
};
// Read at each call: VEXA_CHATGPT_ORIGIN, VEXA_CLAUDE_USAGE_ORIGIN, VEXA_CODEX_USAGE_ORIGIN
// and VEXA_SIGN_IN_HOSTS (comma-separated) replace the defaults when set and not empty.
VendorHosts vendor_hosts();
// The ChatGPT backend URLs of a Codex profile.
std::string codex_backend_url();    // <origin>/backend-api/codex
std::string chatgpt_backend_url();  // <origin>/backend-api/

// The fixed text of a Codex profile's config.toml.
std::string codex_config_text();
// Makes the profile's configuration what the application needs: nothing for Claude Code;
// for Codex config.toml is rewritten (atomically) whenever it differs from the fixed text.
[[nodiscard]] Status write_profile_config(AgentKind kind, const std::filesystem::path& home);

// What `claude auth status --json` printed, read as an identity; none unless it describes
// a first-party subscription sign-in with an e-mail address.
std::optional<Identity> parse_claude_status(std::string_view output);
// The "result" value of the Codex app server's account answer; none unless it is a
// ChatGPT account with an e-mail address.
std::optional<Identity> parse_codex_account(const Json& result);

}  // namespace tep_core::agent_accounts
