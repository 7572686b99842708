#pragma once
// What the library asks of subsystems above it, handed in at assembly through
// `Env::set_links` (tests set their own on their own Env). Every member has a safe
// default, so the library works on its own:
//
//   sessions                the engine database's conversations (store_relocation::sessions)
//   gateway_port_answering  false (the assembly links the gateway's recorded port check)
//   watch_workspace, resume_brain_reading, gateway_autostart
//                           the start-up follow-ups: nothing (the assembly links the
//                           snapshot watcher and the gateway's autostart)
//   rebuild_library_index   nothing (the assembly links runs::rebuild_library_index)
//   pause_snapshots         nothing is paused
//   stop_engine             nothing is stopped (no engine is supervised)
//   start_engine            nothing is started
//   after_step              nothing (the crash tests' drivers end the process at a step)
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/store_relocation.hpp"

namespace tep_core::library {

struct Links {
  // The engine's conversations ordered by id, read by `prepare`.
  std::function<Result<Conversations>(const std::filesystem::path& data_root)> sessions =
      [](const std::filesystem::path& data_root) { return library::sessions(data_root); };
  // Whether another local server answers on the gateway port of the saved settings.
  std::function<bool(const env::Env&)> gateway_port_answering = [](const env::Env&) {
    return false;
  };
  // Follow-ups of a successful start-up; failures are never reported.
  std::function<void(const env::Env&, const std::filesystem::path&)> watch_workspace =
      [](const env::Env&, const std::filesystem::path&) {};
  std::function<void(const env::Env&)> resume_brain_reading = [](const env::Env&) {};
  std::function<void(const env::Env&)> gateway_autostart = [](const env::Env&) {};
  // Rebuilds the runs index of the library after the move, when the library holds one.
  std::function<Status(const std::filesystem::path& library)> rebuild_library_index =
      [](const std::filesystem::path&) -> Status { return {}; };
  // Pauses the workspace snapshot worker; the pause lasts while the returned holder lives.
  std::function<Result<std::shared_ptr<void>>()> pause_snapshots =
      []() -> Result<std::shared_ptr<void>> { return std::shared_ptr<void>(); };
  // Stops the application's engine, its whole process group, and clears its URL. The
  // whole-library export calls it once the engine is idle.
  std::function<void(const env::Env&)> stop_engine = [](const env::Env&) {};
  // Starts the application's engine again after the export stopped it; the error is only
  // logged.
  std::function<Status(const env::Env&)> start_engine = [](const env::Env&) -> Status {
    return {};
  };
  // Called after each durable step of the maintenance work (crash_points.hpp).
  std::function<void(std::string_view step)> after_step = [](std::string_view) {};
};

}  // namespace tep_core::library
