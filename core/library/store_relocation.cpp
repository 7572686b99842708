#include "core/library/store_relocation.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

const char* const kSchemaFingerprint = "";

Result<std::string> schema_fingerprint(sqlite::Database&) {
  return fail("schema_fingerprint: not written yet");
}
Status check_schema(sqlite::Database&) { return fail("check_schema: not written yet"); }
Result<Conversations> sessions(const fs::path&) { return fail("sessions: not written yet"); }
std::optional<fs::path> engine_program(const env::Env&) { return std::nullopt; }
Status relocate_store(const env::Env&, const std::vector<PathMapping>&) {
  return fail("relocate_store: not written yet");
}

}  // namespace tep_core::library
