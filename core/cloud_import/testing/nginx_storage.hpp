/*
 * Makes a throwaway TLS certificate, writes an nginx configuration into a temporary folder and
 * runs nginx there as a child process, so a test can follow a redirect to a real https server. The
 * constructor does the whole setup in order: certificate, trust bundle, folders, port,
 * configuration, process, probe. A test then checks ready(), places files with put(), points
 * redirects at origin() and reads access_log() to see which requests came and with what
 * credential. The temporary folder holds everything nginx reads or writes, so it has to outlive
 * the process.
 */
#pragma once
// nginx over TLS on loopback as the file storage behind the cloud's redirects: a
// certificate of its own for 127.0.0.1 (trusted through a bundle with the fake cloud's
// authority), files served from a folder, and an access log that records each request's
// authorization header.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/http_client.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::cloud_import::testing {

// A setup step that fails is reported to gtest and leaves ready() false instead of throwing, so a
// test must check ready() before it relies on origin() or trusted().
class NginxStorage {
 public:
  // Starts nginx and waits (at most 20 seconds) until it answers; `trusted` is the bundle
  // to hand to SSL_CERT_FILE (the fake cloud's authority and this certificate).
  explicit NginxStorage(const std::filesystem::path& cloud_ca) : folder_("nginx-storage") {
    namespace fs = std::filesystem;
    const fs::path dir = folder_.path();
    process::Command openssl("openssl");
    openssl.search_path(process::PathSearch::Yes)
        .add_args({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out",
                   (dir / "cert.pem").string()})
        .set_stdin(process::Stdio::Null);
    auto made = process::run_capture(std::move(openssl), std::chrono::seconds(60));
    if (!made || !made->status.success()) {
      ADD_FAILURE() << "openssl could not make the storage's certificate";
      return;
    }
    // PEM certificates can simply be joined, so one bundle verifies both the fake cloud and this
    // server across a redirect.
    tep_core::testing::write_file(
        dir / "trusted.pem",
        tep_core::testing::read_file(cloud_ca) + tep_core::testing::read_file(dir / "cert.pem"));
    // nginx's worker drops to an unprivileged user when started as root: the served files
    // (nothing private) are reached through the folder.
    fs::create_directories(dir / "files");
    // Group and others may pass through the outer folder but not list it; only the files folder
    // below is readable to them.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir / "files", fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::others_exec | fs::perms::group_read |
                                       fs::perms::others_read);
    // The configuration points nginx's temporary paths here, because its built-in ones may lie
    // where an ordinary user cannot write.
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
      fs::create_directories(dir / "nginx" / sub);
    port_ = free_port();
    // With daemon off nginx stays the spawned child, so ending that child's group ends the server.
    // A request for /a.csv without a credential is logged as /a.csv "-".
    std::ofstream(dir / "nginx.conf")
        << "worker_processes 1; daemon off; pid " << (dir / "nginx.pid").string() << "; error_log "
        << (dir / "error.log").string() << ";\n"
        << "events { worker_connections 64; }\n"
        << "http { log_format auth '$request_uri \"$http_authorization\"';"
        << " access_log " << (dir / "access.log").string() << " auth;\n"
        << " client_body_temp_path " << (dir / "nginx/body").string() << ";"
        << " proxy_temp_path " << (dir / "nginx/proxy").string() << ";"
        << " fastcgi_temp_path " << (dir / "nginx/fastcgi").string() << ";"
        << " uwsgi_temp_path " << (dir / "nginx/uwsgi").string() << ";"
        << " scgi_temp_path " << (dir / "nginx/scgi").string() << ";\n"
        << " server { listen 127.0.0.1:" << port_ << " ssl;"
        << " ssl_certificate " << (dir / "cert.pem").string() << ";"
        << " ssl_certificate_key " << (dir / "key.pem").string() << ";\n"
        << "  location / { root " << (dir / "files").string() << "; } } }\n";
    process::Command nginx("/usr/sbin/nginx");
    nginx.add_args({"-c", (dir / "nginx.conf").string(), "-p", dir.string()})
        .set_stdin(process::Stdio::Null)
        .set_stderr(process::Stdio::Null)
        .on_parent_death(process::ParentDeath::EndGroup);
    auto child = process::spawn(nginx);
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return;
    }
    child_ = std::make_unique<process::Child>(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      HttpRequest probe;
      probe.url = origin() + "/";
      probe.use_system_proxy = false;
      probe.timeout_ms = 2000;
      // The probe verifies against this certificate alone, so an answer also shows that the TLS
      // setup works. Probes that reach nginx are logged too, as requests for "/".
      probe.ca_file = (dir / "cert.pem").string();
      if (http_send(probe)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "nginx did not answer within 20 seconds";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ready_ = true;
  }
  // The body runs before the members are destroyed, so nginx is stopped before its folder goes.
  ~NginxStorage() {
    if (child_) (void)child_->kill_group(std::chrono::milliseconds(500));
  }

  bool ready() const { return ready_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path trusted() const { return folder_.path() / "trusted.pem"; }
  void put(const std::string& name, const std::string& bytes) {
    const auto file = folder_.path() / "files" / name;
    tep_core::testing::write_file(file, bytes);
    // The mode is set explicitly because the umask could otherwise leave the file unreadable to
    // nginx's worker.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  // Each logged request: its target and, in quotes, its authorization header ("-" for none).
  std::string access_log() const {
    std::ifstream in(folder_.path() / "access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // The zeroed port in the address lets the kernel pick a free one, which getsockname reads back
  // in network byte order. The socket is closed again so that nginx can bind the number itself.
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  tep_core::testing::TempDir folder_;
  std::unique_ptr<process::Child> child_;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace tep_core::cloud_import::testing
