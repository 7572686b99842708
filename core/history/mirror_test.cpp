/*
 * Tests the conversation mirror in layers: the id rule and the conversation hash as pure
 * functions, export_session against a scripted fake engine, then list_mirror and check_dir on
 * plain temporary folders. The export tests share the Mirror fixture, where a test first gives the
 * engine a conversation with hold, then exports it and reads the file and the recorded requests
 * back. Some hashes are fixed literals, while the export tests compare with hashes taken from an
 * earlier export or computed from the written bytes. Failure texts are checked word for word, or
 * by prefix where the system supplies the rest.
 */
#include "core/history/mirror.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"
#include "core/history/testing/fake_engine.hpp"

namespace tep_core::history {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;

// Unwraps both layers of read_whole_file's result without testing either, so use it for files the
// test expects to be there.
std::string read(const fs::path& path) { return read_whole_file(path).value().value(); }

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// next line already sees the bytes. Parent folders must exist, and a failed open goes unreported.
void touch(const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; }

// The id becomes a file name in the mirror folder, so separators and dots must be refused. The two
// long cases pin the upper limit: "ses_" plus 124 characters is 128 and passes, 129 does not. At
// least one character must follow the prefix.
TEST(SessionId, FollowsTheRule) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"ses_", false},
      {"ses_a", true},
      {"ses_" + std::string(124, 'a'), true},
      {"ses_" + std::string(125, 'a'), false},
      {"SES_abc", false},
      {"ses_a-b", false},
      {"ses_a.b", false},
      {"ses_a/b", false},
      {"ses_\xc3\xa9t\xc3\xa9", false},
      {"ses_A_9_z", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_session_id(c.id), c.valid) << c.id;
}

// Frozen values, computed independently from the hash rule. A changed value here breaks
// every hash the interface and the cloud service already hold: never "correct" one.
TEST(ConversationHash, FrozenVectors) {
  // The two "7d29..." rows are one conversation in different layouts: the second is indented, has
  // its members in another order and carries a "directory" that the hash drops from "info". Text
  // that does not parse, such as "not json", is hashed byte for byte.
  const struct {
    std::string input;
    std::string hash;
  } cases[] = {
      {"", "cbf29ce484222325"},
      {"not json", "0a7d6553161a1a88"},
      {R"({"info":{"id":"ses_a","title":"t"},"messages":[]})", "7d2942807889ffdf"},
      {"{\n  \"messages\": [],\n  \"info\": {\n    \"directory\": \"/x\",\n    \"title\": \"t\",\n"
       "    \"id\": \"ses_a\"\n  }\n}",
       "7d2942807889ffdf"},
      {R"({"messages":[{"time":{"created":1700000000000},"id":"msg_1","n":1.0,)"
       R"("big":18446744073709551615,"\u00e9":"/","z":"\u007f"}],"info":{"title":)"
       R"("R\u00e9sum\u00e9 \"q\"\u0001\t","id":"ses_a","version":"2"}})",
       "7eb75a67fd33d84e"},
      // The rows the cloud history exchanges with the service, worked out apart from this
      // implementation: only "id" and "title" of "info" count, in any layout.
      {R"({"info":{"id":"ses_a1","title":"Buffers","directory":"/x","time":{"created":1}},)"
       R"("messages":[{"id":"msg_1","role":"user","time":{"created":1700000000000}}]})",
       "fa728f45ae308c57"},
      {"{ \"messages\" : [ { \"time\" : { \"created\" : 1700000000000 }, \"role\" : "
       "\"user\", \"id\" : \"msg_1\" } ],\n \"info\" : { \"time\" : { \"created\" : 1 }, "
       "\"directory\" : \"/x\", \"title\" : \"Buffers\", \"id\" : \"ses_a1\" } }",
       "fa728f45ae308c57"},
      {R"({"info":{"id":"ses_a1","title":"Buffers 2","directory":"/x","time":{"created":1}},)"
       R"("messages":[{"id":"msg_1","role":"user","time":{"created":1700000000000}}]})",
       "60ce90cb88745c55"},
      {R"({"info":{"id":"ses_b2","title":"\u00e9/\u001f\n","version":"1"},"messages":[],)"
       R"("x":1.0,"y":0.5})",
       "c4ea9ce264fea5ec"},
  };
  for (const auto& c : cases) EXPECT_EQ(conversation_hash(c.input), c.hash) << c.input;
  // With the published 64-bit FNV prime in place of the multiplier the third vector would
  // be this; the multiplier must stay as it is.
  EXPECT_NE(conversation_hash(R"({"info":{"id":"ses_a","title":"t"},"messages":[]})"),
            "308a7c807889ffdf");
  // The same check for a document with a message in it. The two multipliers differ only from bit
  // 40 upwards, so the last ten digits (45ae308c57) agree with the frozen value and only the first
  // six tell them apart; a comparison of the tail alone would miss a changed multiplier.
  EXPECT_NE(
      conversation_hash(
          R"({"info":{"id":"ses_a1","title":"Buffers","directory":"/x","time":{"created":1}},)"
          R"("messages":[{"id":"msg_1","role":"user","time":{"created":1700000000000}}]})"),
      "a1741c45ae308c57");
}

