#pragma once
// nginx on loopback as the peer of the cloud benchmarks: a throwaway certificate trusted
// through SSL_CERT_FILE (so our libcurl client and curl both accept it), one TLS server and
// optionally one plain HTTP server with locations the benchmark writes, started in its own
// process group and ended with it. Also the small helpers those benchmarks share: a free
// loopback port, a scratch folder, curl transfers and resident memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/http_client.hpp"
#include "core/base/process.hpp"
#include "core/env/runtime_state.hpp"

namespace bench_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

inline void figure(const std::string& name, double value) {
  std::printf("%s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

// A private folder under the temporary folder, opened for nginx's unprivileged worker to
// pass through (it holds only bench bytes).
inline fs::path scratch(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / ("bench-" + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) die("no temporary folder");
  fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return pattern;
}

// Lets nginx's worker read (and, for a storage folder, write) a file or folder it serves.
inline void open_to_nginx(const fs::path& path) {
  fs::permissions(path, fs::is_directory(path)
                            ? fs::perms::all
                            : fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
}

inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The highest resident size this process has had, in KiB. It is the memory map's own high
// mark (VmHWM), which starts afresh with the program: the rusage figure carries over the
// size of the forked copy of the parent, so a child started by a bench that holds a large
// value would report the parent's size as its own.
inline long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline void run_or_die(tep_core::process::Command command) {
  command.set_stdin(tep_core::process::Stdio::Null);
  auto done = tep_core::process::run_capture(std::move(command), 600s);
  if (!done || !done->status.success()) {
    die("a helper failed: " + (done ? done->stderr_text : done.error().message()));
  }
}

// One curl run: its standard output (the -w text of each transfer).
inline std::string curl(const std::vector<std::string>& args) {
  tep_core::process::Command command("curl");
  command.search_path(tep_core::process::PathSearch::Yes)
      .add_args({"-sS", "--fail", "--noproxy", "*"})
      .add_args(args);
  command.set_stdin(tep_core::process::Stdio::Null);
  auto done = tep_core::process::run_capture(std::move(command), 1800s);
  if (!done || !done->status.success()) {
    die("curl failed: " + (done ? done->stderr_text : done.error().message()));
  }
  return done->stdout_text;
}

class Nginx {
 public:
  // `tls_locations` and `plain_locations` are the bodies of the two server blocks (the
  // plain server is left out when its text is empty); the plain server listens on
  // `plain_port` when one is given, so that answers written beforehand can name it.
  Nginx(const fs::path& folder, const std::string& tls_locations,
        const std::string& plain_locations = "", std::uint16_t plain_port = 0)
      : folder_(folder),
        tls_port_(tep_core::env::free_port()),
        plain_port_(plain_port ? plain_port : tep_core::env::free_port()) {
    certificate();
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      fs::create_directories(folder / "nginx" / sub);
      open_to_nginx(folder / "nginx" / sub);
    }
    open_to_nginx(folder / "nginx");
    std::ofstream conf(folder / "nginx.conf");
    conf << "worker_processes 1; daemon off; pid " << (folder / "nginx.pid").string()
         << "; error_log " << (folder / "error.log").string() << ";\n"
         << "events { worker_connections 256; }\n"
         << "http { access_log " << (folder / "access.log").string()
         << "; sendfile on; keepalive_requests 100000; client_max_body_size 0;\n"
         << " client_body_temp_path " << (folder / "nginx/body").string() << ";"
         << " proxy_temp_path " << (folder / "nginx/proxy").string() << ";"
         << " fastcgi_temp_path " << (folder / "nginx/fastcgi").string() << ";"
         << " uwsgi_temp_path " << (folder / "nginx/uwsgi").string() << ";"
         << " scgi_temp_path " << (folder / "nginx/scgi").string() << ";\n"
         << " server { listen 127.0.0.1:" << tls_port_ << " ssl;"
         << " ssl_certificate " << (folder / "cert.pem").string() << ";"
         << " ssl_certificate_key " << (folder / "key.pem").string() << ";\n"
         << tls_locations << " }\n";
    if (!plain_locations.empty())
      conf << " server { listen 127.0.0.1:" << plain_port_ << ";\n" << plain_locations << " }\n";
    conf << "}\n";
    conf.close();
    tep_core::process::Command command("/usr/sbin/nginx");
    command.add_args({"-c", (folder / "nginx.conf").string(), "-p", folder.string()})
        .set_stdin(tep_core::process::Stdio::Null)
        .set_stderr(tep_core::process::Stdio::Null)
        .on_parent_death(tep_core::process::ParentDeath::EndGroup);
    auto started = tep_core::process::spawn(command);
    if (!started) die(started.error().message());
    child_.emplace(std::move(*started));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      tep_core::HttpRequest probe;
      probe.url = tls_origin() + "/";
      probe.use_system_proxy = false;
      probe.timeout_ms = 2000;
      if (auto answer = tep_core::http_send(probe); answer) break;
      if (std::chrono::steady_clock::now() > deadline) die("nginx did not answer within 20 s");
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Nginx() {
    if (child_) (void)child_->kill_group(500ms);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string tls_origin() const { return "https://127.0.0.1:" + std::to_string(tls_port_); }
  std::string plain_origin() const { return "http://127.0.0.1:" + std::to_string(plain_port_); }
  fs::path ca() const { return folder_ / "cert.pem"; }
  fs::path access_log() const { return folder_ / "access.log"; }

 private:
  void certificate() {
    tep_core::process::Command openssl("openssl");
    openssl.search_path(tep_core::process::PathSearch::Yes)
        .add_args({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   (folder_ / "key.pem").string(), "-out", (folder_ / "cert.pem").string()});
    run_or_die(std::move(openssl));
    open_to_nginx(folder_ / "key.pem");
    open_to_nginx(folder_ / "cert.pem");
    ::setenv("SSL_CERT_FILE", (folder_ / "cert.pem").c_str(), 1);
  }

  fs::path folder_;
  std::uint16_t tls_port_;
  std::uint16_t plain_port_;
  std::optional<tep_core::process::Child> child_;
};

}  // namespace bench_support
