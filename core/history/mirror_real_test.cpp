// The mirror against the real agent engine placed beside the executable by the build, with
// HOME and the XDG folders in a temporary folder. The pinned engine serves neither the
// export nor the import of one conversation (it answers both with its web page), so these
// tests pin what the mirror makes of that: a refusal, never a success.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/history/import.hpp"
#include "core/history/mirror.hpp"

namespace tep_core::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path placed_engine() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "opencode";
}

class MirrorRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(placed_engine()))
        << placed_engine() << " is missing: run scripts/setup and build again";
    env_.set_links(engine::with_program(placed_engine()));
  }
  void TearDown() override { engine::kill_child(env_.runtime()); }

  // Starts the engine and waits (at most two minutes) until it answers with the password.
  std::string started() {
    auto url = engine::start_runtime(env_);
    EXPECT_TRUE(url) << url.error().message();
    if (!url) return "";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A short wait per probe: the engine can leave a request that reaches it while it
      // starts unanswered, and the next one is served.
      auto answer = call("GET", *url + "/global/health", "", 5000);
      if (answer && answer->status == 200) return *url;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "The engine at " << *url << " did not answer /global/health within 120 s";
    return "";
  }
  Result<HttpResponse> call(const std::string& method, const std::string& url,
                            std::string body = "", long timeout_ms = 60000) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.use_system_proxy = false;
    request.timeout_ms = timeout_ms;
    request.body = std::move(body);
    request.headers = {
        {"Content-Type", "application/json"},
        {"Authorization", "Basic " + base64_encode("opencode:" + env::runtime_password())}};
    return http_send(request);
  }
  // Whether the engine's own list of conversations holds `id`.
  bool listed(const std::string& url, const std::string& id) {
    auto answer = call("GET", url + "/session");
    if (!answer) return false;
    auto parsed = json::parse(answer->body);
    if (!parsed) return false;
    const Json* items = parsed->is_array() ? &*parsed : json::member(*parsed, "data");
    if (items == nullptr || !items->is_array()) return false;
    for (const auto& item : *items)
      if (const auto* found = json::string_member(item, "id"); found && *found == id) return true;
    return false;
  }

  tep_core::testing::TempDir dir_{"mirror-real"};
  tep_core::testing::HomeSandbox home_{dir_};
  env::Env env_ = env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "test");
  const fs::path mirror_ = dir_ / "mirror";
};

TEST_F(MirrorRealEngine, ExportAndImportAreNeverTakenForDone) {
  const std::string url = started();
  ASSERT_FALSE(url.empty());
  // The first conversation in a fresh configuration folder waits while the engine installs
  // its plugin package from the registry: a minute or more on a busy machine.
  auto created = call("POST", url + "/session", "{}", 240000);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(created->status, 200) << created->body;
  const std::string id = json::parse(created->body).value()["id"].get<std::string>();
  ASSERT_TRUE(valid_session_id(id)) << id;

  // The pinned engine answers the export path with its web page.
  auto exported = export_session(env_, id, mirror_.string(), std::nullopt);
  ASSERT_FALSE(exported) << "the engine now serves the export: update the architecture notes";
  EXPECT_EQ(exported.error().message(), "export " + id + " produced nothing");
  EXPECT_FALSE(fs::exists(mirror_ / (id + ".json")));

  // A copy the engine does not hold: success only if the engine then lists it.
  const std::string fresh = "ses_mirrorrealtest0001";
  std::ofstream(mirror_ / (fresh + ".json")) << json::dump_pretty(
      {{"info", {{"id", fresh}, {"title", "copy"}}}, {"messages", Json::array()}});
  auto imported = import_session(env_, mirror_.string(), fresh);
  if (imported) {
    EXPECT_TRUE(listed(url, fresh)) << "an import answered as done left no conversation";
  } else {
    EXPECT_EQ(imported.error().message(),
              "import " + (mirror_ / (fresh + ".json")).string() + ": the runtime refused");
    EXPECT_FALSE(listed(url, fresh));
  }

  // Copies of the older engine are refused before the engine is asked.
  std::ofstream(mirror_ / (fresh + ".json"))
      << R"({"info":{"id":"ses_mirrorrealtest0001"},"messages":[{"info":{},"parts":[]}]})";
  EXPECT_EQ(import_session(env_, mirror_.string(), fresh).error().message(),
            fresh + ": copy written by an older Quamor (OpenCode 1), not importable");
}

}  // namespace
}  // namespace tep_core::history
