// The library commands as the interface sees them, through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using shell::InvokeAnswer;
using tep_core::testing::read_file;

class LibraryCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    fs::create_directories(documents_);
    manage_env(data_, root_ / "res", documents_, "test");
  }

  InvokeAnswer call(const std::string& cmd, Json args = Json::object()) {
    return answer(cmd, std::move(args));
  }

  fs::path data_ = root_ / "data";
  fs::path documents_ = root_ / "Documents";
};

TEST_F(LibraryCommands, FreshStartAnswersTheStatusTheStartUpPageReads) {
  auto answer = call("initialize_library", Json{{"syncDirectory", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const Json expected = {{"root", (data_ / "library").string()},
                         {"mappings", Json::array()},
                         {"migration", "Complete"},
                         {"warnings", Json::array()}};
  EXPECT_EQ(answer.value, expected);
  EXPECT_EQ(read_file(data_ / "runtime/library-sync-directory.json"), "null");
  EXPECT_EQ(call("library_status").value, expected);

  auto set = call("library_set_sync_directory", Json{{"directory", "/home/me/Sync"}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value, Json(nullptr));
  EXPECT_EQ(read_file(data_ / "runtime/library-sync-directory.json"), "\"/home/me/Sync\"");
  EXPECT_EQ(call("initialize_library").value, expected);
}

// The start-up page calls initialize_library at every launch, usually without a folder:
// an omitted argument keeps the stored folder, only an explicit null clears it.
TEST_F(LibraryCommands, AnOmittedSyncFolderKeepsTheStoredOne) {
  const fs::path stored = data_ / "runtime/library-sync-directory.json";
  ASSERT_TRUE(call("library_set_sync_directory", Json{{"directory", "/home/me/Sync"}}).ok);
  struct Step {
    const char* command;
    Json args;
    const char* expected;
  };
  const Step steps[] = {
      {"initialize_library", Json::object(), "\"/home/me/Sync\""},
      {"library_set_sync_directory", Json::object(), "\"/home/me/Sync\""},
      {"initialize_library", Json{{"syncDirectory", "/mnt/Mirror"}}, "\"/mnt/Mirror\""},
      {"initialize_library", Json::object(), "\"/mnt/Mirror\""},
      {"initialize_library", Json{{"syncDirectory", nullptr}}, "null"},
      {"library_set_sync_directory", Json{{"directory", "/home/me/Sync"}}, "\"/home/me/Sync\""},
      {"library_set_sync_directory", Json{{"directory", nullptr}}, "null"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    auto answer = call(step.command, step.args);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(read_file(stored), step.expected);
  }
}

TEST_F(LibraryCommands, AnOlderLibraryInDocumentsIsMovedIntoTheDataFolder) {
  fs::create_directories(documents_ / "Quamor" / "projects" / "p");
  std::ofstream(documents_ / "Quamor" / "projects" / "p" / "notes.md") << "kept";
  auto answer = call("initialize_library");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["migration"], "Complete");
  ASSERT_FALSE(answer.value["mappings"].empty());
  EXPECT_EQ(answer.value["mappings"][0]["from"], (documents_ / "Quamor").string());
  EXPECT_EQ(read_file(data_ / "library" / "projects" / "p" / "notes.md"), "kept");
  EXPECT_EQ(call("library_status").value, answer.value);
}

TEST_F(LibraryCommands, RuntimeRequestChecksItsArgumentsAndTheEngine) {
  Json args = {{"method", "POST"},
               {"url", "http://127.0.0.1:1/session"},
               {"headers", {{"accept", 1}}},
               {"body", ""}};
  auto bad = call("library_runtime_request", args);
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value,
            "invalid args `headers` for command `library_runtime_request`: expected an object of "
            "strings");
  args["headers"] = Json::object();
  EXPECT_EQ(call("library_runtime_request", args).value, "Runtime is not running");
}

}  // namespace
}  // namespace vexa_workbench::commands
