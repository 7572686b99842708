/*
 * Carries an update from its manifest to the installed folder. check fetches the manifest, has it
 * parsed and compares its version with the current one; download saves the release's archive to a
 * new file; verify tests that file against a minisign signature and public key; install unpacks it
 * beside the application and swaps the two folders. These steps do not call one another, so the
 * caller runs them in this order and passes on to install only a file that verify has accepted.
 * Failures come back as sentences meant for the user.
 */
#include "core/platform/updater.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <fstream>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"

namespace tep_core::platform::updater {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    // Empty pieces are kept and an empty text gives one empty piece, so the result has at least
    // one element.
    auto at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Numbers of a version and whether it carries a pre-release suffix.
std::pair<std::vector<unsigned long>, bool> version_parts(const std::string& text) {
  std::string core = text;
  if (!core.empty() && (core[0] == 'v' || core[0] == 'V')) core.erase(0, 1);
  const auto dash = core.find_first_of("-+");
  // Whichever of - and + comes first decides: 1.4.0-rc.1+5 is a pre-release, while 1.4.0+b-2 is
  // not, since its dash lies inside the build part. Both leave 1.4.0.
  const bool pre = dash != std::string::npos && core[dash] == '-';
  if (dash != std::string::npos) core.resize(dash);
  std::vector<unsigned long> parts;
  for (const auto& p : split(core, '.')) {
    unsigned long n = 0;
    for (char c : p) n = (c >= '0' && c <= '9') ? n * 10 + (c - '0') : n;
    parts.push_back(n);
  }
  while (parts.size() < 3) parts.push_back(0);
  // With the padding above, 1.4 and 1.4.0 give the same numbers.
  return {parts, pre};
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the whole message is passed in one
  // call.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(
                ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

Result<std::string> blake2b512_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("The downloaded update could not be read.");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  bool ok = ctx && md && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  std::vector<char> buffer(1 << 20);
  // The last, short read sets the end flag but still delivers bytes, so gcount and not the
  // stream's state decides what is hashed. Afterwards eof tells a complete read from a broken one.
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) ok = EVP_DigestUpdate(ctx, buffer.data(), in.gcount()) == 1;
  }
  unsigned char digest[64];
  unsigned int size = 0;
  ok = ok && in.eof() && EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == 64;
  EVP_MD_free(md);
  EVP_MD_CTX_free(ctx);
  if (!ok) return fail("The downloaded update could not be read.");
  return std::string(reinterpret_cast<char*>(digest), 64);
}

constexpr char kBadSignature[] =
    "The update's signature does not match this application's key, so it was not installed.";

}  // namespace

bool is_newer(const std::string& candidate, const std::string& current) {
  auto [a, a_pre] = version_parts(candidate);
  auto [b, b_pre] = version_parts(current);
  // Numbers are compared from the left, so 1.10.0 is above 1.9.3. With equal numbers only a step
  // from pre-release to final counts, as from 1.4.0-rc.1 to 1.4.0.
  if (a != b) return a > b;
  return !a_pre && b_pre;
}

Result<Release> parse_manifest(std::string_view text) {
  auto json = json::parse(text);
  if (!json || !json->is_object()) return fail("The update manifest is not a JSON object.");
  Release r;
  auto version = json->find("version");
  if (version == json->end() || !version->is_string() || version->get<std::string>().empty())
    return fail("The update manifest has no version.");
  r.version = version->get<std::string>();
  // Notes are optional: absent or not a string, they stay empty.
  if (auto notes = json->find("notes"); notes != json->end() && notes->is_string())
    r.notes = notes->get<std::string>();
  auto platforms = json->find("platforms");
  if (platforms == json->end() || !platforms->is_object() || !platforms->contains(kPlatform))
    return fail("The update manifest offers nothing for this platform.");
  const auto& entry = (*platforms)[kPlatform];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
      !entry.contains("signature") || !entry["signature"].is_string())
    return fail("The update manifest's entry for this platform needs a url and a signature.");
  r.url = entry["url"].get<std::string>();
  r.signature = entry["signature"].get<std::string>();
  return r;
}

Status check_endpoint(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return fail("The update address " + url + " is not a valid address.");
  const std::string scheme = to_lower_ascii(parsed->scheme());
  const std::string host = to_lower_ascii(parsed->encoded_host());
  if (scheme == "https") return {};
  // Plain HTTP is accepted for this machine only, where nothing travels over a network. An IPv6
  // host keeps its brackets here.
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]"))
    return {};
  return fail("Updates are fetched over HTTPS only; " + url + " was refused.");
}

Result<std::optional<Release>> check(const std::string& endpoint, const std::string& current,
                                     const Transfer& transfer) {
  TRY_STATUS(check_endpoint(endpoint));
  HttpRequest request;
  request.url = endpoint;
  request.timeout_ms = 60000;
  request.max_body_bytes = 1 << 20;
  request.cancelled = transfer.cancelled;
  request.ca_file = transfer.ca_file;
  auto response = TRY(http_send(request));
  // Both answers mean that there is no update, which is not a failure.
  if (response.status == 204 || response.status == 404) return std::nullopt;
  if (response.status != 200)
    return fail("The update server answered with status " + std::to_string(response.status) + ".");
  auto release = TRY(parse_manifest(response.body));
  if (!is_newer(release.version, current)) return std::nullopt;
  return release;
}

