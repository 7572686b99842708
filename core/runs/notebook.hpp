#pragma once
// Turning a Jupyter notebook of the base workspace into a saved workflow: its code cells
// become a chain of code steps behind a manual trigger, its markdown and raw cells notes of
// the next step (or of the workflow's end). The workflow's id comes from the notebook's
// path, so importing the same path again answers the same workflow unchanged.
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::runs::workflows {

// "nb-" and the first 32 hexadecimal digits of the SHA-256 of the path's bytes.
std::string notebook_workflow_id(std::string_view path);

// Imports one at a time in the process. Answers the workflow id.
[[nodiscard]] Result<std::string> from_notebook(const env::Env& env, std::string_view path);

}  // namespace tep_core::runs::workflows
