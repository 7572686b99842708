#pragma once
// What the projects subsystem gives the layers below it, through their links: the
// registry to the workspace file layer, and the cloud-link test of a project folder to
// the runtime's harness upgrade. Called once by the assembly.
#include <filesystem>

#include "core/runtime/links.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::project {

// Whether the folder's project document names a cloud workspace (`webWorkspaceId`).
bool linked_to_web_workspace(const std::filesystem::path& folder);

void link_projects(workspace_files::Links& links);
void link_projects(runtime::Links& links);

}  // namespace tep_core::project
