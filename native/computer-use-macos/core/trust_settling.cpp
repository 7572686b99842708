#include "native/computer-use-macos/core/trust_settling.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tep_computer_use {

SettleOutcome settle(std::int64_t timeout_ms, std::int64_t interval_ms,
                     const std::function<void(std::int64_t)>& sleep_ms,
                     const std::function<bool()>& probe) {
  if (timeout_ms < 0 || interval_ms < 1) {
    std::fprintf(stderr, "settle: the timeout must be >= 0 and the interval >= 1\n");
    std::abort();
  }
  SettleOutcome outcome;
  while (true) {
    ++outcome.attempts;
    outcome.settled = probe();
    if (outcome.settled || outcome.waited_ms >= timeout_ms) return outcome;
    const std::int64_t step = std::min(timeout_ms - outcome.waited_ms, interval_ms);
    sleep_ms(step);
    outcome.waited_ms += step;
  }
}

}  // namespace tep_computer_use
