#pragma once
// Operating-system error sentences and an owning file-descriptor holder.
//
// Every failure the kernel reports reaches the user in one form: the system's own
// description followed by the error number, e.g. "No such file or directory (os error 2)".
#include <string>
#include <system_error>
#include <utility>

namespace tep_core {

// The system's description of `error` followed by " (os error N)".
std::string os_error_text(int error);

// The same for an error code from the standard library; codes that do not come from
// the operating system are described by their own message.
std::string os_error_text(const std::error_code& code);

// Owns one file descriptor and closes it when destroyed. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace tep_core
