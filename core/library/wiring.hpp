#pragma once
// The library's part of the links of the workspace file layer below it: that layer's path
// mapping reads the migration journal. The assembly (and tests) build the file layer's
// links, let the library fill in its member and hand the result to the Env.
#include "core/workspace_files/links.hpp"

namespace tep_core::library {

void link_library(workspace_files::Links& links);

}  // namespace tep_core::library
