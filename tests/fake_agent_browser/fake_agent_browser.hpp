#pragma once
// The scripted agent-browser stand-in as tests hold it: a private folder with its
// behaviour (`fake.json`) and its records (`calls.jsonl`, `mcp_in.jsonl`), the variable
// that points the script there, and readers of what it recorded. The script's path comes
// from the FAKE_AGENT_BROWSER compile definition.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::testing {

class FakeAgentBrowser {
 public:
  explicit FakeAgentBrowser(Json config = Json::object())
      : variable_("FAKE_AGENT_BROWSER_DIR", dir_.path().string()) {
    configure(config);
  }

  static std::string program() { return FAKE_AGENT_BROWSER; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void configure(const Json& config) { write_file(dir_.path() / "fake.json", json::dump(config)); }
  Json config() const { return *json::parse(read_file(dir_.path() / "fake.json")); }

  // The argument lists of every run, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    for (const Json& call : lines("calls.jsonl"))
      out.push_back(call["args"].get<std::vector<std::string>>());
    return out;
  }
  // The namespace variable of every run, in order ("" when unset).
  std::vector<std::string> namespaces() const {
    std::vector<std::string> out;
    for (const Json& call : lines("calls.jsonl"))
      out.push_back(call["namespace"].is_string() ? call["namespace"].get<std::string>() : "");
    return out;
  }
  // The proxy variables of the last run.
  Json last_proxy_env() const {
    auto all = lines("calls.jsonl");
    return all.empty() ? Json() : all.back()["proxy"];
  }
  // Every message the stand-in's tool server read.
  std::vector<Json> mcp_in() const {
    std::vector<Json> out;
    for (const Json& raw : lines("mcp_in.jsonl"))
      out.push_back(*json::parse(raw.get<std::string>()));
    return out;
  }

 private:
  std::vector<Json> lines(const char* name) const {
    std::vector<Json> out;
    std::ifstream in(dir_.path() / name);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(*json::parse(line));
    return out;
  }

  TempDir dir_{"fake-agent-browser"};
  ScopedEnv variable_;
};

}  // namespace tep_core::testing
