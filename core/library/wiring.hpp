#pragma once
// Connects the library's journal to the layers below it that cannot depend on it: the
// workspace file layer's path mapping and the runtime's view of the migration phase.
// Called once at start-up (and by tests).
namespace tep_core::library {

void install_library_seams();

}  // namespace tep_core::library
