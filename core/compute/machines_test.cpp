// The compute machine list: the host check, the host suggestions, the file's strict
// reading and fixed writing, the migration of the older file, the copy into the active
// workspace, and that no list is ever lost to an unreadable file.
#include "core/compute/machines.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/layout.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// The rows with an at sign cover both halves: an empty user, an empty host, a dash at the start of
// either, and a second at sign, which lands in the host part after the split. "clüster" fails on
// its non-ASCII bytes.
TEST(IsSafeHost, Table) {
  struct Case {
    const char* target;
    bool safe;
  };
  const Case cases[] = {
      {"cluster.example.org", true},
      {"alice@cluster", true},
      {"-alice@cluster", true},  // only the host part may not begin with "-"
      {"a_b+c-d.e", true},
      {"@cluster", false},
      {"alice@", false},
      {"-oProxyCommand=x", false},
      {"alice@-cluster", false},
      {"a@b@c", false},
      {"cluster:22", false},
      {"", false},
      {"clüster", false},
      {"host name", false},
      {"host/x", false},
      {"host%x", false},
      {"'host'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_host(c.target), c.safe) << c.target;
}

// The text mixes a CRLF ending, tabs, upper-case keywords and a trailing comment, so one call
// exercises the line splitting, the word splitting and the block rules together.
TEST(ParseSshHosts, KeepsMachineBlocksAndDropsPatternsAndGitHosting) {
  const std::string config =
      "# my machines\n"
      "Host alpha beta  # two names\r\n"
      "  HostName alpha.example.org\n"
      "Host *\n"
      "  ServerAliveInterval 30\n"
      "host\tgamma\tdelta*\t!epsilon\n"
      "Host alpha zeta\n"
      "Host gh\n"
      "  HOSTNAME GitHub.com\n"
      "Host work-git\n"
      "  user GIT\n"
      "Host github.com\n"
      "  Port 22\n"
      "Include ~/.ssh/config.d/*\n"
      "Host bad/name ok_name\n"
      "Host=eta\n";
  // The name alpha appears twice in the text but keeps its first place, and zeta from the same
  // later line is still added. gh and work-git fall to their HostName and User lines; github.com
  // stays because only those two values are tested, not the Host name. "Host=eta" is one word and
  // matches no keyword, so eta is missing.
  EXPECT_EQ(parse_ssh_hosts(config),
            (std::vector<std::string>{"alpha", "beta", "gamma", "zeta", "github.com", "ok_name"}));
  EXPECT_TRUE(parse_ssh_hosts("").empty());
}

// Gives each test its own temporary data folder, with paths to the current and the older list in
// its base workspace.
class MachinesFileTest : public ::testing::Test {
 protected:
  MachinesFileTest()
      : env_(env::Env::create(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0")) {
  }

  fs::path base() { return env::base_workspace_dir(env_).value(); }
  fs::path file() { return base() / ".tepwork" / "compute.json"; }
  fs::path legacy() { return base() / ".tepwork" / "hpc.json"; }

  // Matches by prefix because the end of the name is a time in milliseconds. The iterator throws
  // when the folder does not exist, so call this after something has been written there.
  std::vector<fs::path> broken_siblings() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
      if (entry.path().filename().string().starts_with("compute.json.broken-"))
        found.push_back(entry.path());
    return found;
  }

  // The constructor builds env_ from root_, so root_ has to stay declared first; members are
  // initialised in declaration order.
  tep_core::testing::TempDir root_{"machines"};
  env::Env env_;
};

// The first machine holds the largest 64-bit value and a repeated GPU name, the others an absent
// and an empty label, so narrowing a number, merging names or mixing up null and "" would change
// the bytes.
TEST_F(MachinesFileTest, RoundTripsByteForByte) {
  const std::string text =
      R"({"machines":[{"host":"alice@hpc","label":"Cluster","caps":{"cores":64,)"
      R"("mem_total_bytes":18446744073709551615,"gpus":["A100","A100"],"slurm":"slurm 23.02"}},)"
      R"({"host":"box","label":null,"caps":null},)"
      R"({"host":"lab","label":"","caps":{"cores":null,"mem_total_bytes":null,"gpus":[],"slurm":null}}]})";
  auto machines = parse_machines(text);
  ASSERT_TRUE(machines) << machines.error().message();
  EXPECT_EQ(serialize_machines(*machines), text);
  EXPECT_EQ(serialize_machines({}), R"({"machines":[]})");
  // Unknown keys are ignored at every level, and missing optional keys read as absent.
  auto lenient = parse_machines(
      R"({"v":2,"machines":[{"host":"h","extra":1,"caps":{"gpus":["x"],"more":true}}]})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(serialize_machines(*lenient),
            R"({"machines":[{"host":"h","label":null,"caps":{"cores":null,)"
            R"("mem_total_bytes":null,"gpus":["x"],"slurm":null}}]})");
  EXPECT_TRUE(parse_machines(R"({})").value().empty());
}

// Neither -1 nor 1.5 is an unsigned number, and 4294967296 is one more than std::uint32_t holds.
// In the row with a good and a bad machine, the good one does not save the list.
TEST(ParseMachines, RefusesTheWholeFile) {
  const char* cases[] = {
      R"({"machines":[{"host":"a"}],"machines":[]})",        // a repeated key
      R"({"machines":[{"host":"a","host":"b"}]})",           // repeated inside a machine
      R"({"machines":[]} x)",                                // text after the object
      R"({"machines":[{"host":"a"},{"label":"no host"}]})",  // a machine without host
      R"({"machines":[{"host":1}]})",                        // wrong types
      R"({"machines":{}})",
      R"({"machines":[{"host":"a","caps":{"cores":-1}}]})",
      R"({"machines":[{"host":"a","caps":{"cores":4294967296}}]})",
      R"({"machines":[{"host":"a","caps":{"cores":1.5}}]})",
      R"({"machines":[{"host":"a","caps":{"gpus":[1]}}]})",
      R"([])",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_machines(text)) << text;
}

TEST_F(MachinesFileTest, AddAndRemoveKeepCapsAndLabels) {
  ASSERT_TRUE(add_compute_machine(env_, "alice@hpc", std::nullopt));
  ASSERT_TRUE(add_compute_machine(env_, "box", std::string("Box")));
  // Adds append, so index 0 is alice@hpc. The caps are set directly, in place of a probe, and must
  // outlive the adds that follow.
  ASSERT_TRUE(update_machines(env_, [](std::vector<Machine>& machines) {
    machines[0].caps = Caps{8, 1024, {"T4"}, std::nullopt};
    return true;
  }));
  // Again without a label: nothing changes. With one: only the label changes.
  ASSERT_TRUE(add_compute_machine(env_, "alice@hpc", std::nullopt));
  ASSERT_TRUE(add_compute_machine(env_, "box", std::string("")));
  auto machines = load_machines(env_).value();
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_EQ(machines[0], (Machine{"alice@hpc", std::nullopt, Caps{8, 1024, {"T4"}, std::nullopt}}));
  EXPECT_EQ(machines[1], (Machine{"box", std::string(""), std::nullopt}));

  // The host is refused before the list is loaded, whereas removing a host that is not listed
  // succeeds.
  EXPECT_EQ(add_compute_machine(env_, "bad host", std::nullopt).error().message(), "invalid host");
  ASSERT_TRUE(remove_compute_machine(env_, "not there"));
  ASSERT_TRUE(remove_compute_machine(env_, "alice@hpc"));
  EXPECT_EQ(read_file(file()), R"({"machines":[{"host":"box","label":"","caps":null}]})");
}

TEST_F(MachinesFileTest, MigratesTheOlderFileOnlyWhenThereIsNoList) {
  struct Case {
    const char* legacy;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"host":"old@hpc","port":22})",
       R"({"machines":[{"host":"old@hpc","label":null,"caps":null}]})"},
      {"not json", R"({"machines":[]})"},
      {R"({"host":5})", R"({"machines":[]})"},
  };
  for (const auto& c : cases) {
    // Each pass has to delete compute.json, because the load in the pass before wrote one and its
    // presence keeps the migration from starting.
    fs::remove(file());
    write_file(legacy(), c.legacy);
    ASSERT_TRUE(load_machines(env_)) << c.legacy;
    EXPECT_EQ(read_file(file()), c.expected) << c.legacy;
    EXPECT_FALSE(fs::exists(legacy())) << c.legacy;
  }
  // With a readable list beside it, the older file is neither read nor deleted.
  write_file(legacy(), R"({"host":"old@hpc"})");
  // The list left by the last pass is {"machines":[]}, so the empty answer comes from it and not
  // from the older file.
  EXPECT_TRUE(load_machines(env_).value().empty());
  EXPECT_TRUE(fs::exists(legacy()));
  // Nothing at all: an empty list and no file written.
  fs::remove(file());
  fs::remove(legacy());
  EXPECT_TRUE(load_machines(env_).value().empty());
  EXPECT_FALSE(fs::exists(file()));
}

