/*
 * Refuses every sign-in and token request and carries out the one real operation, forgetting a
 * saved credential. `disconnect` supplies the OS store to `disconnect_with`, which reads the
 * entry, has `read_saved` extract the refresh token, sends it through `post_form` to the
 * revocation address, then clears the cache and deletes the entry. The cache and the test token
 * are process-wide, each under its own mutex, and neither mutex is held during network or
 * credential store calls.
 */
#include "core/connectors/google_auth.hpp"

#include "core/base/http_client.hpp"
#include "core/base/strict_reader.hpp"
#include "core/connectors/google_api.hpp"

namespace tep_core::google_auth {

Json GoogleStatus::to_json() const {
  Json out = Json::object();
  out["configured"] = configured;
  out["email"] = email ? Json(*email) : Json(nullptr);
  return out;
}

std::optional<Saved> read_saved(std::string_view text) {
  // The strict reader keeps repeated members, which the JSON value type would fold into
  // one; a repeated key makes the entry unreadable.
  auto document = strict::parse(text);
  if (!document || document->kind != strict::Kind::Object) return std::nullopt;
  // These point into `document` and double as "already seen" marks; the strings are copied into
  // the result before `document` goes away.
  const std::string* refresh = nullptr;
  const std::string* email = nullptr;
  for (const auto& member : document->members) {
    const std::string** slot = member.key == "refreshToken" ? &refresh
                               : member.key == "email"      ? &email
                                                            : nullptr;
    if (slot == nullptr) continue;
    // In {"email":"e","email":"f"} the second member finds its slot filled, and the whole entry is
    // rejected instead of one address being picked.
    if (*slot != nullptr || member.value.kind != strict::Kind::String) return std::nullopt;
    *slot = &member.value.text;
  }
  if (refresh == nullptr || email == nullptr) return std::nullopt;
  return Saved{*refresh, *email};
}

Cache& cache() {
  static Cache instance;
  return instance;
}

namespace {

std::mutex& test_token_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold `test_token_mutex` while using the reference.
std::optional<AccessToken>& test_token() {
  static std::optional<AccessToken> token;
  return token;
}

}  // namespace

void set_access_token_for_tests(std::optional<AccessToken> token) {
  std::lock_guard lock(test_token_mutex());
  test_token() = std::move(token);
}

Result<std::unique_ptr<OsStore>> OsStore::open() {
  auto entry = platform::open_credential_store(kService, kAccount);
  if (!entry) return fail(kStoreError);
  // The constructor is private, so `std::make_unique` cannot reach it.
  return std::unique_ptr<OsStore>(new OsStore(std::move(entry)));
}

// Two levels of absence: a failed result means the store could not be read, a successful one
// holding nothing means there is no entry. `disconnect_with` stops on the first and carries on
// with the second.
Result<std::optional<std::string>> OsStore::get() {
  auto secret = entry_->get();
  if (!secret) return fail(kStoreError);
  return std::move(*secret);
}

Status OsStore::remove() {
  if (!entry_->remove()) return fail(kStoreError);
  return {};
}

GoogleStatus status() { return GoogleStatus{}; }

cloud::CloudResult<GoogleStatus> connect(const BrowserOpener&) {
  // Without a configured sign-in there is no address to send the browser to.
  return cloud::fail_cloud(cloud::SweepError::make(0, "google_not_configured", kNotConfigured));
}

cloud::CloudResult<AccessToken> access_token() {
  {
    // The inner block releases the lock before the credential store is opened; the token is copied
    // out while the lock is held.
    std::lock_guard lock(test_token_mutex());
    if (test_token()) return *test_token();
  }
  // The store is opened only to choose between the two refusals.
  auto store = OsStore::open();
  if (!store) {
    return cloud::fail_cloud(
        cloud::SweepError::make(0, "google_not_connected", store.error().message()));
  }
  return cloud::fail_cloud(cloud::SweepError::make(0, "google_not_configured", kNotConfigured));
}

// A store that cannot be opened or read ends the call before anything is sent, cleared or deleted,
// so a retry finds the entry as it was. Revocation has to precede removal, because the refresh
// token exists only in the entry's text.
Status disconnect_with(const std::function<Result<std::unique_ptr<Store>>()>& open) {
  auto store = open();
  if (!store) return fail(store.error().message());
  auto text = (*store)->get();
  if (!text) return fail(text.error().message());
  // An entry that `read_saved` rejects is not revoked, but it is still deleted below.
  if (*text) {
    if (const auto saved = read_saved(**text)) {
      // Whether Google took the revocation or not, the credential is forgotten.
      (void)post_form(google_api::endpoints().oauth + "/revoke", {{"token", saved->refresh_token}});
    }
  }
  {
    // Emptied before the removal, so the cached grant is gone even when the store then fails to
    // delete the entry.
    std::lock_guard lock(cache().mutex);
    cache().slot.reset();
  }
  return (*store)->remove();
}

Status disconnect() {
  // `OsStore::open` yields a pointer to `OsStore`, so the lambda rewraps it as the `Store` pointer
  // `disconnect_with` expects.
  return disconnect_with([]() -> Result<std::unique_ptr<Store>> {
    auto store = OsStore::open();
    if (!store) return fail(store.error().message());
    return std::unique_ptr<Store>(std::move(*store));
  });
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Needed where `char` is signed: 0xC3 would be negative, and `byte >> 4` would index before
    // the start of `kHex`. As unsigned it gives 12 and 3, hence %C3.
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

cloud::CloudResult<FormAnswer> post_form(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "application/x-www-form-urlencoded"},
                     {"user-agent", google_api::kUserAgent}};
  for (const auto& [key, value] : pairs) {
    if (!request.body.empty()) request.body += '&';
    // Only the value is encoded; the key goes out as given, so callers must pass keys that need no
    // escaping.
    request.body += key + "=" + percent_encode(value);
  }
  request.follow_redirects = false;
  request.timeout_ms = static_cast<long>(kRevokeTimeout.count()) * 1000;
  request.connect_timeout_ms = request.timeout_ms;
  request.ca_file = google_api::endpoints().ca_file;
  auto answer = http_send(request);
  // Only a failed transfer is an error here. A 400 from Google is an ordinary `FormAnswer` with
  // that status, left to the caller to judge.
  if (!answer) return cloud::fail_cloud(google_api::unreachable());
  auto body = json::parse(answer->body);
  return FormAnswer{answer->status, body ? std::move(*body) : Json(nullptr)};
}

}  // namespace tep_core::google_auth
