/*
 * Tests the turn store mostly through real files in a temporary folder, so that parsing,
 * validation and the file checks run together as they do in load_turns. A table covers which texts
 * load and which of the two messages the others get. The remaining tests cover the rewriting of
 * running turns, links and oversized files, the cap on new pairs, and the bytes and permissions
 * that saving leaves behind.
 */
#include "core/acp/turns.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::acp {
namespace {

namespace fs = std::filesystem;

using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// The session ids s0, s1 and so on keep the pairs distinct, so a list of any length breaks no rule
// but the cap on its count.
std::string turns_text(std::size_t count, const std::string& state = "completed") {
  std::vector<Turn> turns;
  for (std::size_t i = 0; i < count; ++i)
    turns.push_back(Turn{"agent", "s" + std::to_string(i), std::string(32, 'a'), state});
  return json::dump(turns_to_json(turns));
}

TEST(TurnStore, ReadingRefusesWhatIsNotAListOfTurns) {
  const std::string unreadable = "ACP recovery metadata is unreadable; keep it for recovery";
  const std::string invalid = "Invalid ACP recovery metadata; keep it for recovery";
  const std::string g(32, 'a');
  // The expected message also shows which stage refused the text: "unreadable" comes from parsing,
  // "invalid" from validation. In the last row 10001 entries are well below the byte limit, so the
  // count alone is what fails.
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {"[]", ""},
      {"  [] \n", ""},
      {R"([{"agentId":"a","sessionId":"s","generation":"g","state":"failed","extra":1}])", ""},
      // Only the turn's own members must be single; others are not looked at.
      {R"([{"agentId":"a","x":1,"x":2,"sessionId":"s","generation":"g","state":"failed"}])", ""},
      // A turn is an object; the positional form other records allow is not one.
      {R"([["a","s","g","failed"]])", unreadable},
      {"{}", unreadable},
      {"[] x", unreadable},
      {R"([{"agentId":"a","sessionId":"s","generation":"g"}])", unreadable},
      {R"([{"agentId":"a","sessionId":"s","generation":"g","state":1}])", unreadable},
      {R"([{"agentId":"a","agentId":"b","sessionId":"s","generation":"g","state":"failed"}])",
       unreadable},
      {R"([{"agentId":"a","sessionId":"s","generation":"g","state":"denied"}])", invalid},
      {R"([{"agentId":"","sessionId":"s","generation":"g","state":"failed"}])", invalid},
      {R"([{"agentId":")" + std::string(257, 'a') +
           R"(","sessionId":"s","generation":"g","state":"failed"}])",
       invalid},
      {R"([{"agentId":"a","sessionId":"s","generation":"g","state":"failed"},)"
       R"({"agentId":"a","sessionId":"s","generation":"h","state":"unknown"}])",
       invalid},
      {turns_text(10000), ""},
      {turns_text(10001), invalid},
  };
  // A new folder for each row keeps one row's store from reaching the next.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(turns_path(dir.path()), c.text);
    auto loaded = load_turns(dir.path());
    // The streamed error() is evaluated only when the expectation fails, which is exactly when
    // there is an error to read.
    if (c.error.empty())
      EXPECT_TRUE(loaded) << c.text.substr(0, 120) << ": " << loaded.error().message();
    else
      EXPECT_EQ(loaded ? "" : loaded.error().message(), c.error) << c.text.substr(0, 120);
  }
}

TEST(TurnStore, LoadingMarksRunningTurnsUnknownAndRefusesLinksAndHugeFiles) {
  TempDir dir;
  EXPECT_EQ(load_turns(dir.path()).value().size(), 0u) << "a missing store is an empty list";
  write_file(turns_path(dir.path()), turns_text(2, "running"));
  auto loaded = load_turns(dir.path()).value();
  EXPECT_EQ(loaded[0].state, "unknown");
  EXPECT_EQ(loaded[1].state, "unknown");

  write_file(dir.path() / "elsewhere.json", "[]");
  fs::remove(turns_path(dir.path()));
  // The target holds a valid empty list, so the refusal can come from nothing but the link. The
  // old store was removed first because creating a link over an existing file fails.
  fs::create_symlink(dir.path() / "elsewhere.json", turns_path(dir.path()));
  EXPECT_EQ(load_turns(dir.path()).error().message(), "Invalid ACP recovery storage");

  fs::remove(turns_path(dir.path()));
  // Valid JSON for an empty list, but the two brackets make it two bytes longer than the limit, so
  // the size check alone refuses it.
  write_file(turns_path(dir.path()), "[" + std::string(kMaxStoreBytes, ' ') + "]");
  EXPECT_EQ(load_turns(dir.path()).error().message(), "Invalid ACP recovery storage");
}

TEST(TurnStore, RecordingReplacesInPlaceAndStopsNewPairsAtTheCap) {
  std::vector<Turn> turns;
  for (std::size_t i = 0; i < kMaxTurns; ++i)
    turns.push_back(Turn{"agent", "s" + std::to_string(i), "g1", "completed"});
  auto refused = with_turn(turns, Turn{"agent", "new", "g2", "running"});
  EXPECT_EQ(refused.error().message(),
            "Too many retained agent outcomes; export and remove older conversations first");
  // "s5" stands at index 5. The replacement succeeds with the list full, keeps its position and
  // leaves the length alone.
  auto replaced = with_turn(turns, Turn{"agent", "s5", "g2", "running"}).value();
  ASSERT_EQ(replaced.size(), kMaxTurns);
  EXPECT_EQ(replaced[5], (Turn{"agent", "s5", "g2", "running"})) << "generation follows too";

  TempDir dir;
  // An empty list is written as "[]", the same text that load_turns assumes for a missing file.
  ASSERT_TRUE(save_turns(dir.path(), {}));
  std::ifstream in(turns_path(dir.path()));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[]");
  // Masking with perms::all leaves the permission bits, which must be exactly read and write for
  // the owner.
  EXPECT_EQ(fs::status(turns_path(dir.path())).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tep_core::acp
