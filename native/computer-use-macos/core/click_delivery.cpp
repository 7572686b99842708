/*
 * Sends a pointer move and then down and up pairs, observing the recipient before and after each
 * pair and stopping at the first mismatch. The caller's hooks do the observing, posting and
 * pausing, so the sequence itself holds no platform code. A mismatch becomes a FenceFailure, which
 * fence_message turns into text, while a failed post passes its ProviderError through. steps lists
 * the same sequence without the fence; deliver does not call it, so a change of order or clamping
 * has to be made in both.
 */
#include "native/computer-use-macos/core/click_delivery.hpp"

#include <algorithm>

namespace tep_computer_use::click_delivery {

std::vector<Step> steps(std::int64_t click_count) {
  // Clamping in 64 bits before narrowing keeps a huge count from wrapping into a small or negative
  // int.
  const int count = static_cast<int>(std::clamp<std::int64_t>(click_count, 1, kMaxClickCount));
  std::vector<Step> out{{Step::Kind::Move, 0}};
  for (int press = 1; press <= count; ++press) {
    out.push_back({Step::Kind::ButtonDown, press});
    out.push_back({Step::Kind::ButtonUp, press});
  }
  return out;
}

// The move carries 0 and each press its own number from 1, so down and up of one press share a
// state.
std::int64_t click_state(const Step& step) {
  return step.kind == Step::Kind::Move ? 0 : step.press;
}

Delivered deliver(std::int64_t click_count, const Recipient& target, const Hooks& hooks) {
  const int count = static_cast<int>(std::clamp<std::int64_t>(click_count, 1, kMaxClickCount));
  // The recipient means something only for a Focused observation; otherwise actual stays empty and
  // the message falls back to the frontmost application and window.
  auto fail = [&](const Observation& seen, int delivered) {
    std::optional<Recipient> actual;
    if (seen.kind == Observation::Kind::Focused) actual = seen.recipient;
    return tl::unexpected(
        std::variant<FenceFailure, ProviderError>(FenceFailure{target, actual, delivered}));
  };
  auto is_target = [&](const Observation& seen) {
    return seen.kind == Observation::Kind::Focused && seen.recipient == target;
  };
  if (auto moved = hooks.post({Step::Kind::Move, 0}); !moved)
    return tl::unexpected(std::variant<FenceFailure, ProviderError>(moved.error()));
  hooks.pause(kInterEventPauseMicroseconds);
  for (int press = 1; press <= count; ++press) {
    const Observation before = hooks.observe();
    // The current press has not been posted yet, so only the earlier ones count as delivered.
    if (!is_target(before)) return fail(before, press - 1);
    if (auto down = hooks.post({Step::Kind::ButtonDown, press}); !down)
      return tl::unexpected(std::variant<FenceFailure, ProviderError>(down.error()));
    hooks.pause(kInterEventPauseMicroseconds);
    if (auto up = hooks.post({Step::Kind::ButtonUp, press}); !up)
      return tl::unexpected(std::variant<FenceFailure, ProviderError>(up.error()));
    const Observation after = hooks.observe();
    const bool last = press == count;
    // A click may close its own target, such as a dialog's button, so Dismissed is accepted after
    // the last press. With presses still to come it is a failure, because they would land on
    // something else. Unavailable is never accepted.
    const bool accepted = is_target(after) || (last && after.kind == Observation::Kind::Dismissed);
    // This press has already gone out, so it is counted even though its recipient is now in doubt.
    if (!accepted) return fail(after, press);
    hooks.pause(kInterEventPauseMicroseconds);
  }
  return {};
}

std::string fence_message(const FenceFailure& failure, std::optional<std::int32_t> frontmost_pid,
                          std::optional<std::uint32_t> frontmost_window) {
  std::string current;
  if (failure.actual) {
    current = "pid " + std::to_string(failure.actual->owner_pid) + " window " +
              std::to_string(failure.actual->window_id);
  } else {
    current = "no focused window; frontmost app pid " +
              (frontmost_pid ? std::to_string(*frontmost_pid) : std::string("none")) +
              ", frontmost window at that point " +
              (frontmost_window ? std::to_string(*frontmost_window) : std::string("none"));
  }
  // Once a press may have landed, a blind retry could repeat its effect, so the advice is to check
  // the state first; with none delivered, retrying is offered directly.
  const std::string advice =
      failure.delivered_presses > 0
          ? std::to_string(failure.delivered_presses) +
                " press(es) may already have been delivered; run get-app-state and verify state "
                "before retrying"
          : "bring the target window forward, run get-app-state again, and retry";
  return "coordinate click aborted because target pid " +
         std::to_string(failure.expected.owner_pid) + " window " +
         std::to_string(failure.expected.window_id) +
         " is no longer the focused topmost recipient (current: " + current + "); " + advice;
}

}  // namespace tep_computer_use::click_delivery
