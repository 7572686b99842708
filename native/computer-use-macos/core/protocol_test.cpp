// Request lines, answers, the authentication rule and the parameter helpers.
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {
namespace {

Json parse(const std::string& text) { return tep_core::json::parse(text).value(); }

TEST(Protocol, RequestLines) {
  struct Case {
    const char* line;
    bool decodes;
    std::int64_t id = 0;
    const char* method = "";
    const char* params = "{}";
    std::optional<std::string> token = std::nullopt;
  } cases[] = {
      {R"({"id":7,"method":"foo"})", true, 7, "foo"},
      {R"({"id":7.0,"method":"foo","params":null,"token":null})", true, 7, "foo"},
      {R"({"id":-3,"method":"listWindows","params":{"app":"x"},"token":"t","other":[1]})", true, -3,
       "listWindows", R"({"app":"x"})", "t"},
      {R"({"method":"foo"})", false},
      {R"({"id":"7","method":"foo"})", false},
      {R"({"id":7.5,"method":"foo"})", false},
      {R"({"id":9223372036854775808,"method":"foo"})", false},
      {R"({"id":7,"method":3})", false},
      {R"({"id":7,"method":"foo","params":[1]})", false},
      {R"({"id":7,"method":"foo","token":5})", false},
      {R"([{"id":7,"method":"foo"}])", false},
      {R"({"id":7,"method":"foo")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto request = decode_request(c.line);
    ASSERT_EQ(request.has_value(), c.decodes);
    if (!request) continue;
    EXPECT_EQ(request->id, c.id);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->params, parse(c.params));
    EXPECT_EQ(request->token, c.token);
  }
}

TEST(Protocol, AnswersKeepSlashesAndCarryTheErrorObject) {
  EXPECT_EQ(tep_core::json::dump(success_answer(3, Json{{"path", "/a/b"}})),
            R"({"id":3,"ok":true,"result":{"path":"/a/b"}})");
  EXPECT_EQ(
      tep_core::json::dump(failure_answer(7, {"invalid_argument", "unknown method 'foo'"})),
      R"({"id":7,"ok":false,"error":{"code":"invalid_argument","message":"unknown method 'foo'"}})");
}

TEST(Protocol, Authentication) {
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> expected, given;
    AuthorizedPeer peer;
    bool want;
  } cases[] = {
      {"secret", "secret", AuthorizedPeer::Yes, true},
      {"secret", "secret", AuthorizedPeer::No, false},
      {"secret", "secreT", AuthorizedPeer::Yes, false},
      {"secret", "secret2", AuthorizedPeer::Yes, false},
      {"secret", none, AuthorizedPeer::Yes, false},
      {"secret", "", AuthorizedPeer::Yes, false},
      {none, none, AuthorizedPeer::Yes, true},
      {none, "anything", AuthorizedPeer::No, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_authenticated_agent_session(c.expected, c.given, c.peer), c.want)
        << c.expected.value_or("-") << " / " << c.given.value_or("-");
}

TEST(Protocol, ParameterHelpers) {
  using Out = std::string;  // the value as text, or "!" + message
  auto show = [](const auto& result) -> Out {
    if (!result) return "!" + result.error().message;
    if constexpr (requires { result->has_value(); }) {
      return *result ? std::to_string(**result) : "none";
    } else {
      return std::to_string(*result);
    }
  };
  struct Case {
    const char* params;
    Out window_id, window_index, element_index, optional_element;
  } cases[] = {
      {R"({})", "none", "none", "!missing elementIndex", "none"},
      {R"({"windowId":3.9,"windowIndex":0,"elementIndex":2.9})", "3", "0", "2", "2"},
      {R"({"windowId":-1,"windowIndex":-1,"elementIndex":-2.5})", "!windowId is out of range",
       "!windowIndex is out of range", "-2", "-2"},
      {R"({"windowId":4294967296,"windowIndex":1e300,"elementIndex":1e300})",
       "!windowId is out of range", "!windowIndex is out of range", "!elementIndex is out of range",
       "!elementIndex is out of range"},
      {R"({"windowId":4294967295.5})", "4294967295", "none", "!missing elementIndex", "none"},
      {R"({"windowId":"3","windowIndex":"0","elementIndex":"4"})", "!windowId is out of range",
       "!windowIndex is out of range", "!missing elementIndex", "none"},
      {R"({"windowId":null,"windowIndex":true,"elementIndex":null})", "!windowId is out of range",
       "!windowIndex is out of range", "!missing elementIndex", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Json params = parse(c.params);
    EXPECT_EQ(show(requested_window_id(params)), c.window_id);
    EXPECT_EQ(show(requested_window_index(params)), c.window_index);
    EXPECT_EQ(show(required_integer(params, "elementIndex")), c.element_index);
    EXPECT_EQ(show(optional_integer(params, "elementIndex")), c.optional_element);
  }
  const Json strings = parse(R"({"app":"","key":"a","n":1,"flag":1,"on":true})");
  EXPECT_EQ(required_string(strings, "app").error().message, "missing app");
  EXPECT_EQ(required_string(strings, "n").error().message, "missing n");
  EXPECT_EQ(*required_string(strings, "key"), "a");
  EXPECT_EQ(optional_bool(strings, "flag"), std::nullopt);
  EXPECT_EQ(optional_bool(strings, "on"), true);
  EXPECT_EQ(json_nullable(std::optional<std::string>()), Json(nullptr));
}

TEST(Protocol, Handshake) {
  const Json result = handshake_result("linux");
  EXPECT_EQ(result["platform"], "linux");
  EXPECT_EQ(result["provider"], "tep-computer-use-macos");
  EXPECT_EQ(result["providerVersion"], "1.0.0");
  EXPECT_EQ(result["protocolVersion"], 1);
  EXPECT_EQ(result["supports"]["windows"]["focus"], false);
  EXPECT_EQ(result["supports"]["actions"].size(), 9u);
  EXPECT_EQ(result["supports"]["surfaces"]["menubar"], false);
}

}  // namespace
}  // namespace tep_computer_use
