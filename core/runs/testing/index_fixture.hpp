#pragma once
// What the runs index tests share: run lines, the sqlite3 command-line shell on a runs.db,
// and an Env whose base workspace is a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"

namespace tep_core::runs::testing {

// One compact run line with a line feed.
inline std::string run_line(const std::string& id, std::int64_t ts,
                            const std::string& status = "ok", const std::string& extra = "") {
  return "{\"runId\":\"" + id + "\",\"ts\":" + std::to_string(ts) + ",\"command\":\"python3 " + id +
         ".py\",\"status\":\"" + status + "\"" + extra + "}\n";
}

inline void append_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  FILE* out = std::fopen(file.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// The output of the sqlite3 shell running `sql` on the database.
inline std::string sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
  process::Command command("sqlite3");
  command.search = process::PathSearch::Yes;
  command.arg(db.string()).arg(sql);
  command.stdout_mode = process::Stdio::Pipe;
  command.stderr_mode = process::Stdio::Pipe;
  auto out = process::run_capture(command, std::chrono::seconds(60));
  if (!out) return "sqlite3 failed: " + out.error().message();
  return out->stdout_text + out->stderr_text;
}

// An Env on a temporary data folder; its base workspace is the data folder's "library".
struct IndexEnv {
  tep_core::testing::TempDir data{"tep-runs-index"};
  env::Env env = env::Env::create(data.path(), data.path(), std::nullopt, "1.0.0");
  std::filesystem::path base() const {
    auto dir = env::base_workspace_dir(env);
    EXPECT_TRUE(dir) << dir.error().message();
    return dir ? *dir : std::filesystem::path();
  }
};

}  // namespace tep_core::runs::testing
