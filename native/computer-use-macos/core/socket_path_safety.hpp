#pragma once
// Rules for the path of the agent socket: how long it may be and when a failed bind means
// that something which is not a socket sits at the path (and must be left alone).
#include <cstdint>
#include <optional>
#include <string_view>

namespace tep_computer_use {

// The longest socket path, in bytes, the helper binds. The limit is the historical one of
// the smallest platform address field, kept on Linux so that a client's path works on both.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

bool is_socket_mode(std::uint32_t mode);
// True exactly when the bind failed because the address is in use and what exists at the
// path is not a socket: the helper then refuses instead of reporting a plain bind failure.
bool should_reject_existing_path_after_bind_failure(int bind_errno,
                                                    std::optional<std::uint32_t> existing_mode);
bool socket_path_fits(std::string_view path);

}  // namespace tep_computer_use
