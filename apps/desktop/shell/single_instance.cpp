/*
 * Decides by a non-blocking file lock whether this process becomes the running instance or passes
 * its launch on as one JSON line over a local socket. acquire settles the private folder and the
 * address first, then tries the lock. The loser goes through hand_over, which waits for "ok"; the
 * winner replaces the socket and starts a thread in Impl::serve, which passes clients one at a
 * time to handle. Lock, listener and wake descriptor live in Impl until the destructor has stopped
 * that thread. The lock must be held whenever the socket file is created or removed.
 */
#include "apps/desktop/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/os_error.hpp"

namespace vexa_workbench::shell {
namespace fs = std::filesystem;
using tep_core::fail;
using tep_core::Result;

namespace {

constexpr size_t kMaxMessage = 1 << 20;

// Sole owner of a descriptor, with -1 meaning none. A failed system call's -1 can be wrapped
// directly and tested with operator bool.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The private folder that holds the lock and the socket: created 0700, and an
// existing one must be a real folder of ours (not a link someone planted).
Result<fs::path> ensure_private_dir(const SingleInstance::Options& options) {
  fs::path base = options.runtime_dir;
  if (base.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR counts as unset, so the fallback is used.
    base = (runtime && *runtime) ? fs::path(runtime) : options.fallback_dir;
  }
  if (base.empty()) {
    return fail("No folder for the single-instance lock was found (XDG_RUNTIME_DIR is not set).");
  }
  std::error_code ec;
  // The error code is not read here: if the base is missing, the mkdir below fails and reports it.
  fs::create_directories(base, ec);
  fs::path dir = base / options.application_id;
  // EEXIST is no failure yet; the lstat below decides whether what exists is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("The folder " + dir.string() +
                " could not be created: " + tep_core::os_error_text(errno) + ".");
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fail("The folder " + dir.string() +
                " is not a private folder of this user; remove it and start again.");
  }
  if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
  return dir;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters
  // pass and 108 are refused.
  if (text.size() >= sizeof(addr.sun_path)) {
    return fail("The single-instance socket path " + text + " is too long for a local socket.");
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Splits milliseconds for the socket option: 2500 becomes 2 s and 500000 µs. A zero timeout would
// mean waiting without limit.
void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to and excluding the first line feed; false on timeout, close or overflow.
bool read_line(int fd, std::string& line) {
  line.clear();
  char buffer[4096];
  // The size is checked before each read, so the buffer can pass the limit by one chunk: at
  // 1048576 bytes one more recv may bring it to 1052672.
  while (line.size() <= kMaxMessage) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.append(buffer, static_cast<size_t>(n));
    auto nl = line.find('\n');
    if (nl != std::string::npos) {
      // Bytes after the line feed are dropped, which suits a connection that carries one message
      // each way.
      line.resize(nl);
      return true;
    }
  }
  return false;
}

}  // namespace

struct SingleInstance::Impl {
  // Declared first so that it is destroyed last: closing this descriptor releases the lock, after
  // the listener is closed.
  Fd lock;
  Fd listener;
  Fd wake;  // eventfd that stops the listener thread
  fs::path socket;
  LaunchCallback on_launch;
  std::thread thread;

  void serve() {
    pthread_setname_np(pthread_self(), "single-instance");
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listener, so a stop request wins over clients still waiting to be
      // accepted.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      handle(client.get());
    }
  }

  void handle(int fd) {
    // Only the same user may bring the window forward; the folder is private
    // already, the credential check keeps that true if someone loosens it.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      return;
    }
    // Clients are served on the one listener thread, so a silent one would otherwise block later
    // launches and the join in the destructor.
    set_timeout(fd, SO_RCVTIMEO, std::chrono::seconds(2));
    set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(2));
    std::string line;
    if (!read_line(fd, line)) return;
    auto parsed = tep_core::json::parse(line);
    // Returning without "ok" closes the connection, and hand_over on the other side reports that
    // as an error.
    if (!parsed || !parsed->is_object()) return;
    Launch launch;
    try {
      if (parsed->contains("argv") && (*parsed)["argv"].is_array()) {
        for (const auto& arg : (*parsed)["argv"]) {
          // Array members that are not strings are skipped; a missing argv or cwd stays empty.
          if (arg.is_string()) launch.argv.push_back(arg.get<std::string>());
        }
      }
      if (parsed->contains("cwd") && (*parsed)["cwd"].is_string()) {
        launch.cwd = (*parsed)["cwd"].get<std::string>();
      }
    } catch (...) {
      return;
    }
    // Acknowledged before the callback runs, so the later launch need not wait for it. The result
    // is ignored: the launch counts even if its sender has gone.
    write_all(fd, "ok\n");
    if (on_launch) {
      try {
        on_launch(launch);
      } catch (...) {
        // A failing callback must not end the listener: later launches still count.
      }
    }
  }
};

