#pragma once
// The OS credential store: secrets kept outside every file of the application.
//
// A CredentialStore is bound to one entry, named by a service and an account. On Linux the
// entry is one item of the Secret Service (through libsecret) in the default collection,
// with the attributes "service" and "account": get and remove search the entry's items
// (asking to unlock them) and fail when one stays locked, set stores into the default
// collection. There is no plaintext fallback: without a reachable, unlocked Secret Service
// every operation fails and nothing of the secret reaches a file.
//
// A call may wait on an unlock prompt of the desktop, so it must never run on the thread
// of the window's main loop.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.hpp"

namespace tep_core::platform {

// The one sentence of every failure of the OS store: no session bus, no Secret Service, a
// locked collection, a refused prompt. It never names the entry or the secret.
inline constexpr const char* kCredentialStoreError =
    "Quamor could not access the OS credential store. Unlock it and retry; your account has "
    "not been removed.";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's secret, or nothing when the entry does not exist.
  [[nodiscard]] virtual Result<std::optional<std::string>> get() = 0;
  // Creates the entry or replaces its secret.
  [[nodiscard]] virtual Status set(const std::string& secret) = 0;
  // Deletes the entry; an entry that does not exist counts as deleted.
  [[nodiscard]] virtual Status remove() = 0;
};

// Makes the store of one entry. Tests replace it to keep their secrets in memory.
using CredentialStoreFactory = std::function<std::unique_ptr<CredentialStore>(
    const std::string& service, const std::string& account)>;

// The Secret Service entry of (service, account). Opening talks to no service: the first
// operation does, and reports what went wrong then.
std::unique_ptr<CredentialStore> secret_service_store(const std::string& service,
                                                      const std::string& account);

// The entry through the process's factory: the Secret Service, unless a test set another.
std::unique_ptr<CredentialStore> open_credential_store(const std::string& service,
                                                       const std::string& account);

// Replaces the process's factory (tests); an empty function restores the Secret Service.
void set_credential_store_for_tests(CredentialStoreFactory factory);

// Entries kept in memory, for the logic tests of the store's users. Every entry made by
// `entry` shares the one map, so two stores of the same name see each other's writes like
// two handles of the real service. `fail_next` makes operations fail with the store's
// sentence, as a locked keyring would.
class MemoryCredentials {
 public:
  using Key = std::pair<std::string, std::string>;  // service, account

  std::unique_ptr<CredentialStore> entry(const std::string& service, const std::string& account);
  // A factory for set_credential_store_for_tests that hands out entries of this object,
  // which must outlive every store made through it.
  CredentialStoreFactory factory();

  std::optional<std::string> secret(const std::string& service, const std::string& account) const;
  void put(const std::string& service, const std::string& account, std::string secret);
  std::size_t size() const;

  // Which operations fail: the next `count` calls of `op` (all of them while `count` is
  // negative), counted over every entry.
  enum class Op { Get, Set, Remove };
  void fail_next(Op op, int count);
  // How many calls of `op` were made, failed ones included.
  int calls(Op op) const;

 private:
  class Entry;
  bool take_failure(Op op);

  mutable std::mutex mutex_;
  std::map<Key, std::string> secrets_;
  std::map<Op, int> failures_;
  std::map<Op, int> calls_;
};

}  // namespace tep_core::platform
