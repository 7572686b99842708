/*
 * Builds small file trees under the fixture's dir_, points PATH, HOME or the working folder at
 * them, and compares the lookup results with exact paths. The program lookups come first, then the
 * order of the enriched PATH, then the folders found through the runtime and resource roots. Two
 * tests change the working folder, which the whole process shares, and put it back themselves at
 * their end.
 */
#include "core/env/which.hpp"

#include "core/runtime/test_support.hpp"

namespace tep_core::env {
namespace {

using namespace runtime::testing;

class WhichTest : public RuntimeTest {
 protected:
  // fs::permissions replaces the whole mode by default, so the file ends with exactly `perms`,
  // whatever the umask gave it when it was written.
  fs::path make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    write_file(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
    return path;
  }
};

TEST_F(WhichTest, FindOnPath) {
  const fs::path a = dir_ / "a", b = dir_ / "b";
  make_program(a / "tool", fs::perms::owner_read | fs::perms::owner_write);  // no execute bit
  make_program(b / "tool");
  fs::create_directories(a / "dir-tool");
  fs::create_directories(a / "dir-tool");
  make_program(b / "real");
  fs::create_symlink(b / "real", a / "linked");
  // The value reads "::<a>::<b>", with empty entries in front and in the middle. Folder a comes
  // first, so its unusable `tool` and `dir-tool` are met before anything in b.
  const std::string path = "::" + a.string() + "::" + b.string();
  struct Case {
    std::string name;
    std::optional<std::string> path_value;
    std::optional<fs::path> expected;
  };
  // A link is reported under its own path, not its target's, hence a/linked rather than b/real.
  // The last row holds a "/", so the usable b/tool further along the PATH must not stand in for
  // it.
  const std::vector<Case> cases{
      {"tool", path, b / "tool"},  // the file without an execute bit is skipped
      {"linked", path, a / "linked"},
      {"dir-tool", path, std::nullopt},
      {"", path, std::nullopt},
      {"tool", std::nullopt, std::nullopt},
      {"tool", "", std::nullopt},
      {(b / "tool").string(), "", b / "tool"},
      {(a / "tool").string(), path, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path_value.value_or("<none>"));
    // Built by hand so that no PATH at all and an empty PATH stay two separate cases; the view
    // points into `c`, which outlives the call.
    std::optional<std::string_view> value;
    if (c.path_value) value = *c.path_value;
    EXPECT_EQ(which::find_on_path(c.name, value), c.expected);
  }
}

TEST_F(WhichTest, RelativeNamesLookOnlyInTheCurrentFolder) {
  make_program(dir_ / "cwd" / "run.sh");
  make_program(dir_ / "bin" / "run.sh");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_ / "cwd");
  // The result is the name as given, still relative, not an absolute path.
  EXPECT_EQ(which::find_on_path("./run.sh", (dir_ / "bin").string()), fs::path("./run.sh"));
  // bin/run.sh still exists and its folder is the PATH value, so an empty result now shows that
  // the PATH was not consulted.
  fs::remove(dir_ / "cwd" / "run.sh");
  EXPECT_EQ(which::find_on_path("./run.sh", (dir_ / "bin").string()), std::nullopt);
  fs::current_path(previous);
}

TEST_F(WhichTest, DetectInstalledUsesTheInheritedPath) {
  make_program(dir_ / "bin" / "git");
  ScopedEnv path("PATH", (dir_ / "bin").string());
  EXPECT_EQ(which::detect_installed({"missing", "git"}), std::vector<std::string>{"git"});
  ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_TRUE(which::detect_installed({"git"}).empty());
}

TEST_F(WhichTest, EnrichedPathAddsExistingCandidatesOnce) {
  // HOME is not set here, so the first two blocks rely on it already naming this folder.
  const fs::path home = dir_ / "home";
  fs::create_directories(home / ".local" / "bin");
  fs::create_directories(home / "miniconda3" / "bin");
  const std::string local = (home / ".local" / "bin").string();
  const std::string conda = (home / "miniconda3" / "bin").string();
  // Whatever the machine has among the fixed system candidates comes first.
  std::string system;
  for (const char* c : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    if (fs::is_directory(c)) system += std::string(c) + ":";
  }
  // Kept apart from `system` because the home miniconda folder sits between the two groups. With
  // only /usr/local/bin present, the first block expects /usr/local/bin, miniconda3/bin,
  // .local/bin, /usr/bin, /bin.
  std::string system_opt;
  for (const char* c : {"/opt/anaconda3/bin", "/opt/miniconda3/bin"}) {
    if (fs::is_directory(c)) system_opt += std::string(c) + ":";
  }
  {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(enriched_path(), system + conda + ":" + system_opt + local + ":/usr/bin:/bin");
  }
  {
    // Already inherited: not added again; a trailing slash makes it a different entry.
    ScopedEnv path("PATH", local + ":" + conda + "/");
    // `local` appears once, at its inherited place, while `conda` appears twice: added in front
    // without the slash and inherited with it.
    EXPECT_EQ(enriched_path(), system + conda + ":" + system_opt + local + ":" + conda + "/");
  }
  {
    // A relative HOME must not turn the home candidates into folders of the working folder.
    ScopedEnv relative_home("HOME", "home");
    ScopedEnv path("PATH", std::nullopt);
    const fs::path previous = fs::current_path();
    // From here the relative "home" would resolve to the existing dir_/home, so its tool folders
    // would be found if relative values were accepted.
    fs::current_path(dir_);
    EXPECT_EQ(enriched_path().find("home"), std::string::npos);
    fs::current_path(previous);
  }
}

TEST_F(WhichTest, AgentPathPrefersTheManagedEnvironmentOnlyWithItsPython) {
  auto env = make_env();
  const fs::path root = data() / "runtime";
  fs::create_directories(root / "jupyter-env" / "bin");
  // The bin folder alone is not enough: without a python in it the PATH gains nothing.
  EXPECT_EQ(agent_path(root), enriched_path());
  EXPECT_FALSE(managed_python_env(root));
  write_file(root / "jupyter-env" / "bin" / "python", "");
  EXPECT_EQ(managed_python_env(root), root / "jupyter-env");
  EXPECT_EQ(agent_path(root), (root / "jupyter-env" / "bin").string() + ":" + enriched_path());

  EXPECT_FALSE(computer_use_provider_dir(env));
  // A regular file under the right name must still give nothing.
  write_file(resources() / "computer-use", "not a folder");
  EXPECT_FALSE(computer_use_provider_dir(env));
  EXPECT_FALSE(ssh_config_path(env));
  write_file(root / "ssh" / "config", "Host x\n");
  EXPECT_EQ(ssh_config_path(env), root / "ssh" / "config");
  EXPECT_EQ(xdg_config_home(env).value(), root / "xdg-config");
}

}  // namespace
}  // namespace tep_core::env
