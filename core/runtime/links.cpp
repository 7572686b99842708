#include "core/runtime/links.hpp"

#include "core/base/files.hpp"
#include "core/base/json.hpp"

namespace tep_core::runtime {

bool linked_to_web_workspace_by_file(const std::filesystem::path& folder) {
  // The workspace's own file, so read as a small settings file (an agent may have
  // planted a link, a pipe or a huge file there).
  auto text = read_small_file(folder / ".tepwork" / "project.json");
  if (!text || !*text) return false;
  auto meta = json::parse(**text);
  if (!meta || !meta->is_object()) return false;
  auto it = meta->find("webWorkspaceId");
  return it != meta->end() && it->is_string();
}

}  // namespace tep_core::runtime
