/*
 * Waits on a detached thread until epoll reports the peer's hang-up or an eventfd wakes it, then
 * closes its own two descriptors. The monitor object and the thread share one state, and its mutex
 * settles the race between a hang-up and a cancel. The watched descriptor stays the caller's and
 * is not closed here.
 */
#include "native/computer-use-macos/core/hangup_monitor.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace tep_computer_use {

struct HangupMonitor::State {
  Callbacks callbacks;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::mutex lock;
  bool cancelled = false;
  bool reported = false;
  bool finished = false;
  bool started = false;

  // Under `lock`.
  void close_descriptors() {
    // Set under the same lock as the closing, so a later cancel returns before it could write to a
    // closed descriptor number.
    finished = true;
    if (epoll_fd >= 0) callbacks.close_descriptor(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    epoll_fd = wake_fd = -1;
  }

  void wait() {
    while (true) {
      epoll_event event{};
      const int count = ::epoll_wait(epoll_fd, &event, 1, -1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      if (callbacks.on_event) callbacks.on_event();
      if (event.data.fd == wake_fd) break;
      if (!(event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
      {
        std::lock_guard guard(lock);
        // Whoever takes the lock first wins: a cancel that got in before this point suppresses the
        // report.
        if (cancelled || reported) break;
        reported = true;
      }
      // Runs with the lock released, so the callback may itself call cancel(), which takes that
      // lock.
      if (callbacks.on_hangup) callbacks.on_hangup();
      break;
    }
    std::lock_guard guard(lock);
    close_descriptors();
  }
};

tl::expected<std::unique_ptr<HangupMonitor>, int> HangupMonitor::create(int fd,
                                                                        Callbacks callbacks) {
  auto state = std::make_shared<State>();
  state->callbacks = std::move(callbacks);
  if (!state->callbacks.close_descriptor)
    state->callbacks.close_descriptor = [](int d) { ::close(d); };
  state->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (state->epoll_fd < 0) return tl::unexpected(errno ? errno : EIO);
  // The errno value is passed by copy before the descriptors are closed, so a close cannot
  // overwrite it. No lock is needed, as no thread has the state yet.
  auto fail = [&](int error) {
    state->close_descriptors();
    return tl::unexpected(error ? error : EIO);
  };
  if (fd < 0) return fail(EBADF);
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake_fd < 0) return fail(errno);
  epoll_event watched{};
  watched.events = EPOLLRDHUP;
  watched.data.fd = fd;
  if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, fd, &watched) != 0) return fail(errno);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = state->wake_fd;
  if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, state->wake_fd, &wake) != 0) return fail(errno);
  return std::unique_ptr<HangupMonitor>(new HangupMonitor(std::move(state)));
}

HangupMonitor::~HangupMonitor() { cancel(); }

void HangupMonitor::start() {
  std::lock_guard guard(state_->lock);
  if (state_->started || state_->cancelled || state_->finished) return;
  state_->started = true;
  // The thread holds its own reference to the state, which therefore outlives a monitor destroyed
  // during the wait.
  std::thread([state = state_] { state->wait(); }).detach();
}

void HangupMonitor::cancel() {
  std::lock_guard guard(state_->lock);
  if (state_->finished) return;
  state_->cancelled = true;
  // Once started, only the waiting thread closes the descriptors, so epoll never waits on a closed
  // one; before that, cancel closes them itself.
  if (state_->started) {
    const std::uint64_t one = 1;
    (void)!::write(state_->wake_fd, &one, sizeof one);
  } else {
    state_->close_descriptors();
  }
}

}  // namespace tep_computer_use
