// The cloud road of the engine start against the real pinned engine and the shared fake
// cloud, with HOME and the XDG folders in a temporary folder: with the switch on and a
// device signed in, the engine is given the loopback relay and its model calls reach the
// cloud with the device token, while the engine's files and environment hold only the
// relay's capability; turning the switch off restarts the engine without any of it and
// the old capability is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/links.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/engine/relay.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/env/layout.hpp"

namespace tep_core::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tep_core::testing::ScopedEnv;

fs::path placed_engine() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "opencode";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks again every 100 ms until `ready` holds, for at most `limit`; says what did not
// happen otherwise.
template <class Pred>
bool eventually(Pred ready, std::chrono::seconds limit, std::string_view awaited) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "Waited " << limit.count() << " s for " << awaited;
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The engine's environment as the kernel keeps it for the process.
std::map<std::string, std::string> environment_of(int pid) {
  std::map<std::string, std::string> out;
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/environ");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) out[entry.substr(0, equals)] = entry.substr(equals + 1);
    start = end + 1;
  }
  return out;
}

class RealEngineCloud : public cloud::testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(placed_engine()))
        << placed_engine() << " is missing: run scripts/setup and build again";
    platform::set_credential_store_for_tests(keychain_.factory());
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    base_.emplace("QUAMOR_BASE_URL", fake_->https_url());
    home_.emplace(dir_.path());
    env_ = std::make_unique<env::Env>(
        env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test"));
    env_->set_links(with_program(placed_engine()));
    cloud::Links links;
    link_engine(links);
    env_->set_links(links);
  }
  void TearDown() override {
    if (env_) {
      (void)invalidate_quamor_relay(*env_);
      kill_child(env_->runtime());
    }
    env_.reset();
    home_.reset();
    platform::set_credential_store_for_tests({});
  }

  int engine_pid() {
    std::lock_guard lock(env_->runtime().lifecycle_mutex);
    return env_->runtime().lifecycle.child ? env_->runtime().lifecycle.child->pid() : -1;
  }
  engine_api::Endpoint endpoint(const std::string& url) {
    return engine_api::Endpoint{url, env::runtime_password()};
  }
  // Waits for the engine's health route with short probes: a request that arrives while
  // the engine is still coming up may stay unanswered.
  bool healthy(const std::string& url) {
    return eventually(
        [&] {
          auto answer =
              engine_api::send(endpoint(url), {.target = "/global/health", .timeout_ms = 5000});
          return answer && answer->status == 200;
        },
        120s, "the engine's health route to answer");
  }
  fs::path root() { return *env::runtime_root(*env_); }
  // Every engine file the device token or the capability could have been written to.
  std::string engine_files() {
    std::string all;
    for (const fs::path& file : {*engine_config::effective_config_file(*env_),
                                 root() / "xdg-data" / "opencode" / "auth.json"}) {
      all += read_text(file);
    }
    return all;
  }
  // The relayed model requests the fake cloud received.
  std::vector<Json> model_calls() {
    std::vector<Json> calls;
    for (const Json& entry : fake_->requests()) {
      if (entry["target"] == "/api/llm/v1/chat/completions") calls.push_back(entry);
    }
    return calls;
  }

  tep_core::testing::TempDir dir_{"real-engine-cloud"};
  platform::MemoryCredentials keychain_;
  std::optional<ScopedEnv> trust_;
  std::optional<ScopedEnv> base_;
  ScopedEnv no_proxy_[4] = {{"https_proxy", std::nullopt},
                            {"HTTPS_PROXY", std::nullopt},
                            {"http_proxy", std::nullopt},
                            {"HTTP_PROXY", std::nullopt}};
  std::optional<tep_core::testing::HomeSandbox> home_;
  std::unique_ptr<env::Env> env_;
};

