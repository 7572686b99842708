#pragma once
// The shared fake cloud (tests/fake_cloud/fake_cloud.py) for the cloud tests: started once
// per suite with a private folder for its throwaway authority, scripted and read through
// its control port.
#include <string>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/script_server.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/tokens.hpp"

namespace tep_core::cloud::testing {

class FakeCloud {
 public:
  // Starts the fake and waits (at most 30 seconds) for its ports; a failure is reported as
  // a test failure and leaves the object without ports.
  FakeCloud()
      : folder_("fake-cloud"),
        server_("The fake cloud", FAKE_CLOUD_SCRIPT,
                {"--state-dir", folder_.path().string(), "--device-prefix",
                 std::string(kDeviceTokenPrefix)}) {
    const Json& info = server_.info();
    if (info.is_null()) return;
    https_port_ = info["https"].get<int>();
    http_port_ = info["http"].get<int>();
    control_port_ = info["control"].get<int>();
    ca_ = info["ca"].get<std::string>();
  }

  bool ready() const { return control_port_ != 0; }
  std::string https_url() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  const std::string& ca_file() const { return ca_; }

  // One control request; the answer's JSON, or a failed expectation and null.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return server_.control(control_port_, method, path, body);
  }

  void reset() { control("POST", "/reset", Json::object()); }
  // Every later request to method and path gets `answer` (the last of a list stays).
  void script(const std::string& method, const std::string& path, const Json& answer) {
    control("POST", "/script", Json{{"method", method}, {"path", path}, {"answer", answer}});
  }
  Json requests() { return control("GET", "/requests"); }
  // Approves, denies or expires the latest device code (or `code`); the control's answer,
  // with the issued device under "device" for an approval.
  Json device(const std::string& action, const Json& overrides = nullptr,
              const std::string& code = "") {
    Json body{{"action", action}};
    if (!overrides.is_null()) body["device"] = overrides;
    if (!code.empty()) body["device_code"] = code;
    return control("POST", "/device", body);
  }
  // The account route's answer for `token`.
  void account(const std::string& token, const Json& account) {
    control("POST", "/account", Json{{"token", token}, {"account", account}});
  }
  // How many scripted answers marked "hold" are waiting, and letting them all go on.
  int holding() {
    const Json answer = control("GET", "/held");
    return answer.is_object() ? answer.value("holding", 0) : 0;
  }
  void release() { control("POST", "/release", Json::object()); }
  // A device token the fake accepts, without a sign-in.
  std::string token() {
    return control("POST", "/token", Json::object())["token"].get<std::string>();
  }

 private:
  tep_core::testing::TempDir folder_;
  tep_core::testing::ScriptServer server_;
  int https_port_ = 0;
  int http_port_ = 0;
  int control_port_ = 0;
  std::string ca_;
};

// A test suite sharing one fake cloud, started before its first test and reset before each.
class FakeCloudSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ready());
    fake_->reset();
  }

  static inline FakeCloud* fake_ = nullptr;
};

}  // namespace tep_core::cloud::testing
