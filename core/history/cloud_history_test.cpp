// The cloud history against the shared fake cloud (tests/fake_cloud/routes_history.py,
// which hashes what it receives on its own) and the mirror's stand-in engine.
#include "core/history/cloud_history.hpp"

#include <zlib.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/env/layout.hpp"
#include "core/history/links.hpp"
#include "core/history/mirror.hpp"
#include "core/history/testing/fake_engine.hpp"

namespace tep_core::history::cloud_history {
namespace {

namespace fs = std::filesystem;
using testing::event_log;
using testing::FakeEngine;

// Spelled out instead of built from kListPath, so a change of the header's path alone no longer
// matches the routes scripted below.
const std::string kConversations = "/api/desktop/lab/conversations";

// --- helpers without the network -------------------------------------------------------

std::string doc_with(const std::vector<std::string>& ids) {
  // Starts as an array, so that an empty id list is written as [] and not as null.
  Json messages = Json::array();
  for (const auto& id : ids) messages.push_back({{"id", id}, {"role", "user"}});
  return json::dump(Json{{"info", {{"id", "ses_a1"}, {"title", "t"}}}, {"messages", messages}});
}

TEST(CloudHistoryHelpers, HeldHashFollowsTheMessageIds) {
  // Row one: m1 and m2 are both in the cloud copy, so the local hash is held although m3 is new.
  // Row two: m4 exists only here, so the cloud's hash is held and the next push sees a difference
  // and sends. Row three: an empty local copy lacks nothing the rule asks for, so its own hash is
  // held.
  const struct {
    std::vector<std::string> local, cloud;
    bool local_hash;
  } cases[] = {
      {{"m1", "m2"}, {"m1", "m2", "m3"}, true},
      {{"m1", "m4"}, {"m1"}, false},
      {{}, {"m1"}, true},
  };
  for (const auto& c : cases) {
    const std::string local_copy = doc_with(c.local), downloaded = doc_with(c.cloud);
    EXPECT_EQ(held_hash(local_copy, downloaded),
              conversation_hash(c.local_hash ? local_copy : downloaded));
  }
}

TEST(CloudHistoryHelpers, MessageIds) {
  using Ids = std::set<std::string>;
  EXPECT_EQ(message_ids("not json"), Ids{});
  EXPECT_EQ(message_ids(R"({"messages":{}})"), Ids{});
  // Five elements give two ids: "a" comes from "id", "b" from "info"."id", the number 3 is no text
  // and has no "info" to fall back to, {} has neither, and the second "a" falls together with the
  // first in the set.
  EXPECT_EQ(message_ids(R"({"messages":[{"id":"a"},{"info":{"id":"b"}},{"id":3},{},{"id":"a"}]})"),
            (Ids{"a", "b"}));
  // The id wins over "info"."id"; a non-text id falls back to it.
  EXPECT_EQ(
      message_ids(R"({"messages":[{"id":"a","info":{"id":"b"}},{"id":1,"info":{"id":"c"}}]})"),
      (Ids{"a", "c"}));
  // An event log: the events after the creation.
  const Json log = {{"info", {{"id", "ses_a1"}}}, {"events", event_log("ses_a1", {"e0", "e1"})}};
  // e0 is the creation, which every copy of the conversation shares, so only e1 counts.
  EXPECT_EQ(message_ids(json::dump(log)), Ids{"e1"});
}

TEST(CloudHistoryHelpers, WithDirectory) {
  // Input and result are compared as text, so the place of a member is checked too: an existing
  // "directory" stays before "id", a new one goes last. Where "location" exists the folder goes
  // inside it and "info" itself gets none.
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"info":{"directory":"/old","id":"s"},"z":1})",
       R"({"info":{"directory":"/new","id":"s"},"z":1})"},
      {R"({"info":{"id":"s","location":{"x":1}}})",
       R"({"info":{"id":"s","location":{"x":1,"directory":"/new"}}})"},
      {R"({"info":{"id":"s"}})", R"({"info":{"id":"s","directory":"/new"}})"},
      {"not json", "not json"},
      {R"({"info":"text"})", R"({"info":"text"})"},
      {R"({"info":{"location":3}})", R"({"info":{"location":3}})"},
      {R"([1,2])", R"([1,2])"},
  };
  // In the row with "location":3 the member exists but is no object: the document comes back as it
  // was, without falling back to "info"."directory".
  for (const auto& c : cases) EXPECT_EQ(with_directory(c.in, "/new"), c.out) << c.in;
  // Reading and writing choose their place separately: the folder is read from the local copy's
  // "location" and written straight into "info", because the downloaded document has no
  // "location".
  EXPECT_EQ(
      with_local_folder(R"({"info":{"id":"s"}})", R"({"info":{"location":{"directory":"/l"}}})"),
      R"({"info":{"id":"s","directory":"/l"}})");
  EXPECT_EQ(with_local_folder(R"({"info":{"id":"s"}})", std::nullopt), R"({"info":{"id":"s"}})");
  // A "location" that is present decides alone. Its "directory" is the number 3, so the answer is
  // nothing, and the usable "/d" beside it is not taken.
  EXPECT_EQ(
      export_folder(*json::parse(R"({"info":{"location":{"directory":3},"directory":"/d"}})")),
      std::nullopt);
}

