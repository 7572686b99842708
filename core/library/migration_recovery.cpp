#include "core/library/migration_recovery.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

Status restore_store(const env::Env&, const Journal&) {
  return fail("restore_store: not written yet");
}
Status finish_cleanup(const env::Env&, Journal&) { return fail("finish_cleanup: not written yet"); }
Status retire(const fs::path&, const fs::path&, const fs::path&, const std::vector<CopyEntry>&,
              const std::optional<fs::path>&, std::vector<std::string>&) {
  return fail("retire: not written yet");
}

}  // namespace tep_core::library
