/*
 * Runs the configuration file operations and the engine-start preparation against real files in a
 * temporary folder. Each test builds its own Env over that folder, puts a starting text on disk,
 * calls an operation and then compares bytes, file mode or modification time. Expected documents
 * pass through the same serialiser as the code under test, so the comparisons are exact down to
 * layout. Restarting the engine and forgetting a credential are replaced through Links, which lets
 * a test count the calls or make them fail.
 */
#include "core/engine_config/config_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine_config/engine_start.hpp"
#include "core/engine_config/permissions.hpp"
#include "core/env/env.hpp"

namespace tep_core::engine_config {
namespace {

namespace fs = std::filesystem;

// Brings a compact literal into the layout the writer produces, so it can be compared byte for
// byte with a file. The parse result is dereferenced unchecked, so the argument must be valid
// JSON.
std::string form(std::string_view compact) { return serialise(*json::parse(compact)); }

// Gives each test an empty data folder, a resource folder holding a one-file plugin, and
// shorthands for reading and writing below them.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine-start test passes this folder as its plugin source, so it has to exist with a
    // file in it before the test body runs.
    fs::create_directories(dir_ / "res" / "tep-plugin");
    std::ofstream(dir_ / "res" / "tep-plugin" / "index.ts") << "export {};\n";
    tmpdir_.emplace("TMPDIR", "/tmp");
  }
  void TearDown() override { tmpdir_.reset(); }

  // Every call answers a separate Env over the same data folder. Links set on one therefore have
  // to be set before the operation that is called with that same Env.
  env::Env make_env(bool full_access = true) {
    auto env = env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "test");
    return full_access ? std::move(env).with_full_access() : env;
  }
  // Spelled out by hand instead of asking config_dir, so a changed location makes the tests fail
  // rather than move along with it.
  fs::path folder() const { return dir_ / "data" / "runtime" / "xdg-config" / "opencode"; }
  fs::path json_file() const { return folder() / "opencode.json"; }
  void put(const fs::path& path, const std::string& text) {
    tep_core::testing::write_file(path, text);
  }
  static std::string read(const fs::path& path) { return tep_core::testing::read_file(path); }
  static unsigned mode_of(const fs::path& path) { return tep_core::testing::mode_of(path); }

  tep_core::testing::TempDir dir_{"tep-engine-config"};
  // Optional so that the override begins in SetUp and ends in TearDown instead of lasting as long
  // as the fixture object.
  std::optional<tep_core::testing::ScopedEnv> tmpdir_;
};

TEST_F(ConfigFiles, ReadPatchAndTheJsoncChoice) {
  auto env = make_env();
  EXPECT_EQ(*read_opencode_config(env), Json::object());
  // A byte order mark, a line comment and a trailing comma in one text: strict parsing fails and
  // the lenient path has to handle all three.
  put(json_file(), "\xEF\xBB\xBF{\"a\": 1, // c\n \"mcp\": {\"x\": {\"k\": 1, \"j\": 2}},}");
  EXPECT_EQ(json::dump(*read_opencode_config(env)), R"({"a":1,"mcp":{"x":{"k":1,"j":2}}})");

  // A null in a patch is stored as a value and does not delete the key, so "k" becomes null while
  // its sibling "j" keeps 2.
  ASSERT_TRUE(patch_opencode_config(env, *json::parse(R"({"mcp":{"x":{"k":null}}})")));
  EXPECT_EQ(read(json_file()), form(R"({"a":1,"mcp":{"x":{"k":null,"j":2}}})"));
  EXPECT_EQ(mode_of(json_file()), 0600u);
  EXPECT_FALSE(patch_opencode_config(env, Json::array()));

  // From here both files exist. The .jsonc one wins for reading and writing, so the model set
  // below lands there.
  put(folder() / "opencode.jsonc", R"({"b": 2})");
  EXPECT_EQ(*effective_config_file(env), folder() / "opencode.jsonc");
  ASSERT_TRUE(set_agent_model(env, "build", "p/m"));
  EXPECT_EQ(read(folder() / "opencode.jsonc"),
            form(R"({"b":2,"agent":{"build":{"model":"p/m"}}})"));
  EXPECT_EQ(json::dump(*get_agent_models(env)), R"({"build":"p/m"})");
}

