// The cloud account commands through the real dispatcher, against the shared fake cloud,
// with the credential store in memory: the gate's refusals, the whole sign-in, a sign-out
// while a poll waits at the service, and the switch's event.
#include "apps/desktop/commands/cloud.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/commands/testing/invoke.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/account.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/cloud/texts.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace texts = tep_core::cloud::text;
using tep_core::testing::ScopedEnv;

// Records the emitted events so tests can check both their order and their payloads. Commands may
// emit from a thread other than the test's, so both methods take the mutex.
class EventShell : public shell::testing::NullShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  // Returns a copy and leaves the record as it is, so counts grow over a whole test: one event
  // after the first switch change is still there when the second arrives.
  std::vector<std::pair<std::string, Json>> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

// The complete status answer before anything has happened. Tests compare against all seven keys,
// or copy it and alter single fields, so a key added to the status must be added here too.
const Json kSignedOutOff = {{"managed", true},
                            {"cloudEnabled", false},
                            {"signedIn", false},
                            {"labName", nullptr},
                            {"historyOwner", nullptr},
                            {"role", nullptr},
                            {"cloudHistoryEnabled", false}};

// One fake service is shared by the suite, while the data folder, the event record and the
// in-memory keychain belong to each test.
class CloudCommands : public testing::CommandTest {
 protected:
  CloudCommands() : CommandTest(&shell_) {
    fs::create_directories(root_.path() / "data");
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1.0.0");
  }
  // The fake is started once for all tests; SetUp resets it, so scripts and recorded requests do
  // not carry over from one test to the next.
  static void SetUpTestSuite() { fake_ = new tep_core::cloud::testing::FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ready());
    fake_->reset();
    // The address is known only once the fake runs, so the variables are set here and not in the
    // constructor. They stay in place as long as the fixture holds them.
    base_ = std::make_unique<ScopedEnv>("QUAMOR_BASE_URL", fake_->https_url());
    // The fake speaks HTTPS with its own authority, which OpenSSL finds through this variable;
    // without it the certificate check would refuse the connection.
    trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", fake_->ca_file());
    tep_core::platform::set_credential_store_for_tests(keychain_.factory());
  }
  void TearDown() override {
    CommandTest::TearDown();
    // The installed factory is tied to keychain_, a member of this fixture, so it has to be taken
    // out before the fixture is destroyed.
    tep_core::platform::set_credential_store_for_tests({});
  }

  // Sends a command without waiting; the answer arrives in the future.
  std::future<shell::InvokeAnswer> start(const std::string& command, Json args) {
    // The dispatcher reports through this flag whether it knows the command, so a misspelt name
    // fails here by name.
    bool handled = false;
    auto future = testing::dispatch(dispatcher_, command, std::move(args), handled);
    EXPECT_TRUE(handled) << command;
    return future;
  }
  // Waits (at most 10 seconds) until `count` scripted answers are held at the fake.
  void wait_held(int count) {
    for (int i = 0; i < 500; ++i) {
      if (fake_->holding() == count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "The request never reached the fake cloud within 10 seconds.";
  }
  // Folds three outcomes into one string: "timeout", "answered ..." for an unexpected success, or
  // the bare error text. Unlike value_or_error it adds no "!" in front. It consumes the future, so
  // it can be called once for each.
  std::string error_of(std::future<shell::InvokeAnswer>& future) {
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "timeout";
    auto answer = future.get();
    return answer.ok ? "answered " + answer.value.dump() : answer.value.get<std::string>();
  }

  static inline tep_core::cloud::testing::FakeCloud* fake_ = nullptr;
  EventShell shell_;
  tep_core::platform::MemoryCredentials keychain_;
  std::unique_ptr<ScopedEnv> base_;
  std::unique_ptr<ScopedEnv> trust_;
};

TEST_F(CloudCommands, WithTheSwitchOffOnlySignOutAndStatusWork) {
  // value_or_error marks an error with a leading "!", which keeps it apart from a command that
  // answers the same string.
  const std::string off = std::string("!") + texts::kCloudDisabled;
  EXPECT_EQ(value_or_error("quamor_device_start"), off);
  EXPECT_EQ(value_or_error("quamor_device_poll", {{"deviceCode", "dc"}}), off);
  EXPECT_EQ(value_or_error("quamor_refresh_account"), off);
  // Signing out with nobody signed in succeeds and answers null.
  EXPECT_EQ(value_or_error("quamor_sign_out"), nullptr);
  EXPECT_EQ(value_or_error("quamor_status"), kSignedOutOff);
  // Nothing reached the service.
  EXPECT_EQ(fake_->requests(), Json::array());
  EXPECT_TRUE(shell_.taken().empty());
}

TEST_F(CloudCommands, TheWholeSignInAndTheSwitchEvent) {
  Json on = kSignedOutOff;
  on["cloudEnabled"] = true;
  EXPECT_EQ(value_or_error("quamor_set_cloud_enabled", {{"enabled", true}}), on);
  // This must stop the test on a mismatch, because the next lines index the first event.
  ASSERT_EQ(shell_.taken().size(), 1u);
  EXPECT_EQ(shell_.taken()[0].first, "quamor-cloud-changed");
  // The event carries the same object as the command's answer, so a window can use it without
  // asking for the status.
  EXPECT_EQ(shell_.taken()[0].second, on);

  const Json started = value_or_error("quamor_device_start");
  ASSERT_TRUE(started.is_object()) << started.dump();
  const std::string code = started["device_code"].get<std::string>();
  // The computer signs in under its own name.
  const Json label = {{"label", tep_core::cloud::machine_label()}};
  EXPECT_EQ(fake_->requests().back()["body"], label.dump());
  // Waiting for approval is an ordinary answer, not an error; the same code is polled again after
  // the approval.
  EXPECT_EQ(value_or_error("quamor_device_poll", {{"deviceCode", code}}), "pending");
  fake_->device("approve", Json{{"lab_id", "lab-9"},
                                {"user_id", "u-9"},
                                {"lab_name", "Nine"},
                                {"role", "leader"},
                                {"cloud_history_enabled", false}});
  EXPECT_EQ(value_or_error("quamor_device_poll", {{"deviceCode", code}}), "granted");
  // historyOwner joins the two ids from the approval: "lab-9" and "u-9" give "lab-9:u-9".
  const Json signed_in = {{"managed", true},
                          {"cloudEnabled", true},
                          {"signedIn", true},
                          {"labName", "Nine"},
                          {"historyOwner", "lab-9:u-9"},
                          {"role", "leader"},
                          {"cloudHistoryEnabled", false}};
  EXPECT_EQ(value_or_error("quamor_status"), signed_in);
  // The scripted account holds a new name and no role, so the refresh must replace the stored name
  // and also clear the earlier "leader".
  fake_->script("GET", "/api/desktop/lab/account",
                Json{{"status", 200}, {"body", Json{{"lab_name", "Nine Renamed"}}}});
  Json renamed = signed_in;
  renamed["labName"] = "Nine Renamed";
  renamed["role"] = nullptr;  // the account named no role
  EXPECT_EQ(value_or_error("quamor_refresh_account"), renamed);

  // The same value again is still a whole change, announced like any other; a change that
  // fails announces nothing.
  EXPECT_EQ(value_or_error("quamor_set_cloud_enabled", {{"enabled", true}}), renamed);
  // Two events in all: the first switch-on and this repeat. The polls, the grant and the refresh
  // in between added none.
  EXPECT_EQ(shell_.taken().size(), 2u);
  const fs::path lock = root_.path() / "data" / "quamor-cloud-switch.lock";
  // The earlier changes may have left a real lock file, and create_symlink fails on a path that
  // exists.
  fs::remove(lock);
  fs::create_symlink(root_.path() / "elsewhere", lock);
  EXPECT_EQ(value_or_error("quamor_set_cloud_enabled", {{"enabled", false}}),
            std::string("!") + texts::kLockIsSymlink);
  EXPECT_EQ(shell_.taken().size(), 2u);
  // This removes the link itself, not its target. Left in place, it would make the switch-off
  // below fail as well.
  fs::remove(lock);

  // Signed out with the switch off: the status reads the metadata file alone.
  EXPECT_EQ(value_or_error("quamor_sign_out"), nullptr);
  EXPECT_EQ(value_or_error("quamor_set_cloud_enabled", {{"enabled", false}}), kSignedOutOff);
  EXPECT_EQ(keychain_.size(), 0u);
  // The fake marks a request it refused with "rejected", so this checks the whole exchange at
  // once, including calls whose answers were not looked at.
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

TEST_F(CloudCommands, ASignOutWhileAPollWaitsCancelsItsSave) {
  ASSERT_EQ(value_or_error("quamor_set_cloud_enabled", {{"enabled", true}})["cloudEnabled"], true);
  const Json started = value_or_error("quamor_device_start");
  // The device is approved first, and its JSON becomes the body of the held poll. The poll
  // therefore does receive a valid grant, and only the sign-out can stop it from being saved.
  const Json device = fake_->device("approve")["device"];
  fake_->script("POST", "/api/desktop/device/poll",
                Json{{"hold", true}, {"status", 200}, {"body", device}});
  auto poll = start("quamor_device_poll", {{"deviceCode", started["device_code"]}});
  // Without this wait the sign-out could run before the poll has started, and the test would no
  // longer cover the overlap.
  wait_held(1);
  // The answer arrives while the poll is still held, so a sign-out does not wait for a running
  // poll.
  EXPECT_EQ(value_or_error("quamor_sign_out"), nullptr);
  fake_->release();
  EXPECT_EQ(error_of(poll), texts::kSignInCancelled);
  EXPECT_EQ(value_or_error("quamor_status")["signedIn"], false);
  // The grant was delivered after the sign-out, yet no credential reached the keychain.
  EXPECT_EQ(keychain_.size(), 0u);
}

TEST_F(CloudCommands, APollThatGetsItsDeviceWhileTheSwitchGoesOffSavesNothing) {
  ASSERT_EQ(value_or_error("quamor_set_cloud_enabled", {{"enabled", true}})["cloudEnabled"], true);
  const Json started = value_or_error("quamor_device_start");
  const Json device = fake_->device("approve")["device"];
  fake_->script("POST", "/api/desktop/device/poll",
                Json{{"hold", true}, {"status", 200}, {"body", device}});
  auto poll = start("quamor_device_poll", {{"deviceCode", started["device_code"]}});
  wait_held(1);
  // Turning off writes its new generation, then waits for the poll's operation to end.
  auto off = start("quamor_set_cloud_enabled", {{"enabled", false}});
  const fs::path data = root_.path() / "data";
  // Releasing the poll too early would let it finish while the switch still reads on. The loop
  // looks at the settings file itself, up to 500 times 20 ms, until the new value is on disk.
  for (int i = 0; i < 500; ++i) {
    auto settings = tep_core::cloud::read_settings(data);
    if (settings && !settings->enabled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(tep_core::cloud::read_settings(data).value().enabled)
      << "The switch was not written off within 10 seconds.";
  fake_->release();
  // The poll checks the switch after the service has answered, so the grant it holds is refused
  // with the same text as a poll begun with the switch off.
  EXPECT_EQ(error_of(poll), texts::kCloudDisabled);
  // The bounded wait turns a switch-off that hangs into a failure; a bare get() would block
  // forever.
  ASSERT_EQ(off.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(off.get().ok);
  EXPECT_EQ(keychain_.size(), 0u);
  EXPECT_EQ(value_or_error("quamor_status"), kSignedOutOff);
}

}  // namespace
}  // namespace vexa_workbench::commands
