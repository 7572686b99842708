#include "apps/desktop/app/links.hpp"

#include <cstdlib>

#include "apps/desktop/commands/compute_machines.hpp"
#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/gateway.hpp"
#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/commands/lab.hpp"
#include "apps/desktop/commands/runtime.hpp"

#include "core/base/strict_reader.hpp"
#include "core/biome/creation.hpp"
#include "core/biome/files_state.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/links.hpp"
#include "core/cloud/links.hpp"
#include "core/cloud_import/links.hpp"
#include "core/compute/kernel_links.hpp"
#include "core/compute/python_choice.hpp"
#include "core/connectors/composio.hpp"
#include "core/connectors/links.hpp"
#include "core/engine/links.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/gateway/gateway.hpp"
#include "core/gateway/links.hpp"
#include "core/library/links.hpp"
#include "core/library/wiring.hpp"
#include "core/projects/protocol_copy.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/wiring.hpp"
#include "core/provenance/links.hpp"
#include "core/provenance/snapshot_worker.hpp"
#include "core/runs/index.hpp"
#include "core/runs/links.hpp"
#include "core/runs/queries.hpp"
#include "core/runs/recording.hpp"
#include "core/runs/workflows.hpp"
#include "core/runtime/links.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/reading.hpp"
#include "core/workspace_files/links.hpp"

namespace vexa_workbench::app {

namespace core = tep_core;
using tep_core::Json;

namespace {

// The gateway's run and artifact routes answer from the same readers and queries as the
// commands; a failure keeps the status each route gives its errors.
template <class T, class ToJson>
core::gateway::Decoded<Json> decoded(core::Result<T> value, unsigned status, ToJson to_json) {
  if (!value) return tl::unexpected(core::gateway::Refusal{status, value.error().message()});
  return to_json(*value);
}

template <class T>
Json json_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

std::string text_arg(const Json& args, const char* key) {
  const Json* value = core::json::member(args, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::uint32_t version_arg(const Json& args) {
  const Json* value = core::json::member(args, "version");
  return value && value->is_number_unsigned() ? value->get<std::uint32_t>() : 0;
}

core::gateway::Links gateway_links() {
  namespace rn = core::runs;
  using core::gateway::Decoded;
  core::gateway::Links links;
  links.list_runs = [](const core::env::Env& env, const Json&) -> Decoded<Json> {
    return decoded(rn::list_runs(env), 500, [](const auto& runs) { return json_list(runs); });
  };
  links.query_runs = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    auto query = rn::read_run_query(core::strict::from_json(args.value("q", Json::object())));
    if (!query)
      return tl::unexpected(core::gateway::Refusal{400, "bad query: " + query.error().message()});
    return decoded(rn::query_runs_cmd(env, *query), 500,
                   [](const auto& page) { return rn::to_json(page); });
  };
  links.run_log = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    return decoded(rn::read_run_log(env, text_arg(args, "hash")), 404,
                   [](const std::string& log) { return Json(log); });
  };
  links.query_artifacts = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    auto query = rn::read_artifact_query(core::strict::from_json(args.value("q", Json::object())));
    if (!query)
      return tl::unexpected(core::gateway::Refusal{400, "bad query: " + query.error().message()});
    return decoded(rn::query_artifacts_cmd(env, std::move(*query)), 500,
                   [](const auto& page) { return rn::to_json(page); });
  };
  links.artifact_history = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    return decoded(
        rn::artifact_history_cmd(env, text_arg(args, "workspace"), text_arg(args, "path")), 400,
        [](const auto& records) { return json_list(records); });
  };
  links.artifact_versions = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    return decoded(
        rn::artifact_versions_cmd(env, text_arg(args, "workspace"), text_arg(args, "path")), 400,
        [](const auto& versions) { return json_list(versions); });
  };
  links.artifact_compare = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    return decoded(rn::artifact_compare_cmd(env, text_arg(args, "workspace"),
                                            text_arg(args, "path"), version_arg(args)),
                   400, [](bool same) { return Json(same); });
  };
  links.artifact_snapshot = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    return decoded(rn::artifact_snapshot_path_cmd(env, text_arg(args, "workspace"),
                                                  text_arg(args, "path"), version_arg(args)),
                   404, [](const std::string& path) { return Json(path); });
  };
  links.artifact_lockfile = [](const core::env::Env& env, const Json& args) -> Decoded<Json> {
    return decoded(
        rn::artifact_env_lockfile_cmd(env, text_arg(args, "workspace"), text_arg(args, "hash")),
        400, [](const std::string& text) { return Json(text); });
  };
  return links;
}

}  // namespace

