// Device sign-in: the reading of start and poll answers, the whole exchange against the
// fake cloud, the generation guard between a poll and its save, and sign-out.
#include "core/cloud/signin.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/cloud/account.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {
namespace {

namespace fs = std::filesystem;
namespace texts = text;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// What an outcome reads as in the tables: the outcome's name, the device's token, or "!"
// and the error.
std::string outcome_text(const Result<PollOutcome>& outcome) {
  // A failed poll reads as "!" plus its message, so an error cannot be mistaken for one of the
  // outcome words and a single string comparison covers both.
  if (!outcome) return "!" + outcome.error().message();
  if (const Device* device = std::get_if<Device>(&*outcome))
    return "device " + device->access_token;
  if (std::holds_alternative<PollPending>(*outcome)) return "pending";
  if (std::holds_alternative<PollExpired>(*outcome)) return "expired";
  // Device, pending and expired are ruled out above, so only PollDenied is left. A fifth
  // alternative in PollOutcome would also read as "denied" until it gets its own line.
  return "denied";
}

// Calls parse_poll directly, with no service involved. The table compares whole texts; the checks
// after it cover 200 answers that are no device and the fields a bare token leaves at their
// defaults.
TEST(ParsePoll, EveryAnswerReadsAsItsOutcome) {
  struct Case {
    std::uint16_t status;
    const char* body;
    std::string expected;
  };
  // Shared by the 400 cases in which parse_poll finds no known code: it falls through to the same
  // refusal whether the body is not JSON, "error" is an object, or the code is unknown.
  const std::string refused400 = "!" + texts::sign_in_refused(400);
  const Case cases[] = {
      {200, R"({"access_token":"quamor_d_x","lab_id":"l","lab_name":"L"})", "device quamor_d_x"},
      {200, R"({"access_token":""})", std::string("!") + texts::kEmptyToken},
      {400, R"({"error":"authorization_pending"})", "pending"},
      {400, R"({"error":"expired_token"})", "expired"},
      {400, R"({"error":"access_denied","error_description":"no"})", "denied"},
      // The standard slow-down code is no outcome of this exchange.
      {400, R"({"error":"slow_down"})", refused400},
      // The three codes count only with status 400.
      {403, R"({"error":"access_denied"})", "!" + texts::sign_in_refused(403)},
      {500, R"({"error":"authorization_pending"})", "!" + texts::sign_in_refused(500)},
      {400, R"({"error":{"code":"authorization_pending"}})", refused400},
      {400, R"({"code":"authorization_pending"})", refused400},
      {400, "<html>pending</html>", refused400},
      {302, "", "!" + texts::sign_in_refused(302)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_text(parse_poll(c.status, c.body)), c.expected) << c.status << " " << c.body;
  }

  // A 200 that is no device names what was wrong; HTML is not JSON at all.
  for (const char* body : {R"({"lab_id":"l"})", R"({"access_token":7})", "<html></html>", ""}) {
    // The two objects parse as JSON but are refused by device_from_json, while the HTML page
    // already fails in answer_json. Their sentences differ, so only the common beginning is
    // compared.
    const std::string text = outcome_text(parse_poll(200, body));
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(text.rfind("!unexpected answer from Quamor: ", 0), 0u) << body << ": " << text;
  }
  // A device answer cut off inside its token names no part of it.
  const std::string cut = outcome_text(parse_poll(200, R"({"access_token":"quamor_d_secret-part)"));
  // The whole sentence is compared, not just its beginning: any parser text appended to it could
  // quote the token and must fail here.
  EXPECT_EQ(cut, "!unexpected answer from Quamor: the answer is not valid JSON");
  // Only the token: a device with no lab, user or role, and cloud history off.
  auto only_token = parse_poll(200, R"({"access_token":"quamor_d_only"})");
  ASSERT_TRUE(only_token);
  Device expected;
  expected.access_token = "quamor_d_only";
  // Compares every field of Device, so a default that the parser fills in differently is noticed
  // too.
  EXPECT_EQ(std::get<Device>(*only_token), expected);
}

TEST(ParseStart, NeedsAllSixMembersAndStatus200) {
  // The seventh member, "extra", must be ignored rather than refused, and must not come back out
  // of to_json.
  const Json full = {{"device_code", "dc"},
                     {"user_code", "AB-CD"},
                     {"verification_uri", "https://x/d"},
                     {"verification_uri_complete", "https://x/d?c=AB-CD"},
                     {"expires_in", 600},
                     {"interval", 5},
                     {"extra", true}};
  auto read = parse_start(200, full.dump());
  ASSERT_TRUE(read) << read.error().message();
  // Comparing the dumped text also pins the order of the members, which an object comparison could
  // miss.
  EXPECT_EQ(read->to_json().dump(),
            R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"https://x/d",)"
            R"("verification_uri_complete":"https://x/d?c=AB-CD","expires_in":600,"interval":5})");
  // One text and one number, so that both required_text and required_count meet a missing member.
  for (const char* key : {"verification_uri_complete", "interval"}) {
    Json missing = full;
    missing.erase(key);
    auto refused = parse_start(200, missing.dump());
    ASSERT_FALSE(refused) << key;
    // The message has to name the missing member.
    EXPECT_NE(refused.error().message().find(key), std::string::npos) << refused.error().message();
    EXPECT_EQ(refused.error().message().rfind("unexpected answer from Quamor: ", 0), 0u);
  }
  Json negative = full;
  // -1 is read back as a signed number, so required_count refuses it instead of letting it wrap to
  // a huge unsigned lifetime.
  negative["expires_in"] = -1;
  EXPECT_FALSE(parse_start(200, negative.dump()));
  // The status is checked before the body, so an empty body yields the refusal and not a complaint
  // about JSON.
  EXPECT_EQ(parse_start(302, "").error().message(), texts::sign_in_refused(302));
  // Even a complete, valid body does not help a status other than 200.
  EXPECT_EQ(parse_start(201, full.dump()).error().message(), texts::sign_in_refused(201));
}

class SignIn : public testing::CloudAccountTest {};

// Follows one code from pending to approved and saved, then ends two more codes as denied and
// expired, and finally checks what was sent.
TEST_F(SignIn, TheWholeExchangeSavesOnlyAGrantedDevice) {
  auto started = start("lab-laptop");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_FALSE(started->device_code.empty());
  EXPECT_EQ(started->interval, 1u);

  // Read before polling, as a caller must: the save later compares this value with the current one
  // to notice a sign-out or another save in between.
  const auto generation = device_generation(env_);
  ASSERT_TRUE(generation);
  EXPECT_EQ(*generation, 0u);  // never saved nor signed out in this process
  EXPECT_EQ(outcome_text(poll(started->device_code)), "pending");
  const Json issued = fake_->device("approve", Json{{"role", "leader"}})["device"];
  auto outcome = poll(started->device_code);
  // Must stop the test on any other outcome, because std::get on the next line throws when the
  // variant holds no Device.
  ASSERT_EQ(outcome_text(outcome), "device " + issued["access_token"].get<std::string>());
  const Device device = std::get<Device>(*outcome);
  EXPECT_EQ(device.role, "leader");
  EXPECT_EQ(read_device_checked(env_).value(), std::nullopt);  // nothing saved by a poll
  ASSERT_TRUE(save_device_if_current(env_, device, *generation));
  EXPECT_EQ(read_device_checked(env_).value(), device);
  // The save moved the generation from 0 to 1, so another save still expecting 0 would be refused.
  EXPECT_EQ(device_generation(env_).value(), 1u);
  // The token lives in the credential store only.
  EXPECT_EQ(read_file(metadata_file()).find(device.access_token), std::string::npos);

  // Denied and expired codes end the exchange with their outcomes.
  auto denied = start("lab-laptop").value();
  fake_->device("deny");
  EXPECT_EQ(outcome_text(poll(denied.device_code)), "denied");
  auto expired = start("lab-laptop").value();
  fake_->device("expire");
  EXPECT_EQ(outcome_text(poll(expired.device_code)), "expired");

  // Every request had the shape the service expects, the label included.
  EXPECT_EQ(refused(), std::vector<std::string>{});
  // device_generation sends no request, so entry 0 is the start and entry 1 the first poll.
  const Json log = fake_->requests();
  EXPECT_EQ(log[0]["body"], R"({"label":"lab-laptop"})");
  EXPECT_EQ(log[1]["body"], R"({"device_code":")" + started->device_code + R"("})");
}

TEST_F(SignIn, AnHtmlPageWithStatus200StoresNothing) {
  for (const char* path : {"/api/desktop/device/start", "/api/desktop/device/poll"}) {
    fake_->script("POST", path, Json{{"mode", "html200"}});
  }
  fake_->script("GET", "/api/desktop/lab/account", Json{{"mode", "html200"}});
  auto started = start("lab-laptop");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message().rfind("unexpected answer from Quamor: ", 0), 0u);
  // The code is never looked up, since the scripted page answers whatever is sent.
  auto polled = poll("dc-unknown");
  EXPECT_EQ(outcome_text(polled).rfind("!unexpected answer from Quamor: ", 0), 0u);
  auto account = fetch_account(fake_->token());
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().code, "bad_answer");
  EXPECT_EQ(account.error().status, 200);

