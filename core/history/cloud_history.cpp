/*
 * Lists, uploads, downloads and deletes conversations in the cloud, and keeps the copy on this
 * computer in step. Each operation goes through `send`, which reads the token for that request,
 * and `parse_sweep` or the caller turns the raw answer into a value or a SweepError. A push
 * exports, hashes, compresses and uploads the document, then sends its files. A pull checks the
 * download, chooses a local folder for it, imports it through a private inbox folder and exports
 * it again, so that the hash it returns reflects what this computer really holds.
 */
#include "core/history/cloud_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>
#include <zlib.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/texts.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/history/conversation_files.hpp"
#include "core/history/import.hpp"
#include "core/history/links.hpp"
#include "core/history/mirror.hpp"

namespace tep_core::history::cloud_history {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRequestLimit{120'000};

// Status 0 marks an error that has no HTTP status of its own.
SweepError unreachable() { return SweepError::make(0, "unreachable", cloud::text::kUnreachable); }
// This 400 is made here, before a request is sent, as are the 401 for signed out and the 413 for
// an upload that is too large.
SweepError invalid_session_id() {
  return SweepError::make(400, "invalid_session_id", kInvalidSessionId);
}
SweepError bad_answer(std::uint16_t status) { return cloud::bad_answer(status); }

// One request of an operation on a client of its own: the bearer token, then whatever the
// operation adds. Every transport failure, the time limit included, is "unreachable".
struct Outgoing {
  std::string method;
  // Empty for the list itself, "/" and the session id for one conversation.
  std::string suffix;  // after the list path
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Succeeds for every HTTP status, error statuses included; judging the status is left to the
// caller. The client is made before the token is read, so without a client the error is
// "unreachable" even when signed out.
CloudResult<cloud::RawAnswer> send(const env::Env& env, Outgoing outgoing) {
  auto made = cloud::client();
  if (!made) return cloud::fail_cloud(unreachable());
  HttpRequest request = made->request(
      std::move(outgoing.method), cloud::base_url() + kListPath + outgoing.suffix, kRequestLimit);
  // The token is read afresh for each operation and travels only in this header.
  const std::string device_token = TRY_CLOUD(token(env));
  request.headers.emplace_back("authorization", "Bearer " + device_token);
  for (auto& header : outgoing.headers) request.headers.push_back(std::move(header));
  request.body = std::move(outgoing.body);
  auto answer = made->send(request);
  if (!answer) return cloud::fail_cloud(unreachable());
  return cloud::RawAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

// The answer as the service's JSON value (2xx) or as its error.
CloudResult<Json> answer_json(const cloud::RawAnswer& raw) {
  // The body is raw bytes, so it is made valid UTF-8 before it is parsed.
  return cloud::parse_sweep(raw.status, to_valid_utf8(raw.body));
}

// Gives null for a value that is not an object, so lookups can be chained into `text_of`, which
// takes a null pointer.
const Json* member_of(const Json& value, std::string_view key) {
  return value.is_object() ? json::member(value, key) : nullptr;
}

std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The id, hash and time must be texts. A title may be absent or null, but a title of another type
// refuses the entry, and with it the whole list.
Result<RemoteConversation> read_listed(const Json& entry) {
  if (!entry.is_object()) return fail("a listed conversation is not an object");
  RemoteConversation out;
  const auto id = text_of(member_of(entry, "session_id"));
  const auto hash = text_of(member_of(entry, "hash"));
  const auto updated = text_of(member_of(entry, "updated_at"));
  if (!id || !hash || !updated) return fail("a listed conversation lacks a member");
  const Json* title = member_of(entry, "title");
  if (title != nullptr && !title->is_null() && !title->is_string())
    return fail("a listed title is not a text");
  out.session_id = *id;
  out.title = text_of(title);
  out.hash = *hash;
  out.updated_at = *updated;
  return out;
}

// The library write admission; its refusal (maintenance, no library) is a local error.
CloudResult<env::WriteAdmission> admitted(const env::Env& env) {
  auto library = env.library();
  if (!library) return cloud::fail_cloud(local(library.error().message()));
  auto admission = (*library)->try_write();
  if (!admission) return cloud::fail_cloud(local(admission.error().message()));
  return std::move(*admission);
}

// The conversation's folder on this computer for a pulled copy the engine does not hold.
std::string placed(const env::Env& env, const std::string& id, const std::string& body) {
  // Placing is best effort: each early return hands back the body as it came, so a pull does not
  // fail for want of a folder.
  auto parsed = json::parse(body);
  if (!parsed) return body;
  const auto folder = export_folder(*parsed);
  if (!folder) return body;
  auto base_dir = env::base_workspace_dir(env);
  if (!base_dir) return body;
  const fs::path base = *base_dir;
  // The base folder is the fallback when neither the named folder nor its counterpart can be used.
  fs::path place = base;

  std::error_code ec;
  // Both paths are resolved before they are compared, so a symlink under the base that leads
  // elsewhere does not count as lying within it.
  const fs::path canonical = fs::canonical(*folder, ec);
  bool accepted = false;
  if (!ec && fs::is_directory(canonical, ec)) {
    std::error_code base_ec;
    const fs::path base_canonical = fs::canonical(base, base_ec);
    // An existing folder is kept if it lies under the base or is a registered project; one that
    // exists elsewhere is not taken over.
    accepted = (!base_ec && lies_within(canonical, base_canonical)) ||
               env.links<Links>()->is_registered_project_path(env, canonical);
  }
  if (accepted) {
    place = *folder;
  } else if (const auto same = same_place(*folder, base)) {
    if (ensure_dirs(*same)) place = *same;
  }
  // Checked on the folder chosen so far, whichever way it was found. On a collision the
  // conversation gets a folder that carries its id.
  if (conversation_files::collides(env, id, place)) {
    const fs::path own = own_folder(base, id, place);
    if (ensure_dirs(own)) place = own;
  }
  // Without a change the original bytes are returned, not parsed and written out again.
  if (place == fs::path(*folder)) return body;
  return with_directory(body, place);
}

// A folder of this pull's own inside the inbox: a random name, created exclusively and
// private, so two pulls of one conversation never share the download file and nobody
// else can put one there.
CloudResult<fs::path> pull_folder(const fs::path& box) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder = box / ("pull-" + random_hex(8));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // Only a name already taken is worth another try; any other error would come back with a new
    // name as well.
    if (errno != EEXIST)
      return cloud::fail_cloud(
          local(fmt::format("create {}: {}", path_text(folder), os_error_text(errno))));
  }
  return cloud::fail_cloud(
      local(fmt::format("create {}: {}", path_text(box), os_error_text(EEXIST))));
}

Status write_download(const fs::path& file, std::string_view bytes) {
  // O_EXCL makes an existing file an error and O_NOFOLLOW refuses a link, so the bytes go only
  // into a file created here and readable by its owner alone.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, bytes);
  // A failed close counts as a failed write, but an earlier write error is kept because it names
  // the first cause.
  if (::close(fd) != 0 && written) return fail(os_error_text(errno));
  return written;
}

// The outcome when nothing was sent: not written, and no time from the service.
PushOutcome unchanged(std::string hash) {
  return PushOutcome{std::move(hash), false, std::nullopt, {}, false};
}

}  // namespace

Json RemoteConversation::to_json() const {
  Json out = Json::object();
  out["session_id"] = session_id;
  // The key is present even without a title, with null as its value.
  out["title"] = title ? Json(*title) : Json(nullptr);
  out["hash"] = hash;
  out["updated_at"] = updated_at;
  return out;
}

Json PushOutcome::to_json() const {
  Json out = Json::object();
  out["hash"] = hash;
  out["written"] = written;
  out["updated_at"] = updated_at ? Json(*updated_at) : Json(nullptr);
  out["storage_full"] = storage_full;
  out["merged"] = merged;
  return out;
}

SweepError local(std::string text) { return SweepError::make(0, "local", std::move(text)); }

SweepError task_failed() { return SweepError::make(0, "task_failed", kTaskFailed); }

CloudResult<std::string> token(const env::Env& env) {
  auto device = cloud::read_device_checked(env);
  // A device that cannot be read and one that is not there give the same "signed_out" error.
  if (!device || !*device)
    return cloud::fail_cloud(SweepError::make(401, "signed_out", kSignedOut));
  return (*device)->access_token;
}

// Compresses in a single call, with the whole input and the whole output buffer in memory.
CloudResult<std::string> gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: the gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return cloud::fail_cloud(local(fmt::format("compress: {}", stream.msg ? stream.msg : "init")));
  // `deflateBound` gives the largest size the result can have for this stream, so one `deflate`
  // with Z_FINISH has room to end. It needs the initialised stream, and the buffer is cut to the
  // real size afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::string message = stream.msg ? stream.msg : "stream not finished";
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Any status but Z_STREAM_END means an incomplete stream, which must not be uploaded. The stream
  // is already released at this point, on success and on failure.
  if (status != Z_STREAM_END) return cloud::fail_cloud(local(fmt::format("compress: {}", message)));
  return out;
}

