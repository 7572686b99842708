#include "native/computer-use-macos/core/socket_path_safety.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tep_computer_use {

bool is_socket_mode(std::uint32_t mode) { return (mode & S_IFMT) == S_IFSOCK; }

bool should_reject_existing_path_after_bind_failure(int bind_errno,
                                                    std::optional<std::uint32_t> existing_mode) {
  return bind_errno == EADDRINUSE && existing_mode && !is_socket_mode(*existing_mode);
}

bool socket_path_fits(std::string_view path) { return path.size() <= kMaxSocketPathBytes; }

}  // namespace tep_computer_use
