// The real application killed with SIGKILL while its real engine runs: the engine, and
// everything it runs with the application's data folder, must end with the application,
// and a later start of the same data folder must not add an engine beside an old one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "tests/e2e/app_driver.hpp"

namespace vexa_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The living processes (zombies count as ended) whose environment names `xdg_data` as
// their XDG_DATA_HOME: the engine of that data folder and whatever it started.
std::vector<int> processes_of(const fs::path& xdg_data) {
  const std::string wanted = "XDG_DATA_HOME=" + xdg_data.string();
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = read_all(entry.path() / "environ");
    bool ours = false;
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = environ.find('\0', at);
      const std::string_view item(environ.data() + at,
                                  (end == std::string::npos ? environ.size() : end) - at);
      if (item == wanted) ours = true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (!ours) continue;
    const std::string stat = read_all(entry.path() / "stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

std::string listed(const std::vector<int>& pids) {
  std::string text;
  for (int pid : pids) {
    if (!text.empty()) text += ", ";
    text +=
        std::to_string(pid) + " (" + read_all("/proc/" + std::to_string(pid) + "/cmdline") + ")";
  }
  return text;
}

long health_status(const std::string& url, const std::string& password) {
  tep_core::HttpRequest request;
  request.url = url + "/global/health";
  request.use_system_proxy = false;
  request.timeout_ms = 5000;
  request.headers.emplace_back("Authorization",
                               "Basic " + tep_core::base64_encode("opencode:" + password));
  auto response = tep_core::http_send(request);
  return response ? response->status : 0;
}

template <class Pred>
bool within(std::chrono::seconds limit, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

TEST(EngineCrash, AKilledApplicationTakesItsEngineAlongEveryTime) {
  // Its three windows come and go on a display of their own, over no other test's window.
  PrivateDisplay display;
  ASSERT_FALSE(display.display().empty()) << display.error();
  TempHome home;
  const fs::path xdg_data = home.data_dir() / "runtime" / "xdg-data";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunningApp app(home);
    ASSERT_TRUE(app.wait_ready(60000)) << "The application did not become ready within 60 s:\n"
                                       << app.stderr_text();
    std::optional<Json> prepared;
    ASSERT_TRUE(within(60s, [&] {
      prepared = app.invoke("initialize_library");
      return prepared && prepared->contains("ok");
    })) << "The library was not prepared within 60 s";

    // The window's own start-up page starts the engine too, and restarts it on a new port
    // when it does not answer soon enough; start_runtime answers whichever engine runs.
    auto password = app.invoke("runtime_password");
    ASSERT_TRUE(password && password->contains("ok"));
    std::optional<Json> started;
    ASSERT_TRUE(within(120s,
                       [&] {
                         started = app.invoke("start_runtime");
                         return started && started->contains("ok") &&
                                (*started)["ok"].is_string() &&
                                health_status((*started)["ok"].get<std::string>(),
                                              (*password)["ok"].get<std::string>()) == 200;
                       }))
        << "No engine answered within 120 s; start_runtime last answered "
        << (started ? started->dump() : "nothing") << "\n"
        << app.stderr_text();

    // Exactly one engine serves the data folder: none was left by the earlier rounds.
    std::vector<int> running;
    ASSERT_TRUE(within(30s,
                       [&] {
                         running = processes_of(xdg_data);
                         return running.size() == 1;
                       }))
        << "Engines of the data folder: " << listed(running);

    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    (void)app.child().wait();
    std::vector<int> left;
    EXPECT_TRUE(within(30s,
                       [&] {
                         left = processes_of(xdg_data);
                         return left.empty();
                       }))
        << "30 s after the application was killed, its engine still ran: " << listed(left);
  }
}

}  // namespace
}  // namespace vexa_e2e