// A changed title or message id must change the hash; reordered members or an extra "time" in
// "info" must not, because conversation_hash keeps only "id" and "title" there and sorts the keys.
TEST(ConversationHash, ChangesWithContentOnly) {
  const std::string base = R"({"info":{"id":"ses_a","title":"t"},"messages":[{"id":"m"}]})";
  EXPECT_NE(conversation_hash(base),
            conversation_hash(R"({"info":{"id":"ses_a","title":"u"},"messages":[{"id":"m"}]})"));
  EXPECT_NE(conversation_hash(base),
            conversation_hash(R"({"info":{"id":"ses_a","title":"t"},"messages":[{"id":"n"}]})"));
  EXPECT_EQ(
      conversation_hash(base),
      conversation_hash(R"({"messages":[{"id":"m"}],"info":{"time":3,"title":"t","id":"ses_a"}})"));
}

// Members are built in the order they are declared and destroyed in reverse, so the engine goes
// before the environment it was published to, and the temporary folder goes last. Neither level of
// dir exists at the start, so an export has to create both.
class Mirror : public ::testing::Test {
 protected:
  Mirror() { engine.publish(env); }

  tep_core::testing::TempDir top{"mirror"};
  env::Env env = env::Env::create(top / "data", top / "resources", std::nullopt, "test");
  FakeEngine engine;
  const fs::path dir = top / "mirror" / "deep";
};

TEST_F(Mirror, ExportWritesTheListRowAndTheLogIndented) {
  engine.hold("ses_a", {"e0", "e1"});
  engine.hold("ses_other", {"o0"});
  auto outcome = export_session(env, "ses_a", dir.string(), std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->written);
  EXPECT_EQ(outcome->path, (dir / "ses_a.json").string());
  const std::string written = read(dir / "ses_a.json");
  // A literal prefix can be compared because export_json sets "info" before "events" and the dump
  // keeps that order, with the engine's own member order inside "info".
  EXPECT_TRUE(
      written.starts_with("{\n  \"info\": {\n    \"id\": \"ses_a\",\n    \"title\": \"t\",\n"))
      << written;
  const Json copy = json::parse(written).value();
  // Only this conversation's events, in the replay's shape; the other one was marked as
  // held whole in the history request.
  EXPECT_EQ(json::dump(copy["events"]), json::dump(testing::event_log("ses_a", {"e0", "e1"})));
  // Request 0 is the session listing and request 1 the history request, which is built from the
  // ids just listed.
  EXPECT_NE(engine.requests()[1].body.find("\"ses_other\":2147483647"), std::string::npos)
      << engine.requests()[1].body;
  // The outcome's hash can be had again from the file alone, since hashing parses the indented
  // text and dumps it compactly.
  EXPECT_EQ(outcome->hash, conversation_hash(written));
  EXPECT_FALSE(fs::exists(dir / "ses_a.json.part"));
}

TEST_F(Mirror, UnchangedExportTouchesNothing) {
  engine.hold("ses_a", {"e0"});
  auto first = export_session(env, "ses_a", dir.string(), std::nullopt).value();
  const fs::path file = dir / "ses_a.json";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // A planted temporary would be removed by any write; its survival shows none happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Skipping the write takes both a matching previous hash and a regular file at the target. The
  // engine is still asked, as the hash can only be computed from a fresh export.
  auto again = export_session(env, "ses_a", dir.string(), first.hash).value();
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.hash, first.hash);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The pause above gives a rewrite time to show as a different modification time; the inode would
  // also reveal another file put under the same name.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Gone in between: written again.
  fs::remove(file);
  // The hash still matches here, so it is the missing file alone that forces the write.
  EXPECT_TRUE(export_session(env, "ses_a", dir.string(), first.hash).value().written);
  // Another previous hash: written.
  EXPECT_TRUE(export_session(env, "ses_a", dir.string(), "0000000000000000").value().written);
  // The conversation went on: another hash.
  engine.hold("ses_a", {"e0", "e1"});
  EXPECT_NE(export_session(env, "ses_a", dir.string(), first.hash).value().hash, first.hash);
}

