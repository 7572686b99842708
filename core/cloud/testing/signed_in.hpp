#pragma once
// Cloud tests against the shared fake cloud with this process's credential store in
// memory: the base URL points at the fake and its authority is trusted while a test runs.
// `FakeCloudSession` is one test's hold on the fake, `WithFakeCloud` gives it to a fixture
// of any base, and `CloudAccountTest` adds a private Env and the whole device sign-in.
#include <memory>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/device.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/env/env.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::cloud::testing {

// How `FakeCloudSession::sign_in` fills the device it saves.
struct SignedIn {
  std::string lab_name = "Lab One";
  bool cloud_history = false;
  // Turns the Cloud switch on as well.
  bool cloud_on = false;
};

// While it lives: the base URL is the fake's https origin, the fake's authority is trusted
// and credentials are kept in memory (`keychain`). Made after the fake was reset.
class FakeCloudSession {
 public:
  explicit FakeCloudSession(FakeCloud& fake)
      : fake_(fake),
        base_("QUAMOR_BASE_URL", fake.https_url()),
        trust_("SSL_CERT_FILE", fake.ca_file()) {
    platform::set_credential_store_for_tests(keychain_.factory());
  }
  ~FakeCloudSession() { platform::set_credential_store_for_tests({}); }
  FakeCloudSession(const FakeCloudSession&) = delete;
  FakeCloudSession& operator=(const FakeCloudSession&) = delete;

  // Saves a device of user "u-1" in "lab-1" for the fake's origin, with a token the fake
  // issued, without going through the sign-in; answers the device.
  Device sign_in(const env::Env& env, const SignedIn& how = {}) {
    Device device;
    device.user_id = "u-1";
    device.access_token = fake_.token();
    device.lab_id = "lab-1";
    device.lab_name = how.lab_name;
    device.cloud_history_enabled = how.cloud_history;
    auto location = Location::create(env, *validated_origin(fake_.https_url()));
    EXPECT_TRUE(location) << location.error().message();
    if (!location) return device;
    auto saved = location->save_current(device, std::nullopt);
    EXPECT_TRUE(saved) << saved.error().message();
    if (how.cloud_on) {
      EXPECT_TRUE(set_enabled(env, Switch::On));
    }
    return device;
  }

  // A whole device sign-in through the fake: start, approval with `overrides`, one poll and
  // the save; answers the device (an empty one after a failed expectation).
  Device device_sign_in(const env::Env& env, const Json& overrides = nullptr) {
    auto started = start("test computer");
    EXPECT_TRUE(started) << started.error().message();
    fake_.device("approve", overrides);
    const auto generation = device_generation(env);
    EXPECT_TRUE(generation) << generation.error().message();
    auto outcome = poll(started ? started->device_code : "");
    EXPECT_TRUE(outcome && std::holds_alternative<Device>(*outcome))
        << (outcome ? "not a device" : outcome.error().message());
    if (!outcome || !std::holds_alternative<Device>(*outcome)) return Device{};
    const Device device = std::get<Device>(*outcome);
    auto saved = save_device_if_current(env, device, generation.value_or(0));
    EXPECT_TRUE(saved) << saved.error().message();
    return device;
  }

  platform::MemoryCredentials& keychain() { return keychain_; }

 private:
  FakeCloud& fake_;
  platform::MemoryCredentials keychain_;
  tep_core::testing::ScopedEnv base_;
  tep_core::testing::ScopedEnv trust_;
};

// A fixture of any base sharing one fake cloud per suite, reset before each test, with the
// test's session in `cloud_` from after the base's SetUp until after its TearDown.
template <class Base = ::testing::Test>
class WithFakeCloud : public Base {
 public:
  using Base::Base;

 protected:
  static void SetUpTestSuite() { fake_ = new FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ready());
    fake_->reset();
    cloud_.emplace(*fake_);
    Base::SetUp();
  }
  void TearDown() override {
    Base::TearDown();
    cloud_.reset();
  }

  static inline FakeCloud* fake_ = nullptr;
  std::optional<FakeCloudSession> cloud_;
};

class CloudAccountTest : public FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    cloud_.emplace(*fake_);
  }
  void TearDown() override { cloud_.reset(); }
  platform::MemoryCredentials& keychain() { return cloud_->keychain(); }

  // A whole sign-in through the fake: start, approval with `overrides`, one poll, the save.
  Device sign_in(const Json& overrides = nullptr) {
    return cloud_->device_sign_in(env_, overrides);
  }

  Location location() {
    auto made = current_location(env_);
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }
  std::filesystem::path metadata_file() { return location().folder() / kDeviceMetadataFile; }
  std::optional<std::string> stored_secret() {
    return cloud_->keychain().secret(kDeviceService, location().credential_id());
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
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  std::optional<FakeCloudSession> cloud_;
};

}  // namespace tep_core::cloud::testing
