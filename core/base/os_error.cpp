#include "core/base/os_error.hpp"

#include <string.h>
#include <unistd.h>

namespace tep_core {

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    // Linux always releases the descriptor, even when close reports EINTR, so a retry
    // could close a descriptor another thread has just been given.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace tep_core
