#pragma once
// A stand-in for the agent engine's conversation event log, obeying the pinned engine's
// contract as the real-engine tests pin it: the session list (rows with "location"), the
// history of every conversation after the seqs the caller holds (rows with "aggregate_id"),
// the replay (appends what it does not hold, takes what it holds once, and refuses a log
// that parts from its own with a 500), the move (204, a moved event), the children and the
// running conversations. `intercept` lets a test answer any request itself (a refusal, an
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

// A conversation's log in the replay's shape: its creation, then one event per further id.
inline Json event_log(const std::string& session, const std::vector<std::string>& ids,
                      const std::string& directory = "/nowhere") {
  Json events = Json::array();
  for (std::size_t seq = 0; seq < ids.size(); ++seq) {
    Json data = {{"sessionID", session}};
    if (seq == 0) data["info"] = {{"id", session}, {"directory", directory}};
    events.push_back({{"id", ids[seq]},
                      {"aggregateID", session},
                      {"seq", seq},
                      {"type", seq == 0 ? "session.created.1" : "session.next.prompted.1"},
                      {"data", data}});
  }
  return events;
}

// The ids of a log's events, in order.
inline std::vector<std::string> ids_of(const Json& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.value("id", std::string("-")));
  return out;
}

class FakeEngine {
 public:
  FakeEngine() : server_([this](const SeenRequest& request) { return answer(request); }) {}

  // A conversation the engine holds, with its log and folder.
  void hold(const std::string& id, const std::vector<std::string>& event_ids,
            const std::string& title = "t", std::optional<std::string> parent = std::nullopt,
            const std::string& directory = "/nowhere") {
    std::lock_guard lock(mutex_);
    Json info = {{"id", id}, {"title", title}, {"location", {{"directory", directory}}}};
    if (parent) info["parentID"] = *parent;
    sessions_[id] = {info, event_log(id, event_ids, directory)};
    if (parent) parents_[id] = *parent;
  }
  // Gives the last event of a held conversation a prompt, as the engine's prompted event
  // carries what the person wrote.
  void set_prompt(const std::string& id, const std::string& text) {
    std::lock_guard lock(mutex_);
    Json& last = sessions_.at(id).events.back();
    last["type"] = "session.next.prompted.1";
    last["data"]["prompt"] = {{"text", text}};
  }
  // A conversation's log and folder, when the engine holds it.
  std::optional<Json> events(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.events;
  }
  std::optional<std::string> folder(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.info["location"]["directory"].get<std::string>();
  }
  // The bodies the replay received, in order.
  std::vector<Json> replays() const {
    std::lock_guard lock(mutex_);
    return replays_;
  }
  void set_running(std::set<std::string> running) {
    std::lock_guard lock(mutex_);
    running_ = std::move(running);
  }
  // Answers a request instead of the stand-in when it returns a reply.
  void set_intercept(std::function<std::optional<Reply>(const SeenRequest&)> intercept) {
    std::lock_guard lock(mutex_);
    intercept_ = std::move(intercept);
  }

  std::string url() const { return server_.url(); }
  std::vector<SeenRequest> requests() const { return server_.requests(); }
  // "GET /api/session" and so on, without queries, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests())
      out.push_back(request.method + " " + request.path.substr(0, request.path.find('?')));
    return out;
  }

  void publish(const env::Env& env) const {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = url();
  }

 private:
  struct Held {
    Json info;
    Json events;
  };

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
    if (request.method == "GET" && path == "/api/session") {
      Json data = Json::array();
      for (const auto& [id, held] : sessions_) data.push_back(held.info);
      return json_reply(200, {{"data", data}, {"cursor", {{"next", "more"}}}});
    }
    if (request.method == "POST" && path == "/sync/history") {
      const Json have = *json::parse(request.body);
      Json rows = Json::array();
      for (const auto& [id, held] : sessions_) {
        for (const auto& event : held.events) {
          if (have.contains(id) && event["seq"].get<long long>() <= have[id].get<long long>())
            continue;
          rows.push_back({{"id", event["id"]},
                          {"aggregate_id", id},
                          {"seq", event["seq"]},
                          {"type", event["type"]},
                          {"data", event["data"]}});
        }
      }
      return json_reply(200, rows);
    }
    if (request.method == "POST" && path == "/sync/replay") {
      const Json body = *json::parse(request.body);
      const Json& events = body["events"];
      const std::string id = events.at(0)["aggregateID"];
      auto it = sessions_.find(id);
      if (it == sessions_.end()) {
        const Json& created = events.at(0)["data"]["info"];
        Held held{{{"id", id},
                   {"title", "replayed"},
                   {"location", {{"directory", created.value("directory", "/nowhere")}}}},
                  Json::array()};
        it = sessions_.emplace(id, std::move(held)).first;
      }
      Json& log = it->second.events;
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (i < log.size()) {
          if (log[i]["id"] != events[i]["id"])
            return json_reply(500, {{"name", "UnknownError"},
                                    {"data", {{"message", "Unexpected server error."}}}});
          continue;
        }
        log.push_back(events[i]);
        if (events[i]["type"] == "session.next.moved.1")
          it->second.info["location"] = events[i]["data"]["location"];
      }
      replays_.push_back(body);
      return json_reply(200, {{"sessionID", id}});
    }
    if (request.method == "POST" && path == "/experimental/control-plane/move-session") {
      const Json body = *json::parse(request.body);
      auto it = sessions_.find(body["sessionID"].get<std::string>());
      if (it == sessions_.end()) return json_reply(404, {{"message", "Session not found"}});
      const Json& folder = body["destination"]["directory"];
      it->second.info["location"]["directory"] = folder;
      const std::string id = it->first;
      it->second.events.push_back(
          {{"id", "evt_moved" + std::to_string(it->second.events.size())},
           {"aggregateID", id},
           {"seq", it->second.events.size()},
           {"type", "session.next.moved.1"},
           {"data", {{"sessionID", id}, {"location", {{"directory", folder}}}}}});
      return Reply::text(204, "No Content", "");
    }
    if (request.method == "GET" && path.starts_with("/session/") && path.ends_with("/children")) {
      const std::string id = path.substr(9, path.size() - 9 - 9);
      Json data = Json::array();
      for (const auto& [child, of] : parents_)
        if (of == id) data.push_back({{"id", child}});
      return json_reply(200, data);
    }
    if (request.method == "GET" && path == "/api/session/active") {
      Json data = Json::object();
      for (const auto& id : running_) data[id] = {{"type", "busy"}};
      return json_reply(200, {{"data", data}});
    }
    return html_page();
  }

  mutable std::mutex mutex_;
  std::map<std::string, Held> sessions_;
  std::map<std::string, std::string> parents_;
  std::set<std::string> running_;
  std::function<std::optional<Reply>(const SeenRequest&)> intercept_;
  std::vector<Json> replays_;
  tep_core::testing::LoopbackHttpServer server_;
};

}  // namespace tep_core::history::testing
