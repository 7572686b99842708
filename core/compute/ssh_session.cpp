#include "core/compute/ssh_session.hpp"

#include <openssl/crypto.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/compute/machines.hpp"
#include "core/compute/ssh_client.hpp"
#include "core/compute/ssh_config.hpp"
#include "core/platform/pty.hpp"

namespace tep_core::compute {

namespace {

constexpr std::size_t kPromptLimit = 300;
constexpr std::size_t kBufferHigh = 8192;
constexpr std::size_t kBufferKeep = 4096;
constexpr std::chrono::milliseconds kPoll{600};
// How often a connected master is checked, and the longest pause between two sign-in
// attempts after its connection was lost.
constexpr std::chrono::seconds kLivePoll{2};
constexpr std::chrono::seconds kRetryLimit{8};

// Why a master is being started: the person's sign-in, or the application's own attempt
// to bring back a connection that was lost.
enum class Attempt { SignIn, Recovery };

std::string lost_sentence(const std::string& host) {
  return "the connection to " + host +
         " was lost; it is signed in again as soon as the machine answers";
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the UTF-8 sequence that begins with `lead` (1 for anything that is not a
// lead byte, so a broken sequence is skipped byte by byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::vector<std::string> plain_lines(std::string_view text) {
  const std::string clean = plain(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= clean.size()) {
    std::size_t end = clean.find('\n', start);
    if (end == std::string::npos) end = clean.size();
    std::string line = trim(std::string_view(clean).substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The unbounded queue between a master's terminal reader and its output watcher. The
// reader closes it at the end of the terminal's output; the watcher's leaving tells the
// reader to stop.
struct ChunkQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  bool closed = false;
  bool receiver_gone = false;

  bool push(std::string chunk) {
    std::lock_guard lock(mutex);
    if (receiver_gone) return false;
    chunks.push_back(std::move(chunk));
    changed.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_one();
  }
  // The next chunk; nothing once the queue is closed and empty.
  std::optional<std::string> pop() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return closed || !chunks.empty(); });
    if (chunks.empty()) return std::nullopt;
    std::string chunk = std::move(chunks.front());
    chunks.pop_front();
    return chunk;
  }
  void leave() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    chunks.clear();
  }
};

// The ssh process of a session. Dropping a session must not stop its process (after the
// sign-in the master may run on in the same process group), so an unreaped child is let
// go rather than killed when its holder goes.
struct SshChild {
  explicit SshChild(process::Child c) : child(std::move(c)) {}
  SshChild(const SshChild&) = delete;
  SshChild& operator=(const SshChild&) = delete;
  ~SshChild() {
    if (!child.status()) child.detach();
  }
  process::Child child;
};

struct Session {
  // Tells this session from a later one under the same host, so the watchers of a
  // replaced session end instead of acting on the new one.
  std::uint64_t generation = 0;
  std::string status = "connecting";
  std::optional<std::string> prompt;
  std::optional<std::string> notice;
  std::optional<std::string> error;
  std::shared_ptr<platform::Pty> writer;
  std::shared_ptr<SshChild> child;
};

}  // namespace

std::string plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\r') {
      ++i;
    } else if (c == '\x1b') {
      if (i + 1 >= text.size()) break;
      if (text[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < text.size() && !is_letter(text[j])) ++j;
        if (j >= text.size()) break;
        i = j + 1;
      } else {
        i += 1 + sequence_length(static_cast<unsigned char>(text[i + 1]));
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::optional<std::string> pending_prompt(std::string_view text) {
  const std::string clean = plain(text);
  const std::size_t newline = clean.rfind('\n');
  const std::string last =
      trim(newline == std::string::npos ? std::string_view(clean)
                                        : std::string_view(clean).substr(newline + 1));
  if (last.empty() || last.size() > kPromptLimit) return std::nullopt;
  const char end = last.back();
  if (end != ':' && end != '?' && end != '>') return std::nullopt;
  return last;
}

std::optional<std::string> notice_from(std::string_view text) {
  std::vector<std::string> lines = plain_lines(text);
  if (!lines.empty() && pending_prompt(text)) lines.pop_back();
  if (lines.empty()) return std::nullopt;
  std::string notice;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!notice.empty()) notice += '\n';
    notice += lines[i];
  }
  return notice;
}

struct SshSessions::Inner {
  Inner(env::Env e, Sink s, std::chrono::milliseconds d)
      : env(std::move(e)), sink(std::move(s)), deadline(d) {}

  env::Env env;
  Sink sink;
  std::chrono::milliseconds deadline;
  mutable std::mutex mutex;
  std::map<std::string, Session> sessions;
  std::uint64_t last_generation = 0;
  // Wakes the watchers that wait between their checks (disconnect, shutdown).
  std::condition_variable wake;
  // Set by shutdown: a watcher still finishing its last poll sends nothing more to an
  // application that is going away.
  std::atomic<bool> stopped{false};

