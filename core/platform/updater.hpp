#pragma once
// Our own updater: the release manifest `latest.json`, a streamed download into a private
// file, the minisign signature checked in process against the built-in public key, and an
// install that unpacks beside the application and swaps the two folders in one step.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace tep_core::platform::updater {

// The platform key of this build in the manifest.
inline constexpr char kPlatform[] = "linux-x86_64";

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the text of a minisign signature file
};

// Whether `candidate` is a strictly newer dotted version than `current` ("1.10.0" >
// "1.9.3"; a pre-release suffix after "-" ranks below the plain version).
bool is_newer(const std::string& candidate, const std::string& current);

// Reads a manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}}. Fails with a sentence naming what is wrong.
[[nodiscard]] Result<Release> parse_manifest(std::string_view text);

// The endpoint must be https, or plain http to a loopback host.
[[nodiscard]] Status check_endpoint(const std::string& url);

struct Transfer {
  std::function<bool()> cancelled;  // asked while the transfer runs
  std::optional<std::string> ca_file;
};

// The offered release when it is strictly newer than `current`, else nothing.
[[nodiscard]] Result<std::optional<Release>> check(const std::string& endpoint,
                                                   const std::string& current,
                                                   const Transfer& transfer);

// Streams the release into a new private file in `folder` (0600). `on_chunk` receives each
// chunk's size and the announced total (nothing when the server announces none), in
// arrival order; `on_end` is called once after the last chunk.
[[nodiscard]] Result<std::filesystem::path> download(
    const Release& release, const std::filesystem::path& folder, const Transfer& transfer,
    const std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>& on_chunk,
    const std::function<void()>& on_end);

// Checks a minisign signature of the file against a public key (the base64 text of a
// minisign public-key file, or its key line): the key id, the signature of the file
// (prehashed with BLAKE2b-512, or over the file itself), and the global signature over
// the signature and the trusted comment.
[[nodiscard]] Status verify(const std::filesystem::path& file, const std::string& signature,
                            const std::string& public_key);

// Unpacks the archive (tar.gz) into a staging folder beside `app_dir` and exchanges the
// two folders with one rename, so that the application folder is always either the old
// or the new one complete; the old one is removed afterwards.
[[nodiscard]] Status install(const std::filesystem::path& archive,
                             const std::filesystem::path& app_dir);

}  // namespace tep_core::platform::updater