TEST(CloudHistoryHelpers, SamePlace) {
  const fs::path base = "/Users/b/data/library";
  // The base's own name is "library"; what follows it in the recorded folder, projects/p1, is
  // joined to the base.
  EXPECT_EQ(same_place("/Users/a/Documents/library/projects/p1", base),
            fs::path("/Users/b/data/library/projects/p1"));
  // The last "library" counts: only "b" is carried over, not a/library/b.
  EXPECT_EQ(same_place("/x/library/a/library/b", base), fs::path("/Users/b/data/library/b"));
  // Nothing follows the name here, so there is no place below the base to give.
  EXPECT_EQ(same_place("/Users/a/library", base), std::nullopt);
  EXPECT_EQ(same_place("/Users/a/elsewhere/p1", base), std::nullopt);
  // The name is compared with its case, so "Library" is not "library".
  EXPECT_EQ(same_place("/Users/a/Library/p1", base), std::nullopt);
  // A ".." after the name would lead out of the base once joined, so the whole folder is refused.
  EXPECT_EQ(same_place("/Users/a/library/../p1", base), std::nullopt);
  // The root has no name of its own that could be searched for in the folder.
  EXPECT_EQ(same_place("/Users/a/library/p1", "/"), std::nullopt);
  EXPECT_EQ(own_folder(base, "ses_a1", "/Users/b/data/library/projects/p1"),
            fs::path("/Users/b/data/library/.quamor-recues/ses_a1/p1"));
  // The root has no last component either, so the fixed name "library" closes the path.
  EXPECT_EQ(own_folder(base, "ses_a1", "/"),
            fs::path("/Users/b/data/library/.quamor-recues/ses_a1/library"));
}

TEST(CloudHistoryHelpers, GzipIsOneLevelSixStream) {
  const std::string bytes(100000, 'x');
  auto stream = gzip(bytes);
  ASSERT_TRUE(stream);
  // A gzip header takes at least 10 bytes and the trailer 8, so no complete stream is shorter than
  // 18.
  ASSERT_GE(stream->size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>((*stream)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*stream)[1]), 0x8b);
  std::string back(bytes.size(), '\0');
  z_stream in{};
  // 15 is the largest window; the added 16 makes zlib accept the gzip wrapping only, so a bare
  // zlib or raw deflate stream would fail below.
  ASSERT_EQ(inflateInit2(&in, 15 + 16), Z_OK);
  in.next_in = reinterpret_cast<Bytef*>(stream->data());
  in.avail_in = static_cast<uInt>(stream->size());
  in.next_out = reinterpret_cast<Bytef*>(back.data());
  in.avail_out = static_cast<uInt>(back.size());
  // The output buffer has exactly the original length, so a single call reaches Z_STREAM_END only
  // when the stream holds no more than that and its checksum and length in the trailer agree.
  EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
  inflateEnd(&in);
  EXPECT_EQ(back, bytes);
}

