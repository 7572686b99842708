/*
 * Gives the file layer's links a pointer to `mapped_path`; calls nothing itself.
 */
#include "core/library/wiring.hpp"

#include "core/library/migration_journal.hpp"

namespace tep_core::library {

void link_library(workspace_files::Links& links) { links.mapped_path = &mapped_path; }

}  // namespace tep_core::library
