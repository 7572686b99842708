// The cloud command wrapper against the shared fake cloud: the order of its checks, what
// the work is handed, how long the operation is held, and tasks that never complete.
#include "core/cloud/sweep.hpp"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {
namespace {

using namespace std::chrono_literals;
using platform::MemoryCredentials;
using tep_core::testing::ScopedEnv;
using tep_core::testing::TempDir;

// A blocking pool of plain threads, joined when the test ends.
class Pool {
 public:
  ~Pool() {
    // Destroying a thread that is still joinable ends the process, so each one is joined first.
    for (auto& thread : threads_) thread.join();
  }
  BlockingSpawn spawn() {
    // The returned function points back at this pool, so the pool must outlive it. Each task gets
    // its own thread.
    return [this](std::function<void()> task) { threads_.emplace_back(std::move(task)); };
  }

 private:
  std::vector<std::thread> threads_;
};

class SweepTest : public testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // lines below would go on to use a fake that may not have started.
    if (HasFatalFailure()) return;
    platform::set_credential_store_for_tests(keychain_.factory());
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    base_.emplace("QUAMOR_BASE_URL", fake_->https_url());
  }
  // The override is process-wide while keychain_ ends with the fixture, so it is taken out before
  // the members are destroyed.
  void TearDown() override { platform::set_credential_store_for_tests({}); }

  // Signs a device in for the fake's https origin, with a token the fake accepts.
  Device sign_in() {
    Device device;
    device.user_id = "u-7";
    device.access_token = fake_->token();
    device.lab_id = "lab-7";
    device.lab_name = "Lab Seven";
    // Uses env_ as it is at the time of the call, so a test that replaces env_ must do so before
    // signing in.
    auto location = Location::create(env_, *validated_origin(fake_->https_url()));
    EXPECT_TRUE(location) << location.error().message();
    // No expected generation is given, so this save does not depend on an earlier read.
    auto saved = location->save_current(device, std::nullopt);
    EXPECT_TRUE(saved) << saved.error().message();
    return device;
  }

  // The account route through the wrapper, counting the calls of the work.
  CloudResult<Json> account(std::atomic<int>& calls) {
    // The work may hold the counter by reference because sweep_blocking does not return before the
    // work has ended.
    return sweep_blocking<Json>(
        env_, pool_.spawn(), [&calls](const std::string& url, const Device& device) {
          ++calls;
          return device_call(url, device.access_token, "GET", "/api/desktop/lab/account",
                             std::nullopt, Client::kDefaultTimeout);
        });
  }

  TempDir dir_{"cloud-sweep"};
  env::Env env_ = env::Env::create(dir_.path() / "data", dir_.path() / "res", std::nullopt, "test");
  MemoryCredentials keychain_;
  std::optional<ScopedEnv> trust_;
  std::optional<ScopedEnv> base_;
  // Declared last and so destroyed first: its threads are joined while the environment, the
  // keychain and the variables they may use still exist.
  Pool pool_;
};

