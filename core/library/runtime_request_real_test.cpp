// The relay against the real agent engine placed beside the executable by the build, with
// HOME and the XDG folders in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/env/runtime_state.hpp"
#include "core/library/runtime_request.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path placed_engine() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "opencode";
}

class RealEngineRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(placed_engine()))
        << placed_engine() << " is missing: run scripts/setup and build again";
    fs::create_directories(dir_ / "work");
    env_.set_links(engine::with_program(placed_engine()));
  }
  void TearDown() override { engine::kill_child(env_.runtime()); }

  tep_core::testing::TempDir dir_{"relay-real"};
  tep_core::testing::HomeSandbox home_{dir_};
  env::Env env_ = env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "test");
};

TEST_F(RealEngineRelay, CreatesAndDeletesAConversationWithTheEnginesPassword) {
  auto url = engine::start_runtime(env_);
  ASSERT_TRUE(url) << url.error().message();
  const std::map<std::string, std::string> headers = {
      {"Content-Type", "application/json"},
      {"x-opencode-directory", (dir_ / "work").string()},
      {"Authorization", "Basic bm9ib2R5Om5vdGhpbmc="}};  // dropped: the relay adds its own
  // The engine needs a few seconds to come up, more on a loaded machine; a request sent
  // before it is ready may never be answered, so nothing is relayed until it is.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (bool ready = false; !ready;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "The engine at " << *url << " did not answer /global/health within 120 s";
    HttpRequest health;
    health.url = *url + "/global/health";
    health.use_system_proxy = false;
    health.timeout_ms = 5000;
    health.headers.emplace_back("Authorization",
                                "Basic " + base64_encode("opencode:" + env::runtime_password()));
    auto answer = http_send(health);
    ready = answer && answer->status == 200;
    if (!ready) std::this_thread::sleep_for(100ms);
  }
  auto created = runtime_request(env_, "POST", *url + "/session", headers, "{}");
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(created->status, 200) << created->body;
  EXPECT_EQ(created->headers.count("content-type"), 1u);
  auto session = json::parse(created->body);
  ASSERT_TRUE(session && session->contains("id")) << created->body;
  const std::string id = (*session)["id"].get<std::string>();

  // The other loopback name is another origin, even for the same port.
  std::string other = *url;
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(
      runtime_request(env_, "DELETE", other + "/session/" + id, headers, "").error().message(),
      "Request is outside this Quamor runtime");

  auto removed = runtime_request(env_, "DELETE", *url + "/session/" + id, headers, "");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->status, 200) << removed->body;
}

}  // namespace
}  // namespace tep_core::library