// Collects the ids from either document shape, a "messages" array or an "events" array. Bytes that
// do not parse give an empty set, the same as a conversation without messages.
std::set<std::string> message_ids(std::string_view bytes) {
  std::set<std::string> ids;
  auto parsed = json::parse(bytes);
  if (!parsed) return ids;
  if (const Json* messages = member_of(*parsed, "messages");
      messages != nullptr && messages->is_array()) {
    for (const auto& message : *messages) {
      if (auto id = text_of(member_of(message, "id"))) {
        ids.insert(*id);
      } else if (const Json* info = member_of(message, "info")) {
        if (auto nested = text_of(member_of(*info, "id"))) ids.insert(*nested);
      }
    }
    // A "messages" array settles it, even an empty one; events are then not looked at.
    return ids;
  }
  if (const Json* events = member_of(*parsed, "events"); events != nullptr && events->is_array()) {
    for (const auto& event : *events) {
      // The creation event is not content. A conversation that holds nothing else has no ids, and
      // `push` then does not send it.
      if (text_of(member_of(event, "type")) == engine_api::kSessionCreatedEvent) continue;
      if (auto id = text_of(member_of(event, "id"))) ids.insert(*id);
    }
  }
  return ids;
}

// Chooses the hash that makes a later `push` do the right thing when it is passed as the previous
// hash. If this computer holds a, b, c and the cloud a, b, the cloud's hash comes back, differs
// from the next export and lets c be sent. If it holds a, b and the cloud a, b, c, its own hash
// comes back and nothing is sent.
std::string held_hash(std::string_view local_copy, std::string_view downloaded) {
  const auto held = message_ids(local_copy);
  const auto cloud_ids = message_ids(downloaded);
  for (const auto& id : held)
    if (!cloud_ids.contains(id)) return conversation_hash(downloaded);
  return conversation_hash(local_copy);
}