TEST_F(ConfigFiles, AFileThatIsNotTextIsNeverReplaced) {
  auto env = make_env();
  // The bytes FF and FE cannot occur in UTF-8, so the text is refused before any JSON parsing
  // matters.
  const std::string bytes = "{\"a\": \"\xFF\xFE\"}";
  put(json_file(), bytes);
  EXPECT_FALSE(read_opencode_config(env));
  EXPECT_FALSE(patch_opencode_config(env, Json::object()));
  EXPECT_FALSE(set_agent_model(env, "b", "m"));
  EXPECT_FALSE(set_approval_mode(env, "ask"));
  EXPECT_FALSE(set_memory_enabled(env, true));
  // Reading the mode still answers "approve" where the editing calls fail, so a caller cannot tell
  // from this value that the file is unreadable.
  EXPECT_EQ(*get_approval_mode(env), "approve");
  EXPECT_EQ(read(json_file()), bytes);
}

TEST_F(ConfigFiles, SettingAnAgentTwiceWritesOnce) {
  auto env = make_env();
  ASSERT_TRUE(set_agent_variant(env, "plan", "high"));
  const auto first = fs::last_write_time(json_file());
  // Moving the time back an hour makes any rewrite visible, even if both writes would fall within
  // one tick of the file system clock.
  fs::last_write_time(json_file(), first - std::chrono::hours(1));
  ASSERT_TRUE(set_agent_variant(env, "plan", "high"));
  EXPECT_EQ(fs::last_write_time(json_file()), first - std::chrono::hours(1));
  // An empty variant removes the setting together with the parents it leaves empty, so the
  // document ends as "{}" and not as an empty "agent" tree.
  ASSERT_TRUE(set_agent_variant(env, "plan", ""));
  EXPECT_EQ(read(json_file()), "{}");
}

TEST_F(ConfigFiles, ApprovalModeAnswersThePathOrTheRestartedEngine) {
  auto env = make_env();
  EXPECT_EQ(*get_approval_mode(env), "approve");
  // No links are set yet, so the default restart answers nothing and the file path is returned
  // instead of an address.
  EXPECT_EQ(*set_approval_mode(env, "ask"), json_file().string());
  EXPECT_EQ(*get_approval_mode(env), "ask");
  // Mode names are case-sensitive: "Full" is refused here, while "full" is accepted further down.
  auto refused = set_approval_mode(env, "Full");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown approval mode \"Full\"");

  int restarts = 0;
  Links hooks;
  hooks.restart_engine_if_running = [&](const env::Env&) -> Result<std::optional<std::string>> {
    ++restarts;
    return std::optional<std::string>("http://127.0.0.1:4321");
  };
  env.set_links(hooks);
  EXPECT_EQ(*set_approval_mode(env, "full"), "http://127.0.0.1:4321");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(*get_approval_mode(env), "full");
}

TEST_F(ConfigFiles, MemorySwitch) {
  auto env = make_env();
  EXPECT_FALSE(*get_memory_enabled(env));
  ASSERT_TRUE(set_memory_enabled(env, true));
  const std::string memory = (folder() / "MEMORY.md").string();
  // Switching memory on writes the memory file's absolute path first and "AGENTS.md" second;
  // switching it off takes out both and the emptied list.
  EXPECT_EQ(read(json_file()), serialise(Json{{"instructions", {memory, "AGENTS.md"}}}));
  EXPECT_TRUE(*get_memory_enabled(env));
  ASSERT_TRUE(set_memory_enabled(env, false));
  EXPECT_EQ(read(json_file()), "{}");
}