void link_subsystems(const core::env::Env& env, AppHandle* app) {
  // The workspace file layer maps stored paths through the library's migration journal.
  // Its writers ask for a workspace snapshot.
  core::workspace_files::Links files;
  core::library::link_library(files);
  // The file layer asks the project registry which folders are projects.
  core::project::link_projects(files);
  files.request_snapshot = [](const std::filesystem::path& folder) {
    core::git_snapshot::request_snapshot(folder);
  };
  env.set_links(files);

  // The proxy and configuration settings restart a running engine; the library's export
  // stops the engine and starts it again.
  core::runtime::Links runtime;
  core::engine::link_engine(runtime);
  core::project::link_projects(runtime);
  env.set_links(runtime);

  // Removing the eLabFTW tool-server entry forgets its stored connection.
  core::engine_config::Links config;
  core::engine::link_engine(config);
  config.forget_elabftw_credential = [](const std::string& id) {
    return core::elabftw::forget(id);
  };
  env.set_links(config);

  // The runs index reads the records of registered projects kept outside the library.
  core::runs::Links runs;
  runs.project_workspace_dirs = &core::project::project_workspace_dirs;
  // A workflow run's input file is copied without ever replacing a file of that name.
  runs.copy_file = &core::protocol_copy::copy_file;
  env.set_links(runs);

  // The library's start-up watches the active workspace for snapshots, and its export
  // keeps every snapshot commit out while it copies.
  core::library::Links library;
  core::engine::link_engine(library);
  library.watch_workspace = [](const core::env::Env&, const std::filesystem::path& folder) {
    core::git_snapshot::watch_workspace(folder);
  };
  library.pause_snapshots = []() -> core::Result<std::shared_ptr<void>> {
    auto guard = TRY(core::git_snapshot::pause_snapshots());
    return std::shared_ptr<void>(std::make_shared<std::unique_lock<std::mutex>>(std::move(guard)));
  };
  // A relocated library rebuilds its runs index under the new folder names.
  library.rebuild_library_index = [runs](const std::filesystem::path& base) {
    return core::runs::rebuild_library_index(base, runs);
  };
  // Another local server on the recorded gateway port keeps the library where it is; the
  // start-up ends by starting the saved gateway.
  library.gateway_port_answering = &core::gateway::recorded_port_answering;
  if (app) library.gateway_autostart = [app](const core::env::Env&) { gateway::autostart(*app); };
  // The start-up resumes every saved brain reading of a linked biome.
  library.resume_brain_reading = [](const core::env::Env& env) {
    core::brain_reading::resume_all(env);
  };
  env.set_links(library);

  // Environment records name the interpreter the kernels and notebooks use.
  core::provenance::Links provenance;
  provenance.python_bin = [](const core::env::Env& app) -> std::optional<std::string> {
    auto choice = core::compute::python_bin(app);
    if (!choice) return std::nullopt;
    return choice->path;
  };
  env.set_links(provenance);

  // The workspace commands restart a running JupyterLab on the new workspace.
  commands::RuntimeCommandLinks runtime_commands;
  runtime_commands.reroot_jupyter = &kernels::reroot_jupyter;
  runtime_commands.materialize_active = &compute_machines::materialize_active;
  env.set_links(runtime_commands);

  // The gateway's run and artifact routes read the runs index and the version history.
  env.set_links(gateway_links());

  // The cloud gate revokes the engine's relay and restarts the engine through these; the
  // relayed Drive requests are answered by the Drive reader.
  core::cloud::Links cloud;
  core::engine::link_engine(cloud);
  core::connectors::link_connectors(cloud);
  env.set_links(cloud);

  // The connected-services command runs the connectors' settings.
  commands::LabCommandLinks lab;
  lab.connector_settings = [](const core::env::Env& env, const Json& body) {
    return core::composio::settings(env, body);
  };
  env.set_links(lab);
  // A new or imported project becomes a biome when the account keeps cloud history, and a
  // renamed project's link follows its folder; a cloud download records its files as
  // exported and remembers its link.
  env.set_links(core::biomes::project_links());
  // The five brain-reading actions of a biome request run the reading on this computer.
  core::biomes::Links biome;
  biome.brain_reading = &core::brain_reading::handle;
  env.set_links(biome);
  core::cloud_import::Links cloud_import;
  cloud_import.remember_export = [](const std::filesystem::path& folder,
                                    const std::filesystem::path& biome) {
    return core::biome_files::remember_export(folder, biome,
                                              [](const std::string&) { return true; });
  };
  // The link file lives under the data folder alone; holding the Env itself here would make
  // the Env own a link that owns it.
  cloud_import.remember_biome = [data = env.data_dir(), version = env.version()](
                                    const core::project::ProjectInfo& info,
                                    const std::string& origin, const core::cloud::Device& device) {
    const auto at = core::env::Env::create(data, data, std::nullopt, version);
    return core::biomes::remember_biome(at, info, origin, device);
  };
  env.set_links(cloud_import);

  // The kernels find a saved workflow's run folder in the runs store (their default); the
  // eLabFTW setup probes and stores its connection through the sources.
  core::compute::KernelLinks kernels;
  kernels.verify_and_save = &core::elabftw::verify_and_save;
  env.set_links(kernels);
}

void link_desktop(AppHandle& app, const UpdaterConfig& updater, bool test_bridge_on) {
  auto& links = app.states().get<desktop::DesktopLinksState>()->links;
  links.updates.public_key = updater.pubkey;
  if (!updater.endpoints.empty()) links.updates.endpoint = updater.endpoints.front();
  if (const char* e = std::getenv("VEXA_UPDATE_ENDPOINT"); e && *e) links.updates.endpoint = e;
  if (const char* k = std::getenv("VEXA_UPDATE_PUBKEY"); test_bridge_on && k && *k)
    links.updates.public_key = k;
}

}  // namespace vexa_workbench::app
