// The tep wrapper installer in a temporary home folder: where the wrapper goes and which
// profiles get the block for each shell, foreign and stale wrappers, profiles left byte for
// byte, paths that need escaping, and the wrapper itself run by a real sh.
#include "core/platform/cli_shim.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::platform::cli_shim {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Each test gets its own home and program folder under a temporary directory, and the installer
// sees them only through a Context, so the real home folder, shell and login PATH play no part in
// these installs.
class CliShimTest : public ::testing::Test {
 protected:
  CliShimTest() {
    fs::create_directories(home());
    fs::create_directories(app());
    // The substitute program prints each argument followed by a bar, so the arguments "one" and
    // "two words" come out as "one|two words|" and a wrapper that split or joined arguments would
    // show.
    write_file(app() / "tep", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
    ::chmod((app() / "tep").c_str(), 0755);
  }
  fs::path home() { return dir_.path() / "home"; }
  // The space in the folder name makes each wrapper deal with a program path that needs quoting.
  fs::path app() { return dir_.path() / "Quamor app"; }
  // An empty login list is replaced by the two system folders, neither of which lies in the test
  // home, so a context made without a list always needs a profile block.
  Context context(std::optional<std::string> shell, std::vector<std::string> login = {}) {
    Context ctx;
    ctx.home = home();
    ctx.shell = std::move(shell);
    ctx.program = app() / "tep";
    ctx.login_path = login.empty() ? std::vector<std::string>{"/usr/bin", "/bin"} : login;
    // The callback holds this fixture, so a context must not be used after the test ends; warnings
    // from all contexts of one test collect in the same list, in order.
    ctx.warn = [this](const std::string& line) { warnings_.push_back(line); };
    return ctx;
  }
  // The first element is the program and the rest its arguments, so argv must not be empty. A
  // command that cannot be run to its end marks the test as failed and yields a default Output,
  // which lets the remaining checks go on.
  process::Output run(const std::vector<std::string>& argv) {
    process::Command c(argv.front());
    c.args.assign(argv.begin() + 1, argv.end());
    c.set_stdin(process::Stdio::Null);
    auto out = process::run_capture(c, std::chrono::seconds(20));
    EXPECT_TRUE(out);
    return out ? *out : process::Output{};
  }

  testing::TempDir dir_{"cli-shim"};
  std::vector<std::string> warnings_;
};

TEST_F(CliShimTest, EachShellGetsItsProfilesAndAFolderOnPathNeedsNone) {
  struct Case {
    const char* name;
    std::optional<std::string> shell;
    bool bash_profile_exists;
    bool local_bin_on_path;
    std::vector<std::string> written;  // profiles that hold the block afterwards
    // Relative to the home folder. Only one profile is reported even when two are written: zsh
    // gets the block in both files, but the answer names .zprofile.
    std::optional<std::string> profile;
    std::string route;
  } cases[] = {
      {"zsh", "/bin/zsh", false, false, {".zprofile", ".zshrc"}, ".zprofile", "shell-profile"},
      {"bash", "/bin/bash", false, false, {".profile", ".bashrc"}, ".profile", "shell-profile"},
      {"bash with .bash_profile",
       "/usr/bin/bash",
       true,
       false,
       {".bash_profile", ".bashrc"},
       ".bash_profile",
       "shell-profile"},
      {"ksh", "/bin/ksh", false, false, {".profile"}, ".profile", "shell-profile"},
      {"unset", std::nullopt, false, false, {".profile"}, ".profile", "shell-profile"},
      {"on the login PATH", "/bin/zsh", false, true, {}, std::nullopt, "already-on-path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, since a wrapper or block left by the case before would count as
    // this one's result.
    fs::remove_all(home());
    fs::create_directories(home());
    if (c.bash_profile_exists) write_file(home() / ".bash_profile", "# mine\n");
    std::vector<std::string> login = {"/usr/bin"};
    // The entry ends in ".local/bin//.", so it matches only when folders are compared by
    // components; the folder does not exist yet either, and the route must still be
    // already-on-path.
    if (c.local_bin_on_path) login.push_back((home() / ".local/bin/").string() + "/.");
    auto installed = install(context(c.shell, login));
    ASSERT_TRUE(installed) << installed.error().message();
    auto json = installed->to_json();
    EXPECT_EQ(json["shim"], (home() / ".local/bin/tep").string());
    EXPECT_EQ(json["installed"], true);
    EXPECT_EQ(json["occupied"], false);
    EXPECT_EQ(json["route"], c.route);
    EXPECT_EQ(json["profile"], c.profile ? Json((home() / *c.profile).string()) : Json(nullptr));
    EXPECT_EQ(json["pathHint"], nullptr);
    EXPECT_EQ(testing::mode_of(home() / ".local/bin/tep") & 07777, 0755u);
    // All five names are checked in each case, so a block in a profile the shell should not get
    // fails too, such as .profile when .bash_profile exists.
    for (const char* name : {".zprofile", ".zshrc", ".profile", ".bashrc", ".bash_profile"}) {
      const bool want = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      const auto path = home() / name;
      const bool has =
          fs::exists(path) && read_file(path).find(kProfileMarker) != std::string::npos;
      EXPECT_EQ(has, want) << name;
    }
    // Status reads the same answer without writing.
    auto again = status(context(c.shell, login));
    ASSERT_TRUE(again);
    // The login PATH passed here still lacks the folder in the profile cases, so status has to
    // find the route from the block already written.
    EXPECT_EQ(again->to_json(), json);
  }
}

TEST_F(CliShimTest, AWritableBinOnThePathIsPreferredAndASecondInstallWritesNothing) {
  fs::create_directories(home() / "bin");
  auto ctx = context("/bin/zsh", {"/usr/bin", (home() / "bin").string()});
  auto first = install(ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->shim, home() / "bin/tep");
  EXPECT_EQ(first->route, Route::AlreadyOnPath);
  EXPECT_FALSE(fs::exists(home() / ".zprofile"));

  // This login PATH does not list the home's bin folder, so although that folder still exists the
  // wrapper goes to .local/bin and a profile is needed.
  auto ctx2 = context("/bin/zsh");
  ASSERT_TRUE(install(ctx2));
  struct stat before {};
  ::stat((home() / ".local/bin/tep").c_str(), &before);
  const auto profile = read_file(home() / ".zprofile");
  auto second = install(ctx2);
  ASSERT_TRUE(second);
  struct stat after {};
  ::stat((home() / ".local/bin/tep").c_str(), &after);
  // Replacing the wrapper by a newly created file would normally change its inode number, even
  // with identical bytes.
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged wrapper was rewritten";
  EXPECT_EQ(read_file(home() / ".zprofile"), profile);
  // Two installs leave exactly one block, and a profile that did not exist before starts with the
  // block's blank line.
  EXPECT_EQ(profile, "\n" + std::string(kProfileMarker) + "\nexport PATH=\"" +
                         (home() / ".local/bin").string() + ":$PATH\"\n");
}

TEST_F(CliShimTest, ProfilesKeepTheirBytesAndAnUnreadableOneIsOnlyReported) {
  write_file(home() / ".zprofile", "export A=1");  // no final line feed
  // The byte e9 followed by a plain letter is not valid UTF-8, so this profile must be left alone
  // and reported.
  const std::string latin1 = "export B=\xe9t\xe9\n";
  write_file(home() / ".zshrc", latin1);
  auto installed = install(context("/bin/zsh"));
  ASSERT_TRUE(installed);
  // The unfinished last line is ended first, then comes the blank line and the block; otherwise
  // the marker would run on from the user's own text.
  EXPECT_EQ(read_file(home() / ".zprofile"), "export A=1\n\n" + std::string(kProfileMarker) +
                                                 "\nexport PATH=\"" +
                                                 (home() / ".local/bin").string() + ":$PATH\"\n");
  EXPECT_EQ(read_file(home() / ".zshrc"), latin1);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0],
              ::testing::StartsWith("could not extend " + (home() / ".zshrc").string() + ": "));
  // The refused .zshrc does not spoil the install: the route rests on the profile that was
  // written.
  EXPECT_EQ(installed->profile, home() / ".zprofile");

