/*
 * Decides whether cloud work may run for a data folder, and stops running work when the switch
 * changes. The settings file is the truth shared by all processes; lock files order access to it,
 * and a per-folder Gate adds in-process mutexes and the list of running operations.
 * Operation::begin admits work under a generation and starts a watcher that cancels it once the
 * file stops matching. set_enabled writes a new generation and, when turning off, waits for every
 * operation to end before it clears "pending". Locks are taken in one order: switch, state mutex,
 * admission.
 */
#include "core/cloud/gate.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/cloud/links.hpp"
#include "core/cloud/texts.hpp"

namespace tep_core::cloud {

namespace fs = std::filesystem;

namespace {

constexpr char kSettingsFile[] = "quamor-cloud.json";
// The switch lock lets one process at a time change the settings. The admission lock is shared
// while settings are read for a decision and exclusive while they are written. The network lock is
// held shared for an operation's whole life, so getting it exclusively proves that none is left.
constexpr char kSwitchLock[] = "quamor-cloud-switch.lock";
constexpr char kAdmissionLock[] = "quamor-cloud-admission.lock";
constexpr char kNetworkLock[] = "quamor-cloud-network.lock";
// The upper bound on one wait between looks at the flag or the file, so a change made by another
// process is noticed about this soon.
constexpr auto kWatchInterval = std::chrono::milliseconds(25);

enum class LockMode { Shared, Exclusive };

}  // namespace

// One per canonical data folder per process. C++ mutexes are not poisoned by a thread
// that fails while holding them, so the "lock unavailable" sentences never arise here.
class Gate {
 public:
  explicit Gate(fs::path root) : root(std::move(root)) {}
  const fs::path root;
  // The settings mutex, around the list of this process's operations and `disabling`.
  std::mutex state_mutex;
  // Weak, so the list does not keep an operation's flag alive: the watcher thread ends only when
  // the last owner lets go. Operation::begin sweeps out expired entries.
  std::vector<std::weak_ptr<CancelFlag>> operations;
  // True between announcing a change to off and writing it (and after a failed write).
  bool disabling = false;
  // Serialises switch changes within the process.
  std::mutex switch_mutex;
};

namespace {

Result<std::shared_ptr<Gate>> gate_of(const env::Env& env) {
  std::error_code ec;
  fs::create_directories(env.data_dir(), ec);
  if (ec) return fail(text::settings_folder_not_opened(os_error_text(ec)));
  // Resolved so that a link and the real path find the same Gate. Two Gates for one folder would
  // have separate mutexes and operation lists. The folder is created first because canonical fails
  // on a missing path.
  fs::path root = fs::canonical(env.data_dir(), ec);
  if (ec) return fail(text::settings_folder_unresolved(os_error_text(ec)));
  static std::mutex profiles_mutex;
  static std::map<std::string, std::shared_ptr<Gate>> profiles;
  std::lock_guard<std::mutex> guard(profiles_mutex);
  // Entries are never erased, so a Gate lives as long as the process and its address is stable.
  auto& entry = profiles[root.string()];
  if (!entry) entry = std::make_shared<Gate>(root);
  return entry;
}

Result<LockFile> lock(const fs::path& folder, const char* name, LockMode mode) {
  LockFile file = TRY(LockFile::open(folder / name, text::kLockIsSymlink));
  // Both calls wait with no time limit, so a caller must not hold anything that the current owner
  // needs in order to finish.
  Status locked =
      mode == LockMode::Shared ? file.lock_shared_blocking() : file.lock_exclusive_blocking();
  if (!locked) return fail(text::lock_failed(locked.error().message()));
  return file;
}

Result<Settings> parse_settings(std::string_view text) {
  auto document = strict::parse(text);
  if (!document || document->kind != strict::Kind::Object) return fail(text::kInvalidSettings);
  Settings settings;
  strict::StructReader reader("struct Settings", "struct Settings with 4 elements",
                              strict::UnknownMembers::Ignore);
  // Only "enabled" must be present: {"enabled":true} is accepted, while {} is refused as invalid
  // settings.
  reader.field("enabled", strict::Presence::Required, strict::to(settings.enabled))
      .field("pending", strict::Presence::Defaulted, strict::to(settings.pending))
      .field("generation", strict::Presence::Defaulted, strict::to(settings.generation))
      .field("voice_generation", strict::Presence::Defaulted,
             strict::to(settings.voice_generation));
  if (!reader.read(*document)) return fail(text::kInvalidSettings);
  return settings;
}

Status write_settings(const fs::path& folder, const Settings& settings) {
  Json value = Json::object();
  value["enabled"] = settings.enabled;
  value["pending"] = settings.pending;
  value["generation"] = settings.generation;
  value["voice_generation"] = settings.voice_generation;
  // Replaced atomically, so readers that take no lock, such as watch_cutoff, see either the old
  // settings or the new ones.
  return write_atomic(folder / kSettingsFile, json::dump(value));
}

std::string new_generation() { return random_hex(16); }

}  // namespace

Result<Settings> read_settings(const fs::path& folder) {
  const fs::path path = folder / kSettingsFile;
  UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    const int error = errno;
    // Only a missing file means that the switch was never written. Other errors are reported, so
    // an unreadable file is not mistaken for the default.
    if (error != ENOENT) return fail(text::settings_unreadable(os_error_text(error)));
    // Until the switch is first written it follows the presence of a signed-in device.
    struct stat info {};
    const fs::path device = folder / "runtime" / "quamor-device.json";
    // Presence alone counts: lstat does not follow a link, and the file is not read. The
    // generation is empty here, so operations begun now stay valid until the first write brings a
    // new one.
    if (::lstat(device.c_str(), &info) == 0) return Settings{true, false, "", ""};
    if (errno == ENOENT || errno == ENOTDIR) return Settings{};
    return fail(text::account_not_inspected(os_error_text(errno)));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return fail(text::settings_unreadable(os_error_text(errno)));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_settings(text);
}

// --- cancellation -----------------------------------------------------------------------

CancelFlag::CancelFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool CancelFlag::set() {
  // The flag is raised before the descriptor is written, so a waiter woken by the descriptor finds
  // it set. Only the first caller writes and gets true.
  const bool was = set_.exchange(true, std::memory_order_acq_rel);
  if (!was && fd_) {
    const std::uint64_t one = 1;
    // A full counter (impossible with one write) would only mean it is readable already.
    (void)!::write(fd_.get(), &one, sizeof one);
  }
  return !was;
}

bool cancelled(const CancelFlag& cancel, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Returns true as soon as the flag is set and false when the limit runs out. A limit of 60 ms is
  // waited as roughly 25, 25 and 10 ms; a limit of 0 just tests the flag.
  while (!cancel.is_set()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{cancel.wake_fd(), POLLIN, 0};
    const int wait = static_cast<int>(std::min<long long>(left.count(), kWatchInterval.count()));
    if (fd.fd >= 0) {
      (void)::poll(&fd, 1, wait);
    } else {
      // Without a wake descriptor the flag is still seen, at the latest after one interval.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }
  return true;
}

Result<HttpResponse> send_cancellable(const CancelFlag& cancel, const HttpRequest& request,
                                      const HttpBodyHandler& on_body,
                                      const HttpHeadHandler& on_head, HttpClient* client) {
  if (cancel.is_set()) return fail(text::kCancelled);
  HttpWaker waker;
  waker.wake_fd = cancel.wake_fd();
  waker.interval = kWatchInterval;
  waker.stop = [&cancel] { return cancel.is_set(); };
  HttpFailure failure = HttpFailure::None;
  auto answer = client ? client->send_waking(request, waker, &failure, on_body, on_head)
                       : http_send_waking(request, waker, &failure, on_body, on_head);
  // Only a stop requested through the waker becomes the cancelled sentence. Other failures pass
  // through unchanged, and so does an answer that completed before the stop was noticed.
  if (!answer && failure == HttpFailure::Stopped) return fail(text::kCancelled);
  return answer;
}

// --- operations -------------------------------------------------------------------------

namespace {

bool still_valid(const Result<Settings>& settings, const std::string& generation) {
  // An unreadable file counts as no longer valid, so the watcher cancels when in doubt.
  return settings && settings->enabled && !settings->pending && settings->generation == generation;
}

// One detached thread per operation: it ends when nobody holds the flag any more, or
// sets the flag when the file no longer admits the operation's generation.
void watch_cutoff(fs::path folder, std::string generation, std::weak_ptr<CancelFlag> weak) {
  for (;;) {
    {
      // The strong reference lives only in this inner block. Held across the sleep, it would keep
      // the flag alive after its operation had gone.
      SharedCancel flag = weak.lock();
      if (!flag) return;
      if (!still_valid(read_settings(folder), generation)) {
        flag->set();
        return;
      }
    }
    std::this_thread::sleep_for(kWatchInterval);
  }
}

}  // namespace

Operation::Operation(std::string generation, std::shared_ptr<Gate> gate, SharedCancel cancel,
                     LockFile network_lock)
    : generation_(std::move(generation)),
      gate_(std::move(gate)),
      cancel_(std::move(cancel)),
      network_lock_(std::move(network_lock)) {}

Operation::~Operation() = default;

Result<Operation> Operation::begin(const env::Env& env) {
  std::shared_ptr<Gate> gate = TRY(gate_of(env));
  // The state mutex stays held until the flag is listed, so a change to off in this process either
  // comes first and is seen here, or comes later and finds the flag to set.
  std::unique_lock<std::mutex> state(gate->state_mutex);
  LockFile admission = TRY(lock(gate->root, kAdmissionLock, LockMode::Shared));
  const Settings settings = TRY(read_settings(gate->root));
  if (gate->disabling || settings.pending || !settings.enabled) return fail(text::kCloudDisabled);
  // Taken while the shared admission lock is held, so a change to off (which writes
  // under the exclusive one) always finds this operation holding it.
  LockFile network = TRY(lock(gate->root, kNetworkLock, LockMode::Shared));
  auto flag = std::make_shared<CancelFlag>();
  std::erase_if(gate->operations, [](const std::weak_ptr<CancelFlag>& w) { return w.expired(); });
  gate->operations.push_back(flag);
  try {
    std::thread(watch_cutoff, gate->root, settings.generation, std::weak_ptr<CancelFlag>(flag))
        .detach();
  } catch (const std::system_error& error) {
    return fail(text::cutoff_not_watched(os_error_text(error.code())));
  }
  // The network lock now stands for this operation, so admission can be given back for a switch
  // change to proceed.
  admission.close();
  state.unlock();
  return Operation(settings.generation, std::move(gate), std::move(flag), std::move(network));
}

Status Operation::check() const {
  if (cancel_->is_set()) return fail(text::kCloudDisabled);
  const Settings settings = TRY(read_settings(gate_->root));
  if (!settings.enabled || settings.pending || settings.generation != generation_) {
    // Cancels the work at once instead of waiting for the watcher. Turning the switch on again
    // also ends older operations, since the generation differs even though "enabled" is true.
    cancel_->set();
    return fail(text::kCloudDisabled);
  }
  return {};
}

Result<Operation::CommitGuard> Operation::enter_commit() const {
  std::unique_lock<std::mutex> state(gate_->state_mutex);
  // The check runs with the locks already held, and the guard carries them out to the caller. No
  // switch change can be written between the check and the end of the commit, so the guard should
  // be short-lived.
  LockFile admission = TRY(lock(gate_->root, kAdmissionLock, LockMode::Shared));
  TRY_STATUS(check());
  return CommitGuard{std::move(state), std::move(admission)};
}

// --- switch changes ---------------------------------------------------------------------

Status set_enabled(const env::Env& env, Switch value) {
  const bool on = value == Switch::On;
  std::shared_ptr<Gate> gate = TRY(gate_of(env));
  const auto links = env.links<Links>();
  std::lock_guard<std::mutex> switching(gate->switch_mutex);
  LockFile switch_file = TRY(lock(gate->root, kSwitchLock, LockMode::Exclusive));
  // Turning off first writes enabled false with pending true; turning on writes pending false at
  // once. Both bring a new generation.
  Settings settings{on, !on, new_generation(), ""};
  {
    std::unique_lock<std::mutex> state(gate->state_mutex);
    LockFile admission = TRY(lock(gate->root, kAdmissionLock, LockMode::Exclusive));
    // This process's live voice leases end here; the empty voice generation written below
    // ends them in other processes.
    env.voice_sessions().clear();
    // Set before the write, so that if the write fails this process still refuses new work until a
    // later change is written.
    if (!on) gate->disabling = true;
    TRY_STATUS(write_settings(gate->root, settings));
    gate->disabling = false;
    if (!on) {
      for (const auto& weak : gate->operations) {
        if (auto flag = weak.lock()) flag->set();
      }
    }
  }
  if (on) return links->reconfigure_engine(env);

  TRY_STATUS(links->invalidate_relay(env));
  // Granted only once every operation of every process on this folder has ended.
  LockFile network = TRY(lock(gate->root, kNetworkLock, LockMode::Exclusive));
  // Repeated now that no operation remains, to cover anything set up during the wait. A failure
  // from here on leaves "pending" in the file, so the cloud stays off.
  TRY_STATUS(links->invalidate_relay(env));
  // With "pending" still written, the engine is restarted without its cloud entries.
  TRY_STATUS(links->reconfigure_engine(env));
  {
    std::unique_lock<std::mutex> state(gate->state_mutex);
    LockFile admission = TRY(lock(gate->root, kAdmissionLock, LockMode::Exclusive));
    settings.pending = false;
    TRY_STATUS(write_settings(gate->root, settings));
    gate->disabling = false;
  }
  return {};
}

Status revoke_voice(const env::Env& env) {
  std::shared_ptr<Gate> gate = TRY(gate_of(env));
  std::lock_guard<std::mutex> switching(gate->switch_mutex);
  LockFile switch_file = TRY(lock(gate->root, kSwitchLock, LockMode::Exclusive));
  std::unique_lock<std::mutex> state(gate->state_mutex);
  LockFile admission = TRY(lock(gate->root, kAdmissionLock, LockMode::Exclusive));
  env.voice_sessions().clear();
  Settings settings = TRY(read_settings(gate->root));
  // Only the voice part changes, so running operations keep their generation and continue.
  settings.voice_generation = new_generation();
  return write_settings(gate->root, settings);
}

namespace {

// The settings as this process sees them, read under the shared admission lock; `disabling`
// is taken with them.
struct Seen {
  Settings settings;
  bool disabling = false;
};

Result<Seen> seen(const env::Env& env, bool skip_when_disabling) {
  std::shared_ptr<Gate> gate = TRY(gate_of(env));
  std::unique_lock<std::mutex> state(gate->state_mutex);
  // Answers without waiting for the admission lock, because the file cannot change the result: a
  // pending change to off already means not enabled.
  if (skip_when_disabling && gate->disabling) return Seen{Settings{}, true};
  LockFile admission = TRY(lock(gate->root, kAdmissionLock, LockMode::Shared));
  return Seen{TRY(read_settings(gate->root)), gate->disabling};
}

}  // namespace

Result<bool> enabled(const env::Env& env) {
  const Seen view = TRY(seen(env, true));
  return !view.disabling && view.settings.enabled && !view.settings.pending;
}

Result<bool> status_enabled(const env::Env& env) {
  const Seen view = TRY(seen(env, false));
  // Unlike enabled, which reports false here, this tells a change in progress apart from a settled
  // off.
  if (view.disabling || view.settings.pending) return fail(text::kChangePending);
  return view.settings.enabled;
}

Result<std::optional<std::string>> voice_generation(const env::Env& env) {
  const Seen view = TRY(seen(env, false));
  if (!view.settings.enabled || view.settings.pending || view.disabling)
    return std::optional<std::string>();
  // Joins both parts, so a change to either gives a different value: "g1:" after switching on
  // becomes "g1:v1" after revoke_voice.
  return std::optional<std::string>(view.settings.generation + ":" +
                                    view.settings.voice_generation);
}

}  // namespace tep_core::cloud