TEST_F(ConfigFiles, RemoveConfigEntry) {
  auto env = make_env();
  // The section name is checked before the file: "agent" is refused as a section although no file
  // exists, while "mcp" gets as far as the missing file.
  EXPECT_EQ(remove_config_entry(env, "agent", "x").error().message(),
            "section \"agent\" is not removable");
  EXPECT_EQ(remove_config_entry(env, "mcp", "x").error().message(),
            "no global OpenCode config found");
  // Removal demands strict JSON. Empty text, which parse_config reads as an empty object, is an
  // error here, and so is a trailing comment.
  put(json_file(), "");
  EXPECT_EQ(
      remove_config_entry(env, "mcp", "x").error().message().rfind("config is not plain JSON: ", 0),
      0u);
  put(json_file(), "{\"mcp\": {}} // c");
  EXPECT_EQ(
      remove_config_entry(env, "mcp", "x").error().message().rfind("config is not plain JSON: ", 0),
      0u);

  const std::string with_elab =
      R"({"mcp":{"elabftw":{"type":"local","command":["/app/vexa-workbench","--elabftw-mcp","cred-1"]},"b":{},"c":{}}})";
  put(json_file(), with_elab);
  EXPECT_EQ(remove_config_entry(env, "provider", "x").error().message(),
            "\"x\" is not in the config's provider section");

  std::vector<std::string> forgotten;
  Links hooks;
  // A credential that cannot be forgotten stops the removal. The entry must stay in the file,
  // since it is what carries the id needed for another attempt.
  hooks.forget_elabftw_credential = [&](const std::string& id) -> Status {
    forgotten.push_back(id);
    return fail("Unlock the OS credential store and try again.");
  };
  env.set_links(hooks);
  EXPECT_EQ(remove_config_entry(env, "mcp", "elabftw").error().message(),
            "Unlock the OS credential store and try again.");
  EXPECT_EQ(read(json_file()), with_elab);
  hooks.forget_elabftw_credential = [&](const std::string& id) -> Status {
    forgotten.push_back(id);
    return {};
  };
  env.set_links(hooks);
  ASSERT_TRUE(remove_config_entry(env, "mcp", "elabftw"));
  // The same id appears twice because the failed attempt and the successful one each called the
  // hook.
  EXPECT_EQ(forgotten, (std::vector<std::string>{"cred-1", "cred-1"}));
  // The last member moves into the place of the removed one, so the order is c, b and not b, c.
  EXPECT_EQ(read(json_file()), form(R"({"mcp":{"c":{},"b":{}}})"));
}

TEST_F(ConfigFiles, ConfigureOpencodeWritesPlainJsonPrivately) {
  auto env = make_env();
  put(folder() / "opencode.jsonc", "{}");
  // The comment in this text is lost on purpose of the expectation below: the document is parsed
  // leniently and written again as plain JSON.
  put(json_file(), "{\"x\": 1, // mine\n}");
  // With no model ids given, the provider receives only its options; no "name", "npm" or "models"
  // member is expected.
  EXPECT_EQ(*configure_opencode(env, {"p", "secret", "p/m", {}, std::nullopt, std::nullopt}),
            json_file().string());
  EXPECT_EQ(read(json_file()),
            form(R"({"x":1,"model":"p/m","provider":{"p":{"options":{"apiKey":"secret"}}}})"));
  EXPECT_EQ(mode_of(json_file()), 0600u);
  EXPECT_EQ(read(folder() / "opencode.jsonc"), "{}");
}

