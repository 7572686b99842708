// The account side: the merge of the service's account details into the device, the
// status for every switch and metadata state, the computer's label, and the refresh
// against the fake cloud.
#include "core/cloud/account.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {
namespace {

namespace fs = std::filesystem;
namespace texts = text;
using platform::MemoryCredentials;
using tep_core::testing::read_file;
using tep_core::testing::ScopedEnv;
using tep_core::testing::write_file;

// Every field the merge can touch has a value here, so a dropped or overwritten one shows up in
// the comparison.
Device lab_device() {
  Device device;
  device.user_id = "u-1";
  device.access_token = "quamor_d_tok";
  device.lab_id = "lab-1";
  device.lab_name = "Lab One";
  device.role = "member";
  device.cloud_history_enabled = true;
  return device;
}

TEST(WithAccount, MergesTheAccountIntoTheDevice) {
  struct Case {
    const char* name;
    Account account;
    Device expected;
  };
  // Each expected device is the full one with a single edit, so a case states only what differs
  // and every other field is checked to have stayed.
  auto changed = [](auto edit) {
    Device d = lab_device();
    edit(d);
    return d;
  };
  const Case cases[] = {
      {"nothing in the account drops only the role", Account{},
       changed([](Device& d) { d.role.reset(); })},
      {"everything present", Account{"u-2", "Lab Two", "leader", false}, changed([](Device& d) {
         d.user_id = "u-2";
         d.lab_name = "Lab Two";
         d.role = "leader";
         d.cloud_history_enabled = false;
       })},
      {"an empty lab name keeps the device's", Account{std::nullopt, "", "member", std::nullopt},
       lab_device()},
      {"an unknown role drops the device's", Account{std::nullopt, std::nullopt, "owner", true},
       changed([](Device& d) { d.role.reset(); })},
      {"roles compare exactly", Account{std::nullopt, std::nullopt, "Leader", true},
       changed([](Device& d) { d.role.reset(); })},
  };
  for (const Case& c : cases) {
    const Device merged = with_account(lab_device(), c.account);
    EXPECT_EQ(merged, c.expected) << c.name;
    EXPECT_EQ(merged.access_token, "quamor_d_tok") << c.name;
    EXPECT_EQ(merged.lab_id, "lab-1") << c.name;
  }
}

TEST(ParseAccount, StatusesAndShapes) {
  // A null lab name and a missing cloud history flag both read as absent, and the unknown member
  // "x" is ignored.
  auto read = parse_account(200, R"({"user_id":"u","lab_name":null,"role":"leader","x":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(**read, (Account{"u", std::nullopt, "leader", std::nullopt}));
  // A 403 keeps the user and the lab name and turns cloud history off.
  EXPECT_EQ(**parse_account(403, ""), (Account{std::nullopt, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(*parse_account(404, "{}"), std::nullopt);
  // One case for each way to be unreadable: a member of the wrong type, JSON that is no object, a
  // body that is no JSON, and a success status other than 200.
  for (auto [status, body] : std::vector<std::pair<std::uint16_t, const char*>>{
           {200, R"({"role":7})"}, {200, "[]"}, {200, "<html></html>"}, {204, ""}}) {
    auto refused = parse_account(status, body);
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().code, "bad_answer") << body;
  }
  // Outside the 2xx range the status decides the error code, even when the body is not JSON.
  EXPECT_EQ(parse_account(500, "oops").error().code, "http_500");
}

// The status for every state of the switch and of the metadata file.
class CloudStatus : public ::testing::Test {
 protected:
  // The memory store replaces the system's credential store for each test, which also lets the
  // tests count calls and make them fail.
  void SetUp() override { platform::set_credential_store_for_tests(keychain_.factory()); }
  void TearDown() override { platform::set_credential_store_for_tests({}); }

  fs::path metadata() { return env_.data_dir() / "runtime" / kDeviceMetadataFile; }
  // A failed ASSERT in this helper ends only the helper. The test goes on, and its next status
  // comparison then reports the difference as well.
  void save(const Device& device) {
    auto at = current_location(env_);
    ASSERT_TRUE(at);
    ASSERT_TRUE(at->save_current(device, std::nullopt));
  }
  // Puts both outcomes into one text, so a table can expect either. The JSON starts with "{", so
  // the leading "!" cannot be mistaken for a status.
  std::string status_text() {
    auto status = quamor_status(env_);
    return status ? status->to_json().dump() : "!" + status.error().message();
  }

  // Without this variable the base address is the default one, which the metadata cases rely on
  // when they spell out an origin. It is declared before the environment, so it is in place when
  // that is built.
  ScopedEnv base_{"QUAMOR_BASE_URL", std::nullopt};
  tep_core::testing::TempDir dir_{"cloud-status"};
  MemoryCredentials keychain_;
  // Members are built in the order of declaration, so the temporary folder has to stay above this
  // line, which uses its path.
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "t");
};

// Statuses are compared as dumped text, so the order of the members counts as well as their
// values.
constexpr char kSignedOutOn[] =
    R"({"managed":true,"cloudEnabled":true,"signedIn":false,"labName":null,)"
    R"("historyOwner":null,"role":null,"cloudHistoryEnabled":false})";
constexpr char kSignedOutOff[] =
    R"({"managed":true,"cloudEnabled":false,"signedIn":false,"labName":null,)"
    R"("historyOwner":null,"role":null,"cloudHistoryEnabled":false})";

TEST_F(CloudStatus, SwitchOnReadsTheDevice) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  EXPECT_EQ(status_text(), kSignedOutOn);
  save(lab_device());
  EXPECT_EQ(status_text(),
            R"({"managed":true,"cloudEnabled":true,"signedIn":true,"labName":"Lab One",)"
            R"("historyOwner":"lab-1:u-1","role":"member","cloudHistoryEnabled":true})");
  // Takes away what a device may lack: without a user there is no history owner, and the empty lab
  // name shows as null. Cloud history stays true because it does not depend on the others.
  Device bare = lab_device();
  bare.user_id.reset();
  bare.role.reset();
  bare.lab_name.clear();
  bare.access_token = "quamor_d_other";
  save(bare);
  EXPECT_EQ(status_text(), R"({"managed":true,"cloudEnabled":true,"signedIn":true,"labName":null,)"
                           R"("historyOwner":null,"role":null,"cloudHistoryEnabled":true})");
  // A store that refuses is the status's error.
  keychain_.fail_next(MemoryCredentials::Op::Get, 1);
  EXPECT_EQ(status_text(), std::string("!") + texts::kCredentialStoreUnavailable);
}

TEST_F(CloudStatus, SwitchOffReadsTheMetadataFileAlone) {
  save(lab_device());
  ASSERT_TRUE(set_enabled(env_, Switch::Off));
  // Counted after the save and the switch change, so the comparison at the end covers the status
  // calls alone.
  const int gets = keychain_.calls(MemoryCredentials::Op::Get);
  // The saved device has a user, a role and cloud history on, yet this path reports none of them:
  // it takes only the lab name from the file.
  const std::string signed_in_off =
      R"({"managed":true,"cloudEnabled":false,"signedIn":true,"labName":"Lab One",)"
      R"("historyOwner":null,"role":null,"cloudHistoryEnabled":false})";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no metadata file
    std::string expected;
  };
  // Kept before the loop overwrites the file, so the first case tests what a real save writes and
  // not a handwritten copy.
  const std::string current = read_file(metadata());
  const Case cases[] = {
      {"saved for this origin", current, signed_in_off},
      {"another origin",
       R"({"lab_name":"Lab One","credential_origin":"https://other.quamor.invalid"})",
       kSignedOutOff},
      {"no origin", R"({"lab_name":"Lab One"})", kSignedOutOff},
      {"legacy file with a token, whatever its origin",
       R"({"access_token":"quamor_d_x","lab_name":"Lab One","credential_origin":"https://x"})",
       signed_in_off},
      {"empty lab name", R"({"lab_name":"","credential_origin":"https://cloud.quamor.invalid"})",
       R"({"managed":true,"cloudEnabled":false,"signedIn":true,"labName":null,)"
       R"("historyOwner":null,"role":null,"cloudHistoryEnabled":false})"},
      {"not JSON", "{", std::string("!") + texts::kMetadataInvalid},
      {"no file", std::nullopt, kSignedOutOff},
  };
  for (const Case& c : cases) {
    if (c.file) {
      write_file(metadata(), *c.file);
    } else {
      // The case without a file has to stay last: the directory created after the loop needs this
      // path to be free.
      fs::remove(metadata());
    }
    EXPECT_EQ(status_text(), c.expected) << c.name;
  }
  // A metadata path that cannot be read as a file.
  fs::create_directory(metadata());
  EXPECT_EQ(status_text(), std::string("!") + texts::kMetadataUnreadable);
  // With the switch off the credential store was never asked.
  EXPECT_EQ(keychain_.calls(MemoryCredentials::Op::Get), gets);
}

TEST_F(CloudStatus, AnUnfinishedChangeToOffIsAnError) {
  // Written by hand to get the half-finished state, off but still pending, without having to
  // interrupt a real switch change.
  write_file(env_.data_dir() / "quamor-cloud.json",
             R"({"enabled":false,"pending":true,"generation":"g","voice_generation":""})");
  EXPECT_EQ(status_text(), std::string("!") + texts::kChangePending);
}

TEST(MachineLabel, HostnameTrimmedOrTheDefault) {
  tep_core::testing::TempDir dir("hostname");
  struct Case {
    const char* name;
    std::optional<std::string> script;  // nothing: no hostname program at all
    std::string expected;
  };
  const Case cases[] = {
      {"trimmed", "printf '  lab-pc.local \\n'", "lab-pc.local"},
      {"white space only", "printf ' \\n\\t'", kDefaultMachineLabel},
      {"not UTF-8", "printf 'pc\\377'", kDefaultMachineLabel},
      {"its status is not looked at", "echo pc; exit 3", "pc"},
      {"missing", std::nullopt, kDefaultMachineLabel},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, so a script from an earlier case cannot be found by a later
    // one. For the missing program the folder stays empty.
    const fs::path bin = dir.path() / c.name;
    fs::create_directories(bin);
    if (c.script) {
      // The interpreter has an absolute path because PATH will hold only this folder. The scripts
      // get by with commands built into the shell for the same reason.
      write_file(bin / "hostname", "#!/bin/sh\n" + *c.script + "\n");
      fs::permissions(bin / "hostname", fs::perms::owner_all);
    }
    // Lives for one round of the loop, so the check after the loop runs with the original PATH
    // again.
    ScopedEnv path("PATH", bin.string());
    EXPECT_EQ(machine_label(), c.expected) << c.name;
  }
  // The real program of this computer prints something.
  EXPECT_FALSE(machine_label().empty());
}

class Refresh : public testing::CloudAccountTest {
 protected:
  std::optional<Device> stored() { return read_device_checked(env_).value(); }
};

// The cases run in order against one signed-in device and build on each other. The lab name set by
// the fourth case is still expected after the 403 of the fifth.
TEST_F(Refresh, MergesWhatTheServiceAnswers) {
  const Device device = sign_in(Json{{"role", "leader"}, {"lab_name", "Lab One"}});
  struct Case {
    const char* name;
    Json script;  // the account route's scripted answer
    std::function<void(Device&)> expected_change;
  };
  const Case cases[] = {
      {"404 changes nothing", Json{{"status", 404}, {"body", Json::object()}}, [](Device&) {}},
      {"500 changes nothing", Json{{"status", 500}, {"body", "oops"}}, [](Device&) {}},
      {"an HTML page with status 200 changes nothing", Json{{"mode", "html200"}}, [](Device&) {}},
      {"a new lab name",
       Json{{"status", 200}, {"body", Json{{"lab_name", "Lab Renamed"}, {"role", "leader"}}}},
       [](Device& d) { d.lab_name = "Lab Renamed"; }},
      {"403 drops the role and cloud history, keeps name and user",
       Json{{"status", 403}, {"body", Json::object()}},
       [](Device& d) {
         // The 403 account has no role and an explicit false for cloud history. The merge drops
         // the first and writes the second, while the absent name and user leave the device's own
         // values in place.
         d.role.reset();
         d.cloud_history_enabled = false;
       }},
  };
  // Carries the changes from case to case. Starting each case from the first device would lose the
  // renamed lab.
  Device expected = device;
  for (const Case& c : cases) {
    fake_->script("GET", "/api/desktop/lab/account", c.script);
    const int sets = keychain().calls(MemoryCredentials::Op::Set);
    refresh_account(env_);
    const Device before = expected;
    c.expected_change(expected);
    EXPECT_EQ(stored(), expected) << c.name;
    // Only a change is written.
    if (expected == before) {
      // The stored device alone would not show a needless save of equal values, so the writes to
      // the credential store are counted too.
      EXPECT_EQ(keychain().calls(MemoryCredentials::Op::Set), sets) << c.name;
    }
  }
  EXPECT_EQ(refused(), std::vector<std::string>{});
}

TEST_F(Refresh, AnUnchangedAccountWritesNothing) {
  const Device device = sign_in(Json{{"role", "member"}});
  // The fake's own answer repeats the device's details.
  const auto before = fs::last_write_time(metadata_file());
  const std::string text_before = read_file(metadata_file());
  const int sets = keychain().calls(MemoryCredentials::Op::Set);
  refresh_account(env_);
  EXPECT_EQ(keychain().calls(MemoryCredentials::Op::Set), sets);
  // A rewrite with the same bytes would pass the text comparison below, but it would normally move
  // the file's time.
  EXPECT_EQ(fs::last_write_time(metadata_file()), before);
  EXPECT_EQ(read_file(metadata_file()), text_before);
  EXPECT_EQ(stored(), device);
  // It did ask the service, with the device's token.
  const Json log = fake_->requests();
  // Has to end the test when the log is empty, because back() on an empty array is undefined. The
  // check also shows that the lack of writes does not come from a refresh that gave up before
  // asking.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["target"], "/api/desktop/lab/account");
  EXPECT_EQ(refused(), std::vector<std::string>{});
}

// Holds the answer back so that the sign-out falls between the refresh's first reads and its save.
// The answer carries a new lab name, so the merged device differs and the refresh really tries to
// save it.
TEST_F(Refresh, ASignOutDuringTheRequestLeavesTheComputerSignedOut) {
  const Device device = sign_in();
  fake_->script("GET", "/api/desktop/lab/account",
                Json{{"hold", true}, {"status", 200}, {"body", Json{{"lab_name", "Later"}}}});
  std::thread refresh([this] { refresh_account(env_); });
  bool held = false;
  // Waits at most 300 times 20 ms, which is 6 seconds, for the request to arrive. Signing out
  // earlier could let the refresh find no device and return without reaching the save.
  for (int i = 0; i < 300 && !held; ++i) {
    held = fake_->holding() == 1;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Must not be an ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the whole program.
  EXPECT_TRUE(held) << "The account request did not reach the fake cloud within 6 seconds.";
  EXPECT_TRUE(clear_device(env_));
  // The release has to come before the join, since the refresh thread is waiting for this answer.
  fake_->release();
  refresh.join();
  EXPECT_EQ(stored(), std::nullopt);
  // Both places are checked, as a late save could bring back the secret even while the device
  // still reads as signed out.
  EXPECT_FALSE(stored_secret());
}

}  // namespace
}  // namespace tep_core::cloud