// --- against the fake cloud and the stand-in engine ---------------------------------------

class CloudHistory : public cloud::testing::CloudAccountTest {
 protected:
  void SetUp() override {
    CloudAccountTest::SetUp();
    engine.publish(env_);
    base = fs::canonical(env::base_workspace_dir(env_).value());
  }

  Json stored() { return fake_->control("POST", "/module/history_stored", Json::object()); }
  void options(const Json& value) { fake_->control("POST", "/module/history_options", value); }
  // A cloud copy as another computer would have pushed it: its list row and its log.
  std::string cloud_copy(const std::string& id, const std::vector<std::string>& events,
                         const std::string& folder, const std::string& title = "t") {
    // The folder stands twice, in "info"."location" and in the event log, so both parts of the
    // copy tell the same origin. The returned text is exactly what the fake cloud was given, for
    // comparison with what the engine later receives.
    const Json document = {
        {"info", {{"id", id}, {"title", title}, {"location", {{"directory", folder}}}}},
        {"events", event_log(id, events, folder)}};
    const std::string text = json::dump(document);
    fake_->control("POST", "/module/history_store", Json{{"document", text}});
    return text;
  }
  std::vector<std::string> history_requests() {
    std::vector<std::string> out;
    // The prefix also matches the routes below a conversation, such as its files, while sign-in
    // requests stay out. An empty result therefore means that no history request of any kind was
    // made.
    for (const auto& entry : fake_->requests()) {
      const std::string target = entry["target"].get<std::string>();
      if (target.starts_with(kConversations))
        out.push_back(entry["method"].get<std::string>() + " " + target);
    }
    return out;
  }
  std::vector<fs::path> inbox_entries() {
    std::vector<fs::path> out;
    // With the error code an inbox that was never created gives an empty walk instead of an
    // exception. The walk is recursive, so a forgotten folder counts as much as a forgotten file.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(
             env::runtime_root(env_).value() / "cloud-history-inbox", ec))
      out.push_back(entry.path());
    return out;
  }

  FakeEngine engine;
  fs::path base;
};

TEST_F(CloudHistory, PushWithNothingNewSendsNothingAlsoSignedOut) {
  engine.hold("ses_a1", {"e0", "e1"});
  // Computed from the engine's present export, this is the hash push will find itself, so there is
  // nothing to send and no token is needed.
  const std::string hash = conversation_hash(export_json(env_, "ses_a1").value());
  auto same = push(env_, "ses_a1", hash);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->to_json(), (Json{{"hash", hash},
                                   {"written", false},
                                   {"updated_at", nullptr},
                                   {"storage_full", Json::array()},
                                   {"merged", false}}));
  // Only the creation: no messages, whatever the previous hash.
  engine.hold("ses_e1", {"e0"});
  // The previous hash differs from the export's, which would normally cause a send; the missing
  // messages decide first.
  auto empty = push(env_, "ses_e1", std::string("0000000000000000"));
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty->written);
  EXPECT_TRUE(history_requests().empty());
  // With something to send, signed out is said before any request.
  auto signed_out = push(env_, "ses_a1", std::nullopt);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "signed_out");
  EXPECT_EQ(signed_out.error().status, 401);
  EXPECT_TRUE(history_requests().empty());
  // Still signed out, yet the id is what gets refused: push looks at the id before it reads the
  // token, whereas forget does it the other way round.
  EXPECT_EQ(push(env_, "bad id", std::nullopt).error().code, "invalid_session_id");
}

