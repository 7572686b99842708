// Agent transcript requests: the request reader as a table, and `call` against the shared
// fake cloud (its transcript routes check the query order and the publish body's keys).
#include "core/history/agent_transcripts.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/cloud/texts.hpp"
#include "core/env/layout.hpp"

namespace tep_core::history::agent_transcripts {
namespace {

namespace fs = std::filesystem;

// The arguments follow the order of the array form, and the defaults let a list be made from its
// action alone.
Request make(Action action, std::string scope = "", std::string engine = "",
             std::string session = "", std::string title = "", std::string transcript = "") {
  Request out;
  out.action = action;
  out.scope = std::move(scope);
  out.engine = std::move(engine);
  out.session_id = std::move(session);
  out.title = std::move(title);
  out.transcript = std::move(transcript);
  return out;
}

// Folds three outcomes into one text. A success gives "read", so a refusal case that is accepted
// by mistake shows up as a plain mismatch.
std::string read_error(const std::string& text) {
  auto node = strict::parse(text);
  if (!node) return "parse: " + node.error().message();
  auto read = read_request(*node);
  return read ? "read" : read.error().message();
}

TEST(TranscriptRequest, ReadsBothFormsAndRefusesWithTheReadersSentences) {
  // The object below puts the action second, mixes the field order and adds an unknown key. The
  // comparison covers all members, so title, transcript and base must also stay at their defaults.
  const Request read = make(Action::Read, "lab:user", "codex", "s-1");
  EXPECT_EQ(
      read_request(*json::parse(
          R"({"engine":"codex","action":"read","sessionId":"s-1","scope":"lab:user","x":1})")),
      read);
  EXPECT_EQ(read_request(*json::parse(R"(["read","lab:user","codex","s-1"])")), read);
  // A list has no fields, so the number given as scope is not even checked for its type.
  EXPECT_EQ(read_request(*json::parse(R"({"action":"list","scope":3})"))->action, Action::List);
  // A forget carries no scope: one given is ignored.
  const auto forget = read_request(*json::parse(
      R"({"action":"forget","scope":"other","engine":"claude-code","sessionId":"s"})"));
  ASSERT_TRUE(forget);
  EXPECT_EQ(forget->scope, "");
  const auto publish = read_request(*json::parse(
      R"({"action":"publish","scope":"a","engine":"codex","sessionId":"s","title":"T","transcript":"x"})"));
  ASSERT_TRUE(publish);
  // An absent base is no error and stays empty, unlike the other publish fields.
  EXPECT_EQ(publish->base, std::nullopt);

  // The columns are part of the contract. In {"action":"erase"} column 17 is the closing quote of
  // the value, a duplicate points at the end of the repeated key, and a missing field points at
  // the closing brace.
  const struct {
    std::string text, error;
  } refused[] = {
      {R"({"action":"erase"})",
       "unknown variant `erase`, expected one of `list`, `read`, `copy`, `publish`, `forget` at "
       "line 1 column 17"},
      {R"({"action":"read","scope":"a","scope":"b","engine":"codex","sessionId":"s"})",
       "duplicate field `scope` at line 1 column 36"},
      {R"({"action":"list","action":"list"})", "duplicate field `action` at line 1 column 25"},
      {R"({"scope":"a"})", "missing field `action` at line 1 column 13"},
      {R"({"action":"read","scope":"a","engine":"codex"})",
       "missing field `sessionId` at line 1 column 46"},
      {R"({"action":"copy","scope":"a","engine":1,"sessionId":"s"})",
       "invalid type: integer `1`, expected a string at line 1 column 39"},
      {R"({"action":7})", "invalid type: integer `7`, expected a string at line 1 column 11"},
  };
  for (const auto& c : refused) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(TranscriptRequest, QueryChecksAndEncodes) {
  // `query` parses the base URL but sends nothing, so this address is not contacted.
  tep_core::testing::ScopedEnv base("QUAMOR_BASE_URL", "https://cloud.example.test");
  // Form encoding turns the space into "+" and the colon into "%3A"; "-" and "_" pass unchanged.
  EXPECT_EQ(query("lab 1:user", "codex", "a-b_C9").value(),
            "scope=lab+1%3Auser&engine=codex&sessionId=a-b_C9");
  // 160 characters is the longest id accepted; the table below refuses 161.
  EXPECT_TRUE(query("s", "claude-code", std::string(160, 'a')));
  for (const auto& [engine, session] :
       std::vector<std::pair<std::string, std::string>>{{"Codex", "s"},
                                                        {"claude_code", "s"},
                                                        {"codex", ""},
                                                        {"codex", std::string(161, 'a')},
                                                        {"codex", "a.b"},
                                                        {"codex", "a b"}})
    EXPECT_EQ(query("s", engine, session).error().message(), kInvalid) << engine << session;
  // Engine and session are valid in the next call, which leaves the address as the only cause of
  // failure.
  tep_core::testing::ScopedEnv broken("QUAMOR_BASE_URL", "no address");
  EXPECT_EQ(query("s", "codex", "s").error().message(), kInvalidAddress);
}

class Transcripts : public cloud::testing::CloudAccountTest {
 protected:
  // The cloud must be on, or the signed-out calls would be stopped by the gate before they reach
  // the sign-in error.
  void SetUp() override {
    CloudAccountTest::SetUp();
    ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
  }
  // Builds the same "lab:user" text that `call` compares with, but gives "lab:" when there is no
  // user id.
  std::string scope_of(const cloud::Device& device) {
    return device.lab_id + ":" + device.user_id.value_or("");
  }
  // Matches by prefix because the targets of read, copy and forget carry a query after the path.
  // Other requests to the fake cloud are left out of the count.
  int transcript_requests() {
    int n = 0;
    for (const auto& entry : fake_->requests())
      if (entry["target"].get<std::string>().starts_with(kPath)) ++n;
    return n;
  }
  // The answer is free JSON, so a test can store a transcript whose title is a number or whose
  // text is absent.
  void keep(const std::string& scope, const Json& answer) {
    fake_->control(
        "POST", "/module/history_transcript",
        Json{{"scope", scope}, {"engine", "codex"}, {"sessionId", "s-1"}, {"answer", answer}});
  }
  std::vector<fs::path> continued() {
    std::vector<fs::path> out;
    // With the error code, a sessions folder that cannot be opened gives an empty list and no
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(env::sessions_dir(env_).value(), ec))
      if (entry.path().filename().string().starts_with("continued-")) out.push_back(entry.path());
    return out;
  }
};

TEST_F(Transcripts, SignedOutAndRefusalsComeBeforeAnyRequest) {
  // One request for each action, one of them with a bad engine: signed out, they must all give the
  // sign-in error, so that check comes before the validation.
  const Request every[] = {make(Action::List), make(Action::Read, "x", "codex", "s"),
                           make(Action::Copy, "x", "codex", "s"),
                           make(Action::Publish, "x", "codex", "s", "t", "x"),
                           make(Action::Forget, "", "bad", "s")};
  for (const auto& request : every) EXPECT_EQ(call(env_, request).error().message(), kSignIn);
  // An account without a user id separates the two orders: read reports the bad engine first,
  // forget the missing user id.
  sign_in(Json{{"user_id", nullptr}});
  // Without a user id: the list works; read checks its transcript first, forget the account.
  EXPECT_TRUE(call(env_, make(Action::List)));
  EXPECT_EQ(call(env_, make(Action::Read, "x", "bad", "s")).error().message(), kInvalid);
  EXPECT_EQ(call(env_, make(Action::Read, "x", "codex", "s")).error().message(), kRefresh);
  EXPECT_EQ(call(env_, make(Action::Forget, "", "bad", "s")).error().message(), kRefresh);
  // Only the list reached the cloud; the three refusals sent nothing.
  EXPECT_EQ(transcript_requests(), 1);
  const auto device = sign_in();
  const std::string scope = scope_of(device);
  EXPECT_EQ(call(env_, make(Action::Forget, "", "bad", "s")).error().message(), kInvalid);
  // Only the letter case of the scope differs, which is enough to refuse it.
  EXPECT_EQ(call(env_, make(Action::Read, to_upper_ascii(scope), "codex", "s")).error().message(),
            kAccountChanged);
  EXPECT_EQ(transcript_requests(), 1);
  // The account is still signed in here, so the error must come from the gate.
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::Off));
  EXPECT_EQ(call(env_, make(Action::List)).error().message(), "Quamor Cloud is disabled.");
  EXPECT_EQ(transcript_requests(), 1);
}

