#include "core/cloud/composio_beta.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::cloud::composio {
namespace {

namespace fs = std::filesystem;

TEST(ComposioBeta, OnlyTheExactWordTurnsItOn) {
  testing::TempDir dir("composio-beta");
  auto env = env::Env::create(dir.path(), dir.path() / "res", std::nullopt, "test");
  const fs::path file = dir.path() / kBetaFile;
  EXPECT_FALSE(beta_enabled(env));  // missing
  struct Case {
    const char* text;
    bool on;
  };
  for (const Case& c : {Case{"true", true}, Case{"true\n", false}, Case{" true", false},
                        Case{"TRUE", false}, Case{"false", false}, Case{"", false},
                        Case{"\"true\"", false}, Case{"{\"enabled\":true}", false}}) {
    testing::write_file(file, c.text);
    EXPECT_EQ(beta_enabled(env), c.on) << '"' << c.text << '"';
  }
  // Unreadable: a folder in its place, or a link to a file saying "true".
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(beta_enabled(env));
  fs::remove(file);
  testing::write_file(dir.path() / "elsewhere", "true");
  fs::create_symlink(dir.path() / "elsewhere", file);
  EXPECT_FALSE(beta_enabled(env));
}

}  // namespace
}  // namespace tep_core::cloud::composio
