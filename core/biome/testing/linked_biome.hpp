#pragma once
// The start of the tests that work on a biome of a signed-in account: the shared fake
// cloud, a device of user "u-1" in "Lab" saved for it with cloud history and the Cloud
// switch on, HOME in the test's folder, the fake listing one lab project, and a project of
// the base workspace linked to that lab project on demand.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/biome/link_file.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::biomes::testing {

// The fake's lab project and the id of the project linked to it.
inline constexpr char kLab[] = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f63";
inline constexpr char kId[] = "0123456789abcdef";

class LinkedBiomeSuite : public cloud::testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    session_.emplace(*fake_);
    home_.emplace("HOME", (dir_.path() / "home").string());
    std::filesystem::create_directories(dir_.path() / "home");
    device_ = session_->sign_in(env_, {.lab_name = "Lab", .cloud_history = true, .cloud_on = true});
    base_ = env::base_workspace_dir(env_).value();
    lab_projects(
        Json::array({Json{{"id", kLab}, {"name", "Field notes"}, {"desktopBiome", true}}}));
  }

  // The lab projects the fake lists.
  void lab_projects(const Json& list) {
    fake_->control("POST", "/module/lab_projects",
                   Json{{"activeProjectId", nullptr}, {"projects", list}});
  }

  // A project of {base}/projects linked to the fake's lab project, remembered as a biome.
  project::ProjectInfo linked_project(const std::string& name = "Field notes") {
    project::ProjectMeta meta;
    meta.id = kId;
    meta.name = name;
    meta.created_at = 1;
    meta.web_workspace_id = kLab;
    const std::filesystem::path folder = base_ / "projects" / name;
    EXPECT_TRUE(project::write_meta(folder, meta));
    auto info = project::info_of(meta, folder);
    EXPECT_TRUE(remember_biome(env_, info, cloud::base_url(), device_));
    fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"name", name}});
    return info;
  }

  tep_core::testing::TempDir dir_{"linked-biome"};
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  std::optional<cloud::testing::FakeCloudSession> session_;
  std::optional<tep_core::testing::ScopedEnv> home_;
  cloud::Device device_;
  std::filesystem::path base_;
};

}  // namespace tep_core::biomes::testing
