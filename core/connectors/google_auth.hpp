#pragma once
// The Google credential, the one place the Google readers obtain an access token. Google
// sign-in is not configured in this build: no account can be connected and every request
// for a token is refused, so each reader ends with this refusal. The one path that acts on
// stored data is `disconnect`, which forgets a credential an earlier build may have saved,
// telling Google first that its refresh token is no longer wanted.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/cloud/http_core.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::google_auth {

// The credential-store entry: the application id ("dev.quamor.workbench", the assembly's
// kApplicationId) followed by ".google", account "default".
inline constexpr char kServiceSuffix[] = ".google";
inline constexpr char kService[] = "dev.quamor.workbench.google";
inline constexpr char kAccount[] = "default";

inline constexpr char kNotConfigured[] = "Google import is not available in this build of Quamor.";
inline constexpr char kStoreError[] =
    "Quamor could not access the OS credential store. Unlock it and retry.";
inline constexpr char kTaskFailed[] = "Connecting to Google failed. Try again in a moment.";
inline constexpr std::chrono::seconds kRevokeTimeout{15};

// An access token and the connected account's address.
struct AccessToken {
  std::string token;
  std::string email;
};

// What the interface is told about Google: {"configured", "email"}, "email" always there.
struct GoogleStatus {
  bool configured = false;
  std::optional<std::string> email;

  Json to_json() const;
};

// The stored credential: both keys required strings, other keys ignored.
struct Saved {
  std::string refresh_token;
  std::string email;
};

// The entry's text as a `Saved`; nothing for invalid JSON, a missing or repeated key or a
// key of the wrong type.
std::optional<Saved> read_saved(std::string_view text);

// An access grant kept for the process. Nothing fills it in this build; `disconnect`
// empties it.
struct Cached {
  std::string access_token;
  std::string email;
  std::chrono::steady_clock::time_point expires;
};

// The process's one slot, held under its mutex only while the slot is replaced or read.
struct Cache {
  std::mutex mutex;
  std::optional<Cached> slot;
};
Cache& cache();

// The storage contract of the credential: read and delete only.
class Store {
 public:
  virtual ~Store() = default;
  // The entry's text, nothing when there is none, else the store's sentence.
  [[nodiscard]] virtual Result<std::optional<std::string>> get() = 0;
  // Success also when there was no entry, else the store's sentence.
  [[nodiscard]] virtual Status remove() = 0;
};

// The store on the OS credential store's entry for Google.
class OsStore final : public Store {
 public:
  [[nodiscard]] static Result<std::unique_ptr<OsStore>> open();
  Result<std::optional<std::string>> get() override;
  Status remove() override;

 private:
  explicit OsStore(std::unique_ptr<platform::CredentialStore> entry) : entry_(std::move(entry)) {}
  std::unique_ptr<platform::CredentialStore> entry_;
};

// Opens the URL in the user's browser; "open failed: …" when that fails.
using BrowserOpener = std::function<Status(const std::string& url)>;

// Always unconfigured, with no address.
GoogleStatus status();

// In this build always 0 "google_not_configured"; the opener is never called.
[[nodiscard]] cloud::CloudResult<GoogleStatus> connect(const BrowserOpener& open_browser);

// 0 "google_not_connected" when the store cannot be opened, else 0 "google_not_configured";
// the stored entry is not read. A token set for tests is handed out instead.
[[nodiscard]] cloud::CloudResult<AccessToken> access_token();

// Hands `token` out from `access_token` in place of a sign-in (none: the refusal again), so
// that end-to-end tests reach a loopback stand-in of Google. Nothing is stored.
void set_access_token_for_tests(std::optional<AccessToken> token);

// Forgets the saved credential: reads it, asks Google to revoke a readable one (whatever
// comes back is ignored), empties the cache and deletes the entry.
[[nodiscard]] Status disconnect();

// The same on a given store (tests).
[[nodiscard]] Status disconnect_with(const std::function<Result<std::unique_ptr<Store>>()>& open);

// Byte by byte: ASCII letters, digits and "-._~" stay, every other byte becomes %XX with
// upper-case digits (a space is %20). Kept apart from the form serializer of the Drive
// URLs, which writes a space as "+".
std::string percent_encode(std::string_view text);

// A form POST's answer: the status and the body as JSON (null when it is not JSON).
struct FormAnswer {
  long status = 0;
  Json body;
};

// POSTs the pairs, each value percent-encoded, to `url`: 15 seconds, no redirects.
[[nodiscard]] cloud::CloudResult<FormAnswer> post_form(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tep_core::google_auth