  // True while the host's session is still the one of `generation`; call with the lock.
  bool current(const std::string& host, std::uint64_t generation) const {
    if (stopped) return false;
    auto found = sessions.find(host);
    return found != sessions.end() && found->second.generation == generation;
  }

  // Waits up to `pause`; false when the session of `generation` went meanwhile.
  bool pause_while_current(const std::string& host, std::uint64_t generation,
                           std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, pause, [&] { return !current(host, generation); });
    return current(host, generation);
  }

  Json snapshot() const {
    std::lock_guard lock(mutex);
    Json list = Json::array();
    // std::map keeps its keys in byte order already.
    for (const auto& [host, session] : sessions)
      list.push_back(Json{{"host", host},
                          {"status", session.status},
                          {"prompt", json::or_null(session.prompt)},
                          {"notice", json::or_null(session.notice)},
                          {"error", json::or_null(session.error)}});
    return list;
  }

  void send() {
    if (stopped) return;
    try {
      sink(kSshStateEvent, snapshot());
    } catch (...) {
      // A failure to deliver the event is ignored; the next change sends it again.
    }
  }

  std::optional<std::string> config_text() const {
    auto path = ensure_config(env);
    if (!path) return std::nullopt;
    return to_valid_utf8(path->native());
  }

  // Runs one control request and answers its exit status (nothing when it did not run).
  std::optional<int> control(ssh_client::Control request, const std::string& host) const {
    auto config = config_text();
    if (!config) return std::nullopt;
    process::Command command(ssh_client::kProgram);
    command.search_path(process::PathSearch::Yes)
        .add_args(ssh_client::control_args(*config, request, host))
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Null)
        .set_stderr(process::Stdio::Null);
    auto child = process::spawn(command);
    if (!child) return std::nullopt;
    auto status = child->wait();
    if (!status || !status->code) return std::nullopt;
    return *status->code;
  }

  bool is_shared(const std::string& host) const {
    return control(ssh_client::Control::Check, host) == 0;
  }

  void set_status(const std::string& host, const std::string& status,
                  const std::optional<std::string>& error) {
    {
      std::lock_guard lock(mutex);
      if (auto found = sessions.find(host); found != sessions.end()) {
        found->second.status = status;
        if (status != "prompt") found->second.prompt.reset();
        if (error) found->second.error = error;
      }
    }
    send();
  }

  void disconnect_inner(const std::string& host) {
    // The session goes first, so its life watcher cannot take the master's exit below for
    // a lost connection and start signing in again.
    std::shared_ptr<SshChild> child;
    {
      std::lock_guard lock(mutex);
      if (auto found = sessions.find(host); found != sessions.end()) {
        child = std::move(found->second.child);
        sessions.erase(found);
      }
    }
    wake.notify_all();
    (void)control(ssh_client::Control::Exit, host);
    // Killed outside the lock: stopping a process group waits for its leader.
    if (child && !child->child.status())
      (void)child->child.kill_group(std::chrono::milliseconds(100));
  }
};

namespace {

void read_terminal(UniqueFd reader, std::shared_ptr<ChunkQueue> queue) {
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!queue->push(to_valid_utf8(std::string_view(buffer, static_cast<std::size_t>(got))))) break;
  }
  queue->close();
}

void watch_output(std::shared_ptr<SshSessions::Inner> inner, std::string host,
                  std::uint64_t generation, std::shared_ptr<ChunkQueue> queue) {
  std::string buffer;
  while (auto chunk = queue->pop()) {
    buffer += *chunk;
    if (buffer.size() > kBufferHigh) {
      std::size_t cut = buffer.size() - kBufferKeep;
      while (cut < buffer.size() && (static_cast<unsigned char>(buffer[cut]) & 0xC0) == 0x80) ++cut;
      buffer.erase(0, cut);
    }
    auto prompt = pending_prompt(buffer);
    auto notice = notice_from(buffer);
    {
      std::lock_guard lock(inner->mutex);
      if (!inner->current(host, generation)) continue;
      Session& session = inner->sessions.find(host)->second;
      if (session.status == "connected") continue;
      if (session.prompt == prompt && session.notice == notice) continue;
      session.prompt = prompt;
      session.notice = notice;
      if (prompt) session.status = "prompt";
    }
    inner->send();
  }
  queue->leave();
  std::lock_guard lock(inner->mutex);
  if (inner->current(host, generation)) {
    Session& session = inner->sessions.find(host)->second;
    if (!session.error) session.error = notice_from(buffer);
  }
}

