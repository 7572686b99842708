/*
 * Checks the credential code in three settings: plain function calls, `disconnect_with` on an
 * in-memory store beside a fake Google, and `disconnect` on a real Secret Service. The fake logs
 * each request, so the tests can assert what was sent as well as what was deleted. The Secret
 * Service tests depend on TEP_SECRET_SERVICE: they skip when it is unset, and its value "session"
 * or "none" picks which of the two runs. Process-wide settings changed inside a test body are put
 * back before its assertions, which may leave the test early.
 */
#include "core/connectors/google_auth.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/connectors/testing/fake_google.hpp"

namespace tep_core::google_auth {
namespace {

using connectors::testing::FakeGoogleSuite;

TEST(GoogleAuth, StatusIsAlwaysUnconfiguredWithANullEmail) {
  EXPECT_EQ(json::dump(status().to_json()), R"({"configured":false,"email":null})");
}

TEST(GoogleAuth, ConnectRefusesWithoutOpeningTheBrowser) {
  // Counts calls of the opener, so the test would notice a browser opened ahead of the refusal.
  int opened = 0;
  auto got = connect([&](const std::string&) -> Status {
    ++opened;
    return {};
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), cloud::SweepError::make(0, "google_not_configured", kNotConfigured));
  EXPECT_EQ(opened, 0);
}

TEST(GoogleAuth, AccessTokenRefusesWithoutReadingTheEntry) {
  platform::MemoryCredentials memory;
  platform::set_credential_store_for_tests(memory.factory());
  memory.put(kService, kAccount, R"({"refreshToken":"r","email":"a@b.c"})");
  auto got = access_token();
  // Uninstalled before the first ASSERT, which returns on failure and would otherwise leave later
  // tests on a factory whose `memory` is gone.
  platform::set_credential_store_for_tests({});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "google_not_configured");
  EXPECT_EQ(got.error().status, 0);
  // The entry planted above is valid, so the refusal alone would not show whether it was read; the
  // call count does.
  EXPECT_EQ(memory.calls(platform::MemoryCredentials::Op::Get), 0);
}

TEST(GoogleAuth, PercentEncodeKeepsOnlyTheUnreservedBytes) {
  // The NUL case gives its length explicitly, since a string built from the bare literal would end
  // at the first byte and be empty. The bytes \xc3\xa9 cover values above 0x7f, which are negative
  // where `char` is signed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b+c~", "a%20b%2Bc~"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"*", "%2A"},
      {"\xc3\xa9", "%C3%A9"},
      {"a=b&c/d", "a%3Db%26c%2Fd"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(GoogleAuth, SavedNeedsBothKeysOnceAsStrings) {
  EXPECT_TRUE(read_saved(R"({"refreshToken":"r","email":"e","other":1})"));
  // In turn: a missing email, a missing token, a value that is not a string, a repeated key, an
  // array at the top, and two texts that are not JSON.
  const std::vector<std::string> unreadable = {
      R"({"refreshToken":"r"})",
      R"({"email":"e"})",
      R"({"refreshToken":"r","email":5})",
      R"({"refreshToken":"r","email":"e","email":"f"})",
      R"(["r","e"])",
      "not json",
      "",
  };
  for (const auto& text : unreadable) EXPECT_FALSE(read_saved(text)) << text;
}

// The credential entries in memory, behind the same Store the OS store implements.
class MemoryStore final : public Store {
 public:
  explicit MemoryStore(platform::MemoryCredentials& memory)
      : entry_(memory.entry(kService, kAccount)) {}
  // Reports a failure with the same sentence as `OsStore`, so the tests can compare messages with
  // `kStoreError`.
  Result<std::optional<std::string>> get() override {
    auto got = entry_->get();
    if (!got) return fail(kStoreError);
    return *got;
  }
  Status remove() override {
    if (!entry_->remove()) return fail(kStoreError);
    return {};
  }

 private:
  std::unique_ptr<platform::CredentialStore> entry_;
};

class GoogleDisconnect : public FakeGoogleSuite {
 protected:
  // Each call builds a new `MemoryStore` over the same `memory_`, so entries outlive the store and
  // can be inspected after the disconnect.
  Status disconnect_memory() {
    return disconnect_with(
        [&]() -> Result<std::unique_ptr<Store>> { return std::make_unique<MemoryStore>(memory_); });
  }
  platform::MemoryCredentials memory_;
};

TEST_F(GoogleDisconnect, AReadableEntryIsRevokedThenDeleted) {
  {
    // The block must end before `disconnect_memory`, which locks this same mutex through
    // `disconnect_with`; a `std::mutex` cannot be locked twice by one thread. The slot is filled
    // so that its clearing can be observed.
    std::lock_guard lock(cache().mutex);
    cache().slot = Cached{"access", "a@b.c", std::chrono::steady_clock::now()};
  }
  memory_.put(kService, kAccount, R"({"refreshToken":"1//r t+é&x","email":"a@b.c"})");
  ASSERT_TRUE(disconnect_memory());
  EXPECT_EQ(memory_.secret(kService, kAccount), std::nullopt);
  EXPECT_FALSE(cache().slot);
  const Json log = fake_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["url"], "/revoke");
  EXPECT_EQ(log[0]["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0]["userAgent"], "Quamor Desktop");
  // The token holds characters that would change the form if sent raw: "&" would start a new field
  // and "+" would be read as a space. They arrive as %26 and %2B, and the real space as %20.
  EXPECT_EQ(log[0]["body"], "token=1%2F%2Fr%20t%2B%C3%A9%26x");
}

TEST_F(GoogleDisconnect, NoEntryOrAnUnreadableOneSendsNothing) {
  ASSERT_TRUE(disconnect_memory());
  // Valid JSON without an email, so `read_saved` returns nothing: there is no token to revoke, yet
  // the entry is still deleted.
  memory_.put(kService, kAccount, R"({"refreshToken":"r"})");
  ASSERT_TRUE(disconnect_memory());
  EXPECT_EQ(memory_.secret(kService, kAccount), std::nullopt);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(GoogleDisconnect, ARefusedRevocationStillDeletes) {
  // `post_form` returns this 400 as an ordinary answer, and `disconnect_with` discards it and goes
  // on to the deletion.
  fake_->script("POST", "/revoke", Json{{"status", 400}, {"json", {{"error", "invalid_token"}}}});
  memory_.put(kService, kAccount, R"({"refreshToken":"r","email":"e"})");
  ASSERT_TRUE(disconnect_memory());
  EXPECT_EQ(memory_.secret(kService, kAccount), std::nullopt);
}

TEST_F(GoogleDisconnect, ALockedStoreKeepsTheEntryAndSendsNothing) {
  memory_.put(kService, kAccount, R"({"refreshToken":"r","email":"e"})");
  // Makes the one read fail, so `disconnect_with` returns before revoking or removing and the
  // entry stays for a retry.
  memory_.fail_next(platform::MemoryCredentials::Op::Get, 1);
  auto got = disconnect_memory();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kStoreError);
  EXPECT_TRUE(memory_.secret(kService, kAccount));
  EXPECT_TRUE(fake_->requests().empty());
}

// Against a real Secret Service (tests/secret_service/run.sh): the entry the application
// would have saved is found by its attributes, revoked and deleted.
class GoogleDisconnectWithSecretService : public FakeGoogleSuite {
 protected:
  void SetUp() override {
    const char* mode = std::getenv("TEP_SECRET_SERVICE");
    // Skipping returns from SetUp at once, so the fake is not set up when there is no Secret
    // Service to test.
    if (mode == nullptr) GTEST_SKIP() << "run through tests/secret_service/run.sh";
    mode_ = mode;
    FakeGoogleSuite::SetUp();
    platform::set_credential_store_for_tests({});
  }
  std::string mode_;
};

TEST_F(GoogleDisconnectWithSecretService, TheKeyringEntryIsRevokedAndDeleted) {
  if (mode_ != "session") GTEST_SKIP() << "needs an unlocked Secret Service";
  // A second handle on the entry that `disconnect` opens for itself, used to plant secrets and to
  // see whether they are gone.
  auto entry = platform::secret_service_store(kService, kAccount);
  ASSERT_TRUE(disconnect());  // no entry: nothing sent
  EXPECT_TRUE(fake_->requests().empty());

  ASSERT_TRUE(entry->set("{broken"));
  ASSERT_TRUE(disconnect());
  EXPECT_EQ(entry->get().value(), std::nullopt);
  EXPECT_TRUE(fake_->requests().empty());

  ASSERT_TRUE(entry->set(R"({"refreshToken":"a b","email":"e@x"})"));
  ASSERT_TRUE(disconnect());
  EXPECT_EQ(entry->get().value(), std::nullopt);
  const Json log = fake_->requests();
  // One request in total also confirms that the two earlier disconnects sent nothing.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"], "token=a%20b");

  // Google out of reach: the entry goes all the same.
  ASSERT_TRUE(entry->set(R"({"refreshToken":"r","email":"e@x"})"));
  // The copy serves twice: its certificate file is carried into the unreachable setup, and the
  // whole value is put back afterwards. Only the `oauth` address matters here, as it is the one
  // `disconnect` uses.
  auto endpoints = google_api::endpoints();
  google_api::set_endpoints_for_tests(
      google_api::Endpoints{.oauth = "https://127.0.0.1:1", .ca_file = endpoints.ca_file});
  const auto offline = disconnect();
  // Restored before the result is asserted, so a failure does not leave later tests pointing at a
  // dead port.
  google_api::set_endpoints_for_tests(endpoints);
  ASSERT_TRUE(offline);
  EXPECT_EQ(entry->get().value(), std::nullopt);
}

TEST_F(GoogleDisconnectWithSecretService, WithoutASessionBusTheStoreSentenceComes) {
  if (mode_ != "none") GTEST_SKIP() << "needs run.sh --no-bus";
  // The store fails before any token is known, so the disconnect ends with the store's sentence
  // and no request.
  auto got = disconnect();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kStoreError);
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace tep_core::google_auth