  // No profile at all can be written: the answer carries the line to paste.
  fs::remove_all(home());
  fs::create_directories(home() / ".profile");  // a folder where the profile goes
  auto unreachable = install(context("/bin/sh"));
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->to_json()["route"], "unreachable");
  // With this shell .profile is the only candidate, so one failure leaves no route; install still
  // returns a value, not an error, and the hint is the same export line the block would hold.
  EXPECT_EQ(unreachable->to_json()["pathHint"],
            "export PATH=\"" + (home() / ".local/bin").string() + ":$PATH\"");
  // The list still holds the .zshrc warning from the first half, so only the last entry is
  // compared.
  EXPECT_EQ(warnings_.back(),
            "could not extend the login profile: no shell profile could be written");
}

TEST_F(CliShimTest, ForeignFilesAreRefusedAndAnotherCopysWrapperIsReplaced) {
  fs::create_directories(home() / ".local/bin");
  // One foreign file is readable text and the other is not valid UTF-8; both must count as someone
  // else's.
  for (std::string foreign : {std::string("#!/bin/sh\necho mine\n"), std::string("\xff\xfe")}) {
    write_file(home() / ".local/bin/tep", foreign);
    auto refused = install(context("/bin/zsh"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              (home() / ".local/bin/tep").string() + " already exists and is not ours");
    EXPECT_EQ(read_file(home() / ".local/bin/tep"), foreign);
    // A refused install must not have touched the profiles, or PATH would lead to a folder without
    // our wrapper.
    EXPECT_FALSE(fs::exists(home() / ".zprofile"));
    auto s = status(context("/bin/zsh"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->occupied);
    EXPECT_FALSE(s->installed);
  }

  // A wrapper for a different program path is recognised as ours but stale: neither installed nor
  // occupied, which leaves install free to overwrite it.
  write_file(home() / ".local/bin/tep", wrapper_script("/opt/Other Quamor/tep"));
  auto other = status(context("/bin/zsh"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->installed);
  EXPECT_FALSE(other->occupied);
  ASSERT_TRUE(install(context("/bin/zsh")));
  EXPECT_EQ(read_file(home() / ".local/bin/tep"), wrapper_script(app() / "tep"));

  Context missing = context("/bin/zsh");
  missing.program.reset();
  EXPECT_EQ(install(missing).error().message(), "this build does not carry the tep command");
  // A missing program stops install, while status still answers, with a null binary.
  EXPECT_EQ(status(missing)->to_json()["binary"], nullptr);
  Context homeless = context("/bin/zsh");
  homeless.home.reset();
  EXPECT_EQ(install(homeless).error().message(), "no home directory");
}

TEST_F(CliShimTest, PathsWithShellCharactersStayInertAndTheWrapperRunsAndRetires) {
  // A program folder and a home folder holding ", $, backquote and backslash.
  const fs::path odd = dir_.path() / "a\"b$HOME`id`\\c";
  // Inside double quotes a shell would expand $HOME, run the backquoted id and end the string at
  // the quote, so one unescaped character changes the path.
  fs::create_directories(odd);
  fs::copy_file(app() / "tep", odd / "tep");
  ::chmod((odd / "tep").c_str(), 0755);
  Context ctx = context("/bin/sh");
  ctx.program = odd / "tep";
  // The home lies inside the odd folder as well, so the profile line needs the same escaping as
  // the program path in the wrapper.
  ctx.home = odd / "home";
  fs::create_directories(*ctx.home);
  auto installed = install(ctx);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(installed->installed);
  const fs::path shim = *ctx.home / ".local/bin/tep";

  auto out = run({shim.string(), "one", "two words"});
  EXPECT_TRUE(out.status.success()) << out.stderr_text;
  EXPECT_EQ(out.stdout_text, "one|two words|");

  // The profile line puts exactly that folder on PATH when a shell reads it.
  auto path = run(
      {"/bin/sh", "-c", ". \"$1\"; printf %s \"$PATH\"", "sh", (*ctx.home / ".profile").string()});
  // The profile path was handed over as $1, so the test's own command needs no escaping; the colon
  // shows that the folder's name ends there, with the previous PATH after it.
  EXPECT_THAT(path.stdout_text, ::testing::StartsWith((*ctx.home / ".local/bin").string() + ":"));

  // Once the program is gone the wrapper says so, removes itself and exits 127.
  fs::remove(odd / "tep");
  // The wrapper checks for its program at each run, so deleting the program alone is enough to
  // make it retire.
  auto gone = run({shim.string()});
  EXPECT_EQ(gone.status.code, 127);
  EXPECT_EQ(gone.stderr_text,
            "Quamor is no longer installed; removing this leftover tep command.\n");
  EXPECT_FALSE(fs::exists(shim));
}

TEST_F(CliShimTest, ALoginShellThatNeverEndsFallsBackToTheProcessPath) {
  const fs::path shell = dir_.path() / "stuck-shell";
  // With exec, sleep takes over the shell's own process, so the child being waited for is the one
  // that outlasts the limit.
  write_file(shell, "#!/bin/sh\nexec sleep 600\n");
  ::chmod(shell.c_str(), 0755);
  const char* own = std::getenv("PATH");
  auto path = ask_login_shell_path(shell.string(), std::chrono::milliseconds(300));
  ASSERT_FALSE(path.empty());
  // The first PATH entry ends at the first colon; without a colon, find returns npos and substr
  // keeps the whole string.
  EXPECT_EQ(path.front(), std::string(own).substr(0, std::string(own).find(':')));

  const fs::path good = dir_.path() / "good-shell";
  // This shell ignores its arguments and pads the answer with spaces, which must be trimmed before
  // the split at the colon gives "/x/bin" and "/y".
  write_file(good, "#!/bin/sh\nprintf '  /x/bin:/y  '\n");
  ::chmod(good.c_str(), 0755);
  EXPECT_EQ(ask_login_shell_path(good.string(), std::chrono::seconds(10)),
            (std::vector<std::string>{"/x/bin", "/y"}));
}

// No fixture is needed, as the comparison works on the text of the paths and these folders need
// not exist.
TEST(CliShim, FoldersCompareByComponents) {
  struct Case {
    std::vector<std::string> path;
    std::string folder;
    bool reachable;
  } cases[] = {
      {{"/home/u/.local/bin"}, "/home/u/.local/bin", true},
      {{"/home/u//.local/./bin/"}, "/home/u/.local/bin", true},
      {{"/home/U/.local/bin"}, "/home/u/.local/bin", false},
      {{"", "home/u/.local/bin"}, "/home/u/.local/bin", false},
      {{"/usr/bin", "/home/u/bin"}, "/home/u/bin/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(reachable(c.path, c.folder), c.reachable) << c.folder;
}

}  // namespace
}  // namespace tep_core::platform::cli_shim
