#include "core/library/history_export.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

Result<std::optional<HistoryDatabase>> open_history_database(const env::Env&) {
  return fail("open_history_database: not written yet");
}
Result<std::uint64_t> export_conversations(HistoryDatabase&, const env::Env&, const fs::path&) {
  return fail("export_conversations: not written yet");
}
Status export_table(sqlite::Database&, const fs::path&, std::string_view) {
  return fail("export_table: not written yet");
}
Status export_legacy_sessions(const env::Env&, sqlite::Database&, const fs::path&) {
  return fail("export_legacy_sessions: not written yet");
}
Status render(const Json&, std::FILE*) { return fail("render: not written yet"); }

}  // namespace tep_core::library
