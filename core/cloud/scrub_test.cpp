// The engine-file scrub as golden folders: each case under core/cloud/testing/scrub holds
// the runtime folder before (`before/`), what it must hold after (`after/`, every file, no
// more) and the mode, the given token and the expected standard-error text (`case.json`).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {
namespace texts = text;
namespace {

namespace fs = std::filesystem;

// Every regular file below `root` by relative path, with its text.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), root).string()] = testing::read_file(entry.path());
    }
  }
  return files;
}

struct Stat {
  ino_t inode;
  unsigned mode;
};
Stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, static_cast<unsigned>(info.st_mode & 0777)};
}

class ScrubGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ScrubGolden, MatchesTheAfterFolder) {
  const fs::path golden = fs::path(SCRUB_GOLDEN_DIR) / GetParam();
  const Json golden_case = json::parse(testing::read_file(golden / "case.json")).value();
  testing::TempDir dir("cloud-scrub");
  auto env = env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "test");
  auto location = Location::create(env, "https://cloud.quamor.invalid").value();
  fs::copy(golden / "before", location.folder(), fs::copy_options::recursive);
  const auto before = tree(location.folder());
  std::map<std::string, ino_t> inodes;
  for (const auto& [name, text] : before) inodes[name] = stat_of(location.folder() / name).inode;

  const ScrubMode mode = golden_case["mode"] == "keep" ? ScrubMode::KeepRelayCapabilities
                                                       : ScrubMode::RemoveRelayCapabilities;
  std::optional<std::string> token;
  if (golden_case["token"].is_string()) token = golden_case["token"].get<std::string>();
  ::testing::internal::CaptureStderr();
  auto scrubbed = location.scrub_configs(mode, token);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(scrubbed) << scrubbed.error().message();

  const auto after = tree(location.folder());
  EXPECT_EQ(after, tree(golden / "after"));
  EXPECT_EQ(stderr_text, golden_case["stderr"].get<std::string>());
  for (const auto& [name, text] : after) {
    const Stat now = stat_of(location.folder() / name);
    if (before.at(name) == text) {
      // An unchanged text is never written, so its modification time stays.
      EXPECT_EQ(now.inode, inodes[name]) << name << " was rewritten";
    } else {
      EXPECT_EQ(now.mode, 0600u) << name;
    }
  }
  // A second pass over its own output changes nothing more.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(location.scrub_configs(mode, token));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tree(location.folder()), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrubGolden,
                         ::testing::Values("comments_and_strings", "backup_two_tokens",
                                           "given_token", "relay_capability_keep",
                                           "relay_capability_remove", "foreign_key_keep",
                                           "unparsable"));

// What the golden folders cannot hold: links and folders among the backups, and the
// failures that stop the scrub.
TEST(Scrub, BackupsOnlyRegularFilesAndFailures) {
  testing::TempDir dir("cloud-scrub");
  auto env = env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "test");
  auto location = Location::create(env, "https://cloud.quamor.invalid").value();
  const fs::path config = location.folder() / "xdg-config" / "opencode";
  fs::create_directories(config / "opencode.json.broken-2");
  const fs::path outside = dir.path() / "outside.txt";
  std::ofstream(outside) << "quamor_d_outside";
  fs::create_symlink(outside, config / "opencode.json.broken-1");
  ASSERT_TRUE(location.scrub_configs(ScrubMode::KeepRelayCapabilities, std::nullopt));
  EXPECT_EQ(testing::read_file(outside), "quamor_d_outside");
  EXPECT_TRUE(fs::is_symlink(config / "opencode.json.broken-1"));

  // An engine file that cannot be read stops the scrub with the sentence.
  fs::create_directories(config / "opencode.json");
  auto failed = location.scrub_configs(ScrubMode::KeepRelayCapabilities, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), texts::kProviderConfigUnreadable);

  // A backups folder that cannot be listed.
  fs::remove_all(config);
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "not a folder";
  failed = location.scrub_configs(ScrubMode::KeepRelayCapabilities, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), texts::kBackupsUnlisted);
}

}  // namespace
}  // namespace tep_core::cloud
