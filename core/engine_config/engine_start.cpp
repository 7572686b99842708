#include "core/engine_config/engine_start.hpp"

#include <cstdio>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/engine_config/access_rules.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/engine_config/migrations.hpp"
#include "core/engine_config/permissions.hpp"
#include "core/engine_config/sections.hpp"
#include "core/env/env.hpp"

namespace fs = std::filesystem;

namespace tep_core::engine_config {

namespace {

// One step: read the file anew, apply the edit, write a returned text.
class Chain {
 public:
  explicit Chain(fs::path file) : file_(std::move(file)) {}

  Result<std::string> text() const { return read_config_text(file_); }

  Status apply(const std::function<EditResult(const std::string&)>& edit) {
    const std::string current = TRY(text());
    EditResult updated = edit(current);
    if (!updated) return {};
    TRY_STATUS(tep_core::write_atomic(file_, *updated, tep_core::FileMode::Private));
    return {};
  }

 private:
  fs::path file_;
};

std::string slashes(const fs::path& path) { return forward_slashes(to_valid_utf8(path.string())); }

}  // namespace

Status run_edit_chain(const fs::path& file, const std::string& memory_file, bool full_access,
                      const EngineStartInputs& in) {
  Chain chain(file);
  const fs::path folder = file.parent_path();

  if (full_access) {
    const std::string current = TRY(chain.text());
    if (permission_mode_of(current) != "full") {
      const std::string full = TRY(set_permission_mode(current, "full"));
      TRY_STATUS(tep_core::write_atomic(file, full, tep_core::FileMode::Private));
    }
  }
  for (auto edit :
       {seed_default_permission, ensure_full_rules, migrate_external_directory,
        migrate_external_directory_ask, migrate_browser_permission, migrate_literature_permission,
        migrate_computer_permission, migrate_dangerous_bash}) {
    TRY_STATUS(chain.apply([edit](const std::string& t) { return edit(t); }));
  }

  bool legacy_namespace = false;
  bool migrated = false;
  TRY_STATUS(chain.apply([&](const std::string& t) {
    legacy_namespace = browser_uses_legacy_namespace(t);
    EditResult result = migrate_browser_integration(t);
    migrated = result.has_value();
    return result;
  }));
  if (migrated && legacy_namespace && in.close_legacy_browser) in.close_legacy_browser();

  const std::string skills = slashes(folder / "skills");
  TRY_STATUS(chain.apply([&](const std::string& t) { return allow_skills_dir(t, skills); }));
  TRY_STATUS(chain.apply([](const std::string& t) { return deny_knowledge_skills(t); }));
  TRY_STATUS(chain.apply([](const std::string& t) { return deny_builder_tools(t); }));
  // The entries name the running executable by its real path: "/proc/self/exe" itself
  // would name the engine once the engine reads it.
  std::optional<std::string> executable = in.executable;
  std::optional<std::string> agent_browser = in.agent_browser;
  if (!executable) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && is_valid_utf8(self.string())) {
      executable = self.string();
      const fs::path beside = self.parent_path() / "agent-browser";
      if (!agent_browser && fs::exists(beside, ec)) agent_browser = beside.string();
    }
  }
  if (executable && agent_browser) {
    const std::string exe = forward_slashes(*executable);
    const std::string browser = forward_slashes(*agent_browser);
    TRY_STATUS(chain.apply(
        [&](const std::string& t) { return ensure_browser_mcp_proxy(t, exe, browser); }));
  }
  TRY_STATUS(chain.apply([](const std::string& t) { return restore_native_mcp_commands(t); }));
  TRY_STATUS(chain.apply([](const std::string& t) { return seed_compaction(t); }));
  TRY_STATUS(chain.apply([](const std::string& t) { return seed_automations_off(t); }));

  // Memory is switched on for a configuration without an instruction list yet; after
  // that only the person's choice changes it.
  TRY_STATUS(chain.apply([&](const std::string& t) -> EditResult {
    auto strict = json::parse(t);
    if (strict && strict->is_object() && strict->contains("instructions")) return std::nullopt;
    return set_memory_enabled(t, forward_slashes(memory_file), true);
  }));

  const fs::path instructions = folder / "APP_INSTRUCTIONS.md";
  TRY_STATUS(tep_core::write_atomic(instructions, in.app_instructions));
  const std::string instructions_ref = slashes(instructions);
  TRY_STATUS(
      chain.apply([&](const std::string& t) { return ensure_instruction(t, instructions_ref); }));
  TRY_STATUS(tep_core::write_atomic(folder / "RESEARCH_PROMPT.md", in.research_prompt));
  TRY_STATUS(chain.apply([](const std::string& t) { return ensure_research_prompt(t); }));

  std::optional<std::string> plugin;
  if (in.plugin_source) {
    std::error_code ec;
    if (fs::is_directory(*in.plugin_source, ec)) {
      const fs::path copy = folder / "tep-plugin";
      auto copied = tep_core::copy_dir(*in.plugin_source, copy);
      if (copied) {
        plugin = slashes(copy);
      } else {
        const std::string line =
            "failed to deploy the app plugin: " + copied.error().message() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
  }
  TRY_STATUS(chain.apply([&](const std::string& t) { return ensure_tep_plugin(t, plugin); }));
  TRY_STATUS(chain.apply([](const std::string& t) { return exclude_unscoped_plugins(t); }));
  TRY_STATUS(chain.apply([](const std::string& t) { return ensure_workspace_skills(t); }));
  // The connected-services server runs through the cloud relay, which exists only while
  // the Cloud switch is on; with it off the entry would be removed again below.
  const std::optional<RelayLaunch> composio = in.cloud_enabled ? in.composio : std::nullopt;
  TRY_STATUS(chain.apply([&](const std::string& t) { return set_composio_mcp(t, composio); }));
  TRY_STATUS(chain.apply([](const std::string& t) {
    return set_relay_mcp(t, "google-drive", "--google-drive-mcp", std::nullopt);
  }));
  if (in.cloud_enabled) {
    const std::string base = in.relay_base_url + "/api/llm/v1";
    TRY_STATUS(chain.apply([&](const std::string& t) {
      return ensure_quamor_provider(t, base, in.relay_key, in.catalog);
    }));
  }
  return {};
}

Result<fs::path> prepare_engine_config(const env::Env& env, const EngineStartInputs& inputs) {
  const fs::path root = TRY(runtime_root(env));
  const fs::path folder = TRY(config_dir(env));
  TRY_STATUS(tep_core::ensure_dirs(folder, tep_core::FileMode::Private));
  // An unreadable configuration is renamed rather than rewritten, so the person's text
  // is never lost and the engine still starts with the application's settings.
  (void)set_aside_if_unreadable(folder / "opencode.json");
  (void)set_aside_if_unreadable(folder / "opencode.jsonc");
  const fs::path file = TRY(effective_config_file(env));
  const fs::path memory = TRY(global_memory_file(env));
  TRY_STATUS(run_edit_chain(file, memory.string(), env.full_access(), inputs));
  if (!inputs.cloud_enabled) TRY_STATUS(remove_cloud_config(env));
  tep_core::tighten_private(root);
  tep_core::tighten_private(file);
  return file;
}

}  // namespace tep_core::engine_config
