#pragma once
// The fence around a synthetic click. A click lands on whatever window lies under the
// pointer, so before each press the target must still be the focused, topmost recipient
// at the point, and after each press it is checked again; when the recipient changed the
// click stops and says how many presses may already have reached another window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use::click_delivery {

inline constexpr int kMaxClickCount = 3;
inline constexpr std::int64_t kInterEventPauseMicroseconds = 50'000;

struct Recipient {
  std::int32_t owner_pid = 0;
  std::uint32_t window_id = 0;
  bool operator==(const Recipient&) const = default;
};

struct Observation {
  enum class Kind { Focused, Dismissed, Unavailable };
  Kind kind = Kind::Unavailable;
  Recipient recipient;  // when Focused
  bool operator==(const Observation&) const = default;
};

struct Step {
  enum class Kind { ButtonDown, ButtonUp, Move };
  Kind kind = Kind::Move;
  int press = 0;
  bool operator==(const Step&) const = default;
};

struct FenceFailure {
  Recipient expected;
  std::optional<Recipient> actual;
  int delivered_presses = 0;
  bool operator==(const FenceFailure&) const = default;
};

// move, then down and up of each press, the count clamped to 1 … 3.
std::vector<Step> steps(std::int64_t click_count);
std::int64_t click_state(const Step& step);

template <class T>
std::optional<T> unique_window_candidate(const std::vector<T>& list,
                                         const std::function<bool(const T&)>& matches) {
  std::optional<T> found;
  for (const auto& item : list) {
    if (!matches(item)) continue;
    if (found) return std::nullopt;
    found = item;
  }
  return found;
}

// What the delivery needs from the caller: the observation at this moment, making and
// posting one step's event (making may fail with a provider error), and pausing.
struct Hooks {
  std::function<Observation()> observe;
  std::function<Provided<void>(const Step&)> post;
  std::function<void(std::int64_t microseconds)> pause;
};

// Either done, a fence failure, or the error of making an event.
using Delivered = tl::expected<void, std::variant<FenceFailure, ProviderError>>;
Delivered deliver(std::int64_t click_count, const Recipient& target, const Hooks& hooks);

// The "window_not_focused" message of a fence failure; the frontmost application and the
// frontmost window at the point fill the text when no recipient was observed.
std::string fence_message(const FenceFailure& failure, std::optional<std::int32_t> frontmost_pid,
                          std::optional<std::uint32_t> frontmost_window);

}  // namespace tep_computer_use::click_delivery
