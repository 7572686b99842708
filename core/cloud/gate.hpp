#pragma once
// The cloud switch and the admission gate every cloud operation of every process on one
// data folder passes.
//
// The switch lives in `quamor-cloud.json` in the data folder, guarded by three flock
// files beside it:
//
//   quamor-cloud-switch.lock     exclusive for the whole of a switch change
//   quamor-cloud-admission.lock  shared while an admission or a commit reads the file and
//                                acts on it; exclusive while a change writes it
//   quamor-cloud-network.lock    shared by every Operation from admission to its end;
//                                exclusive while turning off drains them
//
// An Operation is admitted while the file holds it on; turning the switch off (or any
// change) writes a new generation, and every Operation admitted under the old one is
// cancelled: at once in this process, and within one 25 ms pass of its cutoff watcher in
// any other. Turning off returns only once every Operation of every process has ended.
//
// Lock order (never reversed): the gate's switch mutex, quamor-cloud-switch.lock, the
// gate's settings mutex, quamor-cloud-admission.lock, then quamor-cloud-network.lock.
// A thread that holds an Operation must not change the switch or revoke voice for the
// same folder, and a commit effect must not call back into the gate.
//
// Every call here blocks its thread; none belongs on the main thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/http_client.hpp"
#include "core/base/lock_file.hpp"
#include "core/base/os_error.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::cloud {

// A cancellation flag: starts unset and, once set, stays set. Setting it also makes its
// descriptor readable, so a transfer waiting in `cancellable` wakes at once.
class CancelFlag {
 public:
  CancelFlag();
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // Sets the flag; answers whether this call was the one that set it.
  bool set();
  // Readable once the flag is set (never read from, so it stays readable); -1 when the
  // descriptor could not be made, and waiters then rely on their 25 ms passes alone.
  int wake_fd() const { return fd_.get(); }

 private:
  std::atomic<bool> set_{false};
  UniqueFd fd_;
};

using SharedCancel = std::shared_ptr<CancelFlag>;

// The switch file's content.
struct Settings {
  bool enabled = false;
  bool pending = false;
  std::string generation{};
  std::string voice_generation{};

  bool operator==(const Settings&) const = default;
};

// Reads the switch file of `folder` without any lock (a missing file reads as on exactly
// when runtime/quamor-device.json exists, a link counting as existing).
[[nodiscard]] Result<Settings> read_settings(const std::filesystem::path& folder);

class Gate;

class Operation {
 public:
  // Admission: refused with "Quamor Cloud is disabled." unless the switch is on.
  [[nodiscard]] static Result<Operation> begin(const env::Env& env);

  Operation(Operation&&) noexcept = default;
  Operation& operator=(Operation&&) noexcept = default;
  ~Operation();

  // Still admitted? Sets the flag when it finds the switch changed.
  [[nodiscard]] Status check() const;

  // Runs `effect`, the local consequence of the cloud work, only while still admitted,
  // and keeps every switch change out until it has returned.
  template <class F>
  auto commit(F&& effect) -> decltype(effect()) {
    auto guard = enter_commit();
    if (!guard) return fail(std::move(guard).error());
    return effect();
  }

  const SharedCancel& cancel() const { return cancel_; }
  const std::string& generation() const { return generation_; }

 private:
  // The settings mutex and the shared admission lock for the length of a commit.
  struct CommitGuard {
    std::unique_lock<std::mutex> state;
    LockFile admission;
  };
  [[nodiscard]] Result<CommitGuard> enter_commit() const;

  Operation(std::string generation, std::shared_ptr<Gate> gate, SharedCancel cancel,
            LockFile network_lock);

  std::string generation_;
  std::shared_ptr<Gate> gate_;
  SharedCancel cancel_;
  LockFile network_lock_;
};

// Sends `request` unless `cancel` is or becomes set; then the answer is the error
// "cancelled" and the request is abandoned. The transfer runs on the calling thread and
// looks at the flag at least every 25 ms, at once when it is set.
template <class E = Error>
tl::expected<HttpResponse, E> cancellable(const CancelFlag& cancel, const HttpRequest& request,
                                          const HttpBodyHandler& on_body = nullptr,
                                          const HttpHeadHandler& on_head = nullptr);
// The same on `client`'s own connections, for a run of requests that should share them.
template <class E = Error>
tl::expected<HttpResponse, E> cancellable(HttpClient& client, const CancelFlag& cancel,
                                          const HttpRequest& request,
                                          const HttpBodyHandler& on_body = nullptr,
                                          const HttpHeadHandler& on_head = nullptr);

// Waits until `cancel` is set or `limit` passes; answers whether it was set.
bool cancelled(const CancelFlag& cancel, std::chrono::milliseconds limit);

enum class Switch { Off, On };

// Changes the switch (also to the value it has): a new generation, voice ended; turning
// off cancels and waits for every operation of every process, revokes the relay and
// reconfigures the engine before the change reads as finished.
[[nodiscard]] Status set_enabled(const env::Env& env, Switch value);
// A new voice generation, which ends every voice lease of every process.
[[nodiscard]] Status revoke_voice(const env::Env& env);
// The switch is on and this process is not turning it off.
[[nodiscard]] Result<bool> enabled(const env::Env& env);
// The switch for the status shown to the user; an unfinished change to off is an error.
[[nodiscard]] Result<bool> status_enabled(const env::Env& env);
// "{generation}:{voice generation}" while the switch is on, else nothing.
[[nodiscard]] Result<std::optional<std::string>> voice_generation(const env::Env& env);

// --- template definitions ---------------------------------------------------------------

[[nodiscard]] Result<HttpResponse> send_cancellable(const CancelFlag& cancel,
                                                    const HttpRequest& request,
                                                    const HttpBodyHandler& on_body,
                                                    const HttpHeadHandler& on_head,
                                                    HttpClient* client = nullptr);

template <class E>
tl::expected<HttpResponse, E> cancellable(const CancelFlag& cancel, const HttpRequest& request,
                                          const HttpBodyHandler& on_body,
                                          const HttpHeadHandler& on_head) {
  auto answer = send_cancellable(cancel, request, on_body, on_head);
  if (!answer) return tl::unexpected<E>(E(answer.error().message()));
  return std::move(*answer);
}

template <class E>
tl::expected<HttpResponse, E> cancellable(HttpClient& client, const CancelFlag& cancel,
                                          const HttpRequest& request,
                                          const HttpBodyHandler& on_body,
                                          const HttpHeadHandler& on_head) {
  auto answer = send_cancellable(cancel, request, on_body, on_head, &client);
  if (!answer) return tl::unexpected<E>(E(answer.error().message()));
  return std::move(*answer);
}

}  // namespace tep_core::cloud