// The comma after "b" makes the strict parser refuse the text. The load then answers an empty list
// and writes nothing; the add renames the damaged file first and saves c alone.
TEST_F(MachinesFileTest, AMalformedListSurvivesAsItsBrokenSibling) {
  const std::string typo = R"({"machines":[{"host":"a"},{"host":"b",}]})";
  write_file(file(), typo);
  EXPECT_TRUE(load_machines(env_).value().empty());
  EXPECT_EQ(read_file(file()), typo) << "a read never changes the file";
  ASSERT_TRUE(add_compute_machine(env_, "c", std::nullopt));
  EXPECT_EQ(read_file(file()), R"({"machines":[{"host":"c","label":null,"caps":null}]})");
  const auto broken = broken_siblings();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(read_file(broken[0]), typo);
  // The mask leaves the permission bits, where 0600 means read and write for the owner only.
  EXPECT_EQ(tep_core::testing::mode_of(broken[0]) & 0777, 0600);
}

TEST_F(MachinesFileTest, AnUnreadableListStartsNoMigrationAndIsKeptAside) {
  // A folder in the file's place fails to read with an error other than "no such file"
  // for every user, root included.
  fs::create_directories(file());
  write_file(file() / "inside", "kept");
  write_file(legacy(), R"({"host":"old@hpc"})");
  EXPECT_TRUE(load_machines(env_).value().empty());
  EXPECT_TRUE(fs::exists(legacy())) << "the older file must not be migrated over a list";
  ASSERT_TRUE(add_compute_machine(env_, "c", std::nullopt));
  const auto broken = broken_siblings();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(read_file(broken[0] / "inside"), "kept");
  EXPECT_EQ(load_machines(env_).value().size(), 1u);
}

