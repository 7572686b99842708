#include "apps/desktop/shell/deliveries.hpp"

#include <gtest/gtest.h>

namespace vexa_workbench::shell {
namespace {

using tep_core::json::parse;

std::shared_ptr<const std::string> line_entry(int i) {
  return std::make_shared<const std::string>(delivery_entry(
      "event", "acp:line", Json{{"sequence", i}, {"line", "{\"n\":" + std::to_string(i) + "}"}}));
}

// Takes every batch the way the window does, each taken before the next is asked for, and
// answers the entries they held, in the order the page would see them.
std::vector<Json> drain(DeliveryQueue& queue, std::size_t limit, std::size_t* batches = nullptr) {
  std::vector<Json> seen;
  while (auto batch = queue.take(limit)) {
    auto entries = parse(batch->text);
    EXPECT_TRUE(entries && entries->is_array()) << batch->text.substr(0, 200);
    if (!entries) break;
    EXPECT_EQ(entries->size(), batch->entries);
    for (auto& e : *entries) seen.push_back(e);
    if (batches) ++*batches;
    queue.taken();
  }
  return seen;
}

TEST(DeliveryQueue, ABurstArrivingWhileBatchesAreInThePageKeepsItsOrderAndLosesNothing) {
  // Lines keep arriving while each batch is in the page, as during an agent's long reply;
  // the batches are cut at a small size so that many of them go.
  DeliveryQueue queue;
  std::vector<Json> seen;
  std::size_t batches = 0;
  int pushed = 0;
  for (int round = 0; round < 50; ++round) {
    for (int k = 0; k < 97; ++k) queue.push(line_entry(++pushed), nullptr);
    auto batch = queue.take(4096);
    ASSERT_TRUE(batch);
    // More arrives before the page has taken the batch: it waits for the next one.
    queue.push(line_entry(++pushed), nullptr);
    EXPECT_FALSE(queue.take(4096)) << "a second batch while one is in the page";
    auto entries = parse(batch->text);
    ASSERT_TRUE(entries);
    for (auto& e : *entries) seen.push_back(e);
    ++batches;
    queue.taken();
  }
  for (auto& e : drain(queue, 4096, &batches)) seen.push_back(e);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(pushed));
  for (int i = 0; i < pushed; ++i) {
    ASSERT_EQ(
        seen[i],
        Json::array({"event",
                     "acp:line",
                     {{"sequence", i + 1}, {"line", "{\"n\":" + std::to_string(i + 1) + "}"}}}))
        << "entry " << i;
  }
  EXPECT_GT(batches, 50u) << "the small limit cuts the burst into many batches";
}

TEST(DeliveryQueue, BatchesStayWithinTheirLimitAndALargerEntryGoesAlone) {
  DeliveryQueue queue;
  const Json big = Json{{"data", std::string(10000, 'x')}};
  queue.push(line_entry(1), nullptr);
  queue.push(std::make_shared<const std::string>(delivery_entry("event", "terminal", big)),
             nullptr);
  queue.push(line_entry(2), nullptr);
  queue.push(line_entry(3), nullptr);
  std::vector<std::size_t> sizes;
  std::vector<Json> seen;
  while (auto batch = queue.take(1000)) {
    sizes.push_back(batch->entries);
    if (batch->entries > 1) {
      EXPECT_LE(batch->text.size(), 1000u);
    }
    auto entries = parse(batch->text);
    ASSERT_TRUE(entries);
    for (auto& e : *entries) seen.push_back(e);
    queue.taken();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 2}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1][2], big);
}

TEST(DeliveryQueue, EntriesCarryNamesAndPayloadsOfAnyTextIntact) {
  // The page parses the batch as JSON and nothing else: quotes, brackets, line breaks,
  // script-like text and non-Latin letters arrive as they were sent.
  const std::string name = "a\"b]\\c";
  const Json payload =
      Json{{"line", "\"]);alert(1);//\n\u2028 Grüße 日本"}, {"n", Json::array({1, nullptr})}};
  DeliveryQueue queue;
  queue.push(std::make_shared<const std::string>(delivery_entry("channel", name, payload)),
             nullptr);
  auto seen = drain(queue, DeliveryQueue::kBatchBytes);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Json::array({"channel", name, payload}));
}

TEST(DeliveryQueue, ANoticeRunsOnceEveryWindowHoldingTheEntryLetsGo) {
  int done = 0;
  auto notice = std::make_shared<DeliveryNotice>([&] { ++done; });
  DeliveryQueue main_window, viewer, closing;
  auto entry = line_entry(1);
  main_window.push(line_entry(0), nullptr);
  main_window.push(entry, notice);
  viewer.push(entry, notice);
  closing.push(entry, notice);
  notice.reset();
  auto first = main_window.take();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->notices.size(), 1u);
  EXPECT_EQ(first->notices[0].first, 1u) << "the page names the entry by its place in the batch";
  // A window that closes drops what waited for it.
  closing.close();
  EXPECT_FALSE(closing.take());
  closing.push(line_entry(2), nullptr);
  EXPECT_EQ(closing.waiting(), 0u);
  auto second = viewer.take();
  ASSERT_TRUE(second);
  first.reset();
  EXPECT_EQ(done, 0) << "the viewer's page has not settled the entry yet";
  second.reset();
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace vexa_workbench::shell
