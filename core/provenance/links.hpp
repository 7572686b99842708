#pragma once
// What provenance asks of subsystems above it, handed in at assembly through
// `Env::set_links` (tests set their own on their own Env). Every member has a safe default:
//
//   python_bin   the first `python3` on the enriched PATH (the assembly links the kernels
//                subsystem's shared interpreter choice, compute::python_bin)
#include <functional>
#include <optional>
#include <string>

#include "core/env/env.hpp"

namespace tep_core::provenance {

// The default interpreter choice: the first `python3` on the enriched PATH, as a path.
std::optional<std::string> first_python3_on_path(const env::Env& env);

struct Links {
  // compute::python_bin(app): the chosen interpreter as text, nothing when none works.
  std::function<std::optional<std::string>(const env::Env&)> python_bin = first_python3_on_path;
};

}  // namespace tep_core::provenance
