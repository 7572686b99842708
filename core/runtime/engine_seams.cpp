#include "core/runtime/engine_seams.hpp"

#include <fstream>
#include <iterator>

#include "core/engine_config/cloud_provider.hpp"
#include "core/runtime/files.hpp"
#include "core/runtime/relay.hpp"
#include "core/runtime/which.hpp"

namespace tep_core::runtime::seams {

namespace fs = std::filesystem;

namespace {

Result<fs::path> engine_dir(const env::Env& env) { return TRY(xdg_config_home(env)) / "opencode"; }

std::mutex g_proxy_mutex;
std::optional<std::string> g_sidecar_proxy;

}  // namespace

Result<fs::path> effective_config_file(const env::Env& env) {
  const fs::path dir = TRY(engine_dir(env));
  std::error_code error;
  if (fs::exists(dir / "opencode.jsonc", error)) return dir / "opencode.jsonc";
  return dir / "opencode.json";
}

Result<fs::path> global_memory_file(const env::Env& env) {
  return TRY(engine_dir(env)) / "MEMORY.md";
}

Result<fs::path> app_instructions_file(const env::Env& env) {
  return TRY(engine_dir(env)) / "APP_INSTRUCTIONS.md";
}

std::string app_instructions(const fs::path& runtime_root) { return {}; }

std::string agent_roster(const env::Env& env) { return {}; }

void refresh_user_agents(const env::Env& env) {}

std::optional<engine_config::RelayLaunch> relay_launch(const env::Env& env,
                                                       const cloud::Broker& relay,
                                                       const std::string& executable) {
  return std::nullopt;
}

Status ensure_cloud_provider(const env::Env& env, const fs::path& file, const cloud::Broker* relay,
                             const RelayCatalog& catalog) {
  return fail("The cloud model provider is not available in this build.");
}

Status remove_cloud_config(const env::Env& env, const fs::path& dir) {
  for (const char* name : {"opencode.json", "opencode.jsonc"}) {
    const fs::path file = dir / name;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto changed = engine_config::remove_quamor_provider(text)) {
      TRY_STATUS(write_atomic(file, *changed, FileMode::Private));
    }
  }
  return {};
}

EngineProxy engine_proxy(const env::Env& env) { return {}; }

void record_sidecar_proxy(const std::string& proxy) {
  std::lock_guard lock(g_proxy_mutex);
  g_sidecar_proxy = proxy;
}

}  // namespace tep_core::runtime::seams
