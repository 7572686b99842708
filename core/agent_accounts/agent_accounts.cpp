/*
 * Stores agent sign-in profiles on disk and decides which account a vendor's status output
 * describes. Each profile is a folder under agent-accounts, by kind and id, with a private home
 * inside; it counts as an account only once account.json exists. The usual order is create, then
 * sign-in in the new home, then save, or discard_pending if the sign-in is given up. Paths to
 * profiles are built through account_dir, which checks the id and refuses links. The rest builds
 * the configuration file and turns status replies into an Identity.
 */
#include "core/agent_accounts/agent_accounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::agent_accounts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnavailable =
    "This account is unavailable. Reconnect it in Settings → Models.";

// The authentication method Claude Code reports for a subscription sign-in: the host
// name of the Claude web application.
constexpr std::string_view kClaudeSubscriptionMethod = "claude.ai";

// A variable that is set but empty counts as unset, so the fallback applies.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  return std::string(fallback);
}

// Looks at the path itself without following it. A path that doesn't exist is not a link, which
// lets create ask for a folder before making it.
bool names_a_link(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::is_symlink(status);
}

// The pointer leads into the given object, so it is valid only while that object lives unchanged.
// Anything that is not an object simply has no members.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type is treated like a missing one; callers that must tell the two apart use
// member instead.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Independent of the locale, unlike tolower; bytes outside A to Z pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<AgentKind> parse_kind(std::string_view text) {
  if (text == "claude") return AgentKind::Claude;
  if (text == "codex") return AgentKind::Codex;
  return fail("Unknown agent");
}

std::string_view kind_text(AgentKind kind) {
  return kind == AgentKind::Claude ? "claude" : "codex";
}

std::string_view agent_prefix(AgentKind kind) {
  return kind == AgentKind::Claude ? "cli-claude-code" : "cli-codex";
}

std::string_view official_program(AgentKind kind) {
  return kind == AgentKind::Claude ? "claude" : "codex";
}

// The pins are static, so the returned reference stays valid for the life of the program.
const AdapterPin& adapter_pin(AgentKind kind) {
  static const AdapterPin kClaude{"@agentclientprotocol/claude-agent-acp", "0.107.0", std::nullopt};
  static const AdapterPin kCodex{"@agentclientprotocol/codex-acp", "2.6.0",
                                 std::string_view("@openai/codex@0.166.0")};
  return kind == AgentKind::Claude ? kClaude : kCodex;
}

bool Identity::same_account(const Identity& other) const {
  if (email.empty() || email.size() != other.email.size()) return false;
  for (std::size_t i = 0; i < email.size(); ++i)
    if (ascii_lower(email[i]) != ascii_lower(other.email[i])) return false;
  if (!org_id && !other.org_id) return true;
  if (!org_id || !other.org_id) return false;
  return *org_id == *other.org_id;
}

Json to_json(const Account& account) {
  Json out = Json::object();
  out["id"] = account.id;
  out["kind"] = std::string(kind_text(account.kind));
  out["email"] = account.email;
  out["orgId"] = account.org_id ? Json(*account.org_id) : Json(nullptr);
  out["plan"] = account.plan ? Json(*account.plan) : Json(nullptr);
  out["addedAtMs"] = account.added_at_ms;
  return out;
}

std::string account_file_text(const Account& account) { return to_json(account).dump(2); }