TEST_F(MachinesFileTest, TheActiveWorkspaceCarriesACopy) {
  const fs::path active = root_.path() / "active";
  fs::create_directories(active);
  write_file(env::active_workspace_file(env_).value(), active.string());
  const fs::path copy = active / ".tepwork" / "compute.json";

  ASSERT_TRUE(add_compute_machine(env_, "alpha", std::nullopt));
  EXPECT_EQ(read_file(copy), read_file(file()));
  ASSERT_TRUE(remove_compute_machine(env_, "alpha"));
  EXPECT_EQ(read_file(copy), R"({"machines":[]})");

  // Without a base file the copy goes.
  fs::remove(file());
  materialize_active(env_);
  EXPECT_FALSE(fs::exists(copy));

  // When the active workspace is the base, nothing is copied anywhere else.
  write_file(env::active_workspace_file(env_).value(), base().string());
  ASSERT_TRUE(add_compute_machine(env_, "beta", std::nullopt));
  // The copy was deleted above, so finding it again would mean the former active workspace was
  // still being written.
  EXPECT_FALSE(fs::exists(copy));
}

// Uses a temporary home folder so the result does not depend on the real configuration. The first
// call runs before the config exists and expects an empty list, not an error.
TEST(ListSshHosts, ReadsTheSandboxedUserConfig) {
  tep_core::testing::TempDir root("hosts");
  tep_core::testing::HomeSandbox home(root.path());
  EXPECT_TRUE(list_ssh_hosts().value().empty());
  write_file(home.home() / ".ssh" / "config", "Host one two\n");
  EXPECT_EQ(list_ssh_hosts().value(), (std::vector<std::string>{"one", "two"}));
  // With both variables unset no home folder is found, which is an error, unlike a missing config
  // file.
  tep_core::testing::ScopedEnv no_home("HOME", std::nullopt);
  tep_core::testing::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(list_ssh_hosts().error().message(), "unknown path");
}

}  // namespace
}  // namespace tep_core::compute