TEST_F(CloudHistory, PushSendsTheExportCompressedAndReadsTheAnswer) {
  sign_in();
  engine.hold("ses_a1", {"e0", "e1"}, "Buffers");
  // Taken before the push, as the reference for both the stored document and the hash, which is
  // computed over the uncompressed text.
  const std::string document = export_json(env_, "ses_a1").value();
  auto pushed = push(env_, "ses_a1", std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_TRUE(pushed->written);
  EXPECT_FALSE(pushed->merged);
  EXPECT_EQ(pushed->hash, conversation_hash(document));
  EXPECT_TRUE(pushed->updated_at.has_value());
  EXPECT_TRUE(pushed->storage_full.empty());
  // The fake refuses a hash that is not the uncompressed document's; it kept the export.
  EXPECT_TRUE(refused().empty()) << refused()[0];
  EXPECT_EQ(stored()["conversations"]["ses_a1"]["document"], document);
  const auto log = fake_->requests();
  // Points into `log`, which is a copy held to the end of the test; pointing into the temporary
  // answer of requests() would dangle. With several PUTs the last one would be kept.
  const Json* put = nullptr;
  for (const auto& entry : log)
    if (entry["method"] == "PUT") put = &entry;
  ASSERT_NE(put, nullptr);
  // The fake records headers as name and value pairs; as an object they can be looked up by their
  // lower-case names.
  Json headers = Json::object();
  for (const auto& pair : (*put)["headers"]) headers[pair[0].get<std::string>()] = pair[1];
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["content-encoding"], "gzip");
  EXPECT_EQ(headers["x-content-hash"], conversation_hash(document));
  EXPECT_EQ(headers["user-agent"], "Quamor Desktop");

  // merged: a different answer hash; an answer without one is not merged.
  options({{"put_hash", "differ"}});
  // No previous hash is passed, so the unchanged conversation is sent again. The answer's other
  // hash only sets `merged`; the outcome keeps the hash of the local export, which is checked
  // next.
  auto differ = push(env_, "ses_a1", std::nullopt);
  ASSERT_TRUE(differ);
  EXPECT_TRUE(differ->merged);
  EXPECT_EQ(differ->hash, conversation_hash(document));
  options({{"put_hash", "omit"}});
  auto omitted = push(env_, "ses_a1", std::nullopt);
  ASSERT_TRUE(omitted);
  EXPECT_FALSE(omitted->merged);
}

TEST_F(CloudHistory, TheFilesStepNeverFailsThePush) {
  sign_in();
  const fs::path folder = base / "projects" / "p";
  fs::create_directories(folder);
  { std::ofstream(folder / "a.csv") << "alpha"; }
  { std::ofstream(folder / "b.csv") << "beta"; }
  engine.hold("ses_a1", {"e0", "e1"}, "t", std::nullopt, folder.string());
  // The prompt names both files lying in the conversation's folder. The cloud takes a.csv and
  // refuses b.csv for lack of space, so the push succeeds and merely reports b.csv in
  // storage_full.
  engine.set_prompt("ses_a1", "Compare\n\nFiles added to the workspace: a.csv, b.csv");
  options({{"refuse", {{"b.csv", "storage_quota"}}}});
  auto pushed = push(env_, "ses_a1", std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(pushed->storage_full, std::vector<std::string>{"b.csv"});
  EXPECT_TRUE(stored()["files"]["ses_a1"].contains("a.csv"));
  // A files list that fails: the conversation is stored all the same.
  fake_->script("GET", kConversations + "/ses_a1/files", {{"status", 500}});
  engine.set_prompt("ses_a1", "Again\n\nFiles added to the workspace: a.csv, b.csv");
  auto again = push(env_, "ses_a1", std::nullopt);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again->written);
  // A list that failed says nothing about space, so no file is reported as refused for it.
  EXPECT_TRUE(again->storage_full.empty());
}

TEST_F(CloudHistory, PushAnswersThatAreNotPutAnswers) {
  sign_in();
  engine.hold("ses_a1", {"e0", "e1"});
  // The answer has a hash but no "updated_at". A success status is not enough: the outcome is
  // "bad_answer", and it keeps the 201 that came with it.
  fake_->script("PUT", kConversations + "/ses_a1",
                {{"status", 201}, {"body", Json{{"hash", "0000000000000000"}}}});
  auto no_stamp = push(env_, "ses_a1", std::nullopt);
  ASSERT_FALSE(no_stamp);
  EXPECT_EQ(no_stamp.error().code, "bad_answer");
  EXPECT_EQ(no_stamp.error().status, 201);
  fake_->script("PUT", kConversations + "/ses_a1", {{"mode", "html200"}});
  EXPECT_EQ(push(env_, "ses_a1", std::nullopt).error(), cloud::bad_answer(200));
  // A refusal with a proper error object passes on with the cloud's own code and status instead of
  // becoming "bad_answer".
  fake_->script(
      "PUT", kConversations + "/ses_a1",
      {{"status", 507}, {"body", Json{{"error", {{"message", "Full."}, {"code", "quota"}}}}}});
  const auto refusal = push(env_, "ses_a1", std::nullopt).error();
  EXPECT_EQ(refusal.code, "quota");
  EXPECT_EQ(refusal.status, 507);
}

