#pragma once
// The fake Google server (tests/fake_google/fake_google.py) for the connector tests: started
// once per suite with a private folder for its throwaway authority, scripted and read
// through its control port. While a suite runs, every Google request of the process goes
// to it (the connectors' endpoint setting).
#include <string>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/script_server.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/connectors/google_api.hpp"

namespace tep_core::connectors::testing {

class FakeGoogle {
 public:
  FakeGoogle()
      : folder_("fake-google"),
        server_("The fake Google server", FAKE_GOOGLE_SCRIPT,
                {"--state-dir", folder_.path().string()}) {
    const Json& info = server_.info();
    if (info.is_null()) return;
    https_port_ = info["https"].get<int>();
    control_port_ = info["control"].get<int>();
    ca_ = info["ca"].get<std::string>();
  }

  bool ready() const { return control_port_ != 0; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  const std::string& ca_file() const { return ca_; }

  // Every Google service on this fake.
  google_api::Endpoints endpoints() const {
    google_api::Endpoints out;
    out.drive = out.docs = out.slides = out.sheets = out.oauth = url();
    out.ca_file = ca_;
    return out;
  }

  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return server_.control(control_port_, method, path, body);
  }

  void reset() { control("POST", "/reset", Json::object()); }
  // Requests of `method` to `url` (exact, or a path without its query) get `answer`.
  void script(const std::string& method, const std::string& url, const Json& answer) {
    control("POST", "/script", Json{{"method", method}, {"url", url}, {"answer", answer}});
  }
  void file(const std::string& id, const Json& metadata, const std::string& content = "") {
    control("POST", "/file", Json{{"id", id}, {"metadata", metadata}, {"content", content}});
  }
  Json requests() { return control("GET", "/requests"); }

 private:
  tep_core::testing::TempDir folder_;
  tep_core::testing::ScriptServer server_;
  int https_port_ = 0;
  int control_port_ = 0;
  std::string ca_;
};

// A suite sharing one fake, with every Google endpoint of the process pointed at it.
class FakeGoogleSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new FakeGoogle();
    if (fake_->ready()) google_api::set_endpoints_for_tests(fake_->endpoints());
  }
  static void TearDownTestSuite() {
    google_api::set_endpoints_for_tests(std::nullopt);
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ready());
    fake_->reset();
  }

  static inline FakeGoogle* fake_ = nullptr;
};

}  // namespace tep_core::connectors::testing
