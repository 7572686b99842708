#include "core/library/migration_sources.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

Result<Identity> identity(const fs::path&) { return fail("identity: not written yet"); }
Result<Source> source(const fs::path&, const fs::path&) { return fail("source: not written yet"); }
Result<FoundSources> inventory_sources(const env::Env&, const std::optional<std::string>&,
                                       const Conversations&) {
  return fail("inventory_sources: not written yet");
}
Status verify_free_space(const fs::path&, std::uint64_t) {
  return fail("verify_free_space: not written yet");
}

}  // namespace tep_core::library
