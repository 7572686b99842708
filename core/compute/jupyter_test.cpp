// The JupyterLab environment and server against the uv stand-in and the jupyter-lab
// stand-in it writes. The data folder's path holds "+", "(" and "[" on purpose: those
// would be pattern characters to a search by regular expression.
#include "core/compute/jupyter.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/base/http_client.hpp"
#include "core/base/testing/files.hpp"
#include "core/compute/testing/uv_fixture.hpp"
#include "core/env/layout.hpp"
#include "core/platform/process_info.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

class JupyterTest : public testing::UvTest {
 protected:
  void SetUp() override {
    sandbox_.data = sandbox_.root.path() / "data+(x)[y]";
    sandbox_.env = env::Env::create(sandbox_.data, sandbox_.root.path() / "res", std::nullopt, "t");
  }
  void TearDown() override { server_.kill(); }
  fs::path folder() { return sandbox_.runtime() / "jupyter-env"; }
  Json record() { return Json::parse(read_file(folder() / "lab-record.json")); }
  // The status code of GET /api/status once the stand-in answers, at most 30 s.
  long status_code(const std::optional<std::string>& token) {
    auto meta = load_meta(sandbox_.env).value();
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(meta.port) + "/api/status";
    request.use_system_proxy = false;
    if (token) request.headers.emplace_back("Authorization", "token " + *token);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto answer = http_send(request)) return answer->status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the JupyterLab stand-in never answered on its port";
    return 0;
  }
  bool alive(int pid) {
    // A killed child of this process stays a zombie until reaped; count that as gone.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
  }

  // Puts a `jupyter-lab` program into the environment: `script` after its first line.
  void install_lab(const std::string& script) {
    const fs::path lab = folder() / "bin" / "jupyter-lab";
    write_file(lab, script);
    fs::permissions(lab, fs::perms::owner_all);
  }

  JupyterServer server_{std::chrono::milliseconds(10)};
};

// The real server: Debian's jupyter_server, run by the environment's `jupyter-lab` the way
// a virtual environment's entry script runs it, with Debian's Python and R kernels.
class RealJupyterTest : public JupyterTest {
 protected:
  void SetUp() override {
    JupyterTest::SetUp();
    auto found = process::run_capture(process::Command("/usr/bin/python3")
                                          .add_args({"-c", "import jupyter_server, ipykernel"})
                                          .set_stdin(process::Stdio::Null),
                                      std::chrono::seconds(60));
    ASSERT_TRUE(found && found->status.success())
        << "Debian's python3-jupyter-server and python3-ipykernel are missing: run scripts/setup";
    ASSERT_TRUE(setup_jupyter(context()));
    install_lab(
        "#!/usr/bin/python3\nimport sys\nfrom jupyter_server.serverapp import main\n"
        "sys.exit(main())\n");
    meta_ = load_meta(sandbox_.env).value();
  }

  HttpRequest request(const std::string& method, const std::string& path) {
    HttpRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(meta_.port) + path;
    r.use_system_proxy = false;
    r.headers.emplace_back("Authorization", "token " + meta_.token);
    r.timeout_ms = 60000;
    return r;
  }

  // The processes under `pid` whose command line holds `marker`.
  std::vector<int> kernels_under(int pid, const std::string& marker) {
    std::vector<int> found;
    std::vector<int> pending{pid};
    while (!pending.empty()) {
      const int parent = pending.back();
      pending.pop_back();
      for (int child : platform::children(parent)) {
        if (read_file("/proc/" + std::to_string(child) + "/cmdline").find(marker) !=
            std::string::npos)
          found.push_back(child);
        pending.push_back(child);
      }
    }
    return found;
  }

  ServerMeta meta_;
};

// As root the server refuses to run unless allowed; either way a start reports running
// only once the server answers, so the status answers at once.
TEST_F(RealJupyterTest, AStartedServerAnswersAtOnce) {
  JupyterServer server{std::chrono::milliseconds(10)};
  auto started = server.start(sandbox_.env);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ((*started)["running"], true);
  auto answer = http_send(request("GET", "/api/status"));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(server.running());
  server.kill();
  EXPECT_FALSE(server.running());
}

