#include "core/platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;
using tep_core::platform::CredentialStore;
using tep_core::platform::kCredentialStoreError;
using tep_core::platform::secret_service_store;

namespace {

// These tests talk to a real Secret Service, which tests/secret_service/run.sh provides
// (and tells through TEP_SECRET_SERVICE); run elsewhere they would touch the developer's
// own keyring, so they skip.
bool launched_as(const char* mode) {
  const char* value = std::getenv("TEP_SECRET_SERVICE");
  return value != nullptr && std::string(value) == mode;
}

// The accounts of every item the service holds under `service`, locked or not.
std::multiset<std::string> accounts_of(const std::string& service) {
  static const SecretSchema any = {
      "any",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::multiset<std::string> accounts;
  for (GList* at = items; at != nullptr; at = at->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(at->data));
    auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
    accounts.insert(account ? account : "");
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  return accounts;
}

TEST(SecretServiceStore, RoundTripReplaceAndDelete) {
  if (!launched_as("session")) GTEST_SKIP() << "run through tests/secret_service/run.sh";
  const std::string service = "dev.quamor.workbench.test-round-trip";
  auto store = secret_service_store(service, "account-a");

  auto missing = store->get();
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  const std::string secret = R"({"access_token":"qmr_dev_é1","lab_id":"x"})";
  ASSERT_TRUE(store->set(secret));
  EXPECT_EQ(store->get().value(), secret);
  // A second handle of the same entry reads what the first stored.
  EXPECT_EQ(secret_service_store(service, "account-a")->get().value(), secret);

  // Setting again replaces the secret of the one item instead of adding a second.
  ASSERT_TRUE(store->set("second"));
  EXPECT_EQ(store->get().value(), "second");
  EXPECT_EQ(accounts_of(service), std::multiset<std::string>{"account-a"});

  ASSERT_TRUE(store->remove());
  EXPECT_FALSE(store->get().value().has_value());
  EXPECT_TRUE(accounts_of(service).empty());
  // Deleting a missing entry is success.
  EXPECT_TRUE(store->remove());
}

TEST(SecretServiceStore, TwoAccountsAreTwoItems) {
  if (!launched_as("session")) GTEST_SKIP() << "run through tests/secret_service/run.sh";
  const std::string service = "dev.quamor.workbench.test-two";
  auto first = secret_service_store(service, "folder-one");
  auto second = secret_service_store(service, "folder-two");
  // The same account under another service is an item of its own as well.
  auto other_service = secret_service_store(service + ".other", "folder-one");
  ASSERT_TRUE(first->set("one"));
  ASSERT_TRUE(second->set("two"));
  ASSERT_TRUE(other_service->set("three"));

  EXPECT_EQ(accounts_of(service), (std::multiset<std::string>{"folder-one", "folder-two"}));
  EXPECT_EQ(first->get().value(), "one");
  EXPECT_EQ(second->get().value(), "two");
  EXPECT_EQ(other_service->get().value(), "three");

  ASSERT_TRUE(first->remove());
  EXPECT_EQ(second->get().value(), "two");
  EXPECT_EQ(other_service->get().value(), "three");
  ASSERT_TRUE(second->remove());
  ASSERT_TRUE(other_service->remove());
}

// Run twice by `run.sh --locked`: the first session stores an item, the second finds its
// collection locked with no way to unlock it. A locked entry must fail, never read as absent
// or count as deleted.
TEST(SecretServiceStoreLocked, ALockedEntryIsAFailureNotAnAbsence) {
  const std::string service = "dev.quamor.workbench.test-locked";
  if (launched_as("seed-locked")) {
    ASSERT_TRUE(secret_service_store(service, "account")->set("seeded"));
    return;
  }
  if (!launched_as("locked")) GTEST_SKIP() << "run through tests/secret_service/run.sh --locked";
  auto store = secret_service_store(service, "account");
  auto got = store->get();
  ASSERT_FALSE(got) << (got->has_value() ? **got : "(no entry)");
  EXPECT_EQ(got.error().message(), kCredentialStoreError);
  auto removed = store->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), kCredentialStoreError);
  auto set = secret_service_store(service, "another")->set("new");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), kCredentialStoreError);
  // The item is still there, the one item of the service (a locked keyring file does not
  // show the attribute values, only that the item matches).
  EXPECT_EQ(accounts_of(service).size(), 1u);
}

TEST(SecretServiceStoreWithoutBus, EveryOperationGivesTheSentenceAndNoFile) {
  if (!launched_as("none")) GTEST_SKIP() << "run through tests/secret_service/run.sh --no-bus";
  auto store = secret_service_store("dev.quamor.workbench.test-no-bus", "account");
  const std::string secret = "qmr_dev_never-written-anywhere";

  auto got = store->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kCredentialStoreError);
  auto set = store->set(secret);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), kCredentialStoreError);
  auto removed = store->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), kCredentialStoreError);

  // No plaintext fallback: nothing below the private HOME and XDG folders holds the secret.
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* folder = std::getenv(variable);
    ASSERT_NE(folder, nullptr) << variable;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
