// The brain reading's records: the state file's reader and writer, the item merge, names
// and keys; then the worker against the shared fake cloud with a clock of its own, and
// the actions around it.
#include "core/sources/reading.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/biome/creation.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/testing/linked_biome.hpp"
#include "core/cloud/composio_beta.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/env/layout.hpp"
#include "core/platform/credential_store.hpp"
#include "core/projects/meta.hpp"
#include "core/projects/registry.hpp"
#include "core/sources/sources.hpp"

namespace tep_core::brain_reading {
namespace {

namespace fs = std::filesystem;
namespace bs = biome_sources;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

const bs::Source kMail{bs::Kind::Service, "gmail", "Mail"};
const bs::Source kDrive{bs::Kind::GoogleDrive, "root1", "Drive"};

// The entry id doubles as the display name, so one string is enough to predict both the key and
// the posted body, such as id "m2" with name "m2".
Item doc(const bs::Source& source, std::string entry, bool folder = false) {
  return Item{source, entry, entry, folder};
}

// Pins what the reader accepts as well as what it refuses, because a state file it refuses gives
// no saved queue to resume.
TEST(ReadingRecords, StateFileReadsWhatItMayAndRefusesTheRest) {
  const auto empty = read_saved(R"({"todo":[]})");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, Saved{});
  // Null is allowed for the two optional fields and means the same as a missing key. The space
  // after the closing brace is accepted, while the " x" in the refused list is not.
  EXPECT_EQ(read_saved(R"({"stopped":null,"asking":null} )").value(), Saved{});
  // The kind may also be a number: 3 reads as the same source as "service". Unknown keys such as
  // "x" and "other" are skipped, and a missing "folder" reads as false.
  const auto item = read_saved(
      R"({"todo":[{"source":{"kind":3,"service":"gmail","name":"Mail"},"entry":"m","name":"M","x":1}],"other":true})");
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_FALSE(item->todo.front().folder);
  EXPECT_EQ(item->todo.front().source, kMail);
  // One bad value refuses the whole file: null where the field is not optional, a negative or
  // fractional count, a failure without its reason, an item without its entry or its name, a
  // repeated key, and text after the object.
  for (const char* refused :
       {R"({"todo":null})", R"({"done":null})", R"({"confirmed":null})", R"({"done":-1})",
        R"({"done":1.5})", R"({"failures":[{"name":"a"}]})",
        R"({"todo":[{"source":{"kind":"service","service":"s","name":"n"},"name":"x"}]})",
        R"({"todo":[{"source":{"kind":"service","service":"s","name":"n"},"entry":"e"}]})",
        R"({"done":1,"done":2})", R"({"todo":[]} x)"})
    EXPECT_FALSE(read_saved(refused)) << refused;

