#include "core/platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace tep_core::platform {

namespace {

// Items are matched by the two attributes alone, whatever schema name another program
// stored them under, so the entry stays one item however it was made.
const SecretSchema* schema() {
  static const SecretSchema value = {"dev.quamor.workbench.Credential",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// Every failure is the same sentence: the service's own message may name the collection
// or the item, and the person can do the same thing about each cause.
tl::unexpected<Error> store_failure(GError* error) {
  if (error != nullptr) g_error_free(error);
  return fail(kCredentialStoreError);
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  Result<std::optional<std::string>> get() override {
    auto items = TRY(search());
    std::optional<std::string> secret;
    for (GList* at = items.get(); at != nullptr && !secret; at = at->next) {
      SecretValue* value = secret_item_get_secret(SECRET_ITEM(at->data));
      if (value == nullptr) continue;
      const gchar* text = secret_value_get_text(value);
      if (text != nullptr) secret = std::string(text);
      secret_value_unref(value);
    }
    return secret;
  }

  Status set(const std::string& secret) override {
    // The Secret Service keeps text; a secret with a 0 byte would be cut short there, so
    // it is refused rather than stored shorter than given.
    if (secret.find('\0') != std::string::npos) return fail(kCredentialStoreError);
    GError* error = nullptr;
    const std::string label = "Quamor credential (" + service_ + ")";
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (error != nullptr || !stored) return store_failure(error);
    return {};
  }

  Status remove() override {
    auto items = TRY(search());
    for (GList* at = items.get(); at != nullptr; at = at->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) {
        return store_failure(error);
      }
    }
    return {};
  }

 private:
  struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
  };
  using Items = std::unique_ptr<GList, ListFree>;

  // The entry's items, unlocked and with their secrets loaded. The simple lookup and clear
  // calls of libsecret answer "nothing found" and "nothing deleted" for an item whose
  // collection stays locked (the unlock prompt refused or impossible), which would read a
  // locked keyring as signed out and report a sign-out that removed nothing; an item still
  // locked after the search is therefore the store's failure.
  Result<Items> search() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr || error != nullptr) {
      if (service != nullptr) g_object_unref(service);
      return store_failure(error);
    }
    GHashTable* attributes = secret_attributes_build(schema(), "service", service_.c_str(),
                                                     "account", account_.c_str(), nullptr);
    Items items(secret_service_search_sync(
        service, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error));
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error != nullptr) return store_failure(error);
    for (GList* at = items.get(); at != nullptr; at = at->next) {
      if (secret_item_get_locked(SECRET_ITEM(at->data))) return fail(kCredentialStoreError);
    }
    return items;
  }

  std::string service_;
  std::string account_;
};

std::mutex& factory_mutex() {
  static std::mutex value;
  return value;
}

CredentialStoreFactory& factory_override() {
  static CredentialStoreFactory value;
  return value;
}

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(const std::string& service,
                                                      const std::string& account) {
  return std::make_unique<SecretServiceStore>(service, account);
}

std::unique_ptr<CredentialStore> open_credential_store(const std::string& service,
                                                       const std::string& account) {
  CredentialStoreFactory factory;
  {
    std::lock_guard lock(factory_mutex());
    factory = factory_override();
  }
  if (factory) return factory(service, account);
  return secret_service_store(service, account);
}

void set_credential_store_for_tests(CredentialStoreFactory factory) {
  std::lock_guard lock(factory_mutex());
  factory_override() = std::move(factory);
}

class MemoryCredentials::Entry final : public CredentialStore {
 public:
  Entry(MemoryCredentials& owner, Key key) : owner_(owner), key_(std::move(key)) {}

  Result<std::optional<std::string>> get() override {
    if (owner_.take_failure(Op::Get)) return fail(kCredentialStoreError);
    std::lock_guard lock(owner_.mutex_);
    auto found = owner_.secrets_.find(key_);
    if (found == owner_.secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  Status set(const std::string& secret) override {
    if (owner_.take_failure(Op::Set)) return fail(kCredentialStoreError);
    std::lock_guard lock(owner_.mutex_);
    owner_.secrets_[key_] = secret;
    return {};
  }

  Status remove() override {
    if (owner_.take_failure(Op::Remove)) return fail(kCredentialStoreError);
    std::lock_guard lock(owner_.mutex_);
    owner_.secrets_.erase(key_);
    return {};
  }

 private:
  MemoryCredentials& owner_;
  Key key_;
};

std::unique_ptr<CredentialStore> MemoryCredentials::entry(const std::string& service,
                                                          const std::string& account) {
  return std::make_unique<Entry>(*this, Key{service, account});
}

CredentialStoreFactory MemoryCredentials::factory() {
  return [this](const std::string& service, const std::string& account) {
    return entry(service, account);
  };
}

std::optional<std::string> MemoryCredentials::secret(const std::string& service,
                                                     const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = secrets_.find(Key{service, account});
  if (found == secrets_.end()) return std::nullopt;
  return found->second;
}

void MemoryCredentials::put(const std::string& service, const std::string& account,
                            std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_[Key{service, account}] = std::move(secret);
}

std::size_t MemoryCredentials::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

void MemoryCredentials::fail_next(Op op, int count) {
  std::lock_guard lock(mutex_);
  failures_[op] = count;
}

int MemoryCredentials::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto found = calls_.find(op);
  return found == calls_.end() ? 0 : found->second;
}

bool MemoryCredentials::take_failure(Op op) {
  std::lock_guard lock(mutex_);
  ++calls_[op];
  int& left = failures_[op];
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

}  // namespace tep_core::platform
