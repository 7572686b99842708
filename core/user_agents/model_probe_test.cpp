/*
 * Drives the probing functions over real HTTP against a Python script that plays several kinds of
 * model endpoint on loopback. The script gets the path of a record file as its argument, and the
 * tests read the requests back from that file through seen(). A test can therefore check both the
 * returned list and what went over the wire, such as the order of paths and whether a key was
 * sent. The base path picks the behaviour, for example "/unauth" or "/silent".
 */
#include "core/user_agents/model_probe.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::model_probe {
namespace {

namespace fs = std::filesystem;

// The loopback model endpoints, started once for the whole suite.
class Endpoints : public ::testing::Test {
 protected:
  // The script prints its port on standard output, and base_ is built from that line. A failed
  // ASSERT only leaves this function, so child_ may stay null, which the teardown allows for.
  static void SetUpTestSuite() {
    temp_ = new tep_core::testing::TempDir("model-probe");
    record_ = temp_->path() / "requests.jsonl";
    process::Command command("python3");
    command.search_path(process::PathSearch::Yes)
        .add_args({FAKE_MODELS_SCRIPT, record_.string()})
        .set_stdout(process::Stdio::Pipe);
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    child_ = new process::Child(std::move(*child));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A pipe may deliver the line in pieces, so chunks are collected until a newline shows that
    // the port is complete.
    while (line.find('\n') == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "The model endpoint stand-in printed no port within 30 seconds.";
      // Waiting at most 200 ms at a time brings the loop back to the deadline check even when the
      // script prints nothing.
      pollfd fd{child_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "The model endpoint stand-in ended before it printed its port.";
      line.append(buffer, static_cast<std::size_t>(n));
    }
    base_ = "http://127.0.0.1:" + line.substr(0, line.find('\n'));
  }
  static void TearDownTestSuite() {
    // The process group is stopped before temp_ is deleted, because the record file lies in that
    // folder.
    if (child_) (void)child_->kill_group(std::chrono::milliseconds(500));
    delete child_;
    delete temp_;
  }
  void SetUp() override { std::ofstream(record_, std::ios::trunc); }

  // The requests the endpoints saw since the test began.
  static std::vector<Json> seen() {
    std::vector<Json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).value());
    return out;
  }

  static inline tep_core::testing::TempDir* temp_ = nullptr;
  static inline process::Child* child_ = nullptr;
  static inline fs::path record_;
  static inline std::string base_;
};

TEST_F(Endpoints, OpenAiAndAnthropicLists) {
  auto models = probe_endpoint_models("  " + base_ + "/openai/v1//  ", "sk-1", "openai").value();
  // Order and duplicates are kept: "gpt-a" comes back twice, once with a context and once without.
  EXPECT_EQ(
      models,
      (std::vector<ProbedModel>{
          {"gpt-a", 4096}, {"gpt-b", std::nullopt}, {"gpt-c", 2048}, {"gpt-a", std::nullopt}}));
  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  // The Ollama listing is tried first, with "/v1" taken off the base and without the key. Only the
  // second request, to the OpenAI path, carries it.
  EXPECT_EQ(requests[0]["path"], "/openai/api/tags");
  EXPECT_FALSE(requests[0]["headers"].contains("authorization"));
  EXPECT_EQ(requests[1]["path"], "/openai/v1/models");
  EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer sk-1");
  EXPECT_EQ(requests[1]["headers"]["user-agent"], "Quamor model probe");

  EXPECT_EQ(probe_endpoint_models(base_ + "/bare/v1", std::string(), "x").value(),
            (std::vector<ProbedModel>{{"only", std::nullopt}}));
  EXPECT_FALSE(seen().back()["headers"].contains("authorization")) << "an empty key sends nothing";

  EXPECT_EQ(probe_endpoint_models(base_ + "/anthropic/v1", "ak", "anthropic").value(),
            (std::vector<ProbedModel>{{"claude-x", std::nullopt}}));
  EXPECT_EQ(seen().back()["headers"]["x-api-key"], "ak");
  // The kind is exact: "Anthropic" is OpenAI style, so it sends a Bearer key and is refused.
  auto capital = probe_endpoint_models(base_ + "/anthropic/v1", "ak", "Anthropic");
  // rfind(prefix, 0) can match only at position 0, so a result of 0 means "starts with".
  EXPECT_EQ(capital.error().message().rfind("could not list models: ", 0), 0u);
  EXPECT_NE(capital.error().message().find("401"), std::string::npos);
}

