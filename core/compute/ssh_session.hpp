#pragma once
// Shared SSH sign-ins: one interactive sign-in per host, opened as an ssh connection
// master in a pseudo-terminal, that every later ssh command of the application on that
// host rides through the managed configuration's control socket.
//
// ssh asks its questions (a password, a key's passphrase, a one-time code) on the
// terminal; the last line of its output, when it ends in ":", "?" or ">", is relayed to
// the interface as the session's prompt, with up to three recent lines as a notice, and
// the person's answer is written back followed by a carriage return. The answer is a
// secret: it goes to the terminal and nowhere else, and its buffer is wiped.
//
// Per master three detached threads run: the terminal reader, the output watcher (prompt
// and notice) and the status watcher (every 600 ms: does a master answer ssh's control
// check, has the ssh process ended, has the deadline passed). Every change sends the
// event "ssh:state" with the whole sorted snapshot.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// The text without carriage returns and terminal escape sequences.
std::string plain(std::string_view text);
// The question ssh waits on: the trimmed last line of the plain text, 1 to 300 bytes,
// ending in ":", "?" or ">"; nothing when the text ends with a line feed.
std::optional<std::string> pending_prompt(std::string_view text);
// Up to three recent non-blank lines of the plain text (without the prompt line), joined
// by line feeds.
std::optional<std::string> notice_from(std::string_view text);

inline constexpr std::chrono::seconds kSignInDeadline{180};
inline constexpr const char* kSshStateEvent = "ssh:state";

// The sessions by host. Shared by the command layer and the watcher threads, which keep
// it alive as long as they run.
class SshSessions {
 public:
  // Sends an event to the whole application.
  using Sink = std::function<void(const std::string& event, const Json& payload)>;

  static std::shared_ptr<SshSessions> create(env::Env env, Sink sink,
                                             std::chrono::milliseconds deadline = kSignInDeadline);

  // The sessions as the interface sees them, sorted by host.
  Json snapshot() const;
  // Starts a sign-in, or reuses a running master ("invalid host" and the start failures).
  [[nodiscard]] Status connect(const std::string& host);
  // Writes the answer to the waiting ssh and wipes `secret`.
  [[nodiscard]] Status answer(const std::string& host, std::string& secret);
  // Ends the host's master and forgets its session; then sends the snapshot.
  void disconnect(const std::string& host);
  // Ends every known master; sends nothing. Safe to call again.
  void shutdown();
  // True when a master for the host answers ssh's control check.
  bool is_shared(const std::string& host) const;

  struct Inner;

 private:
  explicit SshSessions(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace tep_core::compute
