#pragma once
// A shell for command tests that watch what the main window is sent: it keeps every
// emitted event and lets a test wait, bounded, until the events satisfy a condition.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/desktop/shell/testing/null_shell.hpp"

namespace vexa_workbench::shell::testing {

class RecordingShell : public NullShell {
 public:
  using Events = std::vector<std::pair<std::string, Json>>;

  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    changed_.notify_all();
  }

  Events events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done` holds for the events so far; a failure names what was awaited.
  bool wait_until(const std::function<bool(const Events&)>& done, std::chrono::seconds limit,
                  const std::string& awaited) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, limit, [&] { return done(events_); });
    EXPECT_TRUE(seen) << awaited;
    return seen;
  }

  // Waits for an event of that name.
  bool wait_event(const std::string& wanted) {
    return wait_until(
        [&](const Events& events) {
          for (const auto& event : events)
            if (event.first == wanted) return true;
          return false;
        },
        std::chrono::seconds(20), "no event " + wanted + " arrived");
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Events events_;
};

}  // namespace vexa_workbench::shell::testing
