/*
 * Gives each test its own queue on disk and short helpers to drive it. Requests are built as JSON
 * and go through read_request, so a test covers parsing as well as execution; exec and web differ
 * only in the queue method they end in. add, claim and settle build on exec, while stored reads
 * the row straight from the database. The token claim returns is the value settle sends as the
 * attempt.
 */
#pragma once
// A test fixture with a queue opened in a fresh temporary data folder and a canonical
// workspace folder, for the queue's and the delegation engine's tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/testing/temp_dir.hpp"
#include "core/instruction_queue/queue.hpp"
#include "core/instruction_queue/request.hpp"
#include "core/instructions/store.hpp"

namespace tep_core::instruction_queue::testing {

class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("queue-test");
    root_ = temp_->path();
    data_ = root_ / "data";
    // Only ws is created here; data_ is still just a path when the first open() receives it.
    std::filesystem::create_directories(root_ / "ws");
    workspace_ = (root_ / "ws").string();
    open();
  }

  // The queue goes first, so it no longer uses the folder when temp_ is let go.
  void TearDown() override {
    queue_.reset();
    temp_.reset();
  }

  // ASSERT_TRUE leaves only this function, so after a failed open queue_ is still null.
  void open() {
    auto q = InstructionQueue::open(data_);
    ASSERT_TRUE(q) << q.error().message();
    queue_ = std::move(*q);
  }
  // The old queue is destroyed before the new one opens, so the new one can know only what reached
  // the disk. References taken from db() earlier are dead afterwards.
  void reopen() {
    queue_.reset();
    open();
  }

  sqlite::Database& db() { return queue_->database(); }

  // A request that cannot be parsed fails in the same result type as one the queue refuses, so
  // outcome() reads both alike.
  Result<QueueSnapshot> exec(const Json& request) {
    auto typed = read_request(request);
    if (!typed) return fail(typed.error());
    return queue_->execute(std::move(*typed));
  }
  Result<QueueSnapshot> web(const Json& request) {
    auto typed = read_request(request);
    if (!typed) return fail(typed.error());
    return queue_->execute_web(std::move(*typed));
  }
  // The error sentence, or "ok".
  std::string outcome(const Result<QueueSnapshot>& r) { return r ? "ok" : r.error().message(); }

  static Json instruction(const std::string& id, const std::string& session,
                          const std::string& directory, Json agent = nullptr,
                          const std::string& text = "Do the thing.") {
    // An agent left out is sent as "agentId": null, not as a missing member.
    return Json{{"id", id},         {"sessionId", session},
                {"agentId", agent}, {"directory", directory},
                {"text", text},     {"attachments", Json::array()}};
  }
  Result<QueueSnapshot> add(const std::string& id, const std::string& session,
                            Json agent = nullptr) {
    // Uses workspace_ as the directory, the same one claim sends, so the two match.
    return exec({{"type", "add"}, {"instruction", instruction(id, session, workspace_, agent)}});
  }
  // Claims an item and answers its token (empty on failure).
  std::string claim(const std::string& id, const std::string& session, Json agent = nullptr) {
    auto r = exec({{"type", "claim"},
                   {"id", id},
                   {"sessionId", session},
                   {"agentId", agent},
                   {"directory", workspace_}});
    // Three cases give the empty token: an error, no claimed item, and a claimed item without an
    // attempt.
    if (!r || !r->claimed || !r->claimed->attempt) return "";
    return *r->claimed->attempt;
  }
  Result<QueueSnapshot> settle(const std::string& id, const std::string& attempt,
                               const std::string& state, Json error = nullptr) {
    return exec(
        {{"type", "settle"}, {"id", id}, {"attempt", attempt}, {"state", state}, {"error", error}});
  }
  // The stored item (fails the test when it cannot be read).
  QueueItem stored(const std::string& id) {
    // EXPECT and not ASSERT, because this function returns a value. After a failed read the test
    // goes on with a default item, whose state is Queued.
    auto it = instructions::item(db(), id);
    EXPECT_TRUE(it) << (it ? "" : it.error().message());
    return it ? *it : QueueItem{};
  }

  // Declared before queue_, so it is also destroyed after it.
  std::optional<tep_core::testing::TempDir> temp_;
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::string workspace_;
  std::unique_ptr<InstructionQueue> queue_;
};

}  // namespace tep_core::instruction_queue::testing