std::optional<std::string> export_folder(const Json& document) {
  const Json* info = member_of(document, "info");
  if (info == nullptr) return std::nullopt;
  // A location member decides alone: if it lacks a directory, the older place directly under info
  // is not consulted.
  if (const Json* location = member_of(*info, "location")) {
    return text_of(member_of(*location, "directory"));
  }
  return text_of(member_of(*info, "directory"));
}

std::string with_directory(std::string_view bytes, const fs::path& folder) {
  auto parsed = json::parse(bytes);
  if (!parsed) return std::string(bytes);
  Json* info = parsed->is_object() ? json::member(*parsed, "info") : nullptr;
  if (info == nullptr || !info->is_object()) return std::string(bytes);
  Json* target = info;
  // The same choice as in `export_folder`, so a folder written here is the one read back there.
  if (Json* location = json::member(*info, "location")) target = location;
  if (!target->is_object()) return std::string(bytes);
  // The ordered value keeps an existing member where it stands and appends a new one.
  (*target)["directory"] = path_text(folder);
  // Writing the JSON can throw, for instance on text that is not valid UTF-8, such as a folder
  // name. The document then keeps its old folder.
  try {
    return json::dump(*parsed);
  } catch (...) {
    return std::string(bytes);
  }
}

// The folder of the local copy wins over the one in the download, so pulling a conversation
// already held here does not move it to a path from another computer.
std::string with_local_folder(std::string_view downloaded,
                              const std::optional<std::string>& local_copy) {
  if (!local_copy) return std::string(downloaded);
  auto parsed = json::parse(*local_copy);
  if (!parsed) return std::string(downloaded);
  const auto folder = export_folder(*parsed);
  if (!folder) return std::string(downloaded);
  return with_directory(downloaded, *folder);
}

// Maps a folder from another computer to its counterpart under this base. With the base
// /home/b/work, the folder /Users/a/work/x/y becomes /home/b/work/x/y.
std::optional<fs::path> same_place(const fs::path& folder, const fs::path& base) {
  const fs::path name = base.filename();
  if (name.empty()) return std::nullopt;
  const std::vector<fs::path> parts(folder.begin(), folder.end());
  std::size_t found = parts.size();
  // Searches from the end, so the last part with the base's name counts: /a/work/b/work/c gives c
  // below the base, not b/work/c.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i].native() == name.native()) {
      found = i;
      break;
    }
  }
  // Either the name does not occur or nothing follows it, so there is no subfolder to carry over.
  if (found == parts.size() || found + 1 == parts.size()) return std::nullopt;
  fs::path out = base;
  for (std::size_t i = found + 1; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    // A ".." could lead out of the base, so such a path is refused as a whole. A trailing slash
    // shows up as an empty last part and is refused too.
    if (part.empty() || part == "." || part == ".." || part.has_root_path()) return std::nullopt;
    out /= part;
  }
  return out;
}

