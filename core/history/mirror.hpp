#pragma once
// The conversation mirror: the engine's conversations kept as plain `{id}.json` files in a
// folder the person chooses, the small client for the engine's HTTP API that the export,
// the import and the merge share, and the conversation hash that tells whether a copy
// changed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/http_client.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::history {

// The one session id rule of the workbench (it lives below the library, which checks the
// same ids).
using env::valid_session_id;

// The engine's base URL and password, read afresh for every operation.
struct RuntimeApi {
  std::string base;
  std::string password;
};

// One answer of the engine. `body` is null when the body was empty or not JSON; `page`
// tells the second case apart, because the engine answers paths it does not serve with
// its web page and a status of 200.
struct EngineAnswer {
  std::uint16_t status = 0;
  Json body;
  bool page = false;

  // A 2xx answer whose body is empty or JSON: the engine did what was asked. A web page
  // under a 2xx status is a refusal, never a success.
  bool accepted() const { return status >= 200 && status < 300 && !page; }
};

// "the agent runtime is not running" when no engine URL is published.
[[nodiscard]] Result<RuntimeApi> runtime_api(const env::Env& env);

// A request prepared the way every engine call is: no proxy, 120 seconds in all.
HttpRequest client(std::string method, std::string url);

// Sends with the engine's Basic authentication. A transport failure is the HTTP client's
// sentence; every status is an answer, judged by the caller.
[[nodiscard]] Result<EngineAnswer> send(HttpRequest request, const std::string& password);

// The answer's text member "message", else "the runtime refused".
std::string reason(const Json& body);

// The engine's export of one conversation, normalised (a "data" envelope removed) and
// written with two-space indentation in received member order. The caller checks the id.
[[nodiscard]] Result<std::string> export_json(const env::Env& env, const std::string& id);

// Sorts every object's members by key in byte order, all the way down.
void sort_keys(Json& value);

// 16 lower-case hexadecimal digits over the compact, key-sorted form of the conversation
// (of "info" only "id" and "title" count); bytes that are not JSON are hashed as they are.
std::string conversation_hash(std::string_view bytes);

// Whether a written file and its folder are forced to storage before the call returns.
enum class Durability { Ordinary, Flushed };

// Replaces `target` through the sibling whose extension is replaced by "json.part". A
// stale entry of that name is removed first and the temporary is created exclusively
// without following a link, so nothing planted in a synced folder redirects the write.
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  Durability durability = Durability::Ordinary);

// One conversation's serialisation: held by every export and import (merge included) of
// that id from its first step to its end, so two of them never interleave their engine
// calls or share a temporary file. Taken after the library admission.
class SessionLock {
 public:
  explicit SessionLock(std::string id);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  std::string id_;
};

struct ExportOutcome {
  std::string path;
  std::string hash;
  bool written = false;
};
Json to_json(const ExportOutcome& outcome);

struct MirrorFile {
  std::string session_id;
  std::string path;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};
Json to_json(const MirrorFile& file);

[[nodiscard]] Result<ExportOutcome> export_session(const env::Env& env, const std::string& id,
                                                   const std::string& dir,
                                                   const std::optional<std::string>& previous);

[[nodiscard]] Result<std::vector<MirrorFile>> list_mirror(const std::string& dir);

[[nodiscard]] Status check_dir(const std::string& dir);

}  // namespace tep_core::history