Result<fs::path> download(
    const Release& release, const fs::path& folder, const Transfer& transfer,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_end) {
  TRY_STATUS(check_endpoint(release.url));
  TRY_STATUS(ensure_dirs(folder, FileMode::Private));
  const fs::path path = folder / ("update-" + random_hex(8) + ".download");
  // O_EXCL makes the open fail if the name exists already, so an earlier file is not overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("The update could not be saved: " + os_error_text(errno));
  HttpRequest request;
  request.url = release.url;
  request.timeout_ms = 60L * 60 * 1000;
  request.cancelled = transfer.cancelled;
  request.ca_file = transfer.ca_file;
  std::optional<std::uint64_t> total;
  std::string write_error;
  auto on_head = [&](long status, const HttpHeaders& headers) {
    if (status != 200) return false;
    for (const auto& [name, value] : headers)
      if (name == "content-length") {
        // A length that does not parse leaves total empty, and the download goes on without one.
        try {
          total = std::stoull(value);
        } catch (...) {
        }
      }
    return true;
  };
  auto on_body = [&](std::string_view chunk) {
    std::size_t done = 0;
    // write may take only part of a chunk, so it is repeated from done until the chunk is
    // finished.
    while (done < chunk.size()) {
      auto n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = os_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    on_chunk(chunk.size(), total);
    return true;
  };
  auto sent = http_send(request, on_body, on_head);
  // close can report a write error that came late, so its result counts too; on failure the
  // partial file is removed.
  const bool closed = ::close(fd) == 0;
  if (!sent || !write_error.empty() || !closed || sent->status != 200) {
    ::unlink(path.c_str());
    if (!write_error.empty()) return fail("The update could not be saved: " + write_error);
    if (!sent) return fail(sent.error());
    return fail("The update download answered with status " + std::to_string(sent->status) + ".");
  }
  on_end();
  return path;
}

Status verify(const fs::path& file, const std::string& signature, const std::string& public_key) {
  // The key: the base64 of a whole public-key file, or the key line itself.
  std::string key_text = public_key;
  if (auto decoded = base64_decode(trim(public_key));
      decoded && decoded->find("untrusted comment:") == 0)
    key_text = *decoded;
  std::string key_line = key_text;
  if (key_text.find("untrusted comment:") == 0) {
    auto key_lines = split(key_text, '\n');
    key_line = key_lines.size() > 1 ? trim(key_lines[1]) : "";
  }
  auto key = base64_decode(trim(key_line));
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 key.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
    return fail("The application's update key is not a minisign public key.");
  const std::string key_id = key->substr(2, 8), pk = key->substr(10, 32);

  auto lines = split(signature, '\n');
  // A carriage return left on the line would enter the signed comment and spoil the second
  // signature check.
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  if (lines.size() < 4 || lines[2].rfind("trusted comment: ", 0) != 0) return fail(kBadSignature);
  auto sig = base64_decode(trim(lines[1]));
  auto global = base64_decode(trim(lines[3]));
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a
  // bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
  const std::string algorithm = sig->substr(0, 2);
  // Comparing the ids first gives a clearer message than a failed signature would.
  if (sig->substr(2, 8) != key_id)
    return fail("The update was signed with another key, so it was not installed.");
  const std::string file_sig = sig->substr(10, 64);
  std::string message;
  // ED signs the file's BLAKE2b-512 digest, which is computed in pieces; Ed signs the file's own
  // bytes, which therefore have to be held in memory whole.
  if (algorithm == "ED") {
    message = TRY(blake2b512_file(file));
  } else if (algorithm == "Ed") {
    auto bytes = TRY(read_whole_file(file));
    if (!bytes) return fail("The downloaded update could not be read.");
    message = std::move(*bytes);
  } else {
    return fail(kBadSignature);
  }
  if (!ed25519_verify(pk, file_sig, message)) return fail(kBadSignature);
  const std::string comment = lines[2].substr(std::string("trusted comment: ").size());
  // The second signature covers the first one followed by the trusted comment, so the comment
  // cannot be changed or moved to another file's signature.
  if (!ed25519_verify(pk, *global, file_sig + comment)) return fail(kBadSignature);
  return {};
}

// The archive's top level must hold the application folder's own contents, because the staging
// folder itself becomes app_dir. The sync before the exchange sends the unpacked files to disk
// first.
Status install(const fs::path& archive, const fs::path& app_dir) {
  std::error_code ec;
  if (!fs::is_directory(app_dir, ec))
    return fail("The application folder " + app_dir.string() + " was not found.");
  // A sibling of app_dir, since a rename cannot cross file systems; both folders must exist for
  // the exchange.
  const fs::path staging =
      app_dir.parent_path() / ("." + app_dir.filename().string() + ".update-" + random_hex(6));
  if (::mkdir(staging.c_str(), 0755) != 0)
    return fail("The update could not be unpacked: " + os_error_text(errno));
  // Removes whatever the staging path holds: the new files before the exchange, the old
  // application after it.
  auto cleanup = [&] { fs::remove_all(staging, ec); };
  process::Command tar("tar");
  tar.search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .add_args({"-xzf", archive.string(), "-C", staging.string(), "--no-same-owner"});
  auto unpacked = process::run_capture(tar, std::nullopt);
  if (!unpacked || !unpacked->status.success()) {
    cleanup();
    return fail(
        "The update could not be unpacked: " +
        (unpacked ? trim(to_valid_utf8(unpacked->stderr_text)) : unpacked.error().message()));
  }
  ::sync();
  // One exchange: a crash before it leaves the old folder, after it the new one.
  if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, app_dir.c_str(),
                RENAME_EXCHANGE) != 0) {
    // Saved before cleanup, which can change errno.
    const int e = errno;
    cleanup();
    return fail("The update could not be put in place: " + os_error_text(e));
  }
  cleanup();  // now the old application
  return {};
}

}  // namespace tep_core::platform::updater