TEST_F(Transcripts, PublishReadForgetAndList) {
  const std::string scope = scope_of(sign_in());
  auto published = call(env_, make(Action::Publish, scope, "codex", "s-1", "Fix", "the text"));
  ASSERT_TRUE(published) << published.error().message();
  // The text after `<<` is evaluated only when the check fails, so an empty list is not indexed.
  EXPECT_TRUE(refused().empty()) << refused()[0];
  const Json kept = fake_->control("POST", "/module/history_stored", Json::object())["transcripts"];
  ASSERT_EQ(kept.size(), 1u);
  // The request was made without a base, yet the stored body must hold the key with null.
  EXPECT_EQ(kept[0][3], (Json{{"title", "Fix"}, {"transcript", "the text"}, {"base", nullptr}}));
  EXPECT_EQ(call(env_, make(Action::Read, scope, "codex", "s-1")).value()["title"], "Fix");
  EXPECT_EQ(call(env_, make(Action::List)).value()["transcripts"].size(), 1u);
  // The scope "ignored" names no account, and the transcript is deleted all the same, because a
  // forget uses the scope of the signed-in account.
  EXPECT_EQ(call(env_, make(Action::Forget, "ignored", "codex", "s-1")).value(),
            (Json{{"deleted", true}}));
  // This scripted answer must surface as the bad answer error and not as an empty list.
  fake_->script("GET", kPath, {{"mode", "html200"}});
  EXPECT_EQ(call(env_, make(Action::List)).error().message(), cloud::text::kBadAnswer);
  EXPECT_TRUE(refused().empty());
}

