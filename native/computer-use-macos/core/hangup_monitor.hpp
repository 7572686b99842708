#pragma once
// Watches one connection for the peer's hang-up, and only for that: the wait asks epoll for
// EPOLLRDHUP (EPOLLHUP and EPOLLERR come by themselves) and never for EPOLLIN, so data the
// connection's own reader has not read yet never wakes it. An eventfd wakes the wait when
// the monitor is cancelled. The hang-up is reported at most once and never after a cancel,
// and it is noticed while the connection's thread is still busy inside a request.
#include <functional>
#include <memory>
#include <mutex>

#include <tl/expected.hpp>

namespace tep_computer_use {

class HangupMonitor {
 public:
  struct Callbacks {
    std::function<void()> on_hangup;
    // Called after every event the wait receives (tests use it to see the wait run).
    std::function<void()> on_event;
    // Closes the monitor's epoll descriptor; the system's close unless a test counts.
    std::function<void(int)> close_descriptor;
  };

  // Fails with the errno of the failing call; a negative descriptor fails with EBADF.
  static tl::expected<std::unique_ptr<HangupMonitor>, int> create(int fd, Callbacks callbacks);
  ~HangupMonitor();
  HangupMonitor(const HangupMonitor&) = delete;
  HangupMonitor& operator=(const HangupMonitor&) = delete;

  // Begins watching on a thread of its own; later calls do nothing.
  void start();
  // Stops watching; safe any number of times, before or after start.
  void cancel();

 private:
  struct State;
  explicit HangupMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tep_computer_use
