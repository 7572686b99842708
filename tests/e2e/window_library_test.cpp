// The window's libraries are loaded only by the window application. A tool-server mode of
// the executable must map no GTK, WebKit or tray library: the dynamic loader's work on them
// was most of a tool server's start. And when the window library is missing or is not the
// one built with the executable, the window application says so in a sentence.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/base/json.hpp"
#include "tests/e2e/app_driver.hpp"

namespace vexa_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The GUI libraries the window library brings; none may appear in a tool server.
const std::vector<std::string> kWindowOnly = {
    "libvexa-window",          "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
    "libayatana-appindicator", "libsoup-3"};

// Nor does a tool server need the credential store's libsecret, or the GLib and GIO it
// brings: the store opens them when a credential is first used.
const std::vector<std::string> kCredentialsOnly = {"libsecret-1", "libglib-2.0", "libgio-2.0",
                                                   "libgobject-2.0"};

// The names of `names` that occur in `text`, for a readable failure.
std::vector<std::string> libraries_in(const std::string& text,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& name : names)
    if (text.find(name) != std::string::npos) found.push_back(name);
  return found;
}

std::vector<std::string> window_libraries_in(const std::string& text) {
  return libraries_in(text, kWindowOnly);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every mode, including those that end at once: the dynamic loader itself reports each
// library it loads (LD_DEBUG=libs), so nothing loaded before the mode ended goes unseen.
// The window application without a display is the control: it must show the libraries,
// or the check would pass for the wrong reason.
TEST(WindowLibrary, OnlyTheWindowApplicationLoadsTheWindowsLibraries) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    bool window;
  };
  const std::vector<Case> cases = {
      {{"--elabftw-mcp"}, false},
      {{"--quamor-tools-mcp", "http://127.0.0.1:1/mcp"}, false},
      {{"--browser-mcp", "/nonexistent/agent-browser", "mcp"}, false},
      {{"--google-drive-mcp"}, false},
      {{"--composio-mcp"}, false},
      {{"--describe-commands"}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(window)") : c.args[0]);
    tep_core::process::Command cmd(VEXA_BIN);
    cmd.add_args(c.args).set_stdin(tep_core::process::Stdio::Null).set_env("LD_DEBUG", "libs");
    home.apply(cmd, /*keep_display=*/false);
    auto out = tep_core::process::run_capture(cmd, 60s);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->status.code.has_value()) << out->status.describe();
    // The loader's report is there at all (else an empty report would pass).
    ASSERT_NE(out->stderr_text.find("calling init:"), std::string::npos) << out->stderr_text;
    const auto found = window_libraries_in(out->stderr_text);
    if (c.window) {
      EXPECT_EQ(found.size(), kWindowOnly.size()) << out->stderr_text;
    } else {
      EXPECT_TRUE(found.empty()) << "loaded: " << ::testing::PrintToString(found);
    }
  }
}

// A tool server that is up and waiting for its next request: the maps of the running
// process, read while it waits on standard input, name no window library.
class WaitingServer {
 public:
  explicit WaitingServer(tep_core::process::Command cmd) {
    cmd.set_stdin(tep_core::process::Stdio::Pipe)
        .set_stdout(tep_core::process::Stdio::Pipe)
        .set_stderr(tep_core::process::Stdio::Null);
    auto child = tep_core::process::spawn(cmd);
    EXPECT_TRUE(child) << child.error().message();
    if (child) child_.emplace(std::move(*child));
  }
  ~WaitingServer() {
    if (child_) (void)child_->kill_group(5000ms);
  }
  // Sends initialize and waits, at most 20 s, for its answer.
  bool answers_initialize() {
    if (!child_) return false;
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"maps-test","version":"1"}}})"
        "\n";
    if (::write(child_->stdin_pipe().get(), line.data(), line.size()) !=
        static_cast<ssize_t>(line.size()))
      return false;
    auto answer = read_line(*child_, 20s);
    return answer && answer->find("\"id\":1") != std::string::npos;
  }
  std::string maps() const { return read_file("/proc/" + std::to_string(child_->pid()) + "/maps"); }

 private:
  std::optional<tep_core::process::Child> child_;
};

