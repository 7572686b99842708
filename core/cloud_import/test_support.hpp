#pragma once
// The cloud import's tests against the shared fake cloud: the base URL at the fake's https
// port (its authority trusted), a device signed in with a token the fake issued and the
// credential store in memory, an Env in a private folder, and readers of the fake's
// import state (its plain HTTP port plays the object storage).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/device.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/env/env.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::cloud_import::testing {

class ImportCloudTest : public cloud::testing::WithFakeCloud<> {
 protected:
  // Signs a device in for the fake's https origin and turns the Cloud on.
  cloud::Device sign_in(bool cloud_history = false) {
    return cloud_->sign_in(env_, {.cloud_history = cloud_history, .cloud_on = true});
  }

  std::string base() const { return fake_->https_url(); }

  // The requests of the fake's log to `method` on paths beginning with `prefix`.
  std::vector<Json> requests_to(const std::string& method, const std::string& prefix) {
    std::vector<Json> out;
    for (const auto& entry : fake_->requests()) {
      if (entry["method"] == method && entry["target"].get<std::string>().rfind(prefix, 0) == 0)
        out.push_back(entry);
    }
    return out;
  }
  // Every request the fake refused for its shape.
  std::vector<std::string> refused() {
    std::vector<std::string> out;
    for (const auto& entry : fake_->requests())
      if (entry.contains("rejected")) out.push_back(entry.dump());
    return out;
  }
  static std::optional<std::string> header(const Json& entry, const std::string& name) {
    for (const auto& pair : entry["headers"])
      if (pair[0] == name) return pair[1].get<std::string>();
    return std::nullopt;
  }
  Json import_state() { return fake_->control("POST", "/module/import_objects", Json::object()); }
  void target(const Json& overrides) { fake_->control("POST", "/module/import_target", overrides); }
  void storage_status(int status) {
    fake_->control("POST", "/module/import_storage", Json{{"status", status}});
  }
  // Waits (at most 20 seconds) until `count` answers are held at the fake.
  void wait_held(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fake_->holding() != count) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "No request was held at the fake cloud within 20 seconds.";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  tep_core::testing::TempDir dir_{"cloud-import"};
  // The base workspace (and so the projects folder) lies below HOME.
  tep_core::testing::HomeSandbox home_{dir_.path()};
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
};

}  // namespace tep_core::cloud_import::testing
