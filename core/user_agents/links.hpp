#pragma once
// What the agent builder's install asks of the code that starts it, handed in through
// `Env::set_links` (tests set their own on their own Env). Both members do nothing by
// default; they exist so that tests can act between the install's steps:
//
//   after_copy  called between the copy of the drafts and the review of that copy (tests
//               change the live drafts there)
//   after_step  called after each named step of a skill swap ("staged", "set-aside",
//               "in-place"; the crash tests end the process at one of them)
#include <functional>
#include <string_view>

namespace tep_core::agent_builder {

struct Links {
  std::function<void()> after_copy = [] {};
  std::function<void(std::string_view step)> after_step = [](std::string_view) {};
};

}  // namespace tep_core::agent_builder
