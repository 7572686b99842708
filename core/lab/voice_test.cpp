// Voice sessions against the fake cloud with the lease clock in the test's hands: the local
// generation, the grant's checks, the leases' ends, the account checks they cause, the cap,
// replacement within a room, and the switch ending every lease.
#include "core/lab/voice.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/env/layout.hpp"
#include "core/lab/links.hpp"
#include "core/lab/testing/record_tables.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::lab {
namespace {

using namespace std::chrono_literals;
using testing::check_table;

// The expected text lists members in the order of the record rules, whatever order the input used,
// and the unknown member `x` is dropped. A missing `generation` is filled with the empty default,
// while an expected text that starts with "!" is the message of a refusal.
TEST(VoiceRecords, VoiceSessionGrant) {
  check_table(kVoiceSessionGrant,
              {
                  {"generation missing is empty", R"({"room":"r","token":"t","url":"u","x":1})",
                   R"({"url":"u","token":"t","room":"r","generation":""})"},
                  {"no room", R"({"url":"u","token":"t"})", "!missing field `room`"},
                  {"token twice", R"({"url":"u","token":"t","token":"s","room":"r"})",
                   "!duplicate field `token`"},
              });
}

// Runs two clocks side by side. Lease age, idle time and verification follow `now_`, which stands
// still until a test calls `advance`; the lease threads' one-second turns and the shared status
// read follow real time. Lease threads read `now_` too, so each access after set-up holds
// `clock_mutex_`.
class Voice : public cloud::testing::WithFakeCloud<> {
 protected:
  void SetUp() override {
    WithFakeCloud::SetUp();
    if (HasFatalFailure()) return;
    now_ = std::chrono::steady_clock::now();
    env_.set_links(Links{.voice_clock = [this] {
      std::lock_guard lock(clock_mutex_);
      return now_;
    }});
  }
  void TearDown() override {
    // A lease thread still sleeping out its turn holds a copy of the Env: with the leases
    // gone it ends without reading the clock, and the fixture's clock is handed back too.
    env_.voice_sessions().clear();
    env_.set_links(Links{});
    WithFakeCloud::TearDown();
  }
  // Moves only the lease clock. It wakes no lease thread, so a removal that is left to a thread
  // still needs up to about a second of real time, which `leases_become` allows for.
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(clock_mutex_);
    now_ += by;
  }
  void sign_in_and_switch_on() { cloud_->sign_in(env_, {.lab_name = "Lab", .cloud_on = true}); }
  // Counts over the fake's whole request log, so the tests compare running totals (1, 1, 2) and
  // not the checks since the last call.
  int account_checks() {
    int count = 0;
    for (const Json& entry : fake_->requests())
      if (entry["target"] == "/api/desktop/lab/account") ++count;
    return count;
  }
  // Waits (at most 5 s) until the registry holds `count` leases.
  bool leases_become(std::size_t count) {
    // 250 polls of 20 ms make the 5 s, which leaves room for several one-second turns of the lease
    // threads.
    for (int i = 0; i < 250; ++i) {
      if (env_.voice_sessions().size() == count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  tep_core::testing::TempDir dir_{"lab-voice"};
  // Declared after `dir_` because its folders lie inside that directory: members are built in this
  // order and destroyed in reverse, so the directory outlives this Env.
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  std::mutex clock_mutex_;
  VoiceInstant now_;
};

const Json kUnavailable = Json{{"available", false}, {"generation", nullptr}};

TEST_F(Voice, TheLocalGenerationIsTheDigestOfItsThreeTexts) {
  EXPECT_EQ(voice_status(env_), kUnavailable);
  // The refusal comes from `Operation::begin`, the first step of a start. Were the local
  // generation read first, the message would be "Voice is unavailable."
  EXPECT_EQ(start_voice_session(env_).error().message(), "Quamor Cloud is disabled.");
  sign_in_and_switch_on();
  const auto metadata = json::parse(
      read_whole_file(*env::runtime_root(env_) / cloud::kDeviceMetadataFile)->value_or(""));
  ASSERT_TRUE(metadata) << "no device metadata";
  const std::string voice = cloud::voice_generation(env_)->value();
  const std::string origin = *cloud::validated_origin(fake_->https_url());
  const std::string id = (*metadata)["credential_id"];
  // The zero byte is added as a character, since a "\0" literal would append nothing. Each text
  // has its own terminator, the last one included, so "ab" with "c" and "a" with "bc" give
  // different digests.
  const std::string expected = sha256_hex(voice + '\0' + origin + '\0' + id + '\0');
  EXPECT_EQ(voice_status(env_), (Json{{"available", true}, {"generation", expected}}));
  // Another origin than the credential's is unavailable.
  tep_core::testing::ScopedEnv other("QUAMOR_BASE_URL", "https://elsewhere.invalid");
  EXPECT_EQ(voice_status(env_), kUnavailable);
}

TEST_F(Voice, TheGrantIsCheckedAndCarriesTheLocalGeneration) {
  sign_in_and_switch_on();
  // Read once before any grant and compared again in the last case below, so the test also shows
  // that starting sessions leaves the local generation unchanged.
  const std::string local = voice_status(env_)["generation"];
  auto granted = start_voice_session(env_);
  ASSERT_TRUE(granted) << granted.error().message();
  EXPECT_EQ((*granted)["generation"], local);
  EXPECT_EQ((*granted)["room"], "room-1");

  // One byte over the limit of 256, so it is the shortest room name refused for its length.
  const std::string long_room(257, 'r');
  struct Case {
    const char* name;
    Json grant;
    const char* expected;  // null: accepted
  };
  // The refusals come from different steps. A missing token fails the record rules, "::" fails
  // address parsing and so has its own message, and the others parse but fail the scheme, user,
  // token or room conditions. An empty token passes the record rules, which ask only for a text.
  const Case cases[] = {
      {"ws",
       {{"url", "ws://voice.test/x"}, {"token", "t"}, {"room", "a"}},
       "Invalid voice session response."},
      {"plain http",
       {{"url", "http://voice.test/x"}, {"token", "t"}, {"room", "a"}},
       "Invalid voice session response."},
      {"user name",
       {{"url", "wss://me@voice.test/x"}, {"token", "t"}, {"room", "a"}},
       "Invalid voice session response."},
      {"empty room",
       {{"url", "wss://voice.test/x"}, {"token", "t"}, {"room", ""}},
       "Invalid voice session response."},
      {"257-byte room",
       {{"url", "wss://voice.test/x"}, {"token", "t"}, {"room", long_room}},
       "Invalid voice session response."},
      {"empty token",
       {{"url", "wss://voice.test/x"}, {"token", ""}, {"room", "a"}},
       "Invalid voice session response."},
      {"not an address", {{"url", "::"}, {"token", "t"}, {"room", "a"}}, "Invalid voice endpoint."},
      {"no token",
       {{"url", "wss://voice.test/x"}, {"room", "a"}},
       "Invalid voice session response."},
      {"https without generation",
       {{"url", "https://voice.test/x"}, {"token", "t"}, {"room", "b"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->control("POST", "/module/lab_voice", c.grant);
    auto answer = start_voice_session(env_);
    if (c.expected) {
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error().message(), c.expected);
    } else {
      ASSERT_TRUE(answer) << answer.error().message();
      // Comparing the dumped text also fixes the member order. The grant named no generation, so
      // the rules put in the empty default and `start_voice_session` then overwrote it with the
      // local one.
      EXPECT_EQ(
          json::dump(*answer),
          R"({"url":"https://voice.test/x","token":"t","room":"b","generation":")" + local + "\"}");
    }
  }
  // The HTTP status is judged before the body is read, so an empty object is enough here. 500 has
  // no case of its own and stands for the default branch.
  for (const auto& [status, text] : std::vector<std::pair<int, std::string>>{
           {401, "signed_out"},
           {403, "Your account cannot start voice. Sign in to Quamor again."},
           {429, "Wait a minute before starting voice again."},
           {500, "Voice is unavailable. Try again shortly."}}) {
    fake_->script("POST", "/api/desktop/lab/voice/session",
                  Json{{"status", status}, {"body", Json::object()}});
    EXPECT_EQ(start_voice_session(env_).error().message(), text);
  }
  for (const Json& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

TEST_F(Voice, StatusRequestsKeepALeaseAndCheckTheAccountAtMostEveryTenSeconds) {
  sign_in_and_switch_on();
  const Json ok{{"available", true}, {"generation", voice_status(env_)["generation"]}};
  EXPECT_EQ(voice_session_status(env_, "room-1"), kUnavailable);  // no lease yet
  ASSERT_TRUE(start_voice_session(env_));
  EXPECT_EQ(voice_session_status(env_, "room-1"), ok);
  // A new lease has no `verified` instant, so its first status request checks the account at once.
  EXPECT_EQ(account_checks(), 1);
  advance(9s);
  EXPECT_EQ(voice_session_status(env_, "room-1"), ok);
  EXPECT_EQ(account_checks(), 1);  // verified 9 s ago: no new check
  advance(1s);
  // Ten whole seconds are no longer below `kVerifiedFor`, so a check is due. The request at 9 s
  // refreshed the lease but left `verified` at the first check.
  EXPECT_EQ(voice_session_status(env_, "room-1"), ok);
  EXPECT_EQ(account_checks(), 2);

  // A failed account check ends the lease.
  fake_->script("GET", "/api/desktop/lab/account", Json{{"status", 401}, {"body", Json::object()}});
  // Ten seconds make a new check due but stay within the 14 allowed idle seconds, so the lease
  // ends through the scripted 401 and not through idleness.
  advance(10s);
  EXPECT_EQ(voice_session_status(env_, "room-1"), kUnavailable);
  EXPECT_EQ(env_.voice_sessions().size(), 0u);
}

TEST_F(Voice, IdleAndAgeEndALeaseAndItsThreadRemovesIt) {
  sign_in_and_switch_on();
  ASSERT_TRUE(start_voice_session(env_));  // room-1
  ASSERT_TRUE(start_voice_session(env_));  // room-2
  // Idle 15 s: the status request itself finds the lease gone.
  advance(15s);
  // 15 whole seconds exceed the 14 allowed. Stale leases are dropped before the room is looked up
  // and refreshed, so a late request cannot revive its own lease.
  EXPECT_EQ(voice_session_status(env_, "room-1"), kUnavailable);
  // The other lease's thread removes it at its next turn.
  EXPECT_TRUE(leases_become(0)) << "the idle lease's thread did not end it";

  // Age: kept busy every 10 s, a lease still ends at 1800 s.
  ASSERT_TRUE(start_voice_session(env_));  // room-3
  // 179 steps of 10 s bring the lease to 1790 s, still under the limit of 1800. Each step stays
  // within the idle limit and also makes an account check due.
  for (int i = 0; i < 179; ++i) {
    advance(10s);
    ASSERT_EQ(voice_session_status(env_, "room-3")["available"], true) << i;
  }
  advance(10s);
  // The age is now exactly 1800 s, which no longer counts as current, while the idle time is only
  // 10 s. The age alone ends the lease.
  EXPECT_EQ(voice_session_status(env_, "room-3"), kUnavailable);
}

TEST_F(Voice, ThirtyTwoLeasesRefuseAThirtyThirdAfterTheCloudIssuedIt) {
  sign_in_and_switch_on();
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(start_voice_session(env_)) << i;
  fake_->control("POST", "/module/lab_voice",
                 Json{{"url", "wss://voice.test/x"}, {"token", "t"}, {"room", "room-1"}});
  // room-1 already holds a lease, yet its replacement is refused too, because the cap is tested
  // before the new lease takes the old one's place.
  EXPECT_EQ(start_voice_session(env_).error().message(), "Too many active voice sessions.");
  int grants = 0;
  for (const Json& entry : fake_->requests())
    if (entry["target"] == "/api/desktop/lab/voice/session") ++grants;
  // The cap is tested in `register_voice_lease`, after the cloud has answered, so the refused
  // start also used up a grant: 32 + 1 = 33.
  EXPECT_EQ(grants, 33);
  EXPECT_EQ(env_.voice_sessions().size(), 32u);
}

TEST_F(Voice, ASecondGrantForARoomReplacesTheFirstWithoutItsThreadRemovingIt) {
  sign_in_and_switch_on();
  fake_->control("POST", "/module/lab_voice",
                 Json{{"url", "wss://voice.test/x"}, {"token", "t"}, {"room", "same"}});
  ASSERT_TRUE(start_voice_session(env_));
  // The lease clock must move between the two grants. With equal `started` instants the first
  // lease's thread could not tell the new lease from its own.
  advance(1s);
  ASSERT_TRUE(start_voice_session(env_));
  // Two turns of the first lease's thread pass; the new lease stays.
  std::this_thread::sleep_for(2500ms);
  // The first thread finds another `started` under the room and returns without erasing. The
  // second thread keeps its lease, since the lease clock has not moved since the grant.
  EXPECT_EQ(env_.voice_sessions().size(), 1u);
  EXPECT_EQ(voice_session_status(env_, "same")["available"], true);
}

TEST_F(Voice, TurningTheSwitchOffOrSigningOutEndsEveryLease) {
  sign_in_and_switch_on();
  ASSERT_TRUE(start_voice_session(env_));
  ASSERT_TRUE(start_voice_session(env_));
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::Off));
  // Checked without waiting for a lease thread's turn: `set_enabled` must have emptied the
  // registry by the time it returns. The same holds for `clear_device` below.
  EXPECT_EQ(env_.voice_sessions().size(), 0u);
  EXPECT_EQ(voice_session_status(env_, "room-1"), kUnavailable);
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
  // Puts a lease back in the registry, so that signing out has something to end.
  ASSERT_TRUE(start_voice_session(env_));
  ASSERT_TRUE(cloud::clear_device(env_));
  EXPECT_EQ(env_.voice_sessions().size(), 0u);
  EXPECT_EQ(voice_status(env_), kUnavailable);
}

}  // namespace
}  // namespace tep_core::lab