// A server that cannot take its port exits; the start says so with the server's own last
// lines, and nothing is reported running.
TEST_F(RealJupyterTest, AServerThatExitsIsReportedWithItsLastLines) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(meta_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  // Without this the server would move to another port and never answer on its own.
  install_lab(
      "#!/usr/bin/python3\nimport sys\nfrom jupyter_server.serverapp import main\n"
      "sys.argv.append('--ServerApp.port_retries=0')\nsys.exit(main())\n");
  auto started = server_.start(sandbox_.env);
  ::close(holder);
  ASSERT_FALSE(started);
  const std::string message = started.error().message();
  EXPECT_EQ(message.rfind("JupyterLab exited with status 1 before it answered; its last output "
                          "was:\n",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("already in use"), std::string::npos) << message;
  EXPECT_EQ(message.find(meta_.token), std::string::npos);
  EXPECT_FALSE(server_.running());
  EXPECT_EQ(server_.status_of(sandbox_.env)["running"], false);
}

// A program that prints and exits: the sentence carries its last lines, the token blanked.
TEST_F(JupyterTest, AServerThatExitsAtOnceIsNotRunning) {
  ASSERT_TRUE(setup_jupyter(context()));
  install_lab(
      "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do echo \"line $i\"; done\n"
      "echo \"see http://127.0.0.1/?token=$JUPYTER_TOKEN\" >&2\nexit 3\n");
  const auto meta = load_meta(sandbox_.env).value();
  auto started = server_.start(sandbox_.env);
  ASSERT_FALSE(started);
  std::string expected = "JupyterLab exited with status 3 before it answered; its last output was:";
  for (int i = 4; i <= 14; ++i) expected += "\nline " + std::to_string(i);
  expected += "\nsee http://127.0.0.1/?token=…";
  EXPECT_EQ(started.error().message(), expected);
  EXPECT_EQ(started.error().message().find(meta.token), std::string::npos);
  EXPECT_FALSE(server_.running());
}

// Stopping ends the kernels the server started, though they run in sessions of their own.
TEST_F(RealJupyterTest, StoppingEndsItsPythonAndRKernels) {
  auto started = server_.start(sandbox_.env);
  ASSERT_TRUE(started) << started.error().message();
  const int pid = server_.pid().value();
  for (const std::string name : {"python3", "ir"}) {
    auto r = request("POST", "/api/kernels");
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = Json{{"name", name}}.dump();
    auto answer = http_send(r);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->status, 201) << name << ": " << answer->body;
  }
  std::vector<int> python, r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((python.empty() || r.empty()) && std::chrono::steady_clock::now() < deadline) {
    python = kernels_under(pid, "ipykernel_launcher");
    r = kernels_under(pid, "IRkernel::main");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(python.empty()) << "the Python kernel never started";
  ASSERT_FALSE(r.empty()) << "the R kernel never started";

  server_.kill();
  for (int kernel : python) EXPECT_FALSE(alive(kernel)) << "Python kernel " << kernel;
  for (int kernel : r) EXPECT_FALSE(alive(kernel)) << "R kernel " << kernel;
  EXPECT_FALSE(alive(pid));
}

TEST_F(JupyterTest, SetupKeepsItsPortAndToken) {
  EXPECT_EQ(server_.status_of(sandbox_.env),
            Json::parse(R"({"installed":false,"running":false,"url":null,"token":null,)"
                        R"("mcp_command":null})"));
  EXPECT_EQ(server_.start(sandbox_.env).error().message(), "Jupyter is not set up yet");

  ASSERT_TRUE(setup_jupyter(context()));
  struct stat info {};
  ASSERT_EQ(::stat((folder() / "server.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto meta = load_meta(sandbox_.env).value();
  EXPECT_EQ(meta.token.size(), 32u);
  const Json status = server_.status_of(sandbox_.env);
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["url"], "http://127.0.0.1:" + std::to_string(meta.port));
  EXPECT_EQ(status["token"], meta.token);
  EXPECT_EQ(status["mcp_command"], (folder() / "bin" / "jupyter-mcp-server").string());
  for (const auto& line : lines()) EXPECT_FALSE(line.empty());

  ASSERT_TRUE(setup_jupyter(context()));
  EXPECT_EQ(load_meta(sandbox_.env)->token, meta.token);
  EXPECT_EQ(count_calls("venv"), 1u);
  EXPECT_EQ(count_calls("pip"), 2u);
  const Json install = calls().back()["argv"];
  EXPECT_EQ(install[3], (folder() / "bin" / "python").string());
  EXPECT_EQ(install.size(), 14u);

  // A python whose link target is gone counts as missing: the next setup makes it again.
  fs::remove(folder() / "bin" / "python");
  fs::create_symlink("/no/such/python", folder() / "bin" / "python");
  EXPECT_FALSE(env_python(sandbox_.env));
  ASSERT_TRUE(setup_jupyter(context()));
  EXPECT_EQ(count_calls("venv"), 2u);
}

TEST_F(JupyterTest, UnreadableServerMeta) {
  ASSERT_TRUE(setup_jupyter(context()));
  const std::vector<std::string> broken = {R"({"port":8888,"token":"abc"} trailing)",
                                           R"({"port":8888})",
                                           R"({"port":8888,"token":"a","token":"b"})",
                                           R"({"port":"8888","token":"a"})",
                                           R"({"port":70000,"token":"a"})",
                                           "[8888, \"a\"]",
                                           ""};
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    write_file(folder() / "server.json", text);
    EXPECT_FALSE(load_meta(sandbox_.env));
    EXPECT_EQ(server_.start(sandbox_.env).error().message(),
              "Jupyter setup is incomplete (no server meta)");
  }
  write_file(folder() / "server.json", R"({"token":"kept","extra":1,"port":8123})");
  EXPECT_EQ(load_meta(sandbox_.env)->port, 8123);
  write_file(folder() / "server.json", R"({"port":8888})");
  ASSERT_TRUE(setup_jupyter(context()));
  EXPECT_EQ(load_meta(sandbox_.env)->token.size(), 32u);
}

TEST_F(JupyterTest, TheServerRunsWithItsTokenOutOfSight) {
  ASSERT_TRUE(setup_jupyter(context()));
  const auto meta = load_meta(sandbox_.env).value();
  auto first = server_.start(sandbox_.env);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["running"], true);
  const int pid = server_.pid().value();
  EXPECT_EQ(status_code(meta.token), 200);
  EXPECT_EQ(status_code(std::nullopt), 403);

  const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline.find(meta.token), std::string::npos);
  const Json started = record();
  Json expected = Json({"--no-browser", "--ip", "127.0.0.1", "--port", std::to_string(meta.port),
                        "--ServerApp.root_dir=" + sandbox_.workspace().string()});
  if (::geteuid() == 0) expected.push_back("--allow-root");
  EXPECT_EQ(started["argv"], expected);
  EXPECT_EQ(started["cwd"], sandbox_.workspace().string());
  EXPECT_EQ(read_file(folder() / "jupyter.pid"), std::to_string(pid));

  // A second start reports the running server.
  EXPECT_EQ(server_.start(sandbox_.env).value(), *first);
  EXPECT_EQ(server_.pid(), pid);

  // A workspace change restarts it on the new root, with the same port and token.
  const fs::path other = sandbox_.root.path() / "other-ws";
  fs::create_directories(other);
  write_file(sandbox_.runtime() / "active-workspace.txt", other.string());
  server_.reroot(sandbox_.env);
  EXPECT_NE(server_.pid(), pid);
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(status_code(meta.token), 200);
  EXPECT_EQ(record()["argv"][5], "--ServerApp.root_dir=" + other.string());

  const int second = server_.pid().value();
  server_.kill();
  server_.kill();
  EXPECT_FALSE(server_.running());
  EXPECT_FALSE(alive(second));
  // A workspace change while stopped starts nothing.
  server_.reroot(sandbox_.env);
  EXPECT_FALSE(server_.pid());
}

TEST_F(JupyterTest, LeftoversAreFoundByTheirExactPath) {
  ASSERT_TRUE(setup_jupyter(context()));
  const fs::path lab = folder() / "bin" / "jupyter-lab";
  const auto meta = load_meta(sandbox_.env).value();
  // A server of an earlier run, started as the system starts a script, and a program that
  // merely names the same path.
  process::Command earlier(lab);
  earlier.add_args({"--port", std::to_string(meta.port)}).set_env("JUPYTER_TOKEN", "old");
  earlier.set_stdout(process::Stdio::Null).set_stderr(process::Stdio::Null);
  auto leftover = process::spawn(earlier).value();
  process::Command tail("tail");
  tail.add_args({"-f", lab.string()}).search_path(process::PathSearch::Yes);
  tail.set_stdout(process::Stdio::Null);
  auto reader = process::spawn(tail).value();
  const auto found = [&] { return processes_running(lab); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (found().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(found(), std::vector<int>{leftover.pid()});

  ASSERT_TRUE(server_.start(sandbox_.env));
  auto ended = leftover.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGKILL);
  EXPECT_FALSE(reader.try_wait().value().has_value());
  EXPECT_EQ(status_code(meta.token), 200);
}

}  // namespace
}  // namespace tep_core::compute
