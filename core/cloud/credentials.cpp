#include "core/cloud/credentials.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/texts.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/engine_config/document.hpp"
#include "core/env/layout.hpp"

namespace tep_core::cloud {
namespace texts = text;

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::uint64_t>& generation_table() {
  static std::map<std::string, std::uint64_t> table;
  return table;
}

enum class EngineFile { Config, Auth, TextOnly };

struct Visit {
  fs::path path;
  EngineFile kind;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void replace_all(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    text.replace(at, needle.size(), with);
    at += with.size();
  }
}

// Replaces each run that starts with the device-token prefix, extended over the letters,
// digits, "_" and "-" after it, by the marker. The marker holds no prefix, so this ends.
void replace_prefixed_tokens(std::string& text) {
  std::size_t at = 0;
  while ((at = text.find(kDeviceTokenPrefix, at)) != std::string::npos) {
    std::size_t end = at;
    while (end < text.size() && is_token_char(text[end])) ++end;
    text.replace(at, end - at, kRemovedTokenMarker);
    at += std::string_view(kRemovedTokenMarker).size();
  }
}

// A relay capability: text of at least twelve characters with the relay prefix.
bool is_relay_capability(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return text.size() >= 12 && starts_with(text, kRelayCapabilityPrefix);
}

// Where an unreadable configuration went wrong, as a line and column only: the file can
// hold provider keys beside the broken part, so no text of it reaches standard error.
std::string unreadable_position(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (json::nests_too_deeply(text)) return "it nests too deeply";
  try {
    const Json ignored = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                     /*ignore_comments=*/true);
    return "it is not a JSON object";
  } catch (const Json::parse_error& error) {
    std::size_t byte = std::min<std::size_t>(error.byte, text.size());
    if (byte > 0) --byte;  // the parser counts the byte it stopped at from 1
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < byte; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fmt::format("invalid JSON at line {}, column {}", line, column);
  } catch (const std::exception&) {
    return "invalid JSON";
  }
}

void report_unreadable_at(std::string_view text) {
  const std::string line =
      "opencode config is unreadable and was left untouched: " + unreadable_position(text) +
      " \xE2\x80\x94 no app setting can be applied until it parses\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Removes the cloud keys `mode` names from a parsed engine file; true when a member went.
bool remove_cloud_keys(Json& document, EngineFile kind, ScrubMode mode) {
  const bool keep_capability = mode == ScrubMode::KeepRelayCapabilities;
  if (kind == EngineFile::Auth) {
    if (keep_capability && is_relay_capability(json::member_at(document, {"quamor", "key"}))) {
      return false;
    }
    return json::remove_swapping(document, "quamor");
  }
  Json* provider = json::member(document, "provider");
  Json* quamor = provider ? json::member(*provider, "quamor") : nullptr;
  Json* options = quamor ? json::member(*quamor, "options") : nullptr;
  if (options == nullptr || !options->is_object()) return false;
  if (keep_capability && is_relay_capability(json::member(*options, "apiKey"))) return false;
  return json::remove_swapping(*options, "apiKey");
}

// The engine files of the scrub in their order: the two configurations, the provider
// keys, then the broken-configuration backups in listing order.
Result<std::vector<Visit>> engine_files(const fs::path& folder) {
  const fs::path config_dir = folder / "xdg-config" / "opencode";
  std::vector<Visit> visits = {
      {config_dir / "opencode.json", EngineFile::Config},
      {config_dir / "opencode.jsonc", EngineFile::Config},
      {folder / "xdg-data" / "opencode" / "auth.json", EngineFile::Auth},
  };
  std::error_code error;
  fs::directory_iterator it(config_dir, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return visits;
    return fail(texts::kBackupsUnlisted);
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail(texts::kBackupsUnlisted);
    const std::string name = it->path().filename().string();
    if (!starts_with(name, "opencode.json.broken-") &&
        !starts_with(name, "opencode.jsonc.broken-")) {
      continue;
    }
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error) return fail(texts::kBackupUnreadable);
    // Only regular files count: a link or a folder is passed over.
    if (status.type() != fs::file_type::regular) continue;
    visits.push_back({it->path(), EngineFile::TextOnly});
  }
  if (error) return fail(texts::kBackupsUnlisted);
  return visits;
}

}  // namespace

std::mutex& access_mutex() {
  static std::mutex value;
  return value;
}

std::uint64_t& generation(const std::unique_lock<std::mutex>& held,
                          const std::string& credential_id) {
  if (held.mutex() != &access_mutex() || !held.owns_lock()) {
    std::fputs("the device generation table was touched without ACCESS\n", stderr);
    std::abort();
  }
  return generation_table()[credential_id];
}

Result<Location> Location::create(const env::Env& env, std::string origin) {
  const fs::path runtime = TRY(env::runtime_root(env));
  std::error_code error;
  fs::path canonical = fs::canonical(runtime, error);
  if (error) return fail(texts::kPrivateFolderUnresolved);
  std::string material = canonical.native();
  material.push_back('\0');
  material += origin;
  std::string id = sha256_hex(material);
  return Location(env, std::move(canonical), std::move(origin), std::move(id));
}