TEST_F(Endpoints, OllamaServers) {
  for (std::string base : {base_ + "/ollama", base_ + "/ollama/v1/"}) {
    // Emptied again for the second spelling of the base, so that index 1 below counts from that
    // probe's first request.
    std::ofstream(record_, std::ios::trunc);
    EXPECT_EQ(probe_endpoint_models(base, "secret", "openai").value(),
              (std::vector<ProbedModel>{{"llama3", 8192}, {"qwen", std::nullopt}}));
    for (const Json& request : seen()) {
      EXPECT_TRUE(request["path"].get<std::string>().rfind("/ollama/api/", 0) == 0);
      EXPECT_FALSE(request["headers"].contains("authorization")) << "the probe never sends the key";
    }
    EXPECT_EQ(seen().at(1)["body"], R"({"model":"llama3"})");
  }
  // An Ollama server without models is a success with an empty list, while an empty OpenAI style
  // list is an error (see Failures).
  EXPECT_EQ(probe_endpoint_models(base_ + "/emptyollama", std::nullopt, "x").value(),
            std::vector<ProbedModel>{});
}

TEST_F(Endpoints, Failures) {
  const struct {
    std::string base;
    std::string error;
  } cases[] = {
      {" //  ", "Base URL is empty"},
      {base_ + "/unauth/v1", "could not list models: "},
      {base_ + "/notjson/v1", "model list was not JSON: "},
      {base_ + "/empty/v1", "the endpoint listed no models"},
      {"http://127.0.0.1:1/v1", "could not list models: "},
  };
  for (const auto& c : cases) {
    auto result = probe_endpoint_models(c.base, std::nullopt, "openai");
    ASSERT_FALSE(result) << c.base;
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
  }
  // Three of the five bases reach the script (unauth, notjson, empty), and each takes two
  // requests, the Ollama attempt and then the list: 3 * 2 = 6.
  EXPECT_TRUE(seen().size() >= 6u);
  EXPECT_EQ(parse_openai_models(R"({"models":[]})").error().message(),
            "model list had no data array");
  // A context that is not a number gives no value, even though another key holds 5.
  EXPECT_EQ(
      parse_ollama_show_context(R"({"model_info":{"a.context_length":"x","b.context_length":5}})"),
      std::nullopt);
  EXPECT_EQ(parse_ollama_show_context(R"({"model_info":{"context_length":5}})"), std::nullopt);
}

TEST_F(Endpoints, AnEndpointThatNeverAnswersEndsAtTheTimeLimit) {
  auto result = probe_endpoint_models(base_ + "/silent/v1", std::nullopt, "openai");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("could not list models: ", 0), 0u);
}

TEST_F(Endpoints, VendorList) {
  tep_core::testing::ScopedEnv url(std::string(kZenModelsEnv), base_ + "/zen/v1/models");
  EXPECT_EQ(fetch_zen_models().value(), (std::vector<std::string>{"z1", "z2"}));
  EXPECT_EQ(seen().back()["headers"].contains("authorization"), false);
  // Overrides the same variable while the first guard is still alive. The guards are destroyed in
  // reverse order, this one first.
  tep_core::testing::ScopedEnv broken(std::string(kZenModelsEnv), base_ + "/unauth/v1/models");
  EXPECT_EQ(fetch_zen_models().error().message().rfind(
                "could not reach the OpenCode Zen model list: ", 0),
            0u);
}

}  // namespace
}  // namespace tep_core::model_probe
