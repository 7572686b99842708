#include "core/runtime/proxy.hpp"

#include "core/platform/system_proxy.hpp"
#include "core/runtime/test_support.hpp"

namespace tep_core::runtime {
namespace {

using namespace testing;
using system_proxy::SystemProxy;

// Every proxy variable of this process cleared, and the desktop proxy replaced by `fake`.
class ProxyTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    system_proxy::platform::set_detector_for_tests([this] { return desktop_; });
  }
  void TearDown() override {
    system_proxy::platform::set_detector_for_tests(nullptr);
    cleared_.clear();
    RuntimeTest::TearDown();
  }
  void save_proxy_file(std::string_view text) {
    write_file(data() / "runtime" / "proxy.txt", text);
  }

  std::optional<SystemProxy> desktop_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(ProxyTest, ReadingTheSavedLine) {
  struct Case {
    std::optional<std::string> file;
    std::string mode, url;
  };
  const std::vector<Case> cases{
      {std::nullopt, "system", ""},
      {"", "system", ""},
      {"none", "none", ""},
      {"NONE", "system", ""},
      {"custom", "system", ""},
      {"Custom http://h:1", "system", ""},
      {"custom    http://u:p@h:3128   \nsecond line", "custom", "http://u:p@h:3128"},
      {"  none\r\n", "none", ""},
      {"socks", "system", ""},
  };
  auto env = make_env();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("<missing>"));
    fs::remove(data() / "runtime" / "proxy.txt");
    if (c.file) save_proxy_file(*c.file);
    auto setting = read_proxy_setting(env);
    EXPECT_EQ(setting.mode, c.mode);
    EXPECT_EQ(setting.url, c.url);
  }
}

TEST_F(ProxyTest, SavingValidatesTheCustomUrl) {
  const std::string need_scheme = "proxy URL must start with http:// or https://";
  const std::string need_port = "proxy URL needs a host:port";
  const std::string socks =
      "SOCKS proxies are not supported by the agent runtime; use the proxy's HTTP port (Clash: "
      "the mixed port, e.g. http://127.0.0.1:7890)";
  struct Case {
    std::string url;
    std::string expected;  // saved line, or "!" + error
  };
  const std::vector<Case> cases{
      {"", "!" + need_scheme},
      {"http", "!" + need_scheme},
      {"SoCkS5://127.0.0.1:1080", "!" + socks},
      {"HTTP://proxy:8080", "!" + need_scheme},
      {"ftp://proxy:8080", "!" + need_scheme},
      {"http://proxy:8080/", "custom http://proxy:8080/"},
      {"  https://user:secret@proxy.lab:3128  ", "custom https://user:secret@proxy.lab:3128"},
      {"http://proxy:+8080", "custom http://proxy:+8080"},
      {"http://proxy:8080/path", "!" + need_port},
      {"http://proxy", "!" + need_port},
      {"http://:8080", "!" + need_port},
      {"http://proxy:", "!" + need_port},
      {"http://proxy:65536", "!" + need_port},
      {"http://proxy:65535", "custom http://proxy:65535"},
  };
  auto env = make_env();
  const fs::path file = data() / "runtime" / "proxy.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(file);
    auto saved = set_proxy_setting(env, "custom", c.url);
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.expected.substr(1));
      EXPECT_FALSE(fs::exists(file));
    } else {
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(*saved, file.string());
      EXPECT_EQ(read_file(file), c.expected);
      // The URL may hold a password: nobody else may read the file.
      EXPECT_EQ(mode_of(file), 0600);
    }
  }
  EXPECT_EQ(set_proxy_setting(env, "system", "http://ignored:1").value(), file.string());
  EXPECT_EQ(read_file(file), "system");
  EXPECT_EQ(set_proxy_setting(env, "auto", "").error().message(), "unknown proxy mode: auto");
}

TEST_F(ProxyTest, SavingRestartsARunningEngineAndAnswersItsUrl) {
  auto env = make_env();
  int restarts = 0;
  env.set_links(Links{
      .restart_sidecar_if_running = [&](const env::Env&) -> Result<std::optional<std::string>> {
        ++restarts;
        return std::optional<std::string>("http://127.0.0.1:4096");
      }});
  EXPECT_EQ(set_proxy_setting(env, "none", "").value(), "http://127.0.0.1:4096");
  EXPECT_EQ(restarts, 1);
  env.set_links(Links{
      .restart_sidecar_if_running = [&](const env::Env&) -> Result<std::optional<std::string>> {
        return fail("could not restart");
      }});
  EXPECT_EQ(set_proxy_setting(env, "system", "").error().message(), "could not restart");
  EXPECT_EQ(read_file(data() / "runtime" / "proxy.txt"), "system");
}

