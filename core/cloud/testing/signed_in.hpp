#pragma once
// A cloud test against the shared fake cloud with this process's credential store in
// memory: the base URL points at the fake, its authority is trusted, and the Env lives in a
// private temporary folder.
#include <memory>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/env/env.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::cloud::testing {

class CloudAccountTest : public FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    base_ = std::make_unique<tep_core::testing::ScopedEnv>("QUAMOR_BASE_URL", fake_->https_url());
    trust_ = std::make_unique<tep_core::testing::ScopedEnv>("SSL_CERT_FILE", fake_->ca_file());
    platform::set_credential_store_for_tests(keychain_.factory());
  }
  void TearDown() override { platform::set_credential_store_for_tests({}); }

  // A whole sign-in through the fake: start, approval with `overrides`, one poll, the save.
  Device sign_in(const Json& overrides = nullptr) {
    auto started = start("test computer");
    EXPECT_TRUE(started) << started.error().message();
    fake_->device("approve", overrides);
    const auto generation = device_generation(env_);
    EXPECT_TRUE(generation) << generation.error().message();
    auto outcome = poll(started ? started->device_code : "");
    EXPECT_TRUE(outcome && std::holds_alternative<Device>(*outcome))
        << (outcome ? "not a device" : outcome.error().message());
    if (!outcome || !std::holds_alternative<Device>(*outcome)) return Device{};
    const Device device = std::get<Device>(*outcome);
    auto saved = save_device_if_current(env_, device, generation.value_or(0));
    EXPECT_TRUE(saved) << saved.error().message();
    return device;
  }

  Location location() {
    auto made = current_location(env_);
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }
  std::filesystem::path metadata_file() { return location().folder() / kDeviceMetadataFile; }
  std::optional<std::string> stored_secret() {
    return keychain_.secret(kDeviceService, location().credential_id());
  }
  // Every request of the fake's log that it refused for its shape.
  std::vector<std::string> refused() {
    std::vector<std::string> out;
    for (const auto& entry : fake_->requests()) {
      if (entry.contains("rejected")) out.push_back(entry.dump());
    }
    return out;
  }

  tep_core::testing::TempDir dir_{"cloud-account"};
  platform::MemoryCredentials keychain_;
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  std::unique_ptr<tep_core::testing::ScopedEnv> base_;
  std::unique_ptr<tep_core::testing::ScopedEnv> trust_;
};

}  // namespace tep_core::cloud::testing
