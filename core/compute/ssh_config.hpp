#pragma once
// The application's own ssh configuration, through which all of its ssh commands on one
// host share one signed-in connection. The file includes the user's ~/.ssh/config first
// (so the user's settings win) and then names, for every host, a control socket in a
// short private folder of the temporary folder without making the caller a master.
//
// The control folder's name must stay short: a Unix socket path holds at most 104 bytes
// here, and ssh appends "/%C" (a 40-byte hash) plus a random suffix of its own while it
// sets the socket up, 61 bytes in all.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// The upper 32 bits of the 64-bit FNV-1a hash of `text`, as 8 lower-case hex digits.
std::string home_digits(std::string_view text);

// The control folder for a home text (HOME, else USERPROFILE, else empty) inside the
// temporary folder `temp`: "tw-ssh-{digits}", "tw-ssh" or "tws", the first whose joined
// path is at most 43 bytes long, else "/tmp/tw-ssh-{digits}".
std::filesystem::path control_folder_in(std::string_view home_text,
                                        const std::filesystem::path& temp);

// The control folder for this process: HOME (else USERPROFILE) and the system's
// temporary folder (TMPDIR, else /tmp).
std::filesystem::path control_folder();

// The text of the managed configuration.
std::string managed_config(const std::filesystem::path& control,
                           const std::optional<std::filesystem::path>& user_config);

// Makes sure the ssh folder (runtime/ssh, 0700), the control folder (private to the owner
// of the home folder) and the managed configuration (runtime/ssh/config, 0600, written
// atomically and only when its text changed) exist, and answers the configuration's path.
// A control folder that is not a private folder of the home folder's owner gives
// "{folder} is not private to you — remove it and try again".
[[nodiscard]] Result<std::filesystem::path> ensure_config(const env::Env& env);

}  // namespace tep_core::compute
