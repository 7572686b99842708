/*
 * Hands a step to the Env's library links and waits for their return.
 */
#include "core/library/crash_points.hpp"

#include "core/library/links.hpp"

namespace tep_core::library {

void crash_point(const env::Env& env, std::string_view step) {
  env.links<Links>()->after_step(step);
}

}  // namespace tep_core::library