TEST_F(RealEngineCloud, TheEngineReachesTheCloudOnlyThroughTheRelayUntilTheSwitchGoesOff) {
  cloud::Device device;
  device.user_id = "user-42";
  device.access_token = fake_->token();
  device.lab_id = "lab-42";
  device.lab_name = "Lab";
  auto location = cloud::Location::create(*env_, *cloud::validated_origin(fake_->https_url()));
  ASSERT_TRUE(location) << location.error().message();
  ASSERT_TRUE(location->save_current(device, std::nullopt));
  ASSERT_TRUE(cloud::set_enabled(*env_, cloud::Switch::On));

  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_TRUE(healthy(*url));
  std::shared_ptr<cloud::Broker> relay;
  {
    std::lock_guard slot(env_->runtime().relay_mutex);
    relay = env_->runtime().relay;
  }
  ASSERT_TRUE(relay && relay->active()) << "the engine start set up no relay";
  const std::string capability = relay->capability();
  const fs::path capability_file = root() / kCapabilityFileName;

  // The engine holds the capability (its provider key, its capability file) and the
  // relay's address, never the device token.
  EXPECT_EQ(json::parse(read_text(capability_file)).value(), Json({{"access_token", capability}}));
  struct stat info {};
  ASSERT_EQ(::stat(capability_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Json config =
      json::parse(read_text(*engine_config::effective_config_file(*env_))).value_or(Json());
  EXPECT_EQ(config["provider"]["quamor"]["options"]["baseURL"], relay->local_url() + "/api/llm/v1")
      << config.dump();
  EXPECT_EQ(config["provider"]["quamor"]["options"]["apiKey"], capability);
  EXPECT_EQ(engine_files().find(device.access_token), std::string::npos);
  const auto environment = environment_of(engine_pid());
  EXPECT_EQ(environment.count("QUAMOR_SERVER_URL") ? environment.at("QUAMOR_SERVER_URL") : "",
            relay->local_url());
  EXPECT_EQ(environment.count("QUAMOR_DEVICE_FILE") ? environment.at("QUAMOR_DEVICE_FILE") : "",
            capability_file.string());
  EXPECT_EQ(environment.count("QUAMOR_USER_ID") ? environment.at("QUAMOR_USER_ID") : "", "user-42");
  for (const auto& [name, value] : environment) {
    EXPECT_EQ(value.find(device.access_token), std::string::npos) << name;
  }

  // A turn of the engine's own model: the request reaches the cloud through the relay,
  // with the device token in place of the capability. The first conversation of a fresh
  // configuration can wait a minute while the engine prepares itself.
  const fs::path workspace = dir_.path() / "work";
  fs::create_directories(workspace);
  auto session =
      engine_api::call(endpoint(*url), engine_api::Op::CreateSession,
                       {.input = {{"directory", workspace.string()}}, .timeout_ms = 240000});
  ASSERT_TRUE(session) << session.error().message;
  // The engine loads a folder's models on its first use there; a prompt before that finds
  // no model at all.
  ASSERT_TRUE(eventually(
      [&] {
        auto models = engine_api::call(
            endpoint(*url), engine_api::Op::ListModels,
            {.query = {{"location%5Bdirectory%5D", workspace.string()}}, .timeout_ms = 10000});
        return models && json::dump(*models).find("\"quamor\"") != std::string::npos;
      },
      120s, "the engine to list the relay's model"));
  auto sent = engine_api::call(
      endpoint(*url), engine_api::Op::Prompt,
      {.path = {session->value("id", "")}, .input = {{"text", "SAY:words through the relay"}}});
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(eventually(
      [&] {
        for (const Json& call : model_calls()) {
          if (call["body"].get<std::string>().find("words through the relay") != std::string::npos)
            return true;
        }
        return false;
      },
      180s, "the engine's model request to reach the fake cloud"));
  for (const Json& call : model_calls()) {
    EXPECT_FALSE(call.contains("rejected")) << call.dump();
    std::vector<std::string> authorizations;
    for (const auto& pair : call["headers"]) {
      if (pair[0] == "authorization") authorizations.push_back(pair[1].get<std::string>());
    }
    EXPECT_EQ(authorizations, std::vector<std::string>{"Bearer " + device.access_token});
  }

  // Off: the engine runs again without any cloud entry, and the relay is gone with its
  // capability file.
  const int cloud_pid = engine_pid();
  ASSERT_TRUE(cloud::set_enabled(*env_, cloud::Switch::Off));
  const int plain_pid = engine_pid();
  ASSERT_GT(plain_pid, 0) << "the engine was not restarted";
  EXPECT_NE(plain_pid, cloud_pid);
  auto after = sidecar_url(env_->runtime());
  ASSERT_TRUE(after);
  ASSERT_TRUE(healthy(*after));
  EXPECT_FALSE(relay->active());
  EXPECT_FALSE(fs::exists(capability_file));
  {
    std::lock_guard slot(env_->runtime().relay_mutex);
    EXPECT_FALSE(env_->runtime().relay);
  }
  const std::string files = engine_files();
  EXPECT_EQ(files.find(capability), std::string::npos) << files;
  const Json plain =
      json::parse(read_text(*engine_config::effective_config_file(*env_))).value_or(Json());
  EXPECT_FALSE(plain.contains("provider") && plain["provider"].contains("quamor")) << plain.dump();
  for (const auto& [name, value] : environment_of(plain_pid)) {
    EXPECT_FALSE(name == "QUAMOR_SERVER_URL" || name == "QUAMOR_DEVICE_FILE" ||
                 name == "QUAMOR_USER_ID")
        << name;
  }

  // The old capability no longer opens anything: the relay either answers 401 or has
  // stopped listening, and nothing more reaches the cloud.
  const std::size_t before = model_calls().size();
  HttpRequest request;
  request.method = "POST";
  request.url = relay->local_url() + "/api/llm/v1/chat/completions";
  request.use_system_proxy = false;
  request.timeout_ms = 5000;
  request.headers = {{"Authorization", "Bearer " + capability},
                     {"Content-Type", "application/json"}};
  request.body = R"({"model":"quamor","messages":[{"role":"user","content":"SAY:late"}]})";
  auto refused = http_send(request);
  if (refused) {
    EXPECT_EQ(refused->status, 401) << refused->body;
  }
  EXPECT_EQ(model_calls().size(), before);
}

// With a device signed in and the switch on, the relay's catalog reaches the engine's own
// configuration: the three models, the second (marked default) as the engine's model, and
// the sessions' lab projects file in its environment.
TEST_F(RealEngineCloud, TheCloudCatalogBecomesTheEnginesProviderModels) {
  cloud::Device device;
  device.user_id = "user-7";
  device.access_token = fake_->token();
  device.lab_id = "lab-7";
  device.lab_name = "Lab";
  auto location = cloud::Location::create(*env_, *cloud::validated_origin(fake_->https_url()));
  ASSERT_TRUE(location) << location.error().message();
  ASSERT_TRUE(location->save_current(device, std::nullopt));
  ASSERT_TRUE(cloud::set_enabled(*env_, cloud::Switch::On));
  const Json three{
      {"data",
       {{{"id", "m-one"}, {"quamor", {{"upstream", "m-one"}, {"name", "One"}}}},
        {{"id", "m-two"}, {"quamor", {{"upstream", "m-two"}, {"name", "Two"}, {"default", true}}}},
        {{"id", "m-three"}, {"quamor", {{"upstream", "m-three"}, {"name", "Three"}}}}}}};
  fake_->control("POST", "/module/lab_catalog", Json{{"body", three}, {"composio", nullptr}});

  auto url = start_runtime(*env_);
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_TRUE(healthy(*url));
  auto answer = engine_api::send(endpoint(*url), {.target = "/config", .timeout_ms = 60000});
  ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
  const Json config = json::parse(answer->body).value_or(Json());
  EXPECT_EQ(config.value("model", ""), "quamor/m-two") << answer->body;
  std::vector<std::string> models;
  if (config.contains("provider") && config["provider"].contains("quamor"))
    for (const auto& [name, entry] : config["provider"]["quamor"]["models"].items())
      models.push_back(name);
  EXPECT_EQ(models, (std::vector<std::string>{"m-two", "m-one", "m-three"})) << answer->body;

  const auto environment = environment_of(engine_pid());
  EXPECT_EQ(environment.count("QUAMOR_LAB_PROJECTS_FILE")
                ? environment.at("QUAMOR_LAB_PROJECTS_FILE")
                : "",
            (root() / "quamor-lab-projects.json").string());
  // The catalog was asked for directly, with the device token and no content type.
  bool fetched = false;
  for (const Json& entry : fake_->requests()) {
    if (entry["target"] != "/api/llm/v1/models") continue;
    EXPECT_FALSE(entry.contains("rejected")) << entry;
    for (const auto& pair : entry["headers"])
      if (pair[0] == "authorization" && pair[1] == "Bearer " + device.access_token) fetched = true;
  }
  EXPECT_TRUE(fetched) << "the catalog was never fetched with the device token";
}

}  // namespace
}  // namespace tep_core::engine