Result<Account> account_from_text(std::string_view text) {
  const auto node = TRY(strict::parse(text));
  // Has to run on the strict node: after conversion to Json a repeated member can no longer be
  // seen.
  TRY_STATUS(strict::refuse_repeated_members(node));
  const Json value = strict::to_json(node);
  if (!value.is_object()) return fail("An account record must be a JSON object.");
  Account account;
  const auto id = string_member(value, "id");
  const auto kind = string_member(value, "kind");
  const auto email = string_member(value, "email");
  const Json* added = member(value, "addedAtMs");
  if (!id || !kind || !email || added == nullptr || !added->is_number_integer())
    return fail("An account record needs \"id\", \"kind\", \"email\" and \"addedAtMs\".");
  account.id = *id;
  account.kind = TRY(parse_kind(*kind));
  account.email = *email;
  account.added_at_ms = added->get<std::int64_t>();
  // Missing and null both leave the field empty, since to_json writes null for an absent value.
  // Any other type is an error, so a damaged record is not half accepted.
  for (const auto& [key, field] :
       {std::pair{"orgId", &account.org_id}, std::pair{"plan", &account.plan}}) {
    const Json* v = member(value, key);
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_string())
      return fail(std::string("The account record's \"") + key + "\" must be a string or null.");
    *field = v->get<std::string>();
  }
  return account;
}

// The prefix takes five characters, so the minimum of six asks for at least one more. The allowed
// characters contain no dot, slash or tilde, which keeps an id to a single folder name and lets
// account_agent split on the tilde.
bool valid_account_id(std::string_view id) {
  if (id.size() < 6 || id.size() > 64 || id.substr(0, 5) != "acct-") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Splits at the first tilde: "cli-codex~acct-1f" gives the codex kind and the id "acct-1f". A
// second tilde would end up in the id and fail the check there. An agent id without a tilde is not
// tied to an account and gives nothing.
std::optional<AccountAgent> account_agent(std::string_view agent_id) {
  const auto tilde = agent_id.find('~');
  if (tilde == std::string_view::npos) return std::nullopt;
  const auto prefix = agent_id.substr(0, tilde);
  const auto id = agent_id.substr(tilde + 1);
  std::optional<AgentKind> kind;
  for (AgentKind k : kAgentKinds)
    if (prefix == agent_prefix(k)) kind = k;
  if (!kind || !valid_account_id(id)) return std::nullopt;
  return AccountAgent{*kind, id};
}

// The reverse of account_agent. The id is not checked here, so an invalid one gives a string that
// account_agent later rejects.
std::string account_agent_id(AgentKind kind, std::string_view account_id) {
  return std::string(agent_prefix(kind)) + "~" + std::string(account_id);
}

Result<fs::path> account_dir(const fs::path& data, AgentKind kind, std::string_view id) {
  // Comes before the path is put together, because the id becomes part of it.
  if (!valid_account_id(id)) return fail("Invalid account id");
  fs::path path = data / "agent-accounts" / std::string(kind_text(kind)) / std::string(id);
  if (names_a_link(path)) return fail("Account profiles cannot be symlinks");
  return path;
}

// Both levels are checked for links, the account folder through account_dir and then the home
// inside it. Neither has to exist yet.
Result<fs::path> home_dir(const fs::path& data, AgentKind kind, std::string_view id) {
  fs::path home = TRY(account_dir(data, kind, id)) / "home";
  if (names_a_link(home)) return fail("Account profiles cannot be symlinks");
  return home;
}

// Makes the folders and the configuration but no account.json, so list doesn't show the profile
// until save has run.
Result<NewProfile> create(const fs::path& data, AgentKind kind) {
  NewProfile profile{"acct-" + random_hex(12), {}};
  profile.home = TRY(home_dir(data, kind, profile.id));
  const fs::path kind_dir = data / "agent-accounts" / std::string(kind_text(kind));
  // The kind folder, the account folder and its home are private from the moment they
  // exist: no window in which another user could look into a fresh profile. A kind folder
  // made by an earlier version with the umask's mode is narrowed too.
  TRY_STATUS(ensure_dirs(data / "agent-accounts"));
  TRY_STATUS(ensure_dirs(profile.home, FileMode::Private));
  // The permissions are replaced, not added to, so whatever mode a folder had before, it ends with
  // access for its owner alone. The first failure ends the creation with an error.
  for (const fs::path& folder : {profile.home, profile.home.parent_path(), kind_dir}) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(ec.message());
  }
  TRY_STATUS(write_profile_config(kind, profile.home));
  return profile;
}

