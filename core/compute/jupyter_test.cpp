// The JupyterLab environment and server against the uv stand-in and the jupyter-lab
// stand-in it writes. The data folder's path holds "+", "(" and "[" on purpose: those
// would be pattern characters to a search by regular expression.
#include "core/compute/jupyter.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "core/base/http_client.hpp"
#include "core/base/testing/files.hpp"
#include "core/compute/testing/uv_fixture.hpp"
#include "core/env/layout.hpp"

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

  JupyterServer server_{std::chrono::milliseconds(10)};
};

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
  EXPECT_EQ(started["argv"],
            Json({"--no-browser", "--ip", "127.0.0.1", "--port", std::to_string(meta.port),
                  "--ServerApp.root_dir=" + sandbox_.workspace().string()}));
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