// `retry`: the pause before the attempt that follows a failed recovery attempt.
Status start_master(const std::shared_ptr<SshSessions::Inner>& inner, const std::string& host,
                    std::uint64_t generation, Attempt attempt,
                    std::chrono::milliseconds retry = std::chrono::seconds(1));

// Follows a connected master's life: while ssh's control check answers, the session stays
// "connected"; once it stops answering (the machine went away, the connection broke) the

enum class Keep { Master, Nothing };

// Marks a session whose connection was lost, unless it was replaced meanwhile; with
// Keep::Nothing the ended attempt's ssh and its writer go too. False when the session is
// no longer this generation's.
bool mark_lost(SshSessions::Inner& inner, const std::string& host, std::uint64_t generation,
               Keep keep) {
  std::lock_guard lock(inner.mutex);
  if (!inner.current(host, generation)) return false;
  Session& session = inner.sessions.find(host)->second;
  session.status = "failed";
  session.prompt.reset();
  session.error = lost_sentence(host);
  if (keep == Keep::Nothing) {
    session.child.reset();
    session.writer.reset();
  }
  return true;
}
// session says so and the application signs in again until the machine answers.
void watch_life(std::shared_ptr<SshSessions::Inner> inner, std::string host,
                std::uint64_t generation) {
  while (inner->pause_while_current(host, generation, kLivePoll)) {
    if (inner->is_shared(host)) continue;
    // One failed check could be a control request that did not start; a second tells.
    if (!inner->pause_while_current(host, generation, std::chrono::milliseconds(300))) return;
    if (inner->is_shared(host)) continue;
    if (!mark_lost(*inner, host, generation, Keep::Master)) return;
    inner->send();
    (void)start_master(inner, host, generation, Attempt::Recovery);
    return;
  }
}

// Marks the session connected; a recovered connection also loses its old error. Then
// follows the master's life.
void become_connected(const std::shared_ptr<SshSessions::Inner>& inner, const std::string& host,
                      std::uint64_t generation) {
  {
    std::lock_guard lock(inner->mutex);
    if (!inner->current(host, generation)) return;
    Session& session = inner->sessions.find(host)->second;
    session.status = "connected";
    session.prompt.reset();
    session.error.reset();
  }
  inner->send();
  std::thread(watch_life, inner, host, generation).detach();
}

// A recovery attempt that ended without a master: after a pause that grows with each
// attempt, the next one, as long as the session is still the same.
void retry_later(std::shared_ptr<SshSessions::Inner> inner, std::string host,
                 std::uint64_t generation, std::chrono::milliseconds pause) {
  // A question asked during the attempt went with its ssh.
  if (!mark_lost(*inner, host, generation, Keep::Nothing)) return;
  if (!inner->pause_while_current(host, generation, pause)) return;
  (void)start_master(inner, host, generation, Attempt::Recovery,
                     std::min<std::chrono::milliseconds>(pause * 2, kRetryLimit));
}

void watch_status(std::shared_ptr<SshSessions::Inner> inner, std::string host,
                  std::uint64_t generation, Attempt attempt, std::chrono::milliseconds retry) {
  const auto deadline = std::chrono::steady_clock::now() + inner->deadline;
  while (true) {
    if (inner->is_shared(host)) {
      become_connected(inner, host, generation);
      return;
    }
    bool exited = false;
    {
      std::lock_guard lock(inner->mutex);
      if (!inner->current(host, generation)) return;
      if (auto& child = inner->sessions.find(host)->second.child) {
        auto polled = child->child.try_wait();
        exited = polled && polled->has_value();
      }
    }
    if (exited) {
      if (inner->is_shared(host)) {
        become_connected(inner, host, generation);
        return;
      }
      if (attempt == Attempt::Recovery) {
        std::thread(retry_later, inner, host, generation, retry).detach();
        return;
      }
      std::optional<std::string> error;
      {
        std::lock_guard lock(inner->mutex);
        if (!inner->current(host, generation)) return;
        error = inner->sessions.find(host)->second.error;
      }
      inner->set_status(host, "failed", error.value_or("sign-in failed"));
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      inner->set_status(host, "failed", std::string("sign-in timed out"));
      inner->disconnect_inner(host);
      return;
    }
    if (!inner->pause_while_current(host, generation, kPoll)) return;
  }
}