  EXPECT_EQ(keychain().size(), 0u);
  // An empty store alone could also mean that something was written and removed again; the count
  // of Set calls rules that out.
  EXPECT_EQ(keychain().calls(platform::MemoryCredentials::Op::Set), 0);
  EXPECT_FALSE(fs::exists(metadata_file()));
  EXPECT_EQ(refused(), std::vector<std::string>{});
}

TEST_F(SignIn, RefusalsAndUnreachableService) {
  // The 302 itself has to come back as the refused status. Following it would produce an answer,
  // or a connection error, from the other address instead.
  fake_->script("POST", "/api/desktop/device/start",
                Json{{"mode", "redirect"}, {"status", 302}, {"location", "https://elsewhere/"}});
  EXPECT_EQ(start("x").error().message(), texts::sign_in_refused(302));
  // Nothing listens on port 1 of the loopback: the connection is refused at once.
  tep_core::testing::ScopedEnv nowhere("QUAMOR_BASE_URL", "https://127.0.0.1:1");
  // post asks for the base URL on each call, so the override takes effect for this start without
  // any reset.
  const std::string message = start("x").error().message();
  // What follows the prefix is the transport's own message, so it is not compared.
  EXPECT_EQ(message.rfind("could not reach Quamor: ", 0), 0u) << message;
}

