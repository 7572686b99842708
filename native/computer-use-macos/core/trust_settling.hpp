#pragma once
// Bounded polling of a yes/no probe: a grant the person has just given takes a moment to
// become visible to the process, so the checks ask again for a while before they answer no.
#include <cstdint>
#include <functional>

namespace tep_computer_use {

inline constexpr std::int64_t kDefaultSettleTimeoutMs = 1500;
inline constexpr std::int64_t kDefaultSettleIntervalMs = 100;
// Screen Recording takes longer to show than Accessibility.
inline constexpr std::int64_t kScreenCaptureSettleTimeoutMs = 2000;

struct SettleOutcome {
  bool settled = false;
  std::int64_t attempts = 0;
  std::int64_t waited_ms = 0;
  bool operator==(const SettleOutcome&) const = default;
};

// Calls the probe until it answers true or `timeout_ms` have been slept; the last sleep is
// shortened to end exactly at the deadline and the probe is asked once more there.
// Preconditions: timeout_ms >= 0, interval_ms >= 1.
SettleOutcome settle(std::int64_t timeout_ms, std::int64_t interval_ms,
                     const std::function<void(std::int64_t)>& sleep_ms,
                     const std::function<bool()>& probe);

}  // namespace tep_computer_use