// Before the first engine start nothing of the runtime folder exists yet; the folders
// this creates hold the provider's key and must never be readable by others.
TEST_F(ConfigFiles, ConfigureOpencodeBeforeAnyEngineStartCreatesPrivateFolders) {
  auto env = make_env();
  ASSERT_FALSE(fs::exists(dir_ / "data" / "runtime"));
  ASSERT_TRUE(configure_opencode(env, {"p", "secret", "p/m", {}, std::nullopt, std::nullopt}));
  // Each level is checked, not just the innermost. The folder() call in the list still means the
  // fixture's method, because the loop variable of that name is not in scope there.
  for (const fs::path& folder :
       {dir_ / "data" / "runtime", dir_ / "data" / "runtime" / "xdg-config", folder()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(json_file()), 0600u);
}

TEST_F(ConfigFiles, RemoveCloudConfig) {
  auto env = make_env();
  const fs::path auth = dir_ / "data" / "runtime" / "xdg-data" / "opencode" / "auth.json";
  put(json_file(),
      R"({"enabled_providers":["quamor"],"model":"quamor/a","mcp":{"quamor-composio":{}}})");
  put(auth, R"({"quamor": {"type": "api"}, "other": {"type": "api", "key": "k"}})");
  ASSERT_TRUE(remove_cloud_config(env));
  // The cloud entry inside "mcp" goes but the emptied "mcp" object stays, whereas
  // "enabled_providers" and "model" disappear entirely.
  EXPECT_EQ(read(json_file()), form(R"({"mcp":{}})"));
  EXPECT_EQ(read(auth), R"({"other":{"type":"api","key":"k"}})");
  EXPECT_EQ(mode_of(auth), 0600u);

  // One unparsable file makes the whole removal fail, and the other file, though valid, keeps its
  // cloud model.
  put(json_file(), "{oops");
  put(folder() / "opencode.jsonc", R"({"model":"quamor/a"})");
  EXPECT_EQ(remove_cloud_config(env).error().message(), "Invalid Cloud runtime configuration");
  EXPECT_EQ(read(folder() / "opencode.jsonc"), R"({"model":"quamor/a"})");
}

// The whole engine-start chain: the second run over its own output writes nothing, in
// the desktop set-up (full access) and without it, with the Cloud switch on and off.
TEST_F(ConfigFiles, EngineStartChainIsIdempotent) {
  EngineStartInputs inputs;
  inputs.executable = "/app/vexa-workbench";
  inputs.agent_browser = "/app/agent-browser";
  inputs.plugin_source = dir_ / "res" / "tep-plugin";
  inputs.app_instructions = "Be careful.\n";
  inputs.research_prompt = "Research.\n";
  CatalogModel alpha;
  alpha.upstream = "alpha-mini";
  alpha.name = "Alpha";
  alpha.is_default = true;
  for (const bool full_access : {true, false}) {
    for (const bool cloud : {true, false}) {
      // Clears the previous round's output, so each of the four combinations starts from the
      // old-style text below.
      fs::remove_all(dir_ / "data");
      auto env = make_env(full_access);
      inputs.cloud_enabled = cloud;
      inputs.relay_key = "cap";
      inputs.catalog = std::vector<CatalogModel>{alpha};
      inputs.composio =
          RelayLaunch{"/app/vexa-workbench", "http://127.0.0.1:7", "/rt/quamor-local-device.json"};
      put(json_file(),
          R"({"mcp":{"browser-control":{"type":"local","command":["old","--tools","full"]}}, /* mine */ "instructions":[],})");
      int closed = 0;
      // Counts how often the old browser is closed: once while its "browser-control" entry is
      // being replaced, and not again on the second run, which no longer finds that entry.
      inputs.close_legacy_browser = [&] { ++closed; };
      auto file = prepare_engine_config(env, inputs);
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(closed, 1);
      const std::string first = read(*file);
      const Json document = *json::parse(first);
      EXPECT_EQ(*permission_mode_of(first), full_access ? "full" : "approve");
      // The tool set "full" is expected with and without full access, matching the old entry's
      // "--tools" value and not the permission mode.
      EXPECT_EQ(document["mcp"]["tepwork-browser"]["command"][5], "full");
      EXPECT_EQ(document.contains("provider"), cloud);
      EXPECT_EQ(mode_of(*file), 0600u);

      // Backdated so that the second run is caught if it writes the file again, even with
      // identical text.
      const auto stamp = fs::last_write_time(*file) - std::chrono::hours(1);
      fs::last_write_time(*file, stamp);
      ASSERT_TRUE(prepare_engine_config(env, inputs));
      EXPECT_EQ(read(*file), first);
      EXPECT_EQ(fs::last_write_time(*file), stamp)
          << "full access " << full_access << ", cloud " << cloud;
      EXPECT_EQ(closed, 1);
    }
  }
}

TEST_F(ConfigFiles, EngineStartSetsAnUnreadableFileAside) {
  auto env = make_env();
  put(json_file(), "{not json");
  auto file = prepare_engine_config(env, {});
  ASSERT_TRUE(file);
  int broken = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    // The name ends in a time in milliseconds, so only the prefix can be matched.
    if (entry.path().filename().string().rfind("opencode.json.broken-", 0) == 0) {
      ++broken;
      EXPECT_EQ(read(entry.path()), "{not json");
    }
  }
  EXPECT_EQ(broken, 1);
  // After the broken text is moved away, preparation must still leave a file that strict JSON
  // accepts.
  EXPECT_TRUE(json::parse(read(*file)));
}

}  // namespace
}  // namespace tep_core::engine_config
