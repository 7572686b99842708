// The snapshot cache: pruning by count and by age, namespaces, and the case of its keys.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/snapshot_cache_policy.hpp"

namespace tep_computer_use {
namespace {

using namespace snapshot_cache;

TEST(SnapshotCache, PrunesAt33EntriesAndAfterExactly120Seconds) {
  EXPECT_FALSE(is_expired(0, 120'000));
  EXPECT_TRUE(is_expired(0, 120'001));
  EXPECT_FALSE(should_prune(32, 0, 1));
  EXPECT_TRUE(should_prune(33, 0, 1));

  SnapshotCache<int> cache;
  for (int i = 0; i < 33; ++i)
    cache.remember("s" + std::to_string(i), {"k" + std::to_string(i), "shared"}, i, 1000);
  EXPECT_EQ(cache.entry_count(), 32u);
  EXPECT_EQ(cache.find({"k0"}), nullptr) << "the oldest of 33 entries stayed";
  ASSERT_NE(cache.find({"k1"}), nullptr);
  // The shared key belongs to the newest snapshot; pruning older ones leaves it.
  EXPECT_EQ(*cache.find({"shared"}), 32);

  cache.prune(1000 + 120'000);
  EXPECT_EQ(cache.entry_count(), 32u) << "an entry of exactly 120 s was pruned";
  cache.prune(1000 + 120'001);
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.key_count(), 0u);
}

TEST(SnapshotCache, NamespacesAndKeyCase) {
  EXPECT_EQ(snapshot_namespace(Json{{"session", "S1"}, {"worktree", "w"}}), "session:S1");
  EXPECT_EQ(snapshot_namespace(Json{{"session", ""}, {"worktree", "W"}}), "worktree:W");
  EXPECT_EQ(snapshot_namespace(Json{{"session", 3}}), "default");

  const AppDescriptor app{"Editor", "org.Example.Editor", 42};
  const auto names = aliases("EDITOR", app);
  EXPECT_EQ(names, (std::vector<std::string>{"editor", "editor", "org.example.editor", "pid:42"}));

  const auto session = remember_keys("session:S1", {"editor"}, 7, 2);
  EXPECT_EQ(session, (std::vector<std::string>{
                         "session:S1:window-id:7", "session:S1:window-index:2", "session:S1:editor",
                         "session:S1:editor#window:7", "session:S1:editor#windowindex:2"}));
  const auto plain = remember_keys("default", {"editor"}, 7, std::nullopt);
  EXPECT_EQ(plain, (std::vector<std::string>{"window-id:7", "default:window-id:7", "editor",
                                             "editor#window:7", "default:editor",
                                             "default:editor#window:7"}));
  // The bare index key keeps the capital letter, the namespaced one does not.
  EXPECT_EQ(window_index_key("Editor", 3), "editor#windowIndex:3");
  EXPECT_EQ(lookup_keys("default", "editor", std::nullopt, 3),
            (std::vector<std::string>{"default:window-index:3", "window-index:3",
                                      "default:editor#windowindex:3", "editor#windowIndex:3"}));
  EXPECT_EQ(lookup_keys("session:S1", "editor", 9, 3),
            (std::vector<std::string>{"session:S1:window-id:9", "session:S1:editor#window:9"}));

  // A snapshot stored in one session is not found from another or from the default.
  SnapshotCache<int> cache;
  cache.remember("a", session, 1, 0);
  EXPECT_EQ(cache.find(lookup_keys("session:S2", "editor", 7, std::nullopt)), nullptr);
  EXPECT_EQ(cache.find(lookup_keys("default", "editor", 7, std::nullopt)), nullptr);
  EXPECT_NE(cache.find(lookup_keys("session:S1", "editor", 7, std::nullopt)), nullptr);
}

}  // namespace
}  // namespace tep_computer_use
