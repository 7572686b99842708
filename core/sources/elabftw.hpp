#pragma once
// The eLabFTW connection: the instance's base address, the user's API key and the
// interpreter of the eLabFTW tool environment, kept as one secret of the OS credential
// store under a random credential id. The agent engine's configuration names the id in
// its eLabFTW tool-server entry; that entry is how the rest of the application finds the
// connection in use.
//
// The API key leaves the credential store only as the `ELABFTW_API_KEY` variable of the
// Python children (`Connection::python`): never on a command line, in a file, a log or an
// error sentence.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::elabftw {

inline constexpr char kService[] = "dev.quamor.workbench.elabftw";
inline constexpr char kInvalidReference[] = "Invalid eLabFTW credential reference.";
inline constexpr char kUnlockStore[] = "Unlock the OS credential store and try again.";
inline constexpr char kReconnect[] = "Reconnect eLabFTW in Settings.";
inline constexpr char kMissing[] = "elabMissing";
inline constexpr char kOtherInstance[] =
    "Connect this eLabFTW instance in Settings to see this source.";
inline constexpr char kCannotStart[] = "Could not start the eLabFTW adapter.";
inline constexpr char kUnreachable[] =
    "Could not reach the eLabFTW API. Check the network, VPN and TLS certificate.";
inline constexpr char kKeyRefused[] =
    "eLabFTW refused the key. Check the key and its account permissions.";

struct Connection {
  std::string instance;
  std::string key;
  std::filesystem::path python;

  // The child that runs one eLabFTW program: an environment of 17 copied variables and
  // the three ELABFTW_ ones, the interpreter's folder as working folder, and "-I" as the
  // first argument; the caller appends the program and its arguments.
  process::Command python_command() const;
};

// The compact {"instance","key","python"}; fails for an interpreter path that is not UTF-8.
[[nodiscard]] Result<std::string> stored_form(const Connection& connection);
// The object of the three strings (other keys skipped, repeats refused) or the array of
// three strings, followed only by white space.
[[nodiscard]] Result<Connection> read_stored(std::string_view text);

// Exactly 32 ASCII hexadecimal digits of either case.
bool valid_credential_id(std::string_view id);

// The credential-store entry of an id, or "Invalid eLabFTW credential reference.".
[[nodiscard]] Result<std::unique_ptr<platform::CredentialStore>> entry(std::string_view id);
// The stored connection; "elabMissing" when nothing is stored under the id.
[[nodiscard]] Result<Connection> connection(std::string_view id);
// `connection`, accepted only when its instance equals `instance` byte for byte.
[[nodiscard]] Result<Connection> connection_for(std::string_view id, std::string_view instance);
[[nodiscard]] Status check(std::string_view id, std::string_view instance);
// Deletes the stored connection; one already gone counts as deleted.
[[nodiscard]] Status forget(std::string_view id);

// The credential id of the configuration's enabled eLabFTW tool-server entry.
std::optional<std::string> credential(const env::Env& env);

}  // namespace tep_core::elabftw

#include "core/sources/fault.hpp"

namespace tep_core::elabftw {

// Runs the reader script for a source's instance with the connection `id` names (only
// when its instance is the source's) and answers the JSON it printed.
[[nodiscard]] brain_reading::Faulted<Json> list(std::string_view id, std::string_view instance,
                                                const std::vector<std::string>& args);

// Probes the key, then stores the connection under a new credential id; answers the tool
// server's command [own executable, "--elabftw-mcp", id].
[[nodiscard]] Result<std::vector<std::string>> verify_and_save(const std::string& instance,
                                                               const std::string& key,
                                                               const std::string& python);

// The "--elabftw-mcp" mode: replaces this process by the tool server of the stored
// connection; answers only the sentence of a failure.
[[nodiscard]] Error run(std::string_view id);

}  // namespace tep_core::elabftw
