/*
 * Supplies the default for `Links::python_bin` through a PATH search.
 */
#include "core/provenance/links.hpp"

#include "core/env/which.hpp"

namespace tep_core::provenance {

// The Env is ignored, taken only to match `python_bin`'s signature.
std::optional<std::string> first_python3_on_path(const env::Env&) {
  const std::string path = env::enriched_path();
  auto found = which::find_on_path("python3", path);
  if (!found) return std::nullopt;
  return found->string();
}

}  // namespace tep_core::provenance
