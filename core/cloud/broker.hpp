#pragma once
// The loopback relay through which agent processes reach the cloud without holding the
// device token. It listens on 127.0.0.1 on a port the system chooses, accepts only
// requests that present its random capability (kept in a private capability file the
// agents read), admits each through the cloud operation gate of the bound profile, adds
// the device token and forwards one of a fixed set of cloud paths, streaming the answer
// back as it arrives. Google Drive requests never leave the computer: the profile's
// `Links::drive_request` answers them.
//
// Threads: one accept thread per relay (it holds the relay weakly, so dropping the last
// reference ends the relay), one thread per connection (at most 32 at once, a 33rd is
// answered 503 at once) and one worker per Drive request, all detached. A connection
// forwards on its own thread through libcurl's multi interface, woken at once when the
// connection's operation is cancelled, the relay is invalidated or the client leaves.
//
// Locks, in this order: the registry of relays, then a relay's capability-file mutex;
// a relay's profile mutex is only held to copy or replace the profile. No lock is held
// while a request is forwarded.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/cloud/gate.hpp"
#include "core/env/env.hpp"

namespace tep_core::cloud {

// What the relay forwards with: an error (the relay answers 503), no token (401), or the
// signed-in device's token. Called on connection threads, once per forwarded request.
using TokenSource = std::function<Result<std::optional<std::string>>()>;

// Writes the capability file for `capability`; the relay records the file so that its
// invalidation can remove it. The engine module owns the file's format and its one
// writer, so the relay is handed it.
using CapabilityWriter = std::function<Status(const std::string& capability)>;

class Broker : public std::enable_shared_from_this<Broker> {
 public:
  // The most connections served at once.
  static constexpr int kPermits = 32;

  // A new relay for the cloud `origin` (checked with validated_origin).
  [[nodiscard]] static Result<std::shared_ptr<Broker>> start(std::string_view origin,
                                                             TokenSource token_source);
  // The relay registered under `key` while it is alive and active, else a new one
  // registered there. Two callers with one key never start two relays.
  [[nodiscard]] static Result<std::shared_ptr<Broker>> shared(const std::string& key,
                                                              std::string_view origin,
                                                              TokenSource token_source);

  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // The runtime whose cloud switch and gate admit the relayed calls.
  [[nodiscard]] Status bind_profile(env::Env env);
  // Has `write` write the capability file `file` while the relay is active, and records
  // the file for invalidation.
  [[nodiscard]] Status write_capability(const std::filesystem::path& file,
                                        const CapabilityWriter& write);
  // Ends the relay for good: its capability is refused from now on, waiting forwards
  // answer 401, streams are cut, and the recorded capability file is deleted while it
  // still holds this relay's capability. Never fails.
  void invalidate();
  // Blocks until no connection is in service.
  [[nodiscard]] Status wait_idle();

  // "http://127.0.0.1:{port}".
  const std::string& local_url() const { return local_url_; }
  const std::string& capability() const { return capability_; }
  bool active() const { return active_.load(std::memory_order_acquire); }

 private:
  Broker() = default;
  void serve(int fd);
  bool try_take_permit();
  void give_back_permit();

  std::string local_url_;
  std::string capability_;
  std::string origin_;
  TokenSource token_source_;
  // Raised once by invalidate(); forwards and the accept loop wait on its descriptor.
  SharedCancel invalidated_ = std::make_shared<CancelFlag>();
  std::mutex capability_file_mutex_;
  std::optional<std::filesystem::path> capability_file_;
  std::mutex permits_mutex_;
  std::condition_variable permits_changed_;
  int permits_in_use_ = 0;
  bool draining_ = false;
  std::mutex profile_mutex_;
  std::optional<env::Env> profile_;
  std::atomic<bool> active_{true};
};

// Removes the relay registered under `key` and, when it was still alive, invalidates it
// and answers it (for the caller to wait_idle on).
std::shared_ptr<Broker> invalidate(const std::string& key);

}  // namespace tep_core::cloud
