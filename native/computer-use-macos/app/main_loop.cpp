/*
 * Runs posted tasks and timers one at a time on the thread that calls run(), under one mutex that
 * is released around each task, so a task may itself post, schedule or quit. Queued tasks go
 * first, in posting order; a timer is considered only once the queue is empty.
 */
#include "native/computer-use-macos/app/main_loop.hpp"

#include <algorithm>
#include <chrono>

namespace tep_computer_use {

// Only sets a flag: the entry stays in the list until it is due, and run() then drops it unrun.
void MainLoop::Timer::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
}

void MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    if (quit_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

std::shared_ptr<MainLoop::Timer> MainLoop::post_after(std::int64_t delay_ms,
                                                      std::function<void()> task) {
  auto timer = std::make_shared<Timer>();
  {
    std::lock_guard guard(lock_);
    timers_.push_back(Pending{clock_.now_ms() + delay_ms, next_order_++, timer, std::move(task)});
  }
  wake_.notify_all();
  return timer;
}

void MainLoop::quit() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
  }
  wake_.notify_all();
}

void MainLoop::run() {
  std::unique_lock guard(lock_);
  while (!quit_) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      guard.unlock();
      task();
      guard.lock();
      continue;
    }
    if (timers_.empty()) {
      wake_.wait(guard);
      continue;
    }
    // Equal due times go by scheduling order: with both due at 100, order 3 runs before order 4.
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
      return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
    });
    const std::int64_t wait = next->due_ms - clock_.now_ms();
    if (wait > 0) {
      if (clock_.is_virtual()) {
        // Nothing else is due before the timer, so virtual time moves straight to it.
        guard.unlock();
        clock_.sleep_ms(wait);
        guard.lock();
      } else {
        wake_.wait_for(guard, std::chrono::milliseconds(wait));
      }
      // After a wait everything is looked up again, since a task, an earlier timer or quit() may
      // have arrived and `next` may be stale.
      continue;
    }
    Pending due = std::move(*next);
    timers_.erase(next);
    bool cancelled;
    {
      std::lock_guard timer_guard(due.timer->lock_);
      cancelled = due.timer->cancelled_;
    }
    if (cancelled) continue;
    guard.unlock();
    due.task();
    guard.lock();
  }
}

}  // namespace tep_computer_use
