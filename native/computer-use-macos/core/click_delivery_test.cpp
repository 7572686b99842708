// The click fence driven by scripted observations: what is posted, and when it stops.
#include <gtest/gtest.h>

#include <deque>

#include "native/computer-use-macos/core/click_delivery.hpp"

namespace tep_computer_use::click_delivery {
namespace {

const Recipient kTarget{42, 7};
const Observation kOnTarget{Observation::Kind::Focused, kTarget};
// Same process as the target but another window: a matching pid alone must not satisfy the fence.
const Observation kElsewhere{Observation::Kind::Focused, {42, 8}};
const Observation kDismissed{Observation::Kind::Dismissed, {}};
const Observation kUnavailable{Observation::Kind::Unavailable, {}};

// What one scripted delivery left behind: event labels in posting order, the summed pauses and the
// final result.
struct Run {
  std::vector<std::string> posted;
  std::int64_t paused_us = 0;
  Delivered result;
};

// Runs deliver against a script of observations, one taken per observe call. The script is passed
// by value because it is used up. The hooks capture locals by reference, which holds because
// deliver finishes before this function returns.
Run run(std::int64_t count, std::deque<Observation> script) {
  Run out;
  Hooks hooks;
  hooks.observe = [&] {
    // A script that runs out answers Unavailable, so a case with too few observations ends in a
    // fence failure instead of reading an empty deque.
    if (script.empty()) return kUnavailable;
    auto next = script.front();
    script.pop_front();
    return next;
  };
  hooks.post = [&](const Step& step) -> Provided<void> {
    const char* kind = step.kind == Step::Kind::Move         ? "move"
                       : step.kind == Step::Kind::ButtonDown ? "down"
                                                             : "up";
    // The label joins the event kind with its click state, so the second press reads down2, up2
    // and the move is move0.
    out.posted.push_back(std::string(kind) + std::to_string(click_state(step)));
    return {};
  };
  hooks.pause = [&](std::int64_t us) { out.paused_us += us; };
  out.result = deliver(count, kTarget, hooks);
  return out;
}

// Flattens a result into one comparable string; the window is added only when the failure observed
// a recipient.
std::string outcome(const Run& r) {
  if (r.result) return "ok";
  if (auto* fence = std::get_if<FenceFailure>(&r.result.error()))
    return "fence after " + std::to_string(fence->delivered_presses) +
           (fence->actual ? " at window " + std::to_string(fence->actual->window_id) : "");
  return "error";
}

TEST(ClickDelivery, ScriptedObservations) {
  // Each press uses two observations, one before and one after, so a full triple click needs six.
  // In the case between presses, the third observation is the check before press 2, which is why
  // it fails with one press delivered and no down2.
  struct Case {
    const char* name;
    std::int64_t count;
    std::deque<Observation> script;
    std::string want;
    std::vector<std::string> posted;
  } cases[] = {
      {"single click", 1, {kOnTarget, kOnTarget}, "ok", {"move0", "down1", "up1"}},
      {"triple click",
       3,
       {kOnTarget, kOnTarget, kOnTarget, kOnTarget, kOnTarget, kOnTarget},
       "ok",
       {"move0", "down1", "up1", "down2", "up2", "down3", "up3"}},
      {"count clamps to three",
       9,
       {kOnTarget, kOnTarget, kOnTarget, kOnTarget, kOnTarget, kOnTarget},
       "ok",
       {"move0", "down1", "up1", "down2", "up2", "down3", "up3"}},
      {"covered before the first press", 1, {kElsewhere}, "fence after 0 at window 8", {"move0"}},
      {"dismissed after the last press",
       1,
       {kOnTarget, kDismissed},
       "ok",
       {"move0", "down1", "up1"}},
      {"dismissed after the first of two",
       2,
       {kOnTarget, kDismissed},
       "fence after 1",
       {"move0", "down1", "up1"}},
      {"unavailable fails even the last press",
       1,
       {kOnTarget, kUnavailable},
       "fence after 1",
       {"move0", "down1", "up1"}},
      {"a dialog closed and focus moved",
       1,
       {kOnTarget, kElsewhere},
       "fence after 1 at window 8",
       {"move0", "down1", "up1"}},
      {"between presses",
       2,
       {kOnTarget, kOnTarget, kElsewhere},
       "fence after 1 at window 8",
       {"move0", "down1", "up1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.count, c.script);
    EXPECT_EQ(outcome(r), c.want);
    // Comparing the whole list also proves that nothing was posted after the fence stopped the
    // click.
    EXPECT_EQ(r.posted, c.posted);
  }
  // One pause follows the move and two belong to each press: 1 + 2 × 1 = 3 pauses of 50,000 make
  // 150,000, and 1 + 2 × 3 = 7 make 350,000.
  EXPECT_EQ(run(1, {kOnTarget, kOnTarget}).paused_us, 150'000);
  EXPECT_EQ(run(3, {kOnTarget, kOnTarget, kOnTarget, kOnTarget, kOnTarget, kOnTarget}).paused_us,
            350'000);
  // Zero and negative counts are raised to one press, giving move, down and up; 5 is lowered to
  // three presses, giving 1 + 2 × 3 = 7 steps.
  EXPECT_EQ(steps(0).size(), 3u);
  EXPECT_EQ(steps(-4).size(), 3u);
  EXPECT_EQ(steps(5).size(), 7u);
}

TEST(ClickDelivery, FenceMessagesAndUniqueCandidates) {
  // With no observed recipient the text names the frontmost application and window, writing "none"
  // for a missing one.
  EXPECT_EQ(fence_message({kTarget, std::nullopt, 0}, 99, std::nullopt),
            "coordinate click aborted because target pid 42 window 7 is no longer the focused "
            "topmost recipient (current: no focused window; frontmost app pid 99, frontmost window "
            "at that point none); bring the target window forward, run get-app-state again, and "
            "retry");
  // An observed recipient replaces the frontmost details, and one delivered press switches the
  // advice to verifying first.
  EXPECT_EQ(fence_message({kTarget, Recipient{5, 6}, 1}, std::nullopt, std::nullopt),
            "coordinate click aborted because target pid 42 window 7 is no longer the focused "
            "topmost recipient (current: pid 5 window 6); 1 press(es) may already have been "
            "delivered; run get-app-state and verify state before retrying");
  const std::vector<int> windows = {1, 2, 2};
  EXPECT_EQ(unique_window_candidate<int>(windows, [](int w) { return w == 1; }), 1);
  // Two matches are ambiguous and answer nothing, just as no match does, so a caller cannot tell
  // the two apart.
  EXPECT_EQ(unique_window_candidate<int>(windows, [](int w) { return w == 2; }), std::nullopt);
  EXPECT_EQ(unique_window_candidate<int>(windows, [](int w) { return w == 3; }), std::nullopt);
}

}  // namespace
}  // namespace tep_computer_use::click_delivery