TEST_F(SignIn, OfTwoPollsOfOneCodeOnlyTheFirstSaves) {
  auto started = start("lab-laptop").value();
  fake_->device("approve");
  const auto first_generation = device_generation(env_).value();
  // Both values are read before either save, so both are the same number, as with two polls
  // running side by side.
  const auto second_generation = device_generation(env_).value();
  auto first = poll(started.device_code);
  auto second = poll(started.device_code);
  ASSERT_EQ(outcome_text(first).rfind("device ", 0), 0u);
  // The fake grants the same device twice for one code, so the answers cannot tell the polls
  // apart; only the generation can.
  ASSERT_EQ(outcome_text(second), outcome_text(first));
  ASSERT_TRUE(save_device_if_current(env_, std::get<Device>(*first), first_generation));
  // Taken after the first save, so the comparison below shows that the refused save never wrote to
  // the store.
  const int sets = keychain().calls(platform::MemoryCredentials::Op::Set);
  EXPECT_EQ(
      save_device_if_current(env_, std::get<Device>(*second), second_generation).error().message(),
      texts::kSignInCancelled);
  EXPECT_EQ(keychain().calls(platform::MemoryCredentials::Op::Set), sets);
}

TEST_F(SignIn, ASignOutBetweenTheGenerationReadAndTheSaveCancelsTheSave) {
  auto started = start("lab-laptop").value();
  fake_->device("approve");
  const auto generation = device_generation(env_).value();
  auto outcome = poll(started.device_code);
  ASSERT_TRUE(outcome && std::holds_alternative<Device>(*outcome));
  // Nothing is stored yet, but clear_device moves the generation on all the same. The save below
  // therefore expects an outdated number and is cancelled.
  ASSERT_TRUE(clear_device(env_));
  EXPECT_EQ(save_device_if_current(env_, std::get<Device>(*outcome), generation).error().message(),
            texts::kSignInCancelled);
  EXPECT_EQ(read_device_checked(env_).value(), std::nullopt);
  EXPECT_EQ(keychain().size(), 0u);
}

TEST_F(SignIn, SignOutForgetsTheDeviceAndScrubsTheEngineFiles) {
  const Device device = sign_in();
  const fs::path folder = location().folder();
  const fs::path auth = folder / "xdg-data/opencode/auth.json";
  // The token sits under a provider other than the service's own, so it has to be found by its
  // value. That is why clear_device reads the credential before removing it from the store.
  write_file(auth, R"({"quamor":{"type":"api","key":"quamor_rcap_0123456789abcdef"},)"
                   R"("other":{"key":")" +
                       device.access_token + R"("}})");
  write_file(folder / kRelayCapabilityFile, "{}");
  ASSERT_TRUE(stored_secret());
  // Only a change of this number is checked, since revoke_voice is the first step of the sign-out.
  const auto voice_before = read_settings(env_.data_dir()).value().voice_generation;

  ASSERT_TRUE(clear_device(env_));
  EXPECT_FALSE(stored_secret());
  EXPECT_FALSE(fs::exists(metadata_file()));
  EXPECT_FALSE(fs::exists(folder / kRelayCapabilityFile));
  // Both the token and, on the second pass, the relay capability are gone.
  const std::string scrubbed = read_file(auth);
  EXPECT_EQ(scrubbed.find(device.access_token), std::string::npos) << scrubbed;
  // The first scrub keeps relay capabilities; only the second, after the broker is disabled, may
  // take this key out.
  EXPECT_EQ(scrubbed.find("quamor_rcap_"), std::string::npos) << scrubbed;
  EXPECT_NE(read_settings(env_.data_dir()).value().voice_generation, voice_before);
  EXPECT_EQ(read_device_checked(env_).value(), std::nullopt);

  // Signed out already, with nothing stored: it still succeeds.
  ASSERT_TRUE(clear_device(env_));
}