  Saved saved;
  saved.todo.push_back(doc(kMail, "m1"));
  saved.done = 3;
  // The names run from n0 to n149. The count reaches 150 while the list stops after n99, so the
  // oldest failures are the ones kept.
  for (int i = 0; i < 150; ++i) saved.fail("n" + std::to_string(i), "r");
  EXPECT_EQ(saved.failed, 150u);
  EXPECT_EQ(saved.failures.size(), 100u);
  EXPECT_EQ(saved.failures.back().name, "n99");
  saved.asking = 7;
  const std::string text = to_text(saved);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check. It fixes the order of the keys and the absence of spaces.
  EXPECT_EQ(text.rfind(R"({"todo":[{"source":{"kind":"service","service":"gmail","name":"Mail"},)"
                       R"("entry":"m1","name":"m1","folder":false}],"done":3,"failed":150,)",
                       0),
            0u)
      << text;
  // The closing brace is part of the searched text, which makes "confirmed" the last key of the
  // object.
  EXPECT_NE(text.find(R"("stopped":null,"asking":7,"confirmed":false})"), std::string::npos);
  EXPECT_EQ(read_saved(text).value(), saved);
  // A hand-written file with more than 100 failures is read whole.
  std::string many = R"({"failures":[)";
  // The limit of 100 belongs to `fail`, not to the reader, so all 120 entries come back.
  for (int i = 0; i < 120; ++i) many += std::string(i ? "," : "") + R"({"name":"a","reason":"b"})";
  EXPECT_EQ(read_saved(many + "]}").value().failures.size(), 120u);
}

TEST(ReadingRecords, MergeKeysAndNames) {
  const Item a = doc(kMail, "a"), b = doc(kMail, "b"), c = doc(kMail, "c");
  Item b2 = b;
  // Only the name differs, so b2 has the same key as b. The merge goes by key and keeps the
  // earlier item along with its name.
  b2.name = "other name";
  const std::set<Key> known = {key(c)};
  EXPECT_EQ(merge({a, b}, {b2, c}, &known), (std::vector<Item>{a, b}));
  // An empty set and a null pointer give the same result: nothing counts as known, yet the repeat
  // b2 is still dropped.
  const std::set<Key> none;
  EXPECT_EQ(merge({a, b}, {b2, c}, &none), (std::vector<Item>{a, b, c}));
  EXPECT_EQ(merge({a, b}, {b2, c}, nullptr), (std::vector<Item>{a, b, c}));

  const bs::Source elab{bs::Kind::Elabftw, "https://e", "E"};
  // An eLabFTW key puts the source's identity before the entry, since the origin "elabftw" alone
  // does not tell two servers apart. A service carries its name in the origin, so its entry stands
  // unchanged.
  EXPECT_EQ(key(doc(elab, "items/1")), (Key{"elabftw", "https://e/items/1"}));
  EXPECT_EQ(key(doc(kMail, "items/1")), (Key{"service:gmail", "items/1"}));
  EXPECT_NE(key(doc(kDrive, "x")), key(doc(elab, "x")));

  // Nothing is left once the tabs, spaces and control characters are gone, so the fallback is
  // used.
  EXPECT_EQ(clean("\t \x01 ", "entry-id"), "entry-id");
  EXPECT_EQ(clean(std::string(250, 'x') + "\n", "f"), std::string(200, 'x'));
  // The text has 202 characters. Cutting to 200 leaves 199 x's and one space, and the trim after
  // the cut removes that space. With the trim first, the result would end in a space.
  EXPECT_EQ(clean(std::string(199, 'x') + "  y", "f"), std::string(199, 'x'));
  // The fallback is held to the same 200 characters as the name.
  EXPECT_EQ(clean("", std::string(300, 'e')), std::string(200, 'e'));
}

using biomes::testing::kId;
using biomes::testing::kLab;

// A signed-in account with one linked biome whose project links the Mail service and a
// Drive folder; the worker's clock moves only when it sleeps.
class BrainReading : public biomes::testing::LinkedBiomeSuite {
 protected:
  void SetUp() override {
    LinkedBiomeSuite::SetUp();
    ASSERT_TRUE(write_atomic(env_.data_dir() / cloud::composio::kBetaFile, "true"));
    project_ = base_ / "projects" / "Field notes";
    linked_project();
    ASSERT_TRUE(bs::add(project_, kMail, std::nullopt));
    ASSERT_TRUE(bs::add(project_, kDrive, std::nullopt));
    // This needs the biome's link file in place, so it comes after the project has been linked.
    folder_ = private_folder(env_, kId).value();
    Clock clock;
    // Time is a fixed start plus the milliseconds slept so far. A wait of 300 seconds therefore
    // passes as soon as the worker has slept through its slices, and the test stays quick.
    clock.now = [this] { return start_ + std::chrono::milliseconds(fake_ms_.load()); };
    clock.sleep = [this](std::chrono::milliseconds span) {
      // Moves the fake time by the whole slice, then really pauses for a millisecond so the worker
      // does not spin while other threads need to run.
      fake_ms_ += span.count();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Called from the worker's thread while the test may read the list, hence the mutex.
    clock.waited = [this](std::int64_t seconds) {
      std::lock_guard lock(mutex_);
      waits_.push_back(seconds);
    };
    // Setting `threads_start_` to false lets a test queue items that stay untouched until it
    // resumes the reading.
    clock.thread_starts = [this] { return threads_start_.load(); };
    set_clock_for_tests(clock);
  }
  // The order matters. The clock's functions capture this fixture, so the worker must have ended
  // before they are replaced and the fixture is destroyed. Stopping first keeps the wait short
  // even when a reading is still under way.
  void TearDown() override {
    (void)stop(env_, kId);
    wait_idle();
    set_clock_for_tests(Clock{});
  }
  // Waits, with a bound, until no worker runs.
  void wait_idle() {
    // The bound uses the real clock, because the fake one stands still whenever the worker is not
    // sleeping and would never reach the limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (any_running()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker did not end in time";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string brain() { return std::string("/api/desktop/lab/projects/") + kLab + "/brain"; }
  void brain_documents(const Json& documents) {
    // Scripts a fixed answer to the GET, so documents posted later do not show up in it. Tests
    // that need the brain to remember what it was given use `brain_setup` instead.
    fake_->script("GET", brain(),
                  Json{{"status", 200},
                       {"body", {{"enabled", true}, {"role", "admin"}, {"documents", documents}}}});
  }
  // The fake brain's own documents (no script): on, an admin, these (origin, sourceId) known.
  void brain_setup(const Json& documents) {
    fake_->control(
        "POST", "/module/brain_setup",
        Json{{"id", kLab}, {"enabled", true}, {"role", "admin"}, {"documents", documents}});
  }
  // The add bodies the fake brain kept, in order.
  Json kept() {
    return fake_->control("POST", "/module/brain_documents", Json{{"id", kLab}})["documents"];
  }
  void posts(const Json& answers) {
    fake_->control("POST", "/script",
                   Json{{"method", "POST"}, {"path", brain()}, {"answers", answers}});
  }
  std::vector<Json> posted() {
    // Collects the add requests the fake received, refused ones included, so its size counts
    // attempts and not documents added.
    std::vector<Json> out;
    for (const auto& entry : fake_->requests())
      if (entry["method"] == "POST" && entry["target"] == brain()) out.push_back(entry);
    return out;
  }
  std::vector<std::int64_t> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Returns the status after the worker has ended, when the counts no longer move. A refused queue
  // is reported as a test failure, but the helper still goes on to read the status.
  Json run_until_idle(const std::vector<Item>& items) {
    auto queued = queue(env_, kId, items);
    EXPECT_TRUE(queued) << queued.error().message();
    wait_idle();
    return status(env_, kId).value();
  }

  fs::path project_, folder_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Atomic because the worker's thread advances it in the sleep function. The list of waits below
  // is not atomic and needs `mutex_`.
  std::atomic<std::int64_t> fake_ms_{0};
  std::atomic<bool> threads_start_{true};
  std::mutex mutex_;
  std::vector<std::int64_t> waits_;
};

TEST_F(BrainReading, DocumentsAlreadyInTheBrainAreDoneWithoutARead) {
  // The fake brain keeps what it is given, so the reading's own GET decides what is known.
  brain_setup(Json::array({Json::array({"service:gmail", "m1"})}));
  // Both count as done: m1 because it is already known, m2 because it was sent. The kept bodies
  // tell the two apart by holding m2 alone.
  const Json done = run_until_idle({doc(kMail, "m1"), doc(kMail, "m2")});
  EXPECT_EQ(done["done"], 2) << done;
  EXPECT_EQ(kept(),
            Json::parse(R"([{"action":"addService","service":"gmail","id":"m2","name":"m2"}])"));
  const auto keys = [](const Json& status) {
    std::vector<std::string> out;
    for (auto it = status.begin(); it != status.end(); ++it) out.push_back(it.key());
    return out;
  };
  // The vectors compare by position, so the order of the status keys is checked along with their
  // names.
  EXPECT_EQ(keys(done), (std::vector<std::string>{"running", "done", "failed", "left", "folders",
                                                  "current", "listing", "found", "waiting",
                                                  "stopped", "asking", "failures"}));
  // A finished reading keeps its state file, with the counts in it, until it is stopped or
  // replaced.
  EXPECT_EQ(read_saved(read_file(folder_ / kStateFile)).value().done, 2u);
  // A second reading of both finds them in the brain and sends nothing.
  const std::size_t before = posted().size();
  // The result is 2 and not 4: queueing after a finished reading starts the counts again.
  EXPECT_EQ(run_until_idle({doc(kMail, "m1"), doc(kMail, "m2")})["done"], 2);
  EXPECT_EQ(posted().size(), before);
}

TEST_F(BrainReading, PassingErrorsBackOffMoveToTheBackOnceThenFail) {
  brain_documents(Json::array());
  posts(Json::array(
      {Json{{"status", 503}, {"body", {{"error", {{"message", "Busy."}, {"code", "busy"}}}}}}}));
  const Json ended = run_until_idle({doc(kMail, "m1")});
  // One pass is six sends with five waits between them, 810 seconds in all. The item then goes to
  // the back, and being alone in the queue it comes up again at once. After the second pass it
  // fails, which makes ten waits and twelve sends.
  EXPECT_EQ(waits(), (std::vector<std::int64_t>{30, 60, 120, 300, 300, 30, 60, 120, 300, 300}));
  EXPECT_EQ(ended["failed"], 1) << ended;
  EXPECT_EQ(ended["done"], 0);
  EXPECT_EQ(posted().size(), 12u);
}

TEST_F(BrainReading, AnHtmlPageIsRetriedAndNeverCounted) {
  brain_setup(Json::array());
  fake_->control("POST", "/module/brain_force",
                 Json{{"id", kLab}, {"sourceId", "m1"}, {"answers", Json::array({"html200"})}});
  const Json ended = run_until_idle({doc(kMail, "m1")});
  // Status 200 is not enough to count a document as added. The page is handled like a passing
  // error, so the first wait of 30 seconds follows and the second send succeeds.
  EXPECT_EQ(waits(), std::vector<std::int64_t>{30});
  EXPECT_EQ(ended["done"], 1) << ended;
  EXPECT_EQ(posted().size(), 2u);
  // The page added nothing; the retry added the document once.
  EXPECT_EQ(kept().size(), 1u);
}

// A 404 halts with a fixed text in place of the brain's message, a 409 halts with the brain's own
// message, and a 400 fails just that document. After a halt the item stays queued, so `left` is 1
// and nothing is counted as failed.
TEST_F(BrainReading, RefusalsHaltOrSkip) {
  brain_documents(Json::array());
  const struct {
    int status;
    std::string stopped;
    int failed;
  } cases[] = {
      {404, "This biome is no longer on Quamor for this account.", 0},
      {409, "Conflict here.", 0},
      {400, "", 1},
  };
  for (const auto& c : cases) {
    posts(
        Json::array({Json{{"status", c.status},
                          {"body", {{"error", {{"message", "Conflict here."}, {"code", "x"}}}}}}}));
    const Json ended = run_until_idle({doc(kMail, "m" + std::to_string(c.status))});
    if (c.stopped.empty()) {
      EXPECT_EQ(ended["stopped"], nullptr) << ended;
      EXPECT_EQ(ended["left"], 0) << ended;
    } else {
      EXPECT_EQ(ended["stopped"], c.stopped) << ended;
      EXPECT_EQ(ended["left"], 1) << ended;
    }
    EXPECT_EQ(ended["failed"], c.failed) << c.status;
    // Stopping forgets the reading and deletes its file, after which the status is null. Without
    // this the next case would start with the halted item still queued.
    ASSERT_TRUE(stop(env_, kId));
    EXPECT_FALSE(fs::exists(folder_ / kStateFile));
    EXPECT_EQ(status(env_, kId).value(), nullptr);
  }
}

TEST_F(BrainReading, AServiceFolderOfManyDocumentsAsksFirst) {
  brain_documents(Json::array());
  Json entries = Json::array();
  for (int i = 0; i < 501; ++i)
    entries.push_back({{"id", "d" + std::to_string(i)}, {"name", "D"}, {"readable", true}});
  fake_->control(
      "POST", "/module/composio_next",
      Json{{"answers", Json::array({Json{{"status", 200},
                                         {"body", {{"entries", entries}, {"next", nullptr}}}}})}});
  const bs::Source notion{bs::Kind::Notion, "0123abcd-4567-89ef-0123-456789abcdef", "Notes"};
  // The source has to be linked before its items are queued, since `queue` refuses items of a
  // source the biome does not link.
  ASSERT_TRUE(bs::add(project_, notion, std::nullopt));
  const Item first = doc(notion, "11111111-2222-3333-4444-555555555555");
  const Item last = doc(notion, "11111111-2222-3333-4444-666666666666");
  const Json asked = run_until_idle({first, doc(kMail, "inbox", true), last});
  // The service folder is listed first, into its place: [first, d0..d500, last]; the Notion
  // page at the front is read without the question, then the question is asked.
  EXPECT_EQ(asked["asking"], (Json{{"count", 501}, {"services", Json::array({"Mail"})}})) << asked;
  EXPECT_EQ(asked["done"], 1);
  // The 501 listed documents and the last Notion page remain. The question's count is 501 because
  // it covers the service's documents and leaves that page out.
  EXPECT_EQ(asked["left"], 502);
  EXPECT_EQ(asked["folders"], 0);
  EXPECT_EQ(asked["running"], false);
  const auto saved = load(folder_).value();
  EXPECT_EQ(saved.todo.front().entry, "d0");
  EXPECT_EQ(saved.todo.back(), last);
  EXPECT_EQ(posted().size(), 1u);
  // Confirmed, it reads on without asking again (the brain refuses here, which halts).
  posts(Json::array({Json{{"status", 403}, {"body", {{"error", {{"message", "No."}}}}}}}));
  const Json confirmed = confirm(env_, kId).value();
  EXPECT_EQ(confirmed["asking"], nullptr);
  wait_idle();
  EXPECT_EQ(status(env_, kId).value()["stopped"], "No.");
  // The answer is saved in the state file, so a restart does not bring the question back.
  EXPECT_TRUE(load(folder_).value().confirmed);
}

// A Notion folder is walked depth first, each page before its children; the pages below
// it are all documents, and pages outside it are not read.
TEST_F(BrainReading, ANotionFolderIsReadDepthFirst) {
  brain_documents(Json::array());
  const std::string w = "0123abcd-4567-89ef-0123-456789abcdef";
  auto id = [](int n) { return "00000000-0000-0000-0000-00000000000" + std::to_string(n); };
  const Json pages = Json::array({
      Json{{"id", id(1)}, {"title", "Top"}},
      Json{{"id", id(2)}, {"parentId", id(1)}, {"title", "b child"}},
      Json{{"id", id(3)}, {"parentId", id(1)}, {"title", "A child"}},
      Json{{"id", id(4)}, {"parentId", id(3)}, {"title", "grandchild"}},
      Json{{"id", id(5)}, {"title", "elsewhere"}},
  });
  fake_->control(
      "POST", "/module/composio_next",
      Json{{"answers", Json::array({Json{{"status", 200}, {"body", {{"pages", pages}}}}})}});
  const bs::Source notion{bs::Kind::Notion, w, "Notes"};
  ASSERT_TRUE(bs::add(project_, notion, std::nullopt));
  // The entry of a Notion folder is the page id with a slash after it. The whole workspace is
  // queued by the source's identity, as the listing test below does.
  const Json ended = run_until_idle({doc(notion, id(1) + "/", true)});
  EXPECT_EQ(ended["done"], 4) << ended;
  std::vector<std::string> order;
  for (const auto& entry : posted())
    order.push_back(
        json::parse(entry["body"].get<std::string>()).value()["page"].get<std::string>());
  // Page 3, "A child", comes before page 2, "b child", although the listing names page 2 first.
  // Page 4 lies under page 3 and so is read before its parent's sibling.
  EXPECT_EQ(order, (std::vector<std::string>{id(1), id(3), id(4), id(2)}));
}

// The workspace's page list is read from the answer's text; a refused listing is one
// failure (409), halts the reading (404, or the service not connected), and never counts.
TEST_F(BrainReading, ANotionListingRefusedFailsOnceOrHalts) {
  brain_documents(Json::array());
  const bs::Source notion{bs::Kind::Notion, "0123abcd-4567-89ef-0123-456789abcdef", "Notes"};
  ASSERT_TRUE(bs::add(project_, notion, std::nullopt));
  const struct {
    int status;
    Json error;
    std::string stopped;
    int failed;
  } cases[] = {
      {409, {{"message", "Listing conflict."}, {"code", "x"}}, "", 1},
      {404, {{"message", "Gone."}, {"code", "x"}}, "Gone.", 0},
      {400, {{"message", "Connect Notion."}, {"code", "notion_not_connected"}}, "notionMissing", 0},
  };
  // The last case is a 400, yet it halts: the error code "notion_not_connected" decides, and the
  // stop reason becomes "notionMissing" instead of the message. After either halt the folder stays
  // queued, so `folders` is 1.
  for (const auto& c : cases) {
    fake_->control(
        "POST", "/module/composio_next",
        Json{{"answers",
              Json::array({Json{{"status", c.status}, {"body", {{"error", c.error}}}}})}});
    const Json ended = run_until_idle({doc(notion, notion.identity, true)});
    EXPECT_EQ(ended["done"], 0) << ended;
    EXPECT_EQ(ended["failed"], c.failed) << ended;
    if (c.stopped.empty()) {
      EXPECT_EQ(ended["stopped"], nullptr) << ended;
      EXPECT_EQ(ended["failures"][0]["reason"], "Listing conflict.") << ended;
    } else {
      EXPECT_EQ(ended["stopped"], c.stopped) << ended;
      EXPECT_EQ(ended["folders"], 1) << ended;
    }
    ASSERT_TRUE(stop(env_, kId));
  }
  EXPECT_TRUE(posted().empty());
}

TEST_F(BrainReading, UnlinkedSourcesFailTheirQueuedItems) {
  brain_documents(Json::array());
  // With no worker running, the items are sure to be still queued when their sources are unlinked.
  // The unlinking must come after `queue`, which would otherwise refuse them.
  threads_start_ = false;
  const Json idle =
      queue(env_, kId, {doc(kMail, "m1"), doc(kMail, "m2"), doc(kDrive, "x")}).value();
  EXPECT_EQ(idle["running"], false);  // the thread could not start: idle, not lost
  ASSERT_TRUE(bs::remove(project_, kMail));
  ASSERT_TRUE(bs::remove(project_, kDrive));
  threads_start_ = true;
  ASSERT_TRUE(resume(env_, kId));
  wait_idle();
  const Json ended = status(env_, kId).value();
  // Both items of the Mail service and the one of the Drive folder fail, each counted separately,
  // and nothing is sent to the brain.
  EXPECT_EQ(ended["failed"], 3) << ended;
  EXPECT_EQ(ended["failures"][0]["reason"], "This source is no longer linked to the biome.");
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(queue(env_, kId, {doc(kMail, "m1")}).error().message(), kSourceGone);
  // An empty list is refused for its size, with the message that also gives the upper bound.
  EXPECT_EQ(queue(env_, kId, {}).error().message(),
            "Check between 1 and 10000 documents or folders at a time.");
}

TEST_F(BrainReading, StopDuringAWaitEndsTheWorkerWithinASecond) {
  // With the fake clock the wait would be over in moments, leaving no time to stop in the middle
  // of it.
  set_clock_for_tests(Clock{});  // the real clock
  brain_documents(Json::array());
  posts(Json::array({Json{{"status", 503}, {"body", {{"error", {{"message", "Busy."}}}}}}}));
  ASSERT_TRUE(queue(env_, kId, {doc(kMail, "m1")}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status(env_, kId).value()["waiting"].is_null()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stop(env_, kId).value(), nullptr);
  const auto stopped = std::chrono::steady_clock::now();
  wait_idle();
  // The first wait lasts 30 seconds, so ending inside this bound shows that the worker notices the
  // stop between the slices of its sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1500));
  EXPECT_EQ(status(env_, kId).value(), nullptr);
}

// The brain never answers the document: shutdown and `stop` both abandon the call in
// flight rather than waiting out its two-minute limit, and shutdown keeps the saved queue.
TEST_F(BrainReading, ACloudCallInFlightIsAbandonedAtShutdownAndStop) {
  set_clock_for_tests(Clock{});  // the real clock
  brain_documents(Json::array());
  posts(Json::array({Json{{"mode", "hang"}}}));
  const auto sending = [this](std::size_t sent_before) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both signs are needed: a new request has reached the fake brain, and the status names a
    // current document. Comparing with the earlier count keeps an old request from passing for the
    // new one.
    while (posted().size() <= sent_before || status(env_, kId).value()["current"].is_null()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never sent its document";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  ASSERT_TRUE(queue(env_, kId, {doc(kMail, "m1")}));
  sending(0);
  // A grace far shorter than the call's own limit: only an abandoned call ends in it.
  stop_all(std::chrono::seconds(20));
  EXPECT_FALSE(any_running()) << "the worker still waits for the brain";
  const auto saved = read_saved(read_file(folder_ / kStateFile)).value();
  // The abandoned document got no result, so it is still first in the saved queue and will be sent
  // again on resuming.
  ASSERT_EQ(saved.todo.size(), 1u);
  EXPECT_EQ(saved.todo.front().entry, "m1");

  // Taken before resuming, so the wait below is for the second request and not the first.
  const std::size_t sent = posted().size();
  ASSERT_TRUE(resume(env_, kId));
  sending(sent);
  EXPECT_EQ(stop(env_, kId).value(), nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (any_running()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "stop left the worker on its call";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(BrainReading, ResumeAllTakesOnlyLinkedBiomesWithAState) {
  threads_start_ = false;
  ASSERT_TRUE(queue(env_, kId, {doc(kMail, "m1")}));
  ASSERT_TRUE(stop(env_, kId));  // forget the live one; the file is written again below
  Saved saved;
  saved.todo.push_back(doc(kMail, "m1"));
  // Written by hand because `stop` deleted the file. With no live reading in memory, `resume_all`
  // has to start from what is on disk.
  write_file(folder_ / kStateFile, to_text(saved));
  // This folder has a state file but no link file, so it must be left alone. Its item is still
  // counted under `left` at the end.
  write_file(env_.data_dir() / "biomes" / "fedcba9876543210" / kStateFile, to_text(saved));
  // The folder name is not valid UTF-8. It has both files, so `resume_all` does come across it and
  // must carry on to the other biomes.
  write_file(env_.data_dir() / "biomes" / "bad\xff" / kStateFile, to_text(saved));
  write_file(env_.data_dir() / "biomes" / "bad\xff" / "link.json", "{}");
  threads_start_ = true;
  brain_documents(Json::array());
  resume_all(env_);
  wait_idle();
  EXPECT_EQ(status(env_, kId).value()["done"], 1);
  EXPECT_EQ(status(env_, "fedcba9876543210").value()["left"], 1);
}

// The reading runs in a driver process that the fake brain kills as the nth document
// arrives. What was saved stays readable, and a new process resumes the queue to its end.
TEST_F(BrainReading, AKilledWorkerProcessLeavesAStateThatResumes) {
  for (const int nth : {1, 4, 8}) {
    (void)stop(env_, kId);
    fake_->reset();
    fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"name", "Field notes"}});
    brain_documents(Json::array());
    const std::string token = fake_->token();
    auto drive = [&](std::vector<std::string> args) {
      process::Command command(READING_DRIVER);
      command.add_args({env_.data_dir().string(), kId, token});
      command.add_args(args);
      // The driver waits for a byte on this pipe. That holds it back until the fake brain knows
      // its process id, which exists only after the spawn; otherwise documents could arrive before
      // the kill is set up.
      command.set_stdin(process::Stdio::Pipe);
      return process::spawn(command);
    };
    auto go = [](process::Child& started) {
      ASSERT_EQ(::write(started.stdin_pipe().get(), "g", 1), 1);
      started.stdin_pipe().reset();
    };
    auto child = drive({"queue", "8"});
    ASSERT_TRUE(child) << child.error().message();
    fake_->control(
        "POST", "/module/biome_kill",
        Json{{"pid", child->pid()}, {"method", "POST"}, {"contains", "/brain"}, {"nth", nth}});
    go(*child);
    const auto ended = child->wait();
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->signal, SIGKILL)
        << "the driver was not killed at document " << nth << ": " << ended->describe() << " "
        << (load(folder_) ? to_text(*load(folder_)) : "no state");
    const auto saved = load(folder_);
    ASSERT_TRUE(saved) << "the state file did not survive the kill at document " << nth;
    EXPECT_FALSE(saved->todo.empty());
    EXPECT_LE(saved->done + saved->todo.size(), 8u);
    // Killed as document n arrives, the driver can have finished at most n - 1 of the 8. For n = 4
    // that is 3 done, so at least 5 must still be queued.
    EXPECT_GE(saved->todo.size(), 8u - static_cast<unsigned>(nth) + 1) << nth;

    auto again = drive({"resume"});
    ASSERT_TRUE(again);
    go(*again);
    const auto finished = again->wait();
    ASSERT_TRUE(finished && finished->code == 0);
    const auto after = load(folder_);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->todo.empty()) << nth;
    EXPECT_EQ(after->stopped, std::nullopt);
    // Every document reached the brain at least once.
    std::set<std::string> sent;
    // A set, because the document in flight at the kill is still queued and is sent again. Repeats
    // are allowed, and a lost document would leave fewer than 8 ids.
    for (const auto& entry : posted())
      sent.insert(json::parse(entry["body"].get<std::string>()).value()["id"].get<std::string>());
    EXPECT_EQ(sent.size(), 8u) << nth;
  }
}

}  // namespace
}  // namespace tep_core::brain_reading