fs::path own_folder(const fs::path& base, const std::string& id, const fs::path& place) {
  fs::path name = place.filename();
  // A path that ends in a slash has an empty filename: /a/b/ gives b by way of its parent. The
  // root has no name at all and becomes "library".
  if (name.empty()) name = place.parent_path().filename();
  if (name.empty()) name = "library";
  return base / ".quamor-recues" / id / name;
}

CloudResult<fs::path> inbox(const env::Env& env) {
  auto root = env::runtime_root(env);
  if (!root) return cloud::fail_cloud(local(root.error().message()));
  const fs::path box = *root / "cloud-history-inbox";
  if (auto made = ensure_dirs(box); !made)
    return cloud::fail_cloud(
        local(fmt::format("create {}: {}", path_text(box), made.error().message())));
  return box;
}

CloudResult<std::vector<RemoteConversation>> list(const env::Env& env) {
  const auto raw = TRY_CLOUD(send(env, {"GET", "", {}, {}}));
  const cloud::AnswerReader<std::vector<RemoteConversation>> read =
      [](const strict::Node& node) -> Result<std::vector<RemoteConversation>> {
    const Json value = strict::to_json(node);
    const Json* rows = member_of(value, "conversations");
    if (rows == nullptr || !rows->is_array()) return fail("no conversations");
    std::vector<RemoteConversation> out;
    for (const auto& row : *rows) {
      auto entry = TRY(read_listed(row));
      // An entry with an invalid id is left out quietly, while a malformed one has already failed
      // the whole list in the line above.
      if (valid_session_id(entry.session_id)) out.push_back(std::move(entry));
    }
    return out;
  };
  return cloud::parse_sweep<std::vector<RemoteConversation>>(raw.status, to_valid_utf8(raw.body),
                                                             read);
}

// Nothing is sent if the hash equals the previous one or the conversation has no messages; both
// cases are a success with `written` false.
CloudResult<PushOutcome> push(const env::Env& env, const std::string& id,
                              const std::optional<std::string>& previous_hash) {
  if (!valid_session_id(id)) return cloud::fail_cloud(invalid_session_id());
  std::string document;
  {
    // The admission covers the export only and is given back at the end of this block, so the
    // library is not held during compression and upload.
    const auto admission = TRY_CLOUD(admitted(env));
    auto exported = export_json(env, id);
    if (!exported) return cloud::fail_cloud(local(exported.error().message()));
    document = std::move(*exported);
  }
  const std::string hash = conversation_hash(document);
  if (previous_hash && *previous_hash == hash) return unchanged(hash);
  if (message_ids(document).empty()) return unchanged(hash);

  std::string stream = TRY_CLOUD(gzip(document));
  // The limit applies to the compressed size, not to the document.
  if (stream.size() > kGzipLimit)
    return cloud::fail_cloud(SweepError::make(413, "too_large", kTooLarge));
  // The hash header describes the document before compression, though the body is gzip.
  const auto raw = TRY_CLOUD(send(env, {"PUT",
                                        "/" + id,
                                        {{"content-type", "application/json"},
                                         {"content-encoding", "gzip"},
                                         {"x-content-hash", hash}},
                                        std::move(stream)}));
  struct PutAnswer {
    std::string updated_at;
    std::optional<std::string> hash;
  };
  const cloud::AnswerReader<PutAnswer> read = [](const strict::Node& node) -> Result<PutAnswer> {
    const Json value = strict::to_json(node);
    const auto updated = text_of(member_of(value, "updated_at"));
    if (!updated) return fail("no updated_at");
    const Json* answered = member_of(value, "hash");
    // The service may leave the hash out, but one that is not a text makes the answer bad.
    if (answered != nullptr && !answered->is_string()) return fail("hash is not a text");
    return PutAnswer{*updated, text_of(answered)};
  };
  const auto answer =
      TRY_CLOUD(cloud::parse_sweep<PutAnswer>(raw.status, to_valid_utf8(raw.body), read));

  // `merged` is true only if the service names a hash other than the one sent. The outcome's own
  // hash remains that of the document sent from here.
  PushOutcome outcome{hash, true, answer.updated_at, {}, answer.hash && *answer.hash != hash};
  // The conversation is stored; its files follow, and their failure never fails the push.
  if (auto files = conversation_files::push(env, document))
    outcome.storage_full = std::move(files->storage_full);
  return outcome;
}