Result<std::unique_ptr<platform::CredentialStore>> Location::store() const {
  return platform::open_credential_store(kDeviceService, credential_id_);
}

Result<std::optional<Device>> Location::read() const {
  auto store = TRY(this->store());
  std::lock_guard lock(access_mutex());
  return read_with(*store);
}

Result<std::optional<Device>> Location::read_with(platform::CredentialStore& store) const {
  auto text = read_small_file(folder_ / kDeviceMetadataFile);
  if (!text) return fail(texts::kMetadataUnreadable);
  if (!text->has_value()) return std::optional<Device>();
  auto parsed = json::parse(**text);
  if (!parsed) return fail(texts::kMetadataInvalid);

  if (json::member(*parsed, "access_token") != nullptr) {
    // An older version kept the whole device here in plain text: move it into the store
    // and leave only the metadata behind.
    Device device = TRY(decode(**text));
    TRY_STATUS(save_with(store, device));
    return std::optional<Device>(std::move(device));
  }

  const std::string* origin = json::string_member(*parsed, "credential_origin");
  // A device saved for another cloud origin reads as signed out; its entry stays.
  if (origin == nullptr || *origin != origin_) return std::optional<Device>();

  auto secret = TRY(store.get());
  if (!secret) return fail(texts::kCredentialMissing);
  Device device = TRY(decode(*secret));
  const std::string* credential = json::string_member(*parsed, "credential_id");
  if (credential == nullptr || *credential != fingerprint(device.access_token)) {
    return fail(texts::kCredentialMismatch);
  }
  TRY_STATUS(scrub_configs(ScrubMode::KeepRelayCapabilities, device.access_token));
  return std::optional<Device>(std::move(device));
}

Status Location::save_with(platform::CredentialStore& store, const Device& device) const {
  if (device.access_token.empty()) return fail(texts::kEmptyToken);
  // The compact writer cannot fail (invalid UTF-8 is replaced), so "Could not encode
  // Quamor account" has no road here.
  const std::string secret = encode(device);
  const std::optional<std::string> previous = TRY(store.get());

  auto steps = [&]() -> Status {
    TRY_STATUS(store.set(secret));
    auto back = TRY(store.get());
    if (!back || *back != secret) return fail(texts::kCredentialNotVerified);
    TRY_STATUS(scrub_configs(ScrubMode::KeepRelayCapabilities, device.access_token));
    Json metadata = Json::object();
    metadata["lab_id"] = device.lab_id;
    metadata["lab_name"] = device.lab_name;
    metadata["credential_origin"] = origin_;
    metadata["credential_id"] = fingerprint(device.access_token);
    // Private from the moment it exists: it names the lab and the token's fingerprint.
    const fs::path file = folder_ / kDeviceMetadataFile;
    TRY_STATUS(write_atomic(file, json::dump(metadata), FileMode::Private));
    tighten_private(file);
    return {};
  };
  Status result = steps();
  if (!result && previous) {
    // The earlier device keeps working; a failed restore leaves the new secret, which the
    // unchanged metadata file does not match, so the read says to reconnect.
    (void)store.set(*previous);
  }
  return result;
}

Status Location::save_current(const Device& device, std::optional<std::uint64_t> expected) const {
  auto store = TRY(this->store());
  std::unique_lock lock(access_mutex());
  std::uint64_t& counter = generation(lock, credential_id_);
  if (expected && *expected != counter) return fail(texts::kSignInCancelled);
  // Raised before the save and kept raised when it fails: a sign-in that read the old
  // value must not save afterwards either way.
  ++counter;
  Status saved = save_with(*store, device);
  if (saved) disable_broker();
  return saved;
}

Status Location::scrub_configs(ScrubMode mode, const std::optional<std::string>& token) const {
  const auto visits = TRY(engine_files(folder_));
  for (const Visit& visit : visits) {
    auto read = read_whole_file(visit.path);
    if (!read) return fail(texts::kProviderConfigUnreadable);
    if (!read->has_value()) continue;
    const std::string& original = **read;
    std::string text = original;
    if (token && !token->empty()) replace_all(text, *token, kRemovedTokenMarker);
    replace_prefixed_tokens(text);

    if (visit.kind != EngineFile::TextOnly) {
      auto parsed = engine_config::parse_config(text);
      if (!parsed) {
        report_unreadable_at(text);
      } else if (remove_cloud_keys(*parsed, visit.kind, mode)) {
        // Only a removal rewrites the document; its comments and layout go with it.
        text = json::dump(*parsed);
      }
    }
    if (text == original) continue;
    // Both writers create the file private: auth.json and the configuration hold keys.
    if (visit.kind == EngineFile::Config) {
      TRY_STATUS(engine_config::write_config_text(visit.path, text));
    } else {
      TRY_STATUS(write_atomic(visit.path, text, FileMode::Private));
      tighten_private(visit.path);
    }
  }
  return {};
}

void Location::disable_broker() const {
  // The relay registered under this id, if one is alive, refuses its capability from now on.
  (void)cloud::invalidate(credential_id_);
  std::error_code ignored;
  fs::remove(folder_ / kRelayCapabilityFile, ignored);
}

}  // namespace tep_core::cloud
