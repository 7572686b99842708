#include "core/library/library_export.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

Result<ExportPreferences> export_preferences_from_json(const Json&) {
  return fail("export_preferences_from_json: not written yet");
}
Json to_json(const ExportSummary& summary) {
  return Json{{"directory", summary.directory.native()},
              {"files", summary.files},
              {"conversations", summary.conversations},
              {"warnings", summary.warnings}};
}
void install_pause_snapshots(PauseSnapshots) {}
Result<ExportSummary> export_all_with_check(const env::Env&, const fs::path&,
                                            const ExportPreferences&, const ExportReadiness&) {
  return fail("export_all_with_check: not written yet");
}
Status write_json(const fs::path&, const Json&) { return fail("write_json: not written yet"); }
Result<std::vector<CopyEntry>> copy_content(const fs::path&, const fs::path&,
                                            std::vector<LinkRecord>&, const std::string&) {
  return fail("copy_content: not written yet");
}

}  // namespace tep_core::library
