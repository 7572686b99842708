#include "core/library/migration_copy.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

Status copy_and_rebind(Journal&, const fs::path&, const env::Env&) {
  return fail("copy_and_rebind: not written yet");
}
void install_rebuild_library_index(RebuildLibraryIndex) {}

}  // namespace tep_core::library
