/*
 * Carries the files that a conversation's messages attach between its local folder and the cloud.
 * Uploading leads from the exported document to the attached names, then to the files found inside
 * the folder, then to one request for each file whose digest differs from the listed one.
 * Downloading leads from the cloud's list to a check of each place in the folder, then to a
 * temporary that is renamed once its SHA-256 matches. In both directions a name passes valid_name
 * before a path is built from it. A file that cannot be carried for a local reason is mostly
 * reported by name in the outcome, while a transport failure ends the run with an error.
 */
#include "core/history/conversation_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include <fmt/core.h>
#include <boost/url/parse.hpp>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/cloud/texts.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/history/cloud_history.hpp"
#include "core/history/mirror.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::history::conversation_files {
namespace fs = std::filesystem;

namespace {

using cloud_history::local;

// 300,000 ms is five minutes, set on each request separately, so a run over many files may take
// far longer in total.
constexpr std::chrono::milliseconds kRequestLimit{300'000};
// Hashing and reading both work in pieces of 64 KiB, so hashing a large file does not need memory
// for its whole content.
constexpr std::size_t kReadPiece = 65'536;

// The status is 0 because no HTTP answer exists to take one from.
cloud::SweepError unreachable() {
  return cloud::SweepError::make(0, "unreachable", cloud::text::kUnreachable);
}

// One request on a client of its own, with the bearer token; every transport failure,
// the time limit included, is "unreachable".
CloudResult<cloud::RawAnswer> send(std::string method, std::string url, std::string_view token,
                                   std::optional<std::string> body = std::nullopt) {
  auto made = cloud::client();
  if (!made) return cloud::fail_cloud(unreachable());
  HttpRequest request = made->request(std::move(method), std::move(url), kRequestLimit);
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  // The test is for a body being given, not for it having content: an empty file still goes out
  // with its content type and a body of zero bytes.
  if (body) {
    request.headers.emplace_back("content-type", "application/octet-stream");
    request.body = std::move(*body);
  }
  auto answer = made->send(request);
  if (!answer) return cloud::fail_cloud(unreachable());
  return cloud::RawAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

// A RemoteFile of the service: "name" and "sha256" texts and a non-negative "size", each
// once; other members are ignored.
Result<RemoteFile> read_remote(const strict::Node& node) {
  if (node.kind != strict::Kind::Object) return fail("a listed file is not an object");
  // Repeats are refused before the loop, so the flags below need not detect a second value for the
  // same member.
  TRY_STATUS(strict::refuse_repeated_members(node));
  RemoteFile out;
  // Flags are needed because a size of 0 or an empty text in `out` would look the same as a member
  // that was absent.
  bool name = false, size = false, digest = false;
  for (const auto& member : node.members) {
    if (member.key == "name") {
      out.name = TRY(strict::read_string(member.value));
      name = true;
    } else if (member.key == "size") {
      out.size = TRY(strict::read_u64(member.value));
      size = true;
    } else if (member.key == "sha256") {
      out.sha256 = TRY(strict::read_string(member.value));
      digest = true;
    }
  }
  if (!name || !size || !digest) return fail("a listed file lacks a member");
  return out;
}

const Json* member_of(const Json& value, std::string_view key) {
  return value.is_object() ? json::member(value, key) : nullptr;
}

// The conversation folder: "/info/location/directory", or "/info/directory" only when the
// first does not exist; nothing unless the member found is a text.
std::optional<std::string> folder_of(const Json& document) {
  const Json* found = json::member_at(document, {"info", "location", "directory"});
  if (found == nullptr) found = json::member_at(document, {"info", "directory"});
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Accepts two message shapes: a flat one with type "user" and its own text, and one whose role
// sits under "info" and whose texts are spread over parts. Anything of another form adds nothing
// and is no error.
void texts_of(const Json& message, std::vector<std::string>& texts) {
  if (!message.is_object()) return;
  if (const Json* type = json::member(message, "type"); type != nullptr && *type == "user") {
    if (const Json* text = json::member(message, "text"); text != nullptr && text->is_string())
      texts.push_back(text->get<std::string>());
    // A flat user message ends here even when its text is missing; it is not tried as the second
    // shape.
    return;
  }
  const Json* role = json::member_at(message, {"info", "role"});
  if (role == nullptr || *role != "user") return;
  const Json* parts = json::member(message, "parts");
  if (parts == nullptr || !parts->is_array()) return;
  for (const auto& part : *parts) {
    if (!part.is_object()) continue;
    const Json* type = json::member(part, "type");
    const Json* synthetic = json::member(part, "synthetic");
    const Json* text = json::member(part, "text");
    if (type == nullptr || *type != "text") continue;
    // Parts marked synthetic are left out, so a file list inside one attaches nothing. A marker
    // that is not a boolean counts as unmarked.
    if (synthetic != nullptr && synthetic->is_boolean() && synthetic->get<bool>()) continue;
    if (text != nullptr && text->is_string()) texts.push_back(text->get<std::string>());
  }
}

// The names one message text attaches.
void names_of(const std::string& text, std::vector<std::string>& names) {
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  while (true) {
    const auto cut = rest.find("\n\n");
    pieces.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  std::string_view piece = pieces.back();
  if (piece.starts_with(kConnectorsPrefix)) {
    // A text made of the connectors paragraph alone has no paragraph before it, and the index
    // below would run off the front.
    if (pieces.size() < 2) return;
    piece = pieces[pieces.size() - 2];
  }
  if (!piece.starts_with(kAttachedPrefix)) return;
  piece.remove_prefix(std::string_view(kAttachedPrefix).size());
  // The list has to fill its paragraph as a single line; one with a line break inside is taken as
  // ordinary prose.
  if (piece.find_first_of("\r\n") != std::string_view::npos) return;
  while (true) {
    const auto cut = piece.find(", ");
    const std::string_view item = piece.substr(0, cut);
    // `names` is shared by the calls for all texts, so this search also drops repeats between
    // messages and keeps the order of first appearance.
    if (!item.empty() && std::find(names.begin(), names.end(), item) == names.end())
      names.emplace_back(item);
    if (cut == std::string_view::npos) break;
    piece.remove_prefix(cut + 2);
  }
}

CloudResult<std::string> signed_in_token(const env::Env& env) { return cloud_history::token(env); }

// Whether something exists at `path`, its last component not followed.
bool exists_here(const fs::path& path) {
  // A link whose destination is gone still counts as existing here, which stat would report as
  // absent.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Links are followed, so a link to a regular file counts as one, while a folder, a dangling link
// or a failing stat does not.
bool regular_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Accepts relative paths with '/' between their parts, up to 512 bytes. "docs/a.txt" passes; "/a",
// "a/", "a//b" and "a/../b" fail because one of their parts is empty or a dot name. Joining an
// accepted name to a folder therefore gives a path that stays beneath it as long as no link is
// followed.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 512) return false;
  for (const char c : name) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there and fail the control character test.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':' || byte < 0x20) return false;
  }
  std::string_view rest = name;
  while (true) {
    const auto cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    if (part.empty() || part == "." || part == "..") return false;
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

std::vector<std::string> attached_names(const Json& document) {
  std::vector<std::string> texts;
  // A "messages" array decides the shape even when it is empty; "events" is looked at only without
  // one.
  if (const Json* messages = member_of(document, "messages");
      messages != nullptr && messages->is_array()) {
    for (const auto& message : *messages) texts_of(message, texts);
  } else if (const Json* events = member_of(document, "events");
             events != nullptr && events->is_array()) {
    // The engine's event log keeps what the person wrote in two ways: a turn of the `/api`
    // family as the prompt of its prompted event, a turn of the root family as the text
    // parts of a message that an earlier update named the person's. A part is updated
    // again while it changes, so only its last text counts.
    std::set<std::string> people;
    // Part ids in order of first appearance, beside the latest text of each. Updates p1 "a", p2
    // "b", p1 "c" leave the texts "c", "b", whereas walking the map would sort them by id.
    std::vector<std::string> order;
    std::map<std::string, std::string> root_texts;
    for (const auto& event : *events) {
      const Json* type = member_of(event, "type");
      if (type == nullptr || !type->is_string()) continue;
      const auto& name = type->get_ref<const std::string&>();
      if (name.starts_with("session.next.prompted.")) {
        const Json* text = json::member_at(event, {"data", "prompt", "text"});
        // Prompt texts are added at once and part texts after the loop, so in a log with both
        // families the prompts come first whatever their place in the log.
        if (text != nullptr && text->is_string()) texts.push_back(text->get<std::string>());
      } else if (name.starts_with("message.updated.")) {
        const Json* role = json::member_at(event, {"data", "info", "role"});
        const Json* id = json::member_at(event, {"data", "info", "id"});
        if (role != nullptr && *role == "user" && id != nullptr && id->is_string())
          people.insert(id->get<std::string>());
      } else if (name.starts_with("message.part.updated.")) {
        const Json* part = json::member_at(event, {"data", "part"});
        if (part == nullptr || !part->is_object()) continue;
        const Json* message = json::member(*part, "messageID");
        const Json* id = json::member(*part, "id");
        const Json* kind = json::member(*part, "type");
        const Json* synthetic = json::member(*part, "synthetic");
        const Json* text = json::member(*part, "text");
        // The author must already be in `people`: a part update that comes before the update of
        // its message is passed over.
        if (message == nullptr || !message->is_string() || id == nullptr || !id->is_string() ||
            kind == nullptr || *kind != "text" || text == nullptr || !text->is_string() ||
            !people.contains(message->get<std::string>()))
          continue;
        if (synthetic != nullptr && synthetic->is_boolean() && synthetic->get<bool>()) continue;
        // The text is replaced on every update, but `fresh` is true only on the first, so an id
        // enters `order` once.
        auto [it, fresh] =
            root_texts.insert_or_assign(id->get<std::string>(), text->get<std::string>());
        if (fresh) order.push_back(it->first);
      }
    }
    for (const auto& id : order) texts.push_back(root_texts[id]);
  }
  std::vector<std::string> names;
  for (const auto& text : texts) names_of(text, names);
  return names;
}

// The first list holds the files that can be sent, the second the attached names that cannot, both
// in the order of attachment.
std::pair<std::vector<LocalFile>, std::vector<std::string>> local_files(const Json& document,
                                                                        const fs::path& folder) {
  std::pair<std::vector<LocalFile>, std::vector<std::string>> out;
  const auto names = attached_names(document);
  std::error_code ec;
  // Resolving the folder fails when it does not exist; then every name is returned as skipped.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) {
    out.second = names;
    return out;
  }
  for (const auto& name : names) {
    std::error_code file_ec;
    fs::path path;
    struct stat st {};
    // The order of the tests matters. The name is checked first because joining an absolute path
    // would replace `root`. The path is then resolved through its links, and the resolved path is
    // what has to lie within `root`: a link to another file in the folder passes, one leading out
    // of it does not. A size of exactly kFileLimit is still accepted.
    const bool eligible = valid_name(name) &&
                          [&] {
                            path = fs::canonical(root / name, file_ec);
                            return !file_ec;
                          }() &&
                          lies_within(path, root) && ::stat(path.c_str(), &st) == 0 &&
                          S_ISREG(st.st_mode) &&
                          static_cast<std::uint64_t>(st.st_size) <= kFileLimit;
    if (eligible) {
      // The name stays as the message wrote it while the path is the resolved one, so the two can
      // differ when a link is involved. The cloud is given the name.
      out.first.push_back({name, path, static_cast<std::uint64_t>(st.st_size)});
    } else {
      out.second.push_back(name);
    }
  }
  return out;
}

namespace {

// The SHA-256 text of what `fd` holds from its current offset on.
Result<std::string> sha256_fd(int fd, const fs::path& shown_path) {
  Sha256 hasher;
  std::string buffer(kReadPiece, '\0');
  while (true) {
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) return fail(fmt::format("read {}: {}", path_text(shown_path), os_error_text(errno)));
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

// The whole content of `fd` from its start, at most the upload bound.
Result<std::string> read_fd(int fd, const fs::path& shown_path) {
  std::string out;
  std::string buffer(kReadPiece, '\0');
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return fail(fmt::format("read {}: {}", path_text(shown_path), os_error_text(errno)));
  while (true) {
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) return fail(fmt::format("read {}: {}", path_text(shown_path), os_error_text(errno)));
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    // The size is measured again while reading because the file may have grown since it was found
    // eligible. The test follows the append, so `out` exceeds the limit by at most one piece
    // before the read is given up.
    if (out.size() > kFileLimit)
      return fail(fmt::format("read {}: the file grew past 100 MiB", path_text(shown_path)));
  }
  return out;
}

}  // namespace

Result<std::string> sha256_of(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("open {}: {}", path_text(path), os_error_text(errno)));
  // Takes over the descriptor so that it is closed whether hashing succeeds or fails.
  UniqueFd owned(fd);
  return sha256_fd(fd, path);
}

// Builds the address of one file: uploads use the plain form, downloads the one with "/raw".
CloudResult<std::string> file_url(const std::string& id, bool raw, std::string_view name) {
  std::string url = cloud::base_url() + cloud_history::kListPath + "/" + id + "/files";
  if (raw) url += "/raw";
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return cloud::fail_cloud(local(fmt::format("url: {}", parsed.error().message())));
  // `parsed` is a view into the characters of `url`. It is consulted before the append changes
  // them and must not be used after it.
  url += parsed->has_query() ? "&" : "?";
  url += "name=" + form_encode(name);
  return url;
}

CloudResult<std::vector<RemoteFile>> list_with(std::string_view token, const std::string& id) {
  // The id is checked before it becomes part of the address, so no request is made for a refused
  // one.
  if (!valid_session_id(id))
    return cloud::fail_cloud(
        cloud::SweepError::make(400, "invalid_session_id", cloud_history::kInvalidSessionId));
  const std::string url = cloud::base_url() + cloud_history::kListPath + "/" + id + "/files";
  const auto raw = TRY_CLOUD(send("GET", url, token));
  const cloud::AnswerReader<std::vector<RemoteFile>> read =
      [](const strict::Node& node) -> Result<std::vector<RemoteFile>> {
    if (node.kind != strict::Kind::Object) return fail("not an object");
    const strict::Node* files = nullptr;
    for (const auto& member : node.members)
      if (member.key == "files") files = &member.value;
    if (files == nullptr || files->kind != strict::Kind::Array) return fail("no files");
    std::vector<RemoteFile> out;
    for (const auto& element : files->elements) {
      auto file = TRY(read_remote(element));
      // A listed file with an unacceptable name is dropped without an error, while a malformed
      // entry fails the whole list.
      if (valid_name(file.name)) out.push_back(std::move(file));
    }
    return out;
  };
  return cloud::parse_sweep<std::vector<RemoteFile>>(raw.status, to_valid_utf8(raw.body), read);
}

// True when a listed name is taken locally by a regular file with other content. A missing file is
// no collision, nor is a folder at that place.
bool collides_with(const std::vector<RemoteFile>& files, const fs::path& folder) {
  for (const auto& file : files) {
    if (!valid_name(file.name)) continue;
    const fs::path path = folder / file.name;
    if (!regular_following(path)) continue;
    auto digest = sha256_of(path);
    // A file that cannot be hashed counts as a collision, since its content cannot be shown to
    // match.
    if (!digest || *digest != file.sha256) return true;
  }
  return false;
}

// Without a token or a list the result is false, so false means that no collision was found, not
// that the folder was compared.
bool collides(const env::Env& env, const std::string& id, const fs::path& folder) {
  auto token = signed_in_token(env);
  if (!token) return false;
  auto files = list_with(*token, id);
  if (!files) return false;
  return collides_with(*files, folder);
}

// Gives the place for a restored file, or nothing when the name is unacceptable, the folder cannot
// be resolved, something already stands there, or a link or file stands where a parent folder is
// needed.
std::optional<fs::path> restore_target(const fs::path& folder, std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path relative{std::string(name)};
  const fs::path target = root / relative;
  if (exists_here(target)) return std::nullopt;
  // For "a/b/c.txt" this checks `root`/a and then `root`/a/b. lstat reports a link as a link, so a
  // parent reached through one is refused even if it leads to a folder.
  fs::path walked = root;
  for (const auto& part : relative.parent_path()) {
    walked /= part;
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) break;  // the rest is created by the restore
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return target;
}

namespace {

// A restore's temporary `{leaf}.quamor-part` beside its target: the folders on the way are
// created or checked one by one beneath the conversation folder, never through a link, the
// parent stays held open, and the temporary is created exclusively (a leftover regular
// temporary is removed first). Until `adopt` succeeds the temporary is removed again when
// this goes, so a failed or refused restore leaves no file behind.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& folder, std::string_view name) {
    const fs::path relative{std::string(name)};
    // Filled in step by step: if a later step fails, the destructor of `out` cleans up according
    // to what was reached.
    PartFile out;
    out.target_ = folder / relative;
    out.leaf_ = relative.filename().string();
    out.part_ = out.leaf_ + kPartSuffix;
    auto parent = workspace_files::open_write_parent(folder, relative);
    if (!parent)
      return fail(fmt::format("create {}: {}", path_text(out.target_.parent_path()),
                              parent.error().message()));
    out.dir_ = std::move(parent->fd);
    // From here on the temporary is addressed relative to this descriptor, so renaming the parent
    // folder meanwhile does not lead the work elsewhere.
    const int dir = out.dir_.get();
    struct stat st {};
    // A leftover must go first, because O_EXCL makes the open fail when the name exists. A failed
    // removal needs no handling here: the open then reports it.
    if (::fstatat(dir, out.part_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(dir, out.part_.c_str(), 0);
    const int fd = ::openat(dir, out.part_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      return fail(fmt::format("write {}: {}", path_text(out.temporary()), os_error_text(errno)));
    out.file_ = UniqueFd(fd);
    return out;
  }

  // Moving is needed to hand the object out of create and into the optional that restore_streamed
  // keeps. Copying is ruled out because two owners would both remove the temporary.
  PartFile(PartFile&&) = default;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    file_.reset();
    // The descriptor test passes over an object that holds no folder, as when create failed before
    // the parent was open.
    if (dir_.get() >= 0 && !adopted_) (void)::unlinkat(dir_.get(), part_.c_str(), 0);
  }

  [[nodiscard]] Status write(std::string_view bytes) {
    if (auto written = write_all(file_.get(), bytes); !written)
      return fail(fmt::format("write {}: {}", path_text(temporary()), written.error().message()));
    return {};
  }

  // The move never replaces: a file that appeared at the target meanwhile stays.
  [[nodiscard]] Status adopt() {
    file_.reset();
    if (::renameat2(dir_.get(), part_.c_str(), dir_.get(), leaf_.c_str(), RENAME_NOREPLACE) != 0) {
      // errno is saved first, since formatting the message may change it.
      const int error = errno;
      if (error == EEXIST) return fail(fmt::format("{} appeared meanwhile", path_text(target_)));
      return fail(fmt::format("rename {}: {}", path_text(target_), os_error_text(error)));
    }
    adopted_ = true;
    return {};
  }

 private:
  PartFile() = default;
  fs::path temporary() const { return target_.parent_path() / part_; }

  // Serves the error messages; the file operations use `dir_` with the two leaf names.
  fs::path target_;
  std::string leaf_;
  std::string part_;
  UniqueFd dir_;
  UniqueFd file_;
  // Set after a successful rename, when the temporary name no longer belongs to this object and
  // must not be unlinked.
  bool adopted_ = false;
};

// What became of one file's download.
enum class Restored { Written, Skipped };

// Downloads one listed file straight into its temporary while hashing it, and adopts it
// only when the whole body arrived and its digest is the listed one. A refusal keeps its
// body (it is small) for the cloud's error; every transport failure is "unreachable".
CloudResult<Restored> restore_streamed(const fs::path& root, const RemoteFile& file,
                                       const std::string& url, std::string_view token) {
  auto made = cloud::client();
  if (!made) return cloud::fail_cloud(unreachable());
  HttpRequest request = made->request("GET", url, kRequestLimit);
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
  long status = 0;
  std::string refusal;
  std::optional<PartFile> part;
  // Tells a stop caused by the local disk from a failure of the connection; both end the transfer
  // early.
  bool unwritable = false;
  Sha256 digest;
  const auto on_head = [&](long got, const HttpHeaders&) {
    status = got;
    // No temporary is made for a refusal, and the missing `part` is what makes on_body collect the
    // bytes as an error text.
    if (status < 200 || status > 299) return true;
    auto created = PartFile::create(root, file.name);
    if (!created) {
      unwritable = true;
      return false;
    }
    part.emplace(std::move(*created));
    return true;
  };
  const auto on_body = [&](std::string_view chunk) {
    if (!part) {
      refusal.append(chunk);
      return true;
    }
    // The digest is fed the same chunks that are written, so the finished file need not be read
    // again.
    digest.update(chunk);
    if (!part->write(chunk)) {
      unwritable = true;
      return false;
    }
    return true;
  };
  auto answer = made->send_streaming(request, on_body, on_head);
  // Tested before `answer`, because a transfer stopped by a handler may come back as a failure and
  // would then be reported as "unreachable".
  if (unwritable) return Restored::Skipped;
  if (!answer) return cloud::fail_cloud(unreachable());
  if (status < 200 || status > 299) {
    auto refused = cloud::parse_sweep(static_cast<std::uint16_t>(status), to_valid_utf8(refusal));
    if (!refused) return cloud::fail_cloud(std::move(refused).error());
    // Reached when the body parses without yielding an error although the status is outside 200 to
    // 299; it must not pass for success.
    return cloud::fail_cloud(cloud::bad_answer(static_cast<std::uint16_t>(status)));
  }
  // An empty 2xx body calls no body handler; its temporary is made here.
  if (!part) {
    auto created = PartFile::create(root, file.name);
    if (!created) return Restored::Skipped;
    part.emplace(std::move(*created));
  }
  // On a mismatch `part` goes out of scope unadopted, which removes the temporary and leaves the
  // target untouched.
  if (digest.finish_hex() != file.sha256) return Restored::Skipped;
  return part->adopt() ? Restored::Written : Restored::Skipped;
}

}  // namespace

// Does the same for bytes already in memory, without comparing a digest. An early return on a
// failed write also removes the temporary.
Status write_restored(const fs::path& folder, std::string_view name, std::string_view bytes) {
  PartFile part = TRY(PartFile::create(folder, name));
  TRY_STATUS(part.write(bytes));
  return part.adopt();
}

// Sends the attached files that the cloud lacks or holds with other content. Files already there
// with the same digest appear in none of the outcome's lists.
CloudResult<FilesOutcome> push(const env::Env& env, std::string_view export_bytes) {
  const std::string token = TRY_CLOUD(signed_in_token(env));
  auto document = json::parse(export_bytes);
  if (!document)
    return cloud::fail_cloud(local(fmt::format("export: {}", document.error().message())));
  const Json* named = json::member_at(*document, {"info", "id"});
  const std::string id = named != nullptr && named->is_string() ? named->get<std::string>() : "";
  if (!valid_session_id(id))
    return cloud::fail_cloud(
        cloud::SweepError::make(400, "invalid_session_id", cloud_history::kInvalidSessionId));
  FilesOutcome outcome;
  const auto folder = folder_of(*document);
  // A conversation without a folder is a success with an empty outcome, and the cloud's list is
  // not requested.
  if (!folder) return outcome;
  auto [files, skipped] = local_files(*document, *folder);
  outcome.skipped = std::move(skipped);
  if (files.empty()) return outcome;

  std::map<std::string, std::string> listed;
  for (const auto& file : TRY_CLOUD(list_with(token, id))) listed[file.name] = file.sha256;
  std::vector<std::string> too_large;
  std::error_code ec;
  // The paths from local_files are resolved, so the root has to be as well for the relative path
  // to come out plain: /home/u/p and /home/u/p/docs/a.txt give docs/a.txt.
  const fs::path root = fs::canonical(*folder, ec);
  for (const auto& file : files) {
    // The file is opened beneath the folder without following links, and hashed and read
    // through that one descriptor: a link swapped in after the eligibility check cannot
    // send a file from outside the folder to the cloud.
    auto opened = workspace_files::open_under(root, file.path.lexically_relative(root), O_RDONLY);
    if (!opened)
      return cloud::fail_cloud(
          local(fmt::format("open {}: {}", path_text(file.path), opened.error().message())));
    struct stat st {};
    // The type is asked of the open descriptor, because the path may name something else by now
    // than when it was found eligible.
    if (::fstat(opened->fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return cloud::fail_cloud(
          local(fmt::format("open {}: not a regular file", path_text(file.path))));
    auto digest = sha256_fd(opened->fd.get(), file.path);
    if (!digest) return cloud::fail_cloud(local(digest.error().message()));
    // Comparing before read_fd spares an unchanged file from being loaded into memory whole.
    if (auto it = listed.find(file.name); it != listed.end() && it->second == *digest) continue;
    auto bytes = read_fd(opened->fd.get(), file.path);
    if (!bytes) return cloud::fail_cloud(local(bytes.error().message()));
    const std::string url = TRY_CLOUD(file_url(id, false, file.name));
    const auto raw = TRY_CLOUD(send("PUT", url, token, std::move(*bytes)));
    const cloud::AnswerReader<RemoteFile> read = read_remote;
    auto answer = cloud::parse_sweep<RemoteFile>(raw.status, to_valid_utf8(raw.body), read);
    if (answer) {
      outcome.transferred.push_back(file.name);
    } else if (answer.error().code == "too_large") {
      too_large.push_back(file.name);
    } else if (answer.error().code == "storage_quota") {
      outcome.storage_full.push_back(file.name);
    } else {
      return cloud::fail_cloud(std::move(answer).error());
    }
  }
  // Names refused as too large are added last, after those that were skipped locally.
  outcome.skipped.insert(outcome.skipped.end(), too_large.begin(), too_large.end());
  return outcome;
}

// Fetches the listed files that have no counterpart in the folder. Existing files are left as they
// are and not compared; collides is the function that does that.
CloudResult<FilesOutcome> pull(const env::Env& env, const std::string& id, const fs::path& folder) {
  const std::string token = TRY_CLOUD(signed_in_token(env));
  const auto files = TRY_CLOUD(list_with(token, id));
  FilesOutcome outcome;
  for (const auto& file : files) {
    const auto target = restore_target(folder, file.name);
    if (!target) {
      // A regular file already in place is reported neither as transferred nor as skipped.
      // Anything else in the way, or an unusable folder, makes the name a skipped one.
      if (!regular_following(folder / file.name)) outcome.skipped.push_back(file.name);
      continue;
    }
    const std::string url = TRY_CLOUD(file_url(id, true, file.name));
    std::error_code ec;
    // Resolved again for each file, so a folder that disappears during the run turns the remaining
    // files into skipped ones.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) {
      outcome.skipped.push_back(file.name);
      continue;
    }
    // A cloud or transport error leaves the function here, with the files restored so far staying
    // in the folder; a local problem costs just this one file.
    if (TRY_CLOUD(restore_streamed(root, file, url, token)) == Restored::Written) {
      outcome.transferred.push_back(file.name);
    } else {
      outcome.skipped.push_back(file.name);
    }
  }
  return outcome;
}

}  // namespace tep_core::history::conversation_files