// A conversation whose stream is exactly `size` bytes: an incompressible title grown or cut
// until the compressed export has that length.
std::string sized_title(const env::Env& env, FakeEngine& engine, std::size_t size) {
  // The fixed seed gives the same characters on every run, so the search below takes the same
  // steps each time.
  std::mt19937 random(7);
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pool(size * 2, '\0');
  // One of 64 characters carries 6 bits, so the text shrinks to about three quarters and hardly
  // further.
  for (char& c : pool) c = kAlphabet[random() % 64];
  // Eight bits per byte against six per character: 9,437,184 bytes need about 12,582,912
  // characters. The pool holds twice the size, 18,874,368, which leaves room to grow.
  std::size_t length = size * 4 / 3;
  for (int round = 0; round < 60; ++round) {
    engine.hold("ses_big", {"e0", "e1"}, pool.substr(0, length));
    const std::size_t got = gzip(export_json(env, "ses_big").value()).value().size();
    if (got == size) return pool.substr(0, length);
    // The missing bytes are turned into characters: a stream 300 bytes too short adds 400
    // characters, one 300 too long cuts 400. The casts matter, since an unsigned difference would
    // wrap around when the stream is too long.
    const long step = (static_cast<long>(size) - static_cast<long>(got)) * 4 / 3;
    length += step != 0 ? step : (got < size ? 1 : -1);
  }
  ADD_FAILURE() << "no title gives a stream of " << size << " bytes";
  return {};
}

TEST_F(CloudHistory, TheSizeLimitIsOnTheCompressedStream) {
  sign_in();
  // The returned title is not needed: the call leaves "ses_big" in the engine at the wanted size,
  // and push exports it from there.
  sized_title(env_, engine, kGzipLimit + 1);
  auto too_large = push(env_, "ses_big", std::nullopt);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), SweepError::make(413, "too_large", kTooLarge));
  // The 413 is made on this computer, after compressing and before any request.
  EXPECT_TRUE(history_requests().empty());
  // A stream of exactly the limit still goes out; the first refused size is one byte more.
  sized_title(env_, engine, kGzipLimit);
  auto sent = push(env_, "ses_big", std::nullopt);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_TRUE(sent->written);
}

