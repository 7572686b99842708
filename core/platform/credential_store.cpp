#include "core/platform/credential_store.hpp"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <optional>
#include <type_traits>

namespace tep_core::platform {

namespace {

// libsecret, and the GLib, GObject and GIO it brings with another dozen libraries, are
// opened when a credential is first read or written, not linked: every process of the
// executable (the tool servers too, which never touch credentials) would otherwise map and
// relocate them at start. The headers give the types; these are the calls the store makes.
struct SecretApi {
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_service_search_sync) service_search_sync = nullptr;
  decltype(&secret_item_get_secret) item_get_secret = nullptr;
  decltype(&secret_item_get_locked) item_get_locked = nullptr;
  decltype(&secret_item_delete_sync) item_delete_sync = nullptr;
  decltype(&secret_value_get_text) value_get_text = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_password_storev_sync) password_storev_sync = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_list_free_full) list_free_full = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_hash_table_new) hash_table_new = nullptr;
  decltype(&g_hash_table_insert) hash_table_insert = nullptr;
  decltype(&g_hash_table_unref) hash_table_unref = nullptr;
  GHashFunc str_hash = nullptr;
  GEqualFunc str_equal = nullptr;
};

// Loaded once for the process; null when libsecret is missing or lacks one of the calls,
// which the store reports as its one failure sentence.
const SecretApi* secret_api() {
  static const std::optional<SecretApi> api = []() -> std::optional<SecretApi> {
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    SecretApi loaded;
    bool complete = true;
    // dlsym on the handle also finds GLib's and GObject's calls: they are libsecret's own
    // dependencies.
    auto bind = [&](auto& slot, const char* name) {
      void* symbol = ::dlsym(handle, name);
      if (symbol == nullptr) complete = false;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(loaded.service_get_sync, "secret_service_get_sync");
    bind(loaded.service_search_sync, "secret_service_search_sync");
    bind(loaded.item_get_secret, "secret_item_get_secret");
    bind(loaded.item_get_locked, "secret_item_get_locked");
    bind(loaded.item_delete_sync, "secret_item_delete_sync");
    bind(loaded.value_get_text, "secret_value_get_text");
    bind(loaded.value_unref, "secret_value_unref");
    bind(loaded.password_storev_sync, "secret_password_storev_sync");
    bind(loaded.error_free, "g_error_free");
    bind(loaded.list_free_full, "g_list_free_full");
    bind(loaded.object_unref, "g_object_unref");
    bind(loaded.hash_table_new, "g_hash_table_new");
    bind(loaded.hash_table_insert, "g_hash_table_insert");
    bind(loaded.hash_table_unref, "g_hash_table_unref");
    bind(loaded.str_hash, "g_str_hash");
    bind(loaded.str_equal, "g_str_equal");
    // The library stays loaded either way: unloading GLib is not supported.
    if (!complete) return std::nullopt;
    return loaded;
  }();
  return api ? &*api : nullptr;
}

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
tl::unexpected<Error> store_failure(const SecretApi& api, GError* error) {
  if (error != nullptr) api.error_free(error);
  return fail(kCredentialStoreError);
}

// The two attributes of an entry; the table borrows the strings.
GHashTable* entry_attributes(const SecretApi& api, const std::string& service,
                             const std::string& account) {
  GHashTable* attributes = api.hash_table_new(api.str_hash, api.str_equal);
  api.hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
  api.hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
  return attributes;
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  Result<std::optional<std::string>> get() override {
    const SecretApi* api = secret_api();
    if (api == nullptr) return fail(kCredentialStoreError);
    auto items = TRY(search(*api));
    std::optional<std::string> secret;
    for (GList* at = items.get(); at != nullptr && !secret; at = at->next) {
      SecretValue* value = api->item_get_secret(static_cast<SecretItem*>(at->data));
      if (value == nullptr) continue;
      const gchar* text = api->value_get_text(value);
      if (text != nullptr) secret = std::string(text);
      api->value_unref(value);
    }
    return secret;
  }

  Status set(const std::string& secret) override {
    // The Secret Service keeps text; a secret with a 0 byte would be cut short there, so
    // it is refused rather than stored shorter than given.
    if (secret.find('\0') != std::string::npos) return fail(kCredentialStoreError);
    const SecretApi* api = secret_api();
    if (api == nullptr) return fail(kCredentialStoreError);
    GError* error = nullptr;
    const std::string label = "Quamor credential (" + service_ + ")";
    GHashTable* attributes = entry_attributes(*api, service_, account_);
    const gboolean stored =
        api->password_storev_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.c_str(), nullptr, &error);
    api->hash_table_unref(attributes);
    if (error != nullptr || !stored) return store_failure(*api, error);
    return {};
  }

  Status remove() override {
    const SecretApi* api = secret_api();
    if (api == nullptr) return fail(kCredentialStoreError);
    auto items = TRY(search(*api));
    for (GList* at = items.get(); at != nullptr; at = at->next) {
      GError* error = nullptr;
      if (!api->item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error)) {
        return store_failure(*api, error);
      }
    }
    return {};
  }

 private:
  struct ListFree {
    void operator()(GList* list) const {
      const SecretApi* api = secret_api();
      api->list_free_full(list, api->object_unref);
    }
  };
  using Items = std::unique_ptr<GList, ListFree>;

  // The entry's items, unlocked and with their secrets loaded. The simple lookup and clear
  // calls of libsecret answer "nothing found" and "nothing deleted" for an item whose
  // collection stays locked (the unlock prompt refused or impossible), which would read a
  // locked keyring as signed out and report a sign-out that removed nothing; an item still
  // locked after the search is therefore the store's failure.
  Result<Items> search(const SecretApi& api) {
    GError* error = nullptr;
    SecretService* service = api.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr || error != nullptr) {
      if (service != nullptr) api.object_unref(service);
      return store_failure(api, error);
    }
    GHashTable* attributes = entry_attributes(api, service_, account_);
    Items items(api.service_search_sync(
        service, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error));
    api.hash_table_unref(attributes);
    api.object_unref(service);
    if (error != nullptr) return store_failure(api, error);
    for (GList* at = items.get(); at != nullptr; at = at->next) {
      if (api.item_get_locked(static_cast<SecretItem*>(at->data)))
        return fail(kCredentialStoreError);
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
