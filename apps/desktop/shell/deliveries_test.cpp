#include "apps/desktop/shell/deliveries.hpp"

#include <gtest/gtest.h>

#include <set>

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
    std::vector<DeliveryBatch> in_page;
    while (auto batch = queue.take(4096)) in_page.push_back(std::move(*batch));
    ASSERT_EQ(in_page.size(), static_cast<std::size_t>(DeliveryQueue::kInFlight));
    // More arrives before the page has taken them: it waits for a later batch.
    queue.push(line_entry(++pushed), nullptr);
    EXPECT_FALSE(queue.take(4096)) << "more batches than may be in the page";
    for (auto& batch : in_page) {
      auto entries = parse(batch.text);
      ASSERT_TRUE(entries);
      for (auto& e : *entries) seen.push_back(e);
      ++batches;
      queue.taken();
    }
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

TEST(DeliveryQueue, ANoticeRunsOnceEveryWindowHoldingTheEntryHasSettledIt) {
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
  ASSERT_EQ(first->waits.size(), 1u);
  EXPECT_EQ(first->waits[0].first, 1u) << "the page finds the entry by its place in the batch";
  // A window that closes drops what waited for it.
  closing.close();
  EXPECT_FALSE(closing.take());
  closing.push(line_entry(2), nullptr);
  EXPECT_EQ(closing.waiting(), 0u);
  auto second = viewer.take();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->waits.size(), 1u);
  // Taken is not settled: the page may still be parsing the entry.
  main_window.taken();
  viewer.taken();
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(main_window.wants_settle_call());
  main_window.settle({first->waits[0].second, 999});
  EXPECT_EQ(main_window.unsettled(), 0u);
  EXPECT_FALSE(main_window.wants_settle_call());
  EXPECT_EQ(done, 0) << "the viewer's page has not settled the entry yet";
  viewer.settle({second->waits[0].second});
  EXPECT_EQ(done, 1);
  viewer.settle({second->waits[0].second});
  EXPECT_EQ(done, 1) << "a name told twice runs nothing twice";
}

TEST(DeliveryQueue, AnEntryWithANoticeGoesPastTheBatchesInThePageWithWhatWaitedBeforeIt) {
  // A terminal's output waits for its own settling before more is read; held behind the
  // batches in the page it would wait in the shell while the emulator ran dry.
  DeliveryQueue queue;
  int done = 0;
  for (int i = 0; i < DeliveryQueue::kInFlight; ++i) {
    queue.push(line_entry(i), nullptr);
    ASSERT_TRUE(queue.take());
  }
  queue.push(line_entry(10), nullptr);
  EXPECT_FALSE(queue.take()) << "a plain entry waits for room in the page";
  const Json chunk = Json{{"data", std::string(3000, 'y')}};
  queue.push(std::make_shared<const std::string>(delivery_entry("event", "terminal", chunk)),
             std::make_shared<DeliveryNotice>([&] { ++done; }));
  queue.push(line_entry(11), nullptr);
  auto batch = queue.take();
  ASSERT_TRUE(batch) << "the entry with a notice does not wait";
  auto entries = parse(batch->text);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u) << "it takes what waited before it, and after it";
  EXPECT_EQ((*entries)[0][2]["sequence"], 10);
  EXPECT_EQ((*entries)[1][2], chunk);
  EXPECT_EQ((*entries)[2][2]["sequence"], 11);
  ASSERT_EQ(batch->waits.size(), 1u);
  EXPECT_EQ(batch->waits[0].first, 1u);
  EXPECT_EQ(queue.in_flight(), DeliveryQueue::kInFlight + 1);
  queue.push(line_entry(12), nullptr);
  EXPECT_FALSE(queue.take()) << "once the notice went, plain entries wait again";
  // A notice in a window that closes is dropped with the rest, and counts no more.
  queue.push(line_entry(13), std::make_shared<DeliveryNotice>([&] { ++done; }));
  queue.close();
  EXPECT_EQ(done, 2);
  EXPECT_FALSE(queue.take());
  for (int i = 0; i <= DeliveryQueue::kInFlight; ++i) queue.taken();
  EXPECT_EQ(queue.in_flight(), 0);
}

TEST(DeliveryQueue, SettleCallsStayFewAndAPageThatCannotAnswerLetsEveryNoticeGo) {
  int done = 0;
  DeliveryQueue queue;
  std::vector<std::uint64_t> names;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 4; ++k) {
      queue.push(line_entry(round * 4 + k), std::make_shared<DeliveryNotice>([&] { ++done; }));
    }
    auto batch = queue.take();
    ASSERT_TRUE(batch);
    for (const auto& [index, name] : batch->waits) names.push_back(name);
    queue.taken();
  }
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(std::set<std::uint64_t>(names.begin(), names.end()).size(), 12u)
      << "a name is never given twice, so an old page's late answer settles nothing new";
  int calls = 0;
  while (queue.wants_settle_call()) {
    queue.settle_call_sent();
    ++calls;
  }
  EXPECT_EQ(calls, DeliveryQueue::kSettleCalls);
  // One call tells three names at once; another goes in its place.
  queue.settle_call_answered();
  queue.settle({names[0], names[1], names[2]});
  EXPECT_EQ(done, 3);
  EXPECT_TRUE(queue.wants_settle_call());
  // The page reloaded: nothing will settle the rest, and no terminal may wait for it.
  queue.settle_all();
  EXPECT_EQ(done, 12);
  EXPECT_FALSE(queue.wants_settle_call());
}

}  // namespace
}  // namespace vexa_workbench::shell