// The download is fully checked before the library is touched, so a bad answer changes nothing on
// this computer. The id check comes first because the id becomes part of the URL and of a file
// name.
CloudResult<std::string> pull(const env::Env& env, const std::string& id) {
  if (!valid_session_id(id)) return cloud::fail_cloud(invalid_session_id());
  const auto raw = TRY_CLOUD(send(env, {"GET", "/" + id, {}, {}}));
  // The service's own error is preferred; if the body yields none, the status still makes it a
  // failure.
  if (raw.status < 200 || raw.status > 299) {
    auto value = answer_json(raw);
    if (!value) return cloud::fail_cloud(std::move(value).error());
    return cloud::fail_cloud(bad_answer(raw.status));
  }
  const std::string& body = raw.body;
  auto document = json::parse(body);
  if (!document) return cloud::fail_cloud(bad_answer(0));
  const Json* info = member_of(*document, "info");
  // The document must name the conversation that was asked for. A missing id compares unequal as
  // well, so it is refused too.
  if (info == nullptr || text_of(member_of(*info, "id")) != id)
    return cloud::fail_cloud(bad_answer(0));
  if (const Json* messages = member_of(*document, "messages");
      messages != nullptr && messages->is_array()) {
    // One message with a nested info is enough to refuse the whole document as the old format,
    // although `message_ids` can read that shape.
    for (const auto& message : *messages)
      if (member_of(message, "info") != nullptr)
        return cloud::fail_cloud(SweepError::make(0, "old_format", kOldFormat));
  }

  // From reading the local copy to reading it again after the import, the pull holds the
  // library admission and the conversation's lock, so no export, import or merge of the
  // same conversation (another pull included) runs in between.
  std::string after;
  {
    const auto admission = TRY_CLOUD(admitted(env));
    SessionLock session(id);
    std::optional<std::string> local_copy;
    // A failed export is taken as "not held here" and does not end the pull.
    if (auto exported = export_json(env, id)) local_copy = std::move(*exported);

    std::string to_import = with_local_folder(body, local_copy);
    // Only a conversation without a local copy needs a place; otherwise the line above has already
    // put in its present folder.
    if (!local_copy) to_import = placed(env, id, to_import);

    const fs::path box = TRY_CLOUD(inbox(env));
    const fs::path folder = TRY_CLOUD(pull_folder(box));
    const fs::path file = folder / (id + ".json");
    Status imported = write_download(file, to_import);
    if (!imported) {
      const std::string why = imported.error().message();
      std::error_code ec;
      fs::remove_all(folder, ec);
      return cloud::fail_cloud(local(fmt::format("write {}: {}", path_text(file), why)));
    }
    // The conversation's lock is already held by this block when the import is called.
    imported = import_session_held(env, folder.string(), id);
    std::error_code ec;
    // The private folder is removed before the result is looked at, so a failed import does not
    // leave the download behind.
    fs::remove_all(folder, ec);
    if (!imported) return cloud::fail_cloud(local(imported.error().message()));
    // Exported again because the import may leave more here than was downloaded, such as messages
    // the cloud does not have yet.
    auto exported = export_json(env, id);
    if (!exported) return cloud::fail_cloud(local(exported.error().message()));
    after = std::move(*exported);
  }

  if (auto parsed = json::parse(after)) {
    if (const auto folder = export_folder(*parsed)) {
      std::error_code ec;
      // Files are fetched after the admission and the lock are released, and only into a folder
      // that exists. Their result is dropped, so a failure here does not undo the imported
      // conversation.
      if (fs::is_directory(*folder, ec)) (void)conversation_files::pull(env, id, *folder);
    }
  }
  return held_hash(after, body);
}

CloudResult<bool> forget(const env::Env& env, const std::string& id) {
  // The token comes before the id check: signed out, every forget says so.
  if (!cloud::client()) return cloud::fail_cloud(unreachable());
  (void)TRY_CLOUD(token(env));
  if (!valid_session_id(id)) return cloud::fail_cloud(invalid_session_id());
  const auto raw = TRY_CLOUD(send(env, {"DELETE", "/" + id, {}, {}}));
  const Json value = TRY_CLOUD(answer_json(raw));
  const Json* deleted = member_of(value, "deleted");
  // Only a literal true counts as deleted. An absent member or another type gives false, not an
  // error.
  return deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
}

}  // namespace tep_core::history::cloud_history