TEST_F(CloudHistory, ListAndForget) {
  // Signed out: forget says so before the id is looked at.
  EXPECT_EQ(forget(env_, "not an id").error().code, "signed_out");
  sign_in();
  EXPECT_EQ(forget(env_, "not an id").error().code, "invalid_session_id");
  EXPECT_TRUE(history_requests().empty());

  // Four rows give three conversations: "abc" is no valid session id and is left out without an
  // error. A missing title and a null one both become no title.
  fake_->script(
      "GET", kConversations,
      {{"body", Json{{"conversations",
                      Json::array({{{"session_id", "abc"}, {"hash", "h"}, {"updated_at", "u"}},
                                   {{"session_id", "ses_a1"}, {"hash", "h1"}, {"updated_at", "u1"}},
                                   {{"session_id", "ses_b2"},
                                    {"title", nullptr},
                                    {"hash", "h2"},
                                    {"updated_at", "u2"}},
                                   {{"session_id", "ses_c3"},
                                    {"title", "C"},
                                    {"hash", "h3"},
                                    {"updated_at", "u3"}}})}}}});
  auto listed = list(env_);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(
      (*listed)[0].to_json(),
      (Json{{"session_id", "ses_a1"}, {"title", nullptr}, {"hash", "h1"}, {"updated_at", "u1"}}));
  EXPECT_EQ((*listed)[1].title, std::nullopt);
  EXPECT_EQ((*listed)[2].title, "C");
  // A valid id without a "hash" is not skipped like the bad id above; it makes the whole list a
  // bad answer.
  fake_->script("GET", kConversations,
                {{"body", Json{{"conversations",
                                Json::array({{{"session_id", "ses_a1"}, {"updated_at", "u"}}})}}}});
  EXPECT_EQ(list(env_).error(), cloud::bad_answer(200));
  // A missing "conversations" is a bad answer, while an empty array is a valid list with nothing
  // in it.
  fake_->script("GET", kConversations, {{"body", Json::object()}});
  EXPECT_EQ(list(env_).error(), cloud::bad_answer(200));
  fake_->script("GET", kConversations, {{"body", Json{{"conversations", Json::array()}}}});
  EXPECT_TRUE(list(env_).value().empty());
  fake_->script("GET", kConversations, {{"mode", "html200"}});
  EXPECT_EQ(list(env_).error(), cloud::bad_answer(200));

  // Only the boolean true counts as removed. The text "true" and a missing member both answer
  // false, without an error.
  const struct {
    Json body;
    bool deleted;
  } forgets[] = {
      {Json{{"deleted", true}}, true}, {Json{{"deleted", "true"}}, false}, {Json::object(), false}};
  for (const auto& c : forgets) {
    fake_->script("DELETE", kConversations + "/ses_a1", {{"body", c.body}});
    auto answer = forget(env_, "ses_a1");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, c.deleted) << c.body;
  }
  fake_->script("DELETE", kConversations + "/ses_a1", {{"mode", "html200"}});
  EXPECT_EQ(forget(env_, "ses_a1").error(), cloud::bad_answer(200));
  EXPECT_TRUE(refused().empty());
}

TEST_F(CloudHistory, PullRefusesCopiesItCannotImport) {
  sign_in();
  const std::string path = kConversations + "/ses_a1";
  // In order: a document for another id than the one asked for, text that is not JSON, a page
  // instead of a document, a copy that has messages but no event log, and a refusal whose code and
  // message pass through. Unlike in list, an unusable document carries status 0, not the 200 it
  // arrived with.
  const struct {
    Json answer;
    SweepError error;
  } cases[] = {
      {{{"body", Json{{"info", {{"id", "ses_zz"}}}, {"events", Json::array()}}}},
       cloud::bad_answer(0)},
      {{{"body", "not json"}}, cloud::bad_answer(0)},
      {{{"mode", "html200"}}, cloud::bad_answer(0)},
      {{{"body", Json{{"info", {{"id", "ses_a1"}}},
                      {"messages", Json::array({{{"info", Json::object()}}})}}}},
       SweepError::make(0, "old_format", kOldFormat)},
      {{{"status", 404}, {"body", Json{{"error", {{"message", "Gone."}, {"code", "not_found"}}}}}},
       SweepError::make(404, "not_found", "Gone.")},
  };
  for (const auto& c : cases) {
    fake_->script("GET", path, c.answer);
    auto pulled = pull(env_, "ses_a1");
    ASSERT_FALSE(pulled) << c.answer;
    EXPECT_EQ(pulled.error(), c.error) << c.answer;
  }
  // Each copy was turned down before the engine saw it, and whatever the download wrote is gone
  // again.
  EXPECT_TRUE(engine.replays().empty());
  EXPECT_TRUE(inbox_entries().empty());
  // The id becomes part of a folder path in own_folder, so one with a separator or ".." has to
  // stop here.
  EXPECT_EQ(pull(env_, "../x").error().code, "invalid_session_id");
}

TEST_F(CloudHistory, PullWithTheEngineStoppedLeavesNothingBehind) {
  sign_in();
  cloud_copy("ses_a1", {"e0", "e1"}, (base / "projects").string());
  // A second environment over the same data folder: the saved sign-in is found there, but no
  // engine was published to it. The pull therefore gets as far as the import and fails there.
  env::Env stopped =
      env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  auto pulled = pull(stopped, "ses_a1");
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().code, "local");
  EXPECT_EQ(pulled.error().message, "the agent runtime is not running");
  // The inbox itself stays, which shows that the pull had reached the download step; only its
  // contents must be gone.
  EXPECT_TRUE(fs::exists(env::runtime_root(env_).value() / "cloud-history-inbox"));
  EXPECT_TRUE(inbox_entries().empty());
}