TEST_F(Transcripts, CopyWritesANewFolderWithItsHandoffNote) {
  const std::string scope = scope_of(sign_in());
  // A copy creates only the last folder level, so the sessions folder has to exist beforehand.
  fs::create_directories(env::sessions_dir(env_).value());
  keep(scope, {{"title", "Port the parser"}, {"transcript", "We started with the lexer."}});
  auto first = call(env_, make(Action::Copy, scope, "codex", "s-1"));
  ASSERT_TRUE(first) << first.error().message();
  // Copying the same transcript again must give a second folder and leave the first one alone.
  auto second = call(env_, make(Action::Copy, scope, "codex", "s-1"));
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(continued().size(), 2u);
  EXPECT_NE((*first)["source"], (*second)["source"]);
  const std::string source = (*first)["source"];
  EXPECT_EQ(fs::path(source).parent_path(), env::sessions_dir(env_).value());
  // The 16 are the hex digits of the 8 random bytes in the name.
  EXPECT_EQ(fs::path(source).filename().string().size(), std::string("continued-").size() + 16);
  EXPECT_EQ((*first)["title"], "Port the parser");
  const std::string handoff = (*first)["handoff"];
  // The note's path is relative to the new folder, so it is joined to `source` before the file is
  // looked up.
  EXPECT_TRUE(handoff.starts_with(".quamor/handoffs/")) << handoff;
  EXPECT_TRUE(fs::is_regular_file(fs::path(source) / handoff));

  // Both broken answers are refused before a folder is made, so the count below stays at 2.
  keep(scope, {{"title", 3}, {"transcript", "x"}});
  EXPECT_EQ(call(env_, make(Action::Copy, scope, "codex", "s-1")).error().message(), kNoTitle);
  keep(scope, {{"title", "T"}});
  EXPECT_EQ(call(env_, make(Action::Copy, scope, "codex", "s-1")).error().message(), kNoText);
  EXPECT_EQ(continued().size(), 2u);
}

TEST_F(Transcripts, AnAccountChangedWhileTheAnswerWaitsWritesNothing) {
  const std::string scope = scope_of(sign_in());
  fs::create_directories(env::sessions_dir(env_).value());
  // The answer is a complete, valid copy. Without the second account check it would be written, so
  // the test cannot pass by a bad answer.
  fake_->script("GET", kPath,
                {{"hold", true}, {"body", Json{{"title", "T"}, {"transcript", "x"}}}});
  // `call` blocks until its answer comes, so it needs a thread of its own while this one changes
  // the account.
  auto copy = std::async(std::launch::async,
                         [&] { return call(env_, make(Action::Copy, scope, "codex", "s-1")); });
  bool held = false;
  // Waits up to 500 times 20 ms, 10 seconds in all. The account must change only after the request
  // is held, or `call` would be refused before sending.
  for (int i = 0; i < 500 && !held; ++i) {
    held = fake_->holding() == 1;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held) << "The copy's request never reached the fake cloud within 10 seconds.";
  sign_in();  // another account of another lab
  fake_->release();
  auto answer = copy.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), kAccountChanged);
  EXPECT_TRUE(continued().empty());
}

}  // namespace
}  // namespace tep_core::history::agent_transcripts
