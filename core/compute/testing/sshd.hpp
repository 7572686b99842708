#pragma once
// A real OpenSSH server on loopback for the compute tests, and the client-side files that
// reach it: host and client keys made with ssh-keygen in a temporary folder, an sshd
// configuration that admits only those keys for the test's own user, and a ~/.ssh/config
// for the sandboxed HOME naming every alias absolutely (ssh finds `~` through the account
// record, not through HOME, so nothing may depend on the real home folder).
//
// Aliases written into the client configuration:
//   good      the plain client key; the host key is known
//   locked    a client key with a passphrase (batch mode cannot use it)
//   unknown   the plain key, but the host key is not known
//   closed    a loopback port nothing listens on
// The server's sessions get `fake_bin()` at the front of PATH, for stand-ins of remote
// tools such as Slurm's squeue and scancel.
#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::compute::testing {

using tep_core::testing::read_file;
using tep_core::testing::write_file;

inline constexpr const char* kPassphrase = "correct horse";

inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool port_answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class LoopbackSshd {
 public:
  // `session_env`: further NAME=VALUE pairs every session of the server gets. With
  // `passwords`, the server also accepts password sign-ins (for a root server and an account
  // with a password, see ThrowawayAccount).
  explicit LoopbackSshd(const std::string& session_env = "", bool passwords = false) {
    namespace fs = std::filesystem;
    const fs::path d = dir_.path();
    fs::create_directories(fake_bin());
    keygen(d / "host_key", "");
    keygen(d / "client_key", "");
    keygen(d / "locked_key", kPassphrase);
    write_file(d / "authorized_keys",
               read_file(d / "client_key.pub") + read_file(d / "locked_key.pub"));
    const std::string host_pub = read_file(d / "host_key.pub");
    port_ = free_loopback_port();
    closed_port_ = free_loopback_port();
    write_file(d / "known_hosts", fmt::format("[127.0.0.1]:{} {}", port_, host_pub));
    write_file(d / "no_known_hosts", "");
    if (::geteuid() == 0) fs::create_directories("/run/sshd");
    write_file(d / "sshd_config",
               fmt::format("ListenAddress 127.0.0.1\nPort {}\nHostKey {}\nPidFile {}\n"
                           "AuthorizedKeysFile {}\nUsePAM no\nStrictModes no\n"
                           "PasswordAuthentication {}\nKbdInteractiveAuthentication no\n"
                           "PermitRootLogin prohibit-password\n"
                           "SetEnv PATH={}:/usr/local/bin:/usr/bin:/bin {}\n",
                           port_, (d / "host_key").string(), pid_file().string(),
                           (d / "authorized_keys").string(), passwords ? "yes" : "no",
                           fake_bin().string(), session_env));
    start();
  }

  ~LoopbackSshd() {
    if (auto pid = server_pid()) ::kill(*pid, SIGTERM);
  }

  // Starts the server (again, after stop) on the same port with the same keys, and waits
  // until it listens.
  void start() {
    namespace fs = std::filesystem;
    const fs::path d = dir_.path();
    ready_ = false;
    auto started = process::run_capture(
        process::Command("/usr/sbin/sshd")
            .add_args({"-f", (d / "sshd_config").string(), "-E", (d / "sshd.log").string()})
            .set_stdin(process::Stdio::Null),
        std::chrono::seconds(20));
    if (!started || !started->status.success()) {
      ADD_FAILURE() << "sshd did not start: "
                    << (started ? started->stderr_text : started.error().message()) << "\n"
                    << read_file(d / "sshd.log");
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!port_answers(port_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "sshd never listened on port " << port_ << ": "
                      << read_file(d / "sshd.log");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready_ = true;
  }

  // Stops the server as a machine going away would: the listener and every connection it
  // serves (each runs in a session of its own, found by parentage), and waits until they
  // are gone.
  void stop() {
    auto pid = server_pid();
    if (!pid) return;
    std::vector<int> serving = connection_processes(*pid);
    ::kill(*pid, SIGKILL);
    for (int child : serving) ::kill(child, SIGKILL);
    serving.push_back(*pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int gone : serving)
      while (living(gone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int gone : serving)
      if (living(gone)) ADD_FAILURE() << "sshd process " << gone << " did not end";
    std::filesystem::remove(pid_file());
    ready_ = false;
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  // The server's log, for failure messages.
  std::string log() const { return read_file(dir_.path() / "sshd.log"); }
  std::filesystem::path fake_bin() const { return dir_.path() / "bin"; }

  // The client configuration for the sandboxed ~/.ssh/config, signing in as `user`.
  std::string client_config(const std::string& user = account_name()) const {
    namespace fs = std::filesystem;
    const fs::path d = dir_.path();
    auto block = [&](const char* alias, int port, const fs::path& key, const fs::path& known) {
      return fmt::format(
          "Host {}\n  HostName 127.0.0.1\n  Port {}\n  User {}\n  IdentityFile {}\n"
          "  IdentitiesOnly yes\n  UserKnownHostsFile {}\n  GlobalKnownHostsFile /dev/null\n"
          "  PreferredAuthentications publickey\n\n",
          alias, port, user, key.string(), known.string());
    };
    return block("good", port_, d / "client_key", d / "known_hosts") +
           fmt::format(
               "Host password\n  HostName 127.0.0.1\n  Port {}\n  User {}\n"
               "  PubkeyAuthentication no\n  PreferredAuthentications password\n"
               "  UserKnownHostsFile {}\n  GlobalKnownHostsFile /dev/null\n\n",
               port_, password_user_, (d / "known_hosts").string()) +
           block("locked", port_, d / "locked_key", d / "known_hosts") +
           block("unknown", port_, d / "client_key", d / "no_known_hosts") +
           block("closed", closed_port_, d / "client_key", d / "known_hosts");
  }

  // Writes the client configuration into `home`/.ssh/config.
  void install_client_config(const std::filesystem::path& home,
                             const std::string& user = account_name()) const {
    write_file(home / ".ssh" / "config", client_config(user));
  }

  // sshd reads the authorized keys as the account signing in: lets another account than
  // the test's own read them (the private keys stay private).
  void open_to_other_accounts() const {
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(dir_.path() / "authorized_keys",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read);
  }

  // A stand-in program on the remote PATH.
  void add_fake_tool(const std::string& name, const std::string& script) const {
    const auto path = fake_bin() / name;
    write_file(path, "#!/bin/sh\n" + script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // The account the alias "password" signs in as.
  void set_password_user(std::string user) { password_user_ = std::move(user); }

  static std::string account_name() {
    const passwd* account = ::getpwuid(::geteuid());
    return account ? account->pw_name : "root";
  }

 private:
  std::filesystem::path pid_file() const { return dir_.path() / "sshd.pid"; }

  std::optional<int> server_pid() const {
    auto text = read_whole_file(pid_file());
    if (!text || !*text) return std::nullopt;
    const int pid = std::atoi(text->value().c_str());
    if (pid <= 0) return std::nullopt;
    return pid;
  }

  // The descendants of the listener: the per-connection servers and their sessions.
  static std::vector<int> connection_processes(int pid) {
    std::vector<int> found;
    std::vector<int> pending{pid};
    while (!pending.empty()) {
      const int parent = pending.back();
      pending.pop_back();
      std::istringstream list(read_file("/proc/" + std::to_string(parent) + "/task/" +
                                        std::to_string(parent) + "/children"));
      for (int child = 0; list >> child;) {
        found.push_back(child);
        pending.push_back(child);
      }
    }
    return found;
  }

  // A process that has not ended (a zombie has).
  static bool living(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
  }

  static void keygen(const std::filesystem::path& key, const std::string& passphrase) {
    auto made = process::run_capture(
        process::Command("ssh-keygen")
            .search_path(process::PathSearch::Yes)
            .add_args({"-q", "-t", "ed25519", "-N", passphrase, "-C", "test", "-f", key.string()})
            .set_stdin(process::Stdio::Null),
        std::chrono::seconds(20));
    if (!made || !made->status.success()) ADD_FAILURE() << "ssh-keygen failed for " << key;
  }

  tep_core::testing::TempDir dir_{"sshd"};
  int port_ = 0;
  int closed_port_ = 0;
  bool ready_ = false;
  std::string password_user_ = account_name();
};

// A local account made for one test or benchmark with useradd (shell /bin/sh, no home
// folder) and removed with userdel -f when the object goes. Only root can make one; `made`
// tells whether it exists. Without a password its password field is "*": unusable, but not
// locked (useradd's "!"), which sshd would refuse even for a key.
class ThrowawayAccount {
 public:
  explicit ThrowawayAccount(std::string name, const std::string& password = "")
      : name_(std::move(name)) {
    if (::geteuid() != 0) return;
    // An account left by a run that was killed is removed first.
    remove();
    auto added = process::run_capture(
        process::Command("useradd")
            .search_path(process::PathSearch::Yes)
            .add_args({"-M", "-d", "/nonexistent", "-s", "/bin/sh", "-p", "*", name_})
            .set_stdin(process::Stdio::Null),
        std::chrono::seconds(30));
    if (!added || !added->status.success()) return;
    made_ = true;
    if (password.empty()) return;
    // chpasswd reads "name:password" on its standard input.
    auto child = process::spawn(process::Command("chpasswd")
                                    .search_path(process::PathSearch::Yes)
                                    .set_stdin(process::Stdio::Pipe)
                                    .set_stdout(process::Stdio::Null));
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return;
    }
    const std::string line = name_ + ":" + password + "\n";
    (void)!::write(child->stdin_pipe().get(), line.data(), line.size());
    child->stdin_pipe().reset();
    auto status = child->wait();
    if (!status || !status->success()) ADD_FAILURE() << "chpasswd failed for " << name_;
  }
  ~ThrowawayAccount() {
    if (made_) remove();
  }
  ThrowawayAccount(const ThrowawayAccount&) = delete;
  ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

  bool made() const { return made_; }
  const std::string& name() const { return name_; }

 private:
  void remove() const {
    (void)process::run_capture(process::Command("userdel")
                                   .search_path(process::PathSearch::Yes)
                                   .add_args({"-f", name_})
                                   .set_stdin(process::Stdio::Null)
                                   .set_stderr(process::Stdio::Null),
                               std::chrono::seconds(30));
  }

  std::string name_;
  bool made_ = false;
};

}  // namespace tep_core::compute::testing