Status save(const fs::path& data, const Account& account) {
  const fs::path dir = TRY(account_dir(data, account.kind, account.id));
  std::error_code ec;
  // Saving never creates the folder. A profile removed in the meantime gives a "not found" error
  // and does not come back as a folder without a home.
  if (!fs::is_directory(dir, ec))
    return fail(std::error_code(ENOENT, std::generic_category()).message());
  return write_atomic(dir / "account.json", account_file_text(account), FileMode::Private);
}

std::vector<Account> list(const fs::path& data, AgentKind kind) {
  std::vector<Account> accounts;
  std::error_code ec;
  fs::directory_iterator it(data / "agent-accounts" / std::string(kind_text(kind)), ec);
  // A kind folder that can't be opened, for instance because no account was ever added, gives an
  // empty list and not an error.
  if (ec) return accounts;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A file name may hold bytes that are not UTF-8. Once cleaned up, such a name contains
    // characters that account_dir refuses, and the entry is skipped.
    const std::string name = to_valid_utf8(it->path().filename().string());
    auto dir = account_dir(data, kind, name);
    if (!dir) continue;
    auto text = read_small_file(*dir / "account.json");
    // Skips both a failed read and a missing record; the latter is the normal state of a profile
    // whose sign-in is not finished.
    if (!text || !*text) continue;
    auto account = account_from_text(**text);
    // The record must agree with the place it was found in, so a folder copied under another id or
    // kind isn't listed as a second account.
    if (!account || account->kind != kind || account->id != name) continue;
    accounts.push_back(std::move(*account));
  }
  // Oldest first; accounts added in the same millisecond keep the order in which the folder listed
  // them.
  std::stable_sort(accounts.begin(), accounts.end(), [](const Account& a, const Account& b) {
    return a.added_at_ms < b.added_at_ms;
  });
  return accounts;
}

// Goes through list, so a record that list would skip can't be found by its id either.
Result<Account> find(const fs::path& data, AgentKind kind, std::string_view id) {
  for (auto& account : list(data, kind))
    if (account.id == id) return std::move(account);
  return fail(std::string(kUnavailable));
}