TEST_F(CloudHistory, PullImportsBindsAndMerges) {
  sign_in();
  const std::string here = (base / "projects").string();
  const std::string copy = cloud_copy("ses_a1", {"e0", "e1"}, here);
  auto first = pull(env_, "ses_a1");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(engine.events("ses_a1").has_value());
  EXPECT_EQ(testing::ids_of(*engine.events("ses_a1")), (std::vector<std::string>{"e0", "e1"}));
  EXPECT_EQ(engine.folder("ses_a1"), here);
  // A folder inside the base that exists here: the copy went in byte for byte.
  ASSERT_EQ(engine.replays().size(), 1u);
  EXPECT_EQ(engine.replays()[0]["events"], json::parse(copy).value()["events"]);
  // Both copies hold the same events now, so the held hash equals the local export's and a push
  // right after would send nothing.
  EXPECT_EQ(*first, conversation_hash(export_json(env_, "ses_a1").value()));

  // The cloud copy went on: the second pull merges it in.
  cloud_copy("ses_a1", {"e0", "e1", "e2"}, "/elsewhere/library/x");
  auto second = pull(env_, "ses_a1");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(testing::ids_of(*engine.events("ses_a1")),
            (std::vector<std::string>{"e0", "e1", "e2"}));
  // A conversation already held here keeps its folder. Were it new, /elsewhere/library/x would
  // have been mapped to "x" under the base.
  EXPECT_EQ(engine.folder("ses_a1"), here);
  EXPECT_TRUE(inbox_entries().empty());
}

TEST_F(CloudHistory, PlacementOfAConversationNewHere) {
  sign_in();
  // Recorded on another computer under its own library: the same place here, created.
  cloud_copy("ses_p1", {"e0", "e1"}, "/Users/a/Documents/library/projects/p1");
  ASSERT_TRUE(pull(env_, "ses_p1"));
  const fs::path mapped = base.parent_path() / base.filename() / "projects" / "p1";
  EXPECT_TRUE(fs::is_directory(mapped));
  EXPECT_EQ(engine.folder("ses_p1"), mapped.string());
  // A folder that cannot be mapped: the base itself.
  cloud_copy("ses_p2", {"e0", "e1"}, "/Users/a/nowhere");
  // No component of that folder bears the base's name, so same_place has no answer.
  ASSERT_TRUE(pull(env_, "ses_p2"));
  EXPECT_EQ(engine.folder("ses_p2"), base.string());
  // A registered project outside the base is kept as it stands.
  tep_core::testing::TempDir project{"project"};
  // The link below compares paths exactly, so the project's path must be in canonical form both
  // there and in the cloud copy.
  const fs::path kept = fs::canonical(project.path());
  env_.set_links(Links{.is_registered_project_path = [kept](const env::Env&, const fs::path& p) {
    return p == kept;
  }});
  cloud_copy("ses_p3", {"e0", "e1"}, kept.string());
  ASSERT_TRUE(pull(env_, "ses_p3"));
  EXPECT_EQ(engine.folder("ses_p3"), kept.string());
}

