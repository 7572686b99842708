#pragma once
// The fake Google server (tests/fake_google/fake_google.py) for the connector tests: started
// once per suite with a private folder for its throwaway authority, scripted and read
// through its control port. While a suite runs, every Google request of the process goes
// to it (the connectors' endpoint setting).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/connectors/google_api.hpp"

namespace tep_core::connectors::testing {

class FakeGoogle {
 public:
  FakeGoogle() : folder_("fake-google") {
    process::Command command("python3");
    command.search_path(process::PathSearch::Yes)
        .add_args({FAKE_GOOGLE_SCRIPT, "--state-dir", folder_.path().string()})
        .set_stdout(process::Stdio::Pipe)
        .on_parent_death(process::ParentDeath::EndGroup);
    auto child = process::spawn(command);
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return;
    }
    child_ = std::make_unique<process::Child>(std::move(*child));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "The fake Google server printed no ports within 30 seconds.";
        return;
      }
      pollfd fd{child_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        ADD_FAILURE() << "The fake Google server ended before it printed its ports.";
        return;
      }
      line.append(buffer, static_cast<std::size_t>(n));
    }
    auto info = json::parse(line.substr(0, line.find('\n')));
    if (!info) {
      ADD_FAILURE() << "The fake Google server printed " << line;
      return;
    }
    https_port_ = (*info)["https"].get<int>();
    control_port_ = (*info)["control"].get<int>();
    ca_ = (*info)["ca"].get<std::string>();
  }
  ~FakeGoogle() {
    if (child_) (void)child_->kill_group(std::chrono::milliseconds(500));
  }
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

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
    HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(control_port_) + path;
    request.use_system_proxy = false;
    request.timeout_ms = 10000;
    if (!body.is_null()) {
      request.body = json::dump(body);
      request.headers.emplace_back("content-type", "application/json");
    }
    auto answer = http_send(request);
    if (!answer) {
      ADD_FAILURE() << "fake Google control " << path << ": " << answer.error().message();
      return nullptr;
    }
    auto value = json::parse(answer->body);
    if (!value || answer->status != 200) {
      ADD_FAILURE() << "fake Google control " << path << " answered " << answer->status;
      return nullptr;
    }
    return *value;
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
  std::unique_ptr<process::Child> child_;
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
