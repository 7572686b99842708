#pragma once
// The helper's main thread: a queue of tasks and a list of timers, run until something asks
// the loop to end. The session deadline and every termination run here; the accept thread,
// the connection threads and the hang-up monitors only post to it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use {

class MainLoop {
 public:
  // A scheduled task that can be cancelled before it runs.
  class Timer {
   public:
    void cancel();

   private:
    friend class MainLoop;
    std::mutex lock_;
    bool cancelled_ = false;
  };

  explicit MainLoop(Clock& clock) : clock_(clock) {}

  void post(std::function<void()> task);
  std::shared_ptr<Timer> post_after(std::int64_t delay_ms, std::function<void()> task);
  // Ends run() after the task that is running; later posts are dropped.
  void quit();
  void run();

 private:
  struct Pending {
    std::int64_t due_ms;
    std::uint64_t order;
    std::shared_ptr<Timer> timer;
    std::function<void()> task;
  };
  Clock& clock_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> tasks_;
  std::vector<Pending> timers_;
  std::uint64_t next_order_ = 0;
  bool quit_ = false;
};

}  // namespace tep_computer_use