TEST_F(CloudHistory, PlacementMovesCollidingFilesToAFolderOfTheirOwn) {
  sign_in();
  const fs::path mapped = base / "projects" / "p1";
  // The mapped folder already holds an a.csv with other contents than the cloud's file of that
  // name. Restoring into it would either overwrite the person's file or lose the cloud's.
  fs::create_directories(mapped);
  { std::ofstream(mapped / "a.csv") << "mine"; }
  fake_->control("POST", "/module/history_file",
                 Json{{"session_id", "ses_c1"}, {"name", "a.csv"}, {"base64", "dGhlaXJz"}});
  cloud_copy("ses_c1", {"e0", "e1"}, "/Users/a/Documents/library/projects/p1");
  ASSERT_TRUE(pull(env_, "ses_c1"));
  const fs::path own = base / ".quamor-recues" / "ses_c1" / "p1";
  EXPECT_EQ(engine.folder("ses_c1"), own.string());
  // The cloud's file came into the conversation's own folder; the local one is untouched.
  std::ifstream restored(own / "a.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "theirs");
  std::ifstream mine(mapped / "a.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
}

TEST_F(CloudHistory, TwoPullsOfOneConversationEachImportAWholeCopy) {
  sign_in();
  cloud_copy("ses_a1", {"e0", "e1", "e2", "e3"}, (base / "projects").string());
  // Both pulls use the same inbox for the same id. If they shared a file there, one could import
  // what the other had half written or already removed.
  auto one = std::async(std::launch::async, [&] { return pull(env_, "ses_a1"); });
  auto two = std::async(std::launch::async, [&] { return pull(env_, "ses_a1"); });
  auto first = one.get();
  auto second = two.get();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(testing::ids_of(*engine.events("ses_a1")),
            (std::vector<std::string>{"e0", "e1", "e2", "e3"}));
  // The number of imports is left open, but each one must carry all four events; a smaller count
  // would mean that a partial copy was read.
  for (const auto& replay : engine.replays()) EXPECT_EQ(replay["events"].size(), 4u);
  EXPECT_TRUE(inbox_entries().empty());
}

// --- the command wrapper ------------------------------------------------------------------

// The wrapper's own pool: each task on a thread of its own, joined when the test ends.
struct OwnThreads {
  // Filled only by the thread that calls leased, so the list needs no lock.
  std::vector<std::thread> threads;
  ~OwnThreads() {
    // Destroying a thread that is still joinable ends the program, so each one is joined first.
    for (auto& thread : threads) thread.join();
  }
  cloud::BlockingSpawn spawn() {
    // The returned function keeps a pointer to this object, which must outlive it.
    return [this](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  }
};

TEST_F(CloudHistory, LeasedRefusesWithTheSwitchOffAndReportsFailedOrDroppedTasks) {
  OwnThreads pool;
  // A plain int is enough although another thread raises it: leased returns only after the promise
  // is set, and that orders the increment before the reads here.
  int runs = 0;
  const std::function<CloudResult<int>(const env::Env&)> counted = [&](const env::Env&) {
    ++runs;
    return CloudResult<int>(7);
  };

  // Off: the gate refuses before the work runs, with its own sentence.
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::Off));
  auto off = leased<int>(env_, pool.spawn(), counted);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, "cloud_disabled");
  EXPECT_EQ(off.error().status, 0);
  EXPECT_FALSE(off.error().message.empty());
  EXPECT_EQ(runs, 0);

  // On, and nobody signed in: the work runs and its answer passes unchanged.
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
  auto ran = leased<int>(env_, pool.spawn(), counted);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, 7);
  EXPECT_EQ(runs, 1);
  // An error the work returns by itself keeps its code and status; "task_failed" is only for work
  // that gave no answer.
  auto refused = leased<int>(env_, pool.spawn(), [](const env::Env&) -> CloudResult<int> {
    return cloud::fail_cloud(SweepError::make(409, "conflict", "Non."));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "conflict");
  EXPECT_EQ(refused.error().status, 409);

  // A task that throws, and one the pool drops without running it: "task_failed", with
  // the history's own sentence, instead of an exception or a wait that never ends.
  auto thrown = leased<int>(env_, pool.spawn(), [](const env::Env&) -> CloudResult<int> {
    throw std::runtime_error("broken");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code, "task_failed");
  EXPECT_EQ(thrown.error().status, 0);
  EXPECT_EQ(thrown.error().message, kTaskFailed);
  // The pool destroys the task unrun, and with it the only pointer to the promise, because leased
  // moved its own into the task. The waiting future then throws a broken promise, which becomes
  // "task_failed". A pointer kept by the caller would leave it waiting forever.
  auto dropped = leased<int>(
      env_, [](std::function<void()>) {}, counted);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), task_failed());
  // Still the one run from the switched-on case: neither the refused nor the dropped task called
  // the work.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tep_core::history::cloud_history