TEST_F(SignIn, SignOutStopsAtMetadataThatIsNotJson) {
  sign_in();
  write_file(metadata_file(), "{not json");
  const auto before = device_generation(env_).value();
  EXPECT_EQ(clear_device(env_).error().message(), texts::kMetadataInvalid);
  // The generation moves before the metadata is read, so even a sign-out that fails here cancels
  // the polls begun earlier.
  EXPECT_EQ(device_generation(env_).value(), before + 1);
  // The failure comes before the removal from the store, so the credential is still there and the
  // sign-out can be tried again.
  EXPECT_TRUE(stored_secret());
  EXPECT_EQ(read_file(metadata_file()), "{not json");
}

TEST_F(SignIn, SignOutMovesALegacyTokenIntoTheStoreBeforeDeletingIt) {
  Device legacy;
  legacy.access_token = "quamor_d_legacy";
  legacy.lab_id = "lab-1";
  // Writes the token in plain text into the metadata file, with no entry in the store, which is
  // the legacy layout.
  write_file(metadata_file(), json::dump(device_to_json(legacy)));
  ASSERT_TRUE(clear_device(env_));
  EXPECT_FALSE(fs::exists(metadata_file()));
  EXPECT_FALSE(stored_secret());
  // The end state would look the same if the file had simply been deleted. At least one Set shows
  // that the token went through the store, where the later steps read it for the scrub.
  EXPECT_GE(keychain().calls(platform::MemoryCredentials::Op::Set), 1);
}

// The same exchange with the device kept in a real Secret Service. Run through
// tests/secret_service/run.sh, which says how through TEP_SECRET_SERVICE; run elsewhere the
// tests would touch the developer's own keyring, so they skip themselves.
class SignInWithSecretService : public testing::CloudAccountTest {
 protected:
  void SetUp() override {
    const char* mode = std::getenv("TEP_SECRET_SERVICE");
    // Skips before the base SetUp runs, so no part of the fixture is built and no store is
    // touched.
    if (mode == nullptr) GTEST_SKIP() << "run through tests/secret_service/run.sh";
    mode_ = mode;
    CloudAccountTest::SetUp();
    // Has to follow the base SetUp: emptying the override last keeps a test store from standing in
    // for the real one.
    platform::set_credential_store_for_tests({});
  }
  // "session" and "none" are the values the tests below look for; each test skips itself under the
  // other's mode.
  std::string mode_;
};

TEST_F(SignInWithSecretService, TheDeviceLivesInTheKeyringUntilSignOut) {
  if (mode_ != "session") GTEST_SKIP() << "needs an unlocked Secret Service";
  const Device device = sign_in(Json{{"lab_name", "Keyring Lab"}});
  const Location at = location();
  // A second, direct handle on the same entry, so the checks do not rely on Location to report
  // what it stored itself.
  auto entry = platform::secret_service_store(kDeviceService, at.credential_id());
  EXPECT_EQ(entry->get().value(), encode(device));
  EXPECT_EQ(read_device_checked(env_).value(), device);
  EXPECT_EQ(quamor_status(env_).value().lab_name, "Keyring Lab");
  EXPECT_EQ(read_file(metadata_file()).find(device.access_token), std::string::npos);

  ASSERT_TRUE(clear_device(env_));
  // The entry is absent, which is a successful read of nothing and not an error.
  EXPECT_EQ(entry->get().value(), std::nullopt);
  EXPECT_EQ(read_device_checked(env_).value(), std::nullopt);
}

TEST_F(SignInWithSecretService, WithoutASessionBusNothingOfTheDeviceIsKept) {
  if (mode_ != "none") GTEST_SKIP() << "needs run.sh --no-bus";
  auto started = start("lab-laptop").value();
  fake_->device("approve");
  const auto generation = device_generation(env_).value();
  auto outcome = poll(started.device_code);
  ASSERT_TRUE(outcome && std::holds_alternative<Device>(*outcome));
  const Device device = std::get<Device>(*outcome);
  // No save or sign-out came in between, so the generation still matches and the error stems from
  // the store, not from the guard.
  EXPECT_EQ(save_device_if_current(env_, device, generation).error().message(),
            texts::kCredentialStoreUnavailable);
  EXPECT_FALSE(fs::exists(metadata_file()));
  // No file of the data folder holds the token.
  for (const auto& file : fs::recursive_directory_iterator(env_.data_dir())) {
    // The recursive walk also yields directories, which cannot be read as files.
    if (!file.is_regular_file()) continue;
    EXPECT_EQ(read_file(file.path()).find(device.access_token), std::string::npos) << file.path();
  }
}

}  // namespace
}  // namespace tep_core::cloud
