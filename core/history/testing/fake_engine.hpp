#pragma once
// A stand-in for the agent engine's conversation API, for the roads the pinned engine does
// not serve: the export of one conversation (bare or in a "data" envelope), the import (409
// when the id is known), delete, the session list by parent with cursor pages of 200, and
// the running sessions. `intercept` lets a test answer any request itself (a refusal, an
// HTML page, a slow answer) before the stand-in does.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/env/env.hpp"

namespace tep_core::history::testing {

using tep_core::testing::Reply;
using tep_core::testing::SeenRequest;

inline Reply json_reply(int status, const Json& body) {
  return Reply::text(status, status == 200 ? "OK" : "Refused", json::dump(body),
                     "application/json");
}

inline Reply html_page() {
  return Reply::text(200, "OK", "<!doctype html><html><body>app</body></html>", "text/html");
}

class FakeEngine {
 public:
  FakeEngine() : server_([this](const SeenRequest& request) { return answer(request); }) {}

  // A conversation the engine holds, its export as the engine would send it.
  void hold(const std::string& id, Json messages, const std::string& title = "t",
            std::optional<std::string> parent = std::nullopt) {
    std::lock_guard lock(mutex_);
    Json info = {{"id", id}, {"title", title}};
    if (parent) info["parentID"] = *parent;
    sessions_[id] = {{"info", info}, {"messages", std::move(messages)}};
    if (parent) parents_[id] = *parent;
  }
  std::optional<Json> held(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
  }
  void set_running(std::set<std::string> running) {
    std::lock_guard lock(mutex_);
    running_ = std::move(running);
  }
  void set_envelope(bool envelope) {
    std::lock_guard lock(mutex_);
    envelope_ = envelope;
  }
  // Answers a request instead of the stand-in when it returns a reply.
  void set_intercept(std::function<std::optional<Reply>(const SeenRequest&)> intercept) {
    std::lock_guard lock(mutex_);
    intercept_ = std::move(intercept);
  }
  // The bodies the import endpoint received, in order.
  std::vector<Json> imports() const {
    std::lock_guard lock(mutex_);
    return imports_;
  }

  std::string url() const { return server_.url(); }
  std::vector<SeenRequest> requests() const { return server_.requests(); }
  // "GET /api/session/active" and so on, without queries, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) {
      out.push_back(request.method + " " + request.path.substr(0, request.path.find('?')));
    }
    return out;
  }

  void publish(const env::Env& env) const {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = url();
  }

 private:
  // A query value with its percent escapes decoded, as a server reads it.
  static std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }
  static std::map<std::string, std::string> query(const std::string& target) {
    std::map<std::string, std::string> out;
    const auto at = target.find('?');
    if (at == std::string::npos) return out;
    std::string rest = target.substr(at + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      if (eq != std::string::npos) out[pair.substr(0, eq)] = decoded(pair.substr(eq + 1));
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return out;
  }

  Reply answer(const SeenRequest& request) {
    std::function<std::optional<Reply>(const SeenRequest&)> intercept;
    {
      std::lock_guard lock(mutex_);
      intercept = intercept_;
    }
    if (intercept) {
      if (auto reply = intercept(request)) return *reply;
    }
    std::lock_guard lock(mutex_);
    if (!request.header("Authorization")) return json_reply(401, {{"message", "who are you"}});
    const std::string path = request.path.substr(0, request.path.find('?'));
    const std::string export_prefix = "/api/experimental/session/";
    if (request.method == "GET" && path.starts_with(export_prefix) && path.ends_with("/export")) {
      const std::string id =
          path.substr(export_prefix.size(), path.size() - export_prefix.size() - 7);
      auto it = sessions_.find(id);
      if (it == sessions_.end()) return json_reply(404, {{"message", "no session " + id}});
      return json_reply(200, envelope_ ? Json{{"data", it->second}} : it->second);
    }
    if (request.method == "POST" && path == "/api/experimental/session/import") {
      Json body = *json::parse(request.body);
      imports_.push_back(body);
      const std::string id = body["info"]["id"];
      if (sessions_.contains(id)) return json_reply(409, {{"message", "exists"}});
      sessions_[id] = {{"info", body["info"]}, {"messages", body["messages"]}};
      return json_reply(200, Json::object());
    }
    if (request.method == "DELETE" && path.starts_with("/session/")) {
      sessions_.erase(path.substr(9));
      return json_reply(200, true);
    }
    if (request.method == "GET" && path == "/api/session/active") {
      Json data = Json::object();
      for (const auto& id : running_) data[id] = {{"type", "busy"}};
      return json_reply(200, {{"data", data}});
    }
    if (request.method == "GET" && path == "/api/session") {
      auto q = query(request.path);
      std::vector<std::string> found;
      std::size_t from = 0;
      std::string parent = q["parentID"];
      if (q.contains("cursor")) {
        const auto colon = q["cursor"].find(':');
        parent = q["cursor"].substr(0, colon);
        from = std::stoul(q["cursor"].substr(colon + 1));
      }
      for (const auto& [child, of] : parents_)
        if (of == parent) found.push_back(child);
      Json data = Json::array();
      for (std::size_t i = from; i < found.size() && i < from + 200; ++i)
        data.push_back({{"id", found[i]}});
      Json body = {{"data", data}};
      if (from + 200 < found.size())
        body["cursor"] = {{"next", parent + ":" + std::to_string(from + 200)}};
      return json_reply(200, body);
    }
    return html_page();
  }

  mutable std::mutex mutex_;
  std::map<std::string, Json> sessions_;
  std::map<std::string, std::string> parents_;
  std::set<std::string> running_;
  bool envelope_ = false;
  std::function<std::optional<Reply>(const SeenRequest&)> intercept_;
  std::vector<Json> imports_;
  tep_core::testing::LoopbackHttpServer server_;
};

}  // namespace tep_core::history::testing