// The cases follow the order of the steps in export_session: library admission, id check, folder
// creation, engine calls, write. Each expected message depends on which step fails first.
TEST_F(Mirror, ExportFailures) {
  const std::string path = dir.string();
  EXPECT_EQ(export_session(env, "ses_a-b", path, std::nullopt).error().message(),
            "not a session id: ses_a-b");
  // The conversation is held so that the listing has a row for it; the refusal then comes from the
  // first event's type and not from a missing row.
  engine.hold("ses_headless", {"h0"});
  const struct {
    std::string id;
    // An intercept that returns nullopt leaves the request to the fake engine's usual answer, so a
    // case can spoil one route and keep the others working.
    std::function<std::optional<tep_core::testing::Reply>(const tep_core::testing::SeenRequest&)>
        intercept;
    std::string error;
  } cases[] = {
      {"ses_nf", nullptr, "export ses_nf produced nothing"},
      {"ses_headless",
       [](const tep_core::testing::SeenRequest& r) -> std::optional<tep_core::testing::Reply> {
         // A log whose creation is missing is no conversation.
         if (r.path != "/sync/history") return std::nullopt;
         return testing::json_reply(200, Json::array({{{"id", "e"},
                                                       {"aggregate_id", "ses_headless"},
                                                       {"seq", 3},
                                                       {"type", "session.updated.1"},
                                                       {"data", Json::object()}}}));
       },
       "export ses_headless produced nothing"},
      {"ses_boom",
       [](const tep_core::testing::SeenRequest& r) -> std::optional<tep_core::testing::Reply> {
         if (r.path != "/sync/history") return std::nullopt;
         // The empty body offers no message to quote, so the general refusal text appears after
         // the export's name.
         return tep_core::testing::Reply::text(500, "Error", "");
       },
       "export ses_boom: the runtime refused"},
      {"ses_list",
       [](const tep_core::testing::SeenRequest& r) -> std::optional<tep_core::testing::Reply> {
         if (!r.path.starts_with("/api/session")) return std::nullopt;
         return testing::json_reply(503, {{"message", "not yet"}});
       },
       "export ses_list: not yet"},
      {"ses_page",
       [](const tep_core::testing::SeenRequest&) -> std::optional<tep_core::testing::Reply> {
         // Every request gets a web page here, so the listing already fails. A failure marked as a
         // page is reported as "produced nothing", without quoting it.
         return testing::html_page();
       },
       "export ses_page produced nothing"},
  };
  for (const auto& c : cases) {
    engine.set_intercept(c.intercept);
    EXPECT_EQ(export_session(env, c.id, path, std::nullopt).error().message(), c.error);
    // The write comes after the whole export has succeeded, so a refused one leaves no partial
    // copy.
    EXPECT_FALSE(fs::exists(dir / (c.id + ".json")));
  }
  // Without an engine the folder still gets made before the refusal.
  fs::remove_all(dir);
  {
    // With the address gone the export stops before any request, so the intercept left over from
    // the last case plays no part.
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url.reset();
  }
  EXPECT_EQ(export_session(env, "ses_a", path, std::nullopt).error().message(),
            "the agent runtime is not running");
  EXPECT_TRUE(fs::is_directory(dir));
  // The guard stays held to the end of the test. The engine is still unreachable, yet the
  // maintenance message wins because admission is taken first.
  auto guard = (*env.library())->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(export_session(env, "ses_a", path, std::nullopt).error().message(),
            "Library maintenance is in progress");
}

TEST_F(Mirror, RequestsCarryTheEnginePassword) {
  engine.hold("ses_a", {"e0"});
  ASSERT_TRUE(export_session(env, "ses_a", dir.string(), std::nullopt));
  EXPECT_EQ(engine.requests().back().header("Authorization"),
            "Basic " + base64_encode("opencode:" + env::runtime_password()));
}