// Starts ssh as the host's connection master in a new terminal, with its three threads.
Status start_master(const std::shared_ptr<SshSessions::Inner>& inner, const std::string& host,
                    std::uint64_t generation, Attempt attempt, std::chrono::milliseconds retry) {
  auto failed = [&](std::string message) -> Status {
    // A recovery keeps saying the connection was lost; only a sign-in reports why it
    // could not start.
    if (attempt == Attempt::SignIn) inner->set_status(host, "failed", message);
    return fail(std::move(message));
  };
  auto config = ensure_config(inner->env);
  if (!config) return failed(config.error().message());

  auto pty = platform::Pty::open(platform::PtySize{24, 120});
  if (!pty) return failed("could not open a terminal for ssh: " + pty.error().message());
  // ssh leads the terminal's session. When it has signed in, it forks the master into
  // the background and ends; the kernel then sends SIGHUP to the terminal's foreground
  // group, which the master may still belong to for a moment while it detaches. ssh keeps
  // SIGHUP ignored when it starts with it ignored, so a small shell ignores it and then
  // becomes ssh itself (same process, the ssh arguments unchanged).
  process::Command command("/bin/sh");
  command.arg("-c")
      .arg("trap '' HUP; exec \"$0\" \"$@\"")
      .arg(ssh_client::kProgram)
      .add_args(ssh_client::master_args(to_valid_utf8(config->native()), host))
      // Without these ssh would hand its questions to a graphical helper instead of
      // asking on the terminal, where this module reads them.
      .remove_env("SSH_ASKPASS")
      .remove_env("DISPLAY");
  auto child = pty->spawn(command);
  if (!child) return failed("could not start ssh: " + child.error().message());
  auto holder = std::make_shared<SshChild>(std::move(*child));
  auto reader = pty->duplicate_master();
  if (!reader) {
    (void)holder->child.kill_group(std::chrono::milliseconds(0));
    return failed("could not read from ssh: " + reader.error().message());
  }
  auto writer = std::make_shared<platform::Pty>(std::move(*pty));
  auto queue = std::make_shared<ChunkQueue>();
  std::thread(read_terminal, std::move(*reader), queue).detach();

  {
    std::lock_guard lock(inner->mutex);
    if (!inner->current(host, generation)) {
      (void)holder->child.kill_group(std::chrono::milliseconds(0));
      queue->leave();
      return {};
    }
    Session& session = inner->sessions.find(host)->second;
    session.writer = writer;
    session.child = holder;
  }
  if (attempt == Attempt::SignIn) inner->send();
  std::thread(watch_output, inner, host, generation, queue).detach();
  std::thread(watch_status, inner, host, generation, attempt, retry).detach();
  return {};
}

}  // namespace

std::shared_ptr<SshSessions> SshSessions::create(env::Env env, Sink sink,
                                                 std::chrono::milliseconds deadline) {
  auto inner = std::make_shared<Inner>(std::move(env), std::move(sink), deadline);
  return std::shared_ptr<SshSessions>(new SshSessions(std::move(inner)));
}

Json SshSessions::snapshot() const { return inner_->snapshot(); }

bool SshSessions::is_shared(const std::string& host) const { return inner_->is_shared(host); }

Status SshSessions::connect(const std::string& host) {
  if (!is_safe_host(host)) return fail("invalid host");
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(inner_->mutex);
    auto found = inner_->sessions.find(host);
    if (found != inner_->sessions.end() &&
        (found->second.status == "connecting" || found->second.status == "prompt"))
      return {};
    Session session;
    session.generation = generation = ++inner_->last_generation;
    inner_->sessions.insert_or_assign(host, std::move(session));
  }
  inner_->wake.notify_all();
  inner_->send();

  if (inner_->is_shared(host)) {
    become_connected(inner_, host, generation);
    return {};
  }
  return start_master(inner_, host, generation, Attempt::SignIn);
}

Status SshSessions::answer(const std::string& host, std::string& secret) {
  // The answer and its line end share one buffer, wiped on every road out, so no copy of
  // the secret outlives the write.
  std::string line = secret;
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
  line.push_back('\r');
  struct Wipe {
    std::string& text;
    ~Wipe() { OPENSSL_cleanse(text.data(), text.size()); }
  } wipe{line};
  {
    std::lock_guard lock(inner_->mutex);
    auto found = inner_->sessions.find(host);
    if (found == inner_->sessions.end() || !found->second.writer)
      return fail("no sign-in is in progress");
    if (auto written = found->second.writer->write_all(line); !written)
      return fail("could not send the answer to ssh: " + written.error().message());
    found->second.prompt.reset();
    found->second.status = "connecting";
  }
  inner_->send();
  return {};
}

void SshSessions::disconnect(const std::string& host) {
  inner_->disconnect_inner(host);
  inner_->send();
}

void SshSessions::shutdown() {
  inner_->stopped = true;
  inner_->wake.notify_all();
  std::vector<std::string> hosts;
  {
    std::lock_guard lock(inner_->mutex);
    for (const auto& entry : inner_->sessions) hosts.push_back(entry.first);
  }
  for (const auto& host : hosts) inner_->disconnect_inner(host);
}

}  // namespace tep_core::compute