Status discard_pending(const fs::path& data, AgentKind kind, std::string_view id) {
  const fs::path dir = TRY(account_dir(data, kind, id));
  struct stat st {};
  // An existing account.json means that the sign-in was completed, so the profile is kept and the
  // call still succeeds. lstat counts any entry of that name, even a link that leads nowhere.
  if (::lstat((dir / "account.json").c_str(), &st) == 0) return {};
  std::error_code ec;
  fs::remove_all(dir, ec);
  // A profile that is already gone counts as discarded, so the call can be repeated.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

// Reads the environment on each call, so a changed variable takes effect the next time. A given
// host list replaces the default one; it doesn't extend it.
VendorHosts vendor_hosts() {
  VendorHosts hosts;
  hosts.chatgpt_origin = env_or("VEXA_CHATGPT_ORIGIN", "https://chatgpt.com");
  hosts.claude_usage_origin = env_or("VEXA_CLAUDE_USAGE_ORIGIN", "https://api.anthropic.com");
  hosts.codex_usage_origin = env_or("VEXA_CODEX_USAGE_ORIGIN", "https://chatgpt.com");
  const std::string sign_in =
      env_or("VEXA_SIGN_IN_HOSTS",
             "claude.ai,platform.claude.com,console.anthropic.com,auth.openai.com,"
             "auth0.openai.com");
  std::size_t start = 0;
  // For "a.org, b.org" the first round takes positions 0 to 5 and moves start to 6; the second
  // takes " b.org" and trims it. After a trailing comma start equals the size, and the empty piece
  // from that last round is dropped.
  while (start <= sign_in.size()) {
    const auto comma = sign_in.find(',', start);
    const auto end = comma == std::string::npos ? sign_in.size() : comma;
    std::string host = trim(std::string_view(sign_in).substr(start, end - start));
    if (!host.empty()) hosts.sign_in_hosts.push_back(std::move(host));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return hosts;
}

// The path brings its own leading slash, so an origin that ends in one would give a double slash.
std::string codex_backend_url() { return vendor_hosts().chatgpt_origin + "/backend-api/codex"; }
std::string chatgpt_backend_url() { return vendor_hosts().chatgpt_origin + "/backend-api/"; }

std::string codex_config_text() {
  std::string text;
  text += "cli_auth_credentials_store = \"keyring\"\n";
  text += "forced_login_method = \"chatgpt\"\n";
  text += "model_provider = \"openai\"\n";
  text += "openai_base_url = \"" + codex_backend_url() + "\"\n";
  text += "chatgpt_base_url = \"" + chatgpt_backend_url() + "\"\n";
  text += "approval_policy = \"on-request\"\n";
  text += "sandbox_mode = \"read-only\"\n";
  // In TOML, keys after a table header belong to that table. The settings above must therefore
  // stay above this line, and a new top-level one has to go there too.
  text += "[features]\n";
  text += "multi_agent = false\n";
  text += "multi_agent_v2 = false\n";
  return text;
}

Status write_profile_config(AgentKind kind, const fs::path& home) {
  // Only the codex kind gets a file; for the other kind this succeeds without touching the home.
  if (kind == AgentKind::Claude) return {};
  const std::string wanted = codex_config_text();
  const fs::path path = home / "config.toml";
  auto current = read_small_file(path);
  // An unchanged file is left alone. Any difference, or a file that can't be read, leads to a full
  // rewrite, so edits made by hand in config.toml do not last.
  if (current && *current && **current == wanted) return {};
  return write_atomic(path, wanted, FileMode::Private);
}

// Accepts only a subscription sign-in. A missing authMethod is refused, because an empty optional
// doesn't equal the expected text, while apiKeySource and apiProvider may be missing and refuse
// only with a value that points to another way of signing in.
std::optional<Identity> parse_claude_status(std::string_view output) {
  Json value = Json::parse(output, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, a syntax error comes back as a discarded value and not as a throw.
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const Json* logged_in = member(value, "loggedIn");
  if (logged_in == nullptr || !logged_in->is_boolean() || !logged_in->get<bool>())
    return std::nullopt;
  if (string_member(value, "authMethod") != std::string(kClaudeSubscriptionMethod))
    return std::nullopt;
  if (auto key_source = string_member(value, "apiKeySource"); key_source && !key_source->empty())
    return std::nullopt;
  if (auto provider = string_member(value, "apiProvider"); provider && *provider != "firstParty")
    return std::nullopt;
  auto email = string_member(value, "email");
  if (!email) return std::nullopt;
  Identity identity{trim_white_space(*email), string_member(value, "orgId"),
                    string_member(value, "subscriptionType")};
  // Checked after trimming, so an email of nothing but spaces is refused too; same_account could
  // never match it.
  if (identity.email.empty()) return std::nullopt;
  return identity;
}

std::optional<Identity> parse_codex_account(const Json& result) {
  const Json* account = member(result, "account");
  if (account == nullptr || string_member(*account, "type") != std::string("chatgpt"))
    return std::nullopt;
  auto email = string_member(*account, "email");
  if (!email) return std::nullopt;
  // The workspace name fills the organisation field here, so same_account tells two workspaces of
  // one email apart by name, and that comparison is case-sensitive.
  Identity identity{trim_white_space(*email), string_member(*account, "workspaceName"),
                    string_member(*account, "planType")};
  if (identity.email.empty()) return std::nullopt;
  return identity;
}

}  // namespace tep_core::agent_accounts
