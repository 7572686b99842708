/*
 * Fills the link slots of two lower layers with functions of the project registry, so that those
 * layers can ask about projects. The path list it hands out leaves out projects marked unreadable.
 */
#include "core/projects/wiring.hpp"

#include "core/projects/registry.hpp"

namespace tep_core::project {

bool linked_to_web_workspace(const std::filesystem::path& folder) {
  auto meta = read_meta(folder);
  // A folder whose project document cannot be read counts as not linked.
  return meta && meta->web_workspace_id.has_value();
}

void link_projects(workspace_files::Links& links) {
  links.list_projects = [](const env::Env& env) -> Result<std::vector<std::string>> {
    std::vector<std::string> paths;
    for (const auto& info : TRY(list_projects(env)))
      if (!info.unreadable) paths.push_back(info.path);
    return paths;
  };
  links.is_inside_registered_project = [](const env::Env& env, const std::filesystem::path& path) {
    return is_inside_registered_project(env, path);
  };
}

void link_projects(runtime::Links& links) {
  links.linked_to_web_workspace = linked_to_web_workspace;
}

}  // namespace tep_core::project