TEST_F(ProxyTest, ChildVariablesPerMode) {
  using Vars = EnvVars;
  EXPECT_EQ(resolve_proxy_env("none", ""), (Vars{{"HTTP_PROXY", ""},
                                                 {"HTTPS_PROXY", ""},
                                                 {"http_proxy", ""},
                                                 {"https_proxy", ""},
                                                 {"ALL_PROXY", ""},
                                                 {"NO_PROXY", "*"}}));
  EXPECT_EQ(resolve_proxy_env("custom", "http://p:1"),
            (Vars{{"HTTP_PROXY", "http://p:1"},
                  {"HTTPS_PROXY", "http://p:1"},
                  {"NO_PROXY", "localhost,127.0.0.1,::1"}}));

  // System mode without anything configured adds nothing.
  EXPECT_EQ(resolve_proxy_env("system", ""), Vars{});
  EXPECT_EQ(effective_proxy("system", ""), std::nullopt);

  desktop_ = SystemProxy{"http://desk:8080", {"intranet.lab", "*.local"}};
  EXPECT_EQ(resolve_proxy_env("system", ""),
            (Vars{{"HTTP_PROXY", "http://desk:8080"},
                  {"HTTPS_PROXY", "http://desk:8080"},
                  {"NO_PROXY", "localhost,127.0.0.1,::1,intranet.lab,*.local"}}));
  EXPECT_EQ(effective_proxy("system", ""), "http://desk:8080");

  // An empty HTTPS_PROXY of our own means children inherit our environment untouched,
  // while the effective proxy looks further.
  ScopedEnv empty("HTTPS_PROXY", "");
  EXPECT_EQ(resolve_proxy_env("system", ""), Vars{});
  EXPECT_EQ(effective_proxy("system", ""), "http://desk:8080");
  ScopedEnv lower("http_proxy", "http://own:3128");
  EXPECT_EQ(effective_proxy("system", ""), "http://own:3128");
  EXPECT_EQ(effective_proxy("none", ""), std::nullopt);
  EXPECT_EQ(effective_proxy("custom", "http://c:1"), "http://c:1");
}

TEST_F(ProxyTest, RestartNeededComparesWithTheLastEngineStart) {
  auto env = make_env();
  // The record is process-wide, so only its comparison with the setting is tested here.
  save_proxy_file("custom http://p:1");
  record_sidecar_proxy("http://p:1");
  Json answer = get_proxy_setting(env);
  EXPECT_EQ(
      answer.dump(),
      R"({"mode":"custom","url":"http://p:1","effective":"http://p:1","restartNeeded":false})");
  save_proxy_file("none");
  answer = get_proxy_setting(env);
  EXPECT_EQ(answer["effective"], nullptr);
  EXPECT_EQ(answer["restartNeeded"], true);
  record_sidecar_proxy("");
  EXPECT_EQ(get_proxy_setting(env)["restartNeeded"], false);
}

TEST_F(ProxyTest, Mirrors) {
  auto env = make_env();
  EXPECT_EQ(get_mirror_setting(env).dump(), R"({"pypi":"","python":""})");

  ASSERT_TRUE(set_mirror_setting(env, "  https://pypi.lab/simple ", "http://py.lab/"));
  EXPECT_EQ(read_file(data() / "runtime" / "mirrors.txt"),
            "pypi https://pypi.lab/simple\npython http://py.lab/");
  EXPECT_EQ(uv_network_env(env), (EnvVars{{"UV_DEFAULT_INDEX", "https://pypi.lab/simple"},
                                          {"UV_PYTHON_INSTALL_MIRROR", "http://py.lab/"}}));

  ASSERT_TRUE(set_mirror_setting(env, "", ""));
  EXPECT_EQ(read_file(data() / "runtime" / "mirrors.txt"), "");
  EXPECT_EQ(uv_network_env(env), EnvVars{});

  EXPECT_EQ(set_mirror_setting(env, "https:///", "").error().message(), "mirror URL needs a host");
  EXPECT_EQ(set_mirror_setting(env, "ftp://x", "ftp://y").error().message(),
            "mirror URL must start with http:// or https://");
  EXPECT_EQ(set_mirror_setting(env, "https://ok", "HTTPS://no").error().message(),
            "mirror URL must start with http:// or https://");
  EXPECT_EQ(read_file(data() / "runtime" / "mirrors.txt"), "");

  write_file(data() / "runtime" / "mirrors.txt",
             "python   http://a\r\nnoise\npypi https://first\npypi  https://second  ");
  auto mirrors = read_mirror_setting(env);
  EXPECT_EQ(mirrors.pypi, "https://second");
  EXPECT_EQ(mirrors.python, "http://a");
}

}  // namespace
}  // namespace tep_core::runtime
