#pragma once
// A test's own local server written as a Python script: started with its arguments, it
// prints one JSON line of its ports on standard output; it is scripted and read through a
// control port that answers JSON. The fake cloud and the fake Google server are of this kind.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"

namespace tep_core::testing {

class ScriptServer {
 public:
  // Starts `script` and waits (at most 30 seconds) for its line of ports; a failure is a
  // test failure naming `who` and leaves `info()` null.
  ScriptServer(std::string who, const std::string& script, const std::vector<std::string>& args)
      : who_(std::move(who)) {
    process::Command command("python3");
    command.search_path(process::PathSearch::Yes)
        .arg(script)
        .add_args(args)
        .set_stdout(process::Stdio::Pipe)
        .on_parent_death(process::ParentDeath::EndGroup);
    auto child = process::spawn(command);
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return;
    }
    child_ = std::make_unique<process::Child>(std::move(*child));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << who_ << " printed no ports within 30 seconds.";
        return;
      }
      pollfd fd{child_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        ADD_FAILURE() << who_ << " ended before it printed its ports.";
        return;
      }
      line.append(buffer, static_cast<std::size_t>(n));
    }
    auto info = json::parse(line.substr(0, line.find('\n')));
    if (!info) {
      ADD_FAILURE() << who_ << " printed " << line;
      return;
    }
    info_ = *info;
  }
  ~ScriptServer() {
    if (child_) (void)child_->kill_group(std::chrono::milliseconds(500));
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // The printed line, or null when the start failed.
  const Json& info() const { return info_; }

  // One request to the control port; the answer's JSON, or a failed expectation and null.
  Json control(int port, const std::string& method, const std::string& path,
               const Json& body = nullptr) const {
    HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    request.use_system_proxy = false;
    request.timeout_ms = 10000;
    if (!body.is_null()) {
      request.body = json::dump(body);
      request.headers.emplace_back("content-type", "application/json");
    }
    auto answer = http_send(request);
    if (!answer) {
      ADD_FAILURE() << who_ << " control " << path << ": " << answer.error().message();
      return nullptr;
    }
    auto value = json::parse(answer->body);
    if (!value || answer->status != 200) {
      ADD_FAILURE() << who_ << " control " << path << " answered " << answer->status << " "
                    << answer->body;
      return nullptr;
    }
    return *value;
  }

 private:
  std::string who_;
  std::unique_ptr<process::Child> child_;
  Json info_;
};

}  // namespace tep_core::testing
