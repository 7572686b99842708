#pragma once
// What the terminal tests share: a recorder of the events a Terminals sends, with bounded
// waits on what the tests expect to see, and the Env of a sandboxed data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/compute/terminal.hpp"

namespace tep_core::compute::testing {

class TerminalEvents {
 public:
  TerminalEventSink sink() {
    return [this](const std::string& name, const Json& payload, TerminalDelivered delivered) {
      {
        std::lock_guard lock(mutex_);
        events_.emplace_back(name, payload);
        changed_.notify_all();
      }
      delivered();
      return true;
    };
  }

  // Every data event's text of the terminal so far, joined.
  std::string output(const std::string& id) {
    std::lock_guard lock(mutex_);
    return output_locked(id);
  }

  // The data payloads of the terminal, one per event.
  std::vector<std::string> pieces(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [name, payload] : events_)
      if (name == "terminal://" + id + "/data") texts.push_back(payload.get<std::string>());
    return texts;
  }

  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& event : events_) n += event.first == name ? 1 : 0;
    return n;
  }

  std::size_t total() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // Waits until the terminal's output holds `needle`; a test failure naming what was
  // awaited when it does not within the time.
  bool wait_output(const std::string& id, const std::string& needle,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    bool seen = changed_.wait_for(
        lock, limit, [&] { return output_locked(id).find(needle) != std::string::npos; });
    EXPECT_TRUE(seen) << "terminal " << id << " never printed \"" << needle
                      << "\"; its output was:\n"
                      << output_locked(id);
    return seen;
  }

  bool wait_events(const std::string& name, std::size_t at_least,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    bool seen = changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& event : events_) n += event.first == name ? 1 : 0;
      return n >= at_least;
    });
    EXPECT_TRUE(seen) << "fewer than " << at_least << " events \"" << name << "\" arrived";
    return seen;
  }

 private:
  std::string output_locked(const std::string& id) const {
    std::string text;
    for (const auto& [name, payload] : events_)
      if (name == "terminal://" + id + "/data") text += payload.get<std::string>();
    return text;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Polls `ready` until it holds, at most `limit`; false (and a failure naming `what`) when
// it never did.
inline bool eventually(const std::function<bool()>& ready, const std::string& what,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tep_core::compute::testing