TEST(WindowLibrary, AWaitingToolServerMapsNoWindowLibrary) {
  TempHome home;
  tep_core::testing::TempDir browser_dir("maps-browser");
  const std::string token(64, 'a');
  tep_core::process::Command relay(VEXA_BIN);
  relay.arg("--quamor-tools-mcp").arg("http://127.0.0.1:1/mcp");
  relay.set_env("QUAMOR_ACP_TOOLS_TOKEN", token);
  tep_core::process::Command browser(VEXA_BIN);
  browser.arg("--browser-mcp").arg(FAKE_AGENT_BROWSER).arg("mcp");
  browser.set_env("FAKE_AGENT_BROWSER_DIR", browser_dir.path().string())
      .set_env("QUAMOR_ACP_BROWSER_LEASE", "tep-maps-1");
  for (auto [name, cmd] :
       {std::pair{"tools relay", &relay}, std::pair{"browser proxy", &browser}}) {
    SCOPED_TRACE(name);
    home.apply(*cmd, /*keep_display=*/false);
    WaitingServer server(*cmd);
    ASSERT_TRUE(server.answers_initialize());
    const std::string maps = server.maps();
    // The executable itself is mapped: the read is of the right process.
    ASSERT_NE(maps.find("vexa-workbench"), std::string::npos) << maps;
    EXPECT_TRUE(window_libraries_in(maps).empty()) << maps;
    EXPECT_TRUE(libraries_in(maps, kCredentialsOnly).empty()) << maps;
  }
}

// The executable in a folder of its own, beside whatever stands in for its window library.
class LoneExecutable {
 public:
  LoneExecutable() {
    // A hard link is instant; where the folders are on different file systems the
    // executable is copied.
    std::error_code ec;
    fs::create_hard_link(VEXA_BIN, exe(), ec);
    if (ec) fs::copy_file(VEXA_BIN, exe());
  }
  fs::path folder() const { return temp_.path(); }
  fs::path exe() const { return temp_.path() / "vexa-workbench"; }
  fs::path library() const { return temp_.path() / "libvexa-window.so"; }
  tep_core::process::Output run(const TempHome& home, std::vector<std::string> args) const {
    tep_core::process::Command cmd(exe().string());
    cmd.add_args(args).set_stdin(tep_core::process::Stdio::Null);
    home.apply(cmd, /*keep_display=*/false);
    auto out = tep_core::process::run_capture(cmd, 60s);
    EXPECT_TRUE(out) << out.error().message();
    return out ? *out : tep_core::process::Output{};
  }

 private:
  tep_core::testing::TempDir temp_{"lone-exe"};
};

TEST(WindowLibrary, AMissingOrWrongWindowLibraryIsASentence) {
  TempHome home;
  struct Case {
    std::string name;
    std::function<void(const LoneExecutable&)> place;
    std::string says;
  };
  const std::string prefix = "error while building Quamor: ";
  const std::vector<Case> cases = {
      {"missing", [](const LoneExecutable&) {}, " could not be loaded ("},
      {"not a library",
       [](const LoneExecutable& lone) { std::ofstream(lone.library()) << "not a library\n"; },
       " could not be loaded ("},
      {"another library",
       [](const LoneExecutable& lone) {
         fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", lone.library());
       },
       " is not Quamor's window library."},
  };
  {
    // The library is found in the executable's own folder, wherever that is: a copy of
    // both gets past the library to the display check.
    LoneExecutable lone;
    std::error_code ec;
    const fs::path built = fs::path(VEXA_BIN).parent_path() / "libvexa-window.so";
    fs::create_hard_link(built, lone.library(), ec);
    if (ec) fs::copy_file(built, lone.library());
    auto out = lone.run(home, {});
    EXPECT_EQ(out.stderr_text.rfind(prefix + "Quamor needs a graphical display", 0), 0u)
        << out.stderr_text;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoneExecutable lone;
    c.place(lone);
    auto out = lone.run(home, {});
    EXPECT_EQ(out.status.code, std::optional<int>(1)) << out.status.describe();
    EXPECT_EQ(out.stderr_text.rfind(prefix, 0), 0u) << out.stderr_text;
    EXPECT_NE(out.stderr_text.find(lone.library().string()), std::string::npos) << out.stderr_text;
    EXPECT_NE(out.stderr_text.find(c.says), std::string::npos) << out.stderr_text;
    EXPECT_NE(out.stderr_text.find("Reinstall Quamor"), std::string::npos) << out.stderr_text;
    // The tool servers of the same executable work without the library.
    auto tools = lone.run(home, {"--quamor-tools-mcp"});
    EXPECT_NE(tools.stderr_text.find("Quamor tools: Missing Quamor tools endpoint"),
              std::string::npos)
        << tools.stderr_text;
  }
}

}  // namespace
}  // namespace vexa_e2e
