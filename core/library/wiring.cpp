#include "core/library/wiring.hpp"

#include "core/library/migration_journal.hpp"
#include "core/runtime/seams.hpp"
#include "core/workspace_files/seams.hpp"

namespace tep_core::library {

namespace {

runtime::MigrationPhase runtime_phase(MigrationPhase phase) {
  switch (phase) {
    case MigrationPhase::NotNeeded: return runtime::MigrationPhase::NotNeeded;
    case MigrationPhase::Prepared: return runtime::MigrationPhase::Prepared;
    case MigrationPhase::Copied: return runtime::MigrationPhase::Copied;
    case MigrationPhase::Rebound: return runtime::MigrationPhase::Rebound;
    case MigrationPhase::Verified: return runtime::MigrationPhase::Verified;
    case MigrationPhase::Complete: return runtime::MigrationPhase::Complete;
    case MigrationPhase::RecoveryRequired: return runtime::MigrationPhase::RecoveryRequired;
  }
  return runtime::MigrationPhase::NotNeeded;
}

}  // namespace

void install_library_seams() {
  workspace_files::Seams files;
  files.mapped_path = &mapped_path;
  workspace_files::install_seams(std::move(files));
  runtime::RuntimeSeams runtime_seams;
  runtime_seams.migration_phase = [](const env::Env& env) -> Result<runtime::MigrationPhase> {
    return runtime_phase(TRY(status(env)).migration);
  };
  runtime::install_seams(std::move(runtime_seams));
}

}  // namespace tep_core::library