TEST_F(SweepTest, TheGateThenTheDeviceRefuseBeforeAnyRequest) {
  struct Case {
    const char* name;
    bool switch_on;
    bool signed_in;
    bool plain_http_base;
    bool store_fails;
    SweepError expected;
  };
  // Each row breaks one condition. The "switch off" row is signed in, for example, so its refusal
  // can only come from the gate.
  const Case cases[] = {
      {"switch off", false, true, false, false,
       SweepError::make(0, "cloud_disabled", text::kCloudDisabled)},
      {"signed out", true, false, false, false,
       SweepError::make(401, "device_unauthorized", text::kDeviceUnauthorized)},
      {"plain http base URL", true, true, true, false,
       SweepError::make(0, "credential_store_unavailable", text::kOriginRules)},
      {"credential store locked", true, true, false, true,
       SweepError::make(0, "credential_store_unavailable", text::kCredentialStoreUnavailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder{"cloud-sweep-case"};
    // A new data folder keeps the switch setting of one case from reaching the next.
    env_ = env::Env::create(folder.path() / "data", folder.path() / "res", std::nullopt, "test");
    if (c.signed_in) sign_in();
    ASSERT_TRUE(set_enabled(env_, c.switch_on ? Switch::On : Switch::Off));
    // Comes after the setup, so the request log checked below belongs to the wrapped call alone.
    fake_->reset();
    std::optional<ScopedEnv> base;
    // Set only after sign_in has stored a device for the https origin, so the refusal is due to
    // the base URL and not to a missing device.
    if (c.plain_http_base) base.emplace("QUAMOR_BASE_URL", fake_->http_url());
    // Armed last, because it fails just one read: an earlier step that read the store would use it
    // up.
    if (c.store_fails) keychain_.fail_next(MemoryCredentials::Op::Get, 1);

    std::atomic<int> calls{0};
    auto answer = account(calls);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
    // The two checks differ: the work was not entered, and nothing else sent a request either.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(fake_->requests().empty()) << fake_->requests().dump();
  }
}

TEST_F(SweepTest, TheWorkRunsOnAPoolThreadWithTheDeviceAndItsAnswerPassesUnchanged) {
  const Device device = sign_in();
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  fake_->control("POST", "/account",
                 Json{{"token", device.access_token},
                      {"account",
                       {{"user_id", "u-7"},
                        {"lab_name", "Lab Seven"},
                        {"role", nullptr},
                        {"cloud_history_enabled", false}}}});

  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  std::string seen_url;
  Device seen;
  auto answer =
      sweep_blocking<Json>(env_, pool_.spawn(), [&](const std::string& url, const Device& given) {
        // These locals are written on the worker without a lock. The caller reads them only after
        // the future has delivered the result, which orders the writes before the reads.
        worker = std::this_thread::get_id();
        seen_url = url;
        seen = given;
        return device_call(url, given.access_token, "GET", "/api/desktop/lab/account", std::nullopt,
                           Client::kDefaultTimeout);
      });
  ASSERT_TRUE(answer) << answer.error().to_json().dump();
  EXPECT_NE(worker, caller);
  EXPECT_EQ(seen_url, fake_->https_url());
  EXPECT_EQ(seen, device);
  EXPECT_EQ((*answer)["lab_name"], "Lab Seven") << answer->dump();

  // The work's own error reaches the caller as the work gave it.
  fake_->script("GET", "/api/desktop/lab/account",
                Json{{"status", 403},
                     {"body", Json{{"error", {{"code", "forbidden"}, {"message", "Non."}}}}}});
  std::atomic<int> calls{0};
  auto refused = account(calls);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_EQ(refused.error().code, "forbidden");
  EXPECT_EQ(refused.error().message, "Non.");
  // One call means that a refusal by the service is passed on and not retried.
  EXPECT_EQ(calls.load(), 1);
}

// The operation is held for the whole work, and the work is not cancelled: a request it
// sends after the switch went off still gets its answer, and turning off waits for it.
TEST_F(SweepTest, TurningOffWaitsForTheWorkWhoseRequestRunsToItsAnswer) {
  sign_in();
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  // Declared outside the work on purpose. The destructor of a std::async future waits for its
  // task; inside the work it would wait for the switch-off, which itself waits for the work to
  // return.
  std::future<Status> off;
  bool off_waited = false;
  auto answer = sweep_blocking<Json>(
      env_, pool_.spawn(), [&](const std::string& url, const Device& device) -> CloudResult<Json> {
        off = std::async(std::launch::async, [this] { return set_enabled(env_, Switch::Off); });
        // The switch file reads off (still pending) once the change has begun.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Settings that cannot be read count as still on, so a failed read prolongs the wait
        // instead of ending it early.
        while (read_settings(env_.data_dir()).value_or(Settings{true}).enabled) {
          if (std::chrono::steady_clock::now() > deadline) {
            // Records the failure without leaving the work, which still has to return a result.
            ADD_FAILURE() << "Turning the switch off wrote nothing within 20 s.";
            break;
          }
          std::this_thread::yield();
        }
        auto sent = device_call(url, device.access_token, "GET", "/api/desktop/lab/account",
                                std::nullopt, Client::kDefaultTimeout);
        // A wait of 0 ms only looks at the state. It is taken while the work still holds its
        // operation, so a finished switch-off here would mean that it had not waited.
        off_waited = off.wait_for(0ms) != std::future_status::ready;
        return sent;
      });
  ASSERT_TRUE(answer) << answer.error().to_json().dump();
  EXPECT_TRUE(off_waited) << "turning off returned while the work still held its operation";
  ASSERT_EQ(off.wait_for(20s), std::future_status::ready)
      << "turning off did not return within 20 s after the work ended";
  EXPECT_TRUE(off.get());
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(SweepTest, ATaskThatFailsOrIsDroppedIsSweepTaskFailed) {
  sign_in();
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  const auto work = [](const std::string&, const Device&) -> CloudResult<Json> {
    return Json::object();
  };
  // This pool takes the task and destroys it unrun. The only promise goes with it, so the waiting
  // get() throws a future_error, which the wrapper turns into the answer.
  auto dropped = sweep_blocking<Json>(
      env_, [](std::function<void()>) {}, work);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), sweep_task_failed());
  EXPECT_EQ(dropped.error().message, text::kSweepTaskFailed);

  auto thrown = sweep_blocking<Json>(env_, pool_.spawn(),
                                     [](const std::string&, const Device&) -> CloudResult<Json> {
                                       // Caught inside the task, so it does not end the pool's
                                       // thread; the text "broken" is not passed on.
                                       throw std::runtime_error("broken");
                                     });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), sweep_task_failed());
}

}  // namespace
}  // namespace tep_core::cloud