TEST_F(Mirror, AnExportNeverFollowsWhatIsPlantedBesideItsCopy) {
  fs::create_directories(dir);
  const fs::path outside = dir.parent_path() / "outside.txt";
  touch(outside, "untouched");
  // If the write opened this name and followed the link, the bytes would land in outside.txt.
  fs::create_symlink(outside, dir / "ses_a.json.part");
  engine.hold("ses_a", {"e0"});
  ASSERT_TRUE(export_session(env, "ses_a", dir.string(), std::nullopt));
  EXPECT_EQ(read(outside), "untouched");
  EXPECT_NE(read(dir / "ses_a.json").find("e0"), std::string::npos);
  // A copy that cannot be replaced (a non-empty folder holds its name) names its file.
  engine.hold("ses_b", {"e1"});
  fs::create_directories(dir / "ses_b.json" / "x");
  auto refused = export_session(env, "ses_b", dir.string(), std::nullopt);
  ASSERT_FALSE(refused);
  // rfind with position 0 is a prefix test; what follows the colon is the system's own error text.
  EXPECT_EQ(refused.error().message().rfind("write " + (dir / "ses_b.json").string() + ": ", 0),
            0u);
}

TEST(ListMirror, ListsValidConversationFilesInIdOrder) {
  tep_core::testing::TempDir top{"list"};
  EXPECT_TRUE(list_mirror((top / "missing").string()).value().empty());
  for (const char* name : {"ses_b.json", "ses_a.json", "notes.json", "ses_c.json.part",
                           "ses_d.JSON", "ses_.json", "ses_e-f.json", "ses_g.txt"})
    touch(top / name, "{}");
  // Entries are chosen by name and a successful stat, not by file type, so this folder is listed
  // as well.
  fs::create_directory(top / "ses_z.json");
  auto files = list_mirror(top.path().string()).value();
  std::vector<std::string> ids;
  for (const auto& f : files) ids.push_back(f.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ses_a", "ses_b", "ses_z"}));
  EXPECT_EQ(files[0].path, (top / "ses_a.json").string());
  EXPECT_EQ(files[0].size, 2u);
  // The time is in milliseconds; a value in seconds would be about a thousand times smaller and
  // fall below this bound.
  EXPECT_GT(files[0].modified, 1'600'000'000'000u);
  EXPECT_EQ(json::dump(to_json(files[0])).rfind("{\"session_id\":\"ses_a\",\"path\":", 0), 0u);
}

TEST(CheckDir, CreatesTheFolderAndLeavesNoProbe) {
  tep_core::testing::TempDir top{"check"};
  const fs::path dir = top / "a" / "b";
  ASSERT_TRUE(check_dir(dir.string()));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  ::chmod(dir.c_str(), 0500);
  // Root is not held back by the mode bits, so the unwritable folder can only be tested as another
  // user.
  if (::geteuid() != 0) {
    EXPECT_EQ(check_dir(dir.string()).error().message().rfind("write to " + dir.string() + ": ", 0),
              0u);
  }
  ::chmod(dir.c_str(), 0700);
  // A regular file stands where a parent folder is needed, so the failure comes from creating the
  // folder and not from the probe.
  touch(top / "file.json", "x");
  EXPECT_EQ(check_dir((top / "file.json" / "x").string()).error().message().rfind("create ", 0),
            0u);
}

// Whatever already lies in the folder under the probe's old fixed name is left alone: a
// planted link to one of the person's files is not followed (the file keeps its bytes),
// a FIFO neither blocks the check nor is removed, and no probe of the check's own remains.
TEST(CheckDir, NeverOpensOrRemovesWhatTheFolderAlreadyHolds) {
  tep_core::testing::TempDir top{"check-planted"};
  const fs::path dir = top / "mirror";
  fs::create_directories(dir);
  const fs::path precious = top / "thesis.tex";
  const std::string text(33 * 1024, 'x');
  touch(precious, text);
  fs::create_symlink(precious, dir / ".tep-sync-write-test");
  ASSERT_TRUE(check_dir(dir.string()));
  std::ifstream in(precious, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_TRUE(fs::is_symlink(dir / ".tep-sync-write-test"));

  const fs::path other = top / "fifo-dir";
  fs::create_directories(other);
  const fs::path fifo = other / ".tep-sync-write-test";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread so that a blocked open shows up as a timeout instead of hanging the
  // test.
  auto checked = std::async(std::launch::async, [&] { return check_dir(other.string()); });
  // The future from std::async waits for its task when destroyed, so leaving through FAIL with the
  // open still blocked would hang. Opening the read end lets a waiting writer continue.
  if (checked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open so that the test can end, then report.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    checked.wait();
    if (reader >= 0) ::close(reader);
    FAIL() << "the folder check blocked on a FIFO for 10 s";
  }
  EXPECT_TRUE(checked.get());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(other)) left.push_back(entry.path().filename());
  // Comparing the whole listing shows both that the FIFO is still there and that the check's own
  // randomly named probe is gone.
  EXPECT_EQ(left, std::vector<std::string>{".tep-sync-write-test"});
}

}  // namespace
}  // namespace tep_core::history
