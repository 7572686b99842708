#pragma once
// The conversations kept in the maker's cloud for the signed-in person, so that a
// conversation started on one computer goes on on another: push (the engine's export of
// one conversation, gzip-compressed), pull (the cloud copy bound to a folder of this
// computer and imported into the engine), list and forget.
//
// Every operation blocks its thread (engine requests, cloud requests of up to 120 s each)
// and runs on the blocking pool inside `leased`, which holds a cloud operation of the gate
// for the whole call. Every failure is a `SweepError`, so the interface sees the same
// error object as for every other cloud call. The module keeps no state between calls.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/sweep.hpp"
#include "core/env/env.hpp"

// TRY for a CloudResult: the SweepError passes on unchanged.
#ifndef TRY_CLOUD
#define TRY_CLOUD(expr)                                                                           \
  ({                                                                                              \
    auto&& tep_try_cloud_ = (expr);                                                               \
    if (!tep_try_cloud_) return ::tep_core::cloud::fail_cloud(std::move(tep_try_cloud_).error()); \
    std::move(tep_try_cloud_).value();                                                            \
  })
#endif

namespace tep_core::history::cloud_history {

using cloud::CloudResult;
using cloud::SweepError;

// The largest gzip stream a push sends: 9 MiB.
inline constexpr std::size_t kGzipLimit = 9'437'184;

inline constexpr char kListPath[] = "/api/desktop/lab/conversations";
inline constexpr char kInvalidSessionId[] = "Identifiant de conversation invalide.";
inline constexpr char kSignedOut[] =
    "Connectez l'app à Quamor pour garder l'historique dans le cloud.";
inline constexpr char kTooLarge[] = "Conversation trop volumineuse pour le cloud.";
inline constexpr char kOldFormat[] = "Conversation enregistrée par une ancienne version de Quamor.";
inline constexpr char kTaskFailed[] = "La synchronisation de l'historique a échoué.";

// One conversation of the cloud's list, as the interface receives it.
struct RemoteConversation {
  std::string session_id;
  std::optional<std::string> title;
  std::string hash;
  std::string updated_at;

  // {"session_id", "title" (null when none), "hash", "updated_at"}, in this order.
  Json to_json() const;
  bool operator==(const RemoteConversation&) const = default;
};

// The answer of a push.
struct PushOutcome {
  std::string hash;  // the local export's hash, also when the cloud merged
  bool written = false;
  std::optional<std::string> updated_at;
  std::vector<std::string> storage_full;
  bool merged = false;

  // {"hash", "written", "updated_at" (null when nothing was sent), "storage_full",
  // "merged"}, in this order.
  Json to_json() const;
  bool operator==(const PushOutcome&) const = default;
};

[[nodiscard]] CloudResult<std::vector<RemoteConversation>> list(const env::Env& env);
[[nodiscard]] CloudResult<PushOutcome> push(const env::Env& env, const std::string& id,
                                            const std::optional<std::string>& previous_hash);
// The held hash: what the caller passes back as the previous hash at the next push.
[[nodiscard]] CloudResult<std::string> pull(const env::Env& env, const std::string& id);
// Whether the cloud removed a copy.
[[nodiscard]] CloudResult<bool> forget(const env::Env& env, const std::string& id);

// --- helpers, public for their tests ------------------------------------------------------

// A SweepError with status 0, code "local" and `text` as its message.
SweepError local(std::string text);
// The signed-in device's access token, or 401 "signed_out".
[[nodiscard]] CloudResult<std::string> token(const env::Env& env);

// One gzip stream (deflate level 6 with the gzip header and trailer), or "compress: {}".
[[nodiscard]] CloudResult<std::string> gzip(std::string_view bytes);

// The ids of a document's messages: each element of "messages" gives its "id", else its
// "info"."id". A document that holds its conversation as the engine's event log gives the
// ids of its events after the creation, which tell the same: what one copy holds that the
// other lacks. Not JSON, or neither array: the empty set.
std::set<std::string> message_ids(std::string_view bytes);

// The hash of the local copy when it holds no message the downloaded one lacks, else the
// hash of the downloaded copy (so the next push sends the merged conversation).
std::string held_hash(std::string_view local, std::string_view downloaded);

// "info"."location"."directory" when that member exists, else "info"."directory"; only a
// text counts.
std::optional<std::string> export_folder(const Json& document);

// The document with `folder` written as the "directory" of "info"."location" (when that
// member exists) or of "info": an existing member keeps its place, a new one is appended.
// Bytes that are not a JSON document with that object come back unchanged.
std::string with_directory(std::string_view bytes, const std::filesystem::path& folder);

// `downloaded` with the local copy's folder written in, when the local copy has one.
std::string with_local_folder(std::string_view downloaded, const std::optional<std::string>& local);

// The place under `base` that corresponds to `folder` recorded on another computer: the
// components after the last one equal to base's own name, joined to base. Nothing when
// base's name does not occur before the last component, or a later component is not a
// plain name.
std::optional<std::filesystem::path> same_place(const std::filesystem::path& folder,
                                                const std::filesystem::path& base);

// {base}/.quamor-recues/{id}/{last component of place, or "library"}.
std::filesystem::path own_folder(const std::filesystem::path& base, const std::string& id,
                                 const std::filesystem::path& place);

// {runtime root}/cloud-history-inbox, created with its missing parents.
[[nodiscard]] CloudResult<std::filesystem::path> inbox(const env::Env& env);

// --- the command wrapper ------------------------------------------------------------------

// "task_failed": the blocking task ended without a result.
SweepError task_failed();

// Runs `work` on a thread of `spawn` while a cloud operation of the gate is held, and
// waits for its result on the calling thread. A refused operation is "cloud_disabled"
// with the gate's sentence. Unlike `cloud::sweep_blocking` the device is not read here:
// each operation reads the token itself when it needs one, so a push that has nothing to
// send answers also while nobody is signed in.
template <class T>
CloudResult<T> leased(const env::Env& env, const cloud::BlockingSpawn& spawn,
                      std::function<CloudResult<T>(const env::Env&)> work) {
  auto promise = std::make_shared<std::promise<CloudResult<T>>>();
  auto answer = promise->get_future();
  spawn([promise = std::move(promise), env, work = std::move(work)] {
    try {
      auto operation = cloud::Operation::begin(env);
      if (!operation) {
        promise->set_value(
            cloud::fail_cloud(SweepError::make(0, "cloud_disabled", operation.error().message())));
        return;
      }
      // The operation stays held until the work has returned, whatever it answers.
      promise->set_value(work(env));
    } catch (...) {
      try {
        promise->set_value(cloud::fail_cloud(task_failed()));
      } catch (const std::future_error&) {
        // The value was set before the exception: the caller has its answer.
      }
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return cloud::fail_cloud(task_failed());
  }
}

}  // namespace tep_core::history::cloud_history