namespace {

// Only connecting is retried, up to 50 times with 100 ms between tries, about 5 s. Once connected,
// a failure is final, as the launch may already have been delivered and a second try could repeat
// it.
Result<void> hand_over(const fs::path& socket_path, const Launch& self) {
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());
  const std::string not_answering =
      "Quamor is already running but did not answer; close it and start it again.";
  tep_core::Json message = {{"argv", self.argv}, {"cwd", self.cwd}};
  // The running instance may have taken the lock a moment ago and not be
  // listening yet, so connecting is retried for a few seconds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
      return fail("A local socket could not be created: " + tep_core::os_error_text(errno) + ".");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    set_timeout(fd.get(), SO_RCVTIMEO, std::chrono::seconds(5));
    set_timeout(fd.get(), SO_SNDTIMEO, std::chrono::seconds(5));
    std::string reply;
    // read_line on the other side stops at the first line feed, so the message must end in one and
    // hold no other; JSON escapes those inside arguments.
    if (!write_all(fd.get(), tep_core::json::to_line(message)) || !read_line(fd.get(), reply) ||
        reply != "ok") {
      return fail(not_answering);
    }
    return {};
  }
  return fail(not_answering);
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  if (!impl_) return;
  if (impl_->thread.joinable()) {
    uint64_t one = 1;
    // The eventfd stays readable because nobody reads it, so the stop is noticed even if the
    // thread is busy in handle at this moment. The join then waits for a running callback, so the
    // object must not be destroyed from within that callback.
    [[maybe_unused]] auto n = ::write(impl_->wake.get(), &one, sizeof one);
    impl_->thread.join();
  }
  // The socket goes before the lock is released, so a new instance never
  // removes a socket that belongs to someone else.
  ::unlink(impl_->socket.c_str());
}

const fs::path& SingleInstance::socket_path() const { return impl_->socket; }

Result<SingleInstance::Outcome> SingleInstance::acquire(const Options& options, const Launch& self,
                                                        LaunchCallback on_launch) {
  if (options.application_id.empty() || options.application_id.find('/') != std::string::npos) {
    return fail("The application identifier is not usable as a file name.");
  }
  auto dir = ensure_private_dir(options);
  if (!dir) return fail(dir.error());
  const fs::path lock_path = *dir / "instance.lock";
  const fs::path socket_path = *dir / "instance.sock";
  // Built before the lock is tried, so an overlong path fails the same way for both roles.
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  // O_CLOEXEC matters for the lock: a child process that inherited the descriptor would keep it
  // held after the application ends. The file itself is never deleted, since a new file under the
  // same name would be a different lock.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return fail("The lock file " + lock_path.string() +
                " could not be opened: " + tep_core::os_error_text(errno) + ".");
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // Only EWOULDBLOCK means that someone else holds the lock.
    if (errno != EWOULDBLOCK) {
      return fail("The lock file " + lock_path.string() +
                  " could not be locked: " + tep_core::os_error_text(errno) + ".");
    }
    auto handed = hand_over(socket_path, self);
    if (!handed) return fail(handed.error());
    return Outcome{Role::HandedOver, nullptr};
  }

  // From here on a failed return destroys impl, which releases the lock for the next attempt.
  auto impl = std::make_unique<Impl>();
  impl->lock = std::move(lock);
  impl->socket = socket_path;
  impl->on_launch = std::move(on_launch);
  // We hold the lock, so a socket file left here belongs to an instance that died.
  ::unlink(socket_path.c_str());
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener)
    return fail("A local socket could not be created: " + tep_core::os_error_text(errno) + ".");
  // The mode is set between bind and listen, so it is in place before any client can connect.
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(impl->listener.get(), 8) != 0) {
    return fail("The single-instance socket " + socket_path.string() +
                " could not be opened: " + tep_core::os_error_text(errno) + ".");
  }
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake)
    return fail("An event descriptor could not be created: " + tep_core::os_error_text(errno) +
                ".");
  // The thread keeps a plain pointer, which stays valid because moving the unique_ptr does not
  // move the Impl. It starts last, as serve uses the other members without a mutex.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return Outcome{Role::Primary,
                 std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

}  // namespace vexa_workbench::shell
