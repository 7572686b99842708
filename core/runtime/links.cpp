#include "core/runtime/links.hpp"

#include <fstream>
#include <sstream>

#include "core/base/json.hpp"

namespace tep_core::runtime {

bool linked_to_web_workspace_by_file(const std::filesystem::path& folder) {
  std::ifstream in(folder / ".tepwork" / "project.json", std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto meta = json::parse(buffer.str());
  if (!meta || !meta->is_object()) return false;
  auto it = meta->find("webWorkspaceId");
  return it != meta->end() && it->is_string();
}

}  // namespace tep_core::runtime
