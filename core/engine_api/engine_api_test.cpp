#include "core/engine_api/engine_api.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tep_core::engine_api {
namespace {

// A conversation id comes from a browser's path: whatever it holds, it stays one path
// segment of the route it was given to, so it can never name another route of the engine.
TEST(EngineApiTarget, ParametersStayOneSegmentAndQueryValuesAreEncoded) {
  struct Case {
    Op op;
    Args args;
    std::string target;
  };
  const Case cases[] = {
      {Op::Prompt, {.path = {"ses_1"}}, "/api/session/ses_1/prompt"},
      {Op::DeleteSession, {.path = {"../config"}}, "/session/..%2Fconfig"},
      {Op::Prompt, {.path = {"a/b?c#d;e"}}, "/api/session/a%2Fb%3Fc%23d%3Be/prompt"},
      {Op::ReplyPermission,
       {.path = {"ses_1", "per 2"}},
       "/api/session/ses_1/permission/per%202/reply"},
      {Op::OpenQuestions,
       {.query = {{"location%5Bdirectory%5D", "/home/a b&c=d"}}},
       "/api/question/request?location%5Bdirectory%5D=%2Fhome%2Fa%20b%26c%3Dd"},
  };
  for (const auto& c : cases) EXPECT_EQ(target(route(c.op), c.args), c.target);
}

TEST(EngineApiTable, EveryOperationHasOneRow) {
  std::set<Op> seen;
  for (const auto& row : routes()) {
    EXPECT_TRUE(seen.insert(row.op).second) << row.name << " has two rows";
    EXPECT_EQ(&route(row.op), &row);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Op::MoveSession) + 1);
}

TEST(EngineApiAnswer, AWebPageUnderASuccessIsNoAnswer) {
  struct Case {
    unsigned status;
    std::string type;
    std::string body;
    bool page;
  };
  const Case cases[] = {
      {200, "text/html;charset=UTF-8", "<!doctype html>", true},
      {200, "", "  <!DOCTYPE html><html>", true},
      {200, "application/json", "true", false},
      {204, "", "", false},
      {404, "text/html", "<html>", false},  // a refusal, judged by its status
  };
  for (const auto& c : cases)
    EXPECT_EQ((Answer{c.status, c.type, c.body}.page()), c.page) << c.type << " " << c.body;
}

}  // namespace
}  // namespace tep_core::engine_api
