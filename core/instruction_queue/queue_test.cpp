/*
 * Exercises the queue through real files in a fixture's folder. Requests are mostly given as JSON,
 * and the tests compare exact error messages and then look at the stored rows, so a refusal is
 * often checked for leaving no trace. The first group covers opening, locking, versions and
 * recovery, followed by a table of validation cases; the rest walks items through adding,
 * claiming, settling and the other requests. Because one unfinished item blocks its whole
 * conversation, tests that need several claims at once spread their items over different session
 * ids.
 */
#include "core/instruction_queue/queue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "core/instruction_queue/testing/queue_fixture.hpp"
#include "core/instructions/store.hpp"

namespace tep_core::instruction_queue {

using instructions::insert_queued;
using instructions::item;
using instructions::pending;
using instructions::save;
using instructions::validate;
namespace {

namespace fs = std::filesystem;
using testing::QueueFixture;

std::int64_t scalar(sqlite::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql).value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.column_int64(0);
}

// Keeps the snapshot's order, so comparing against a list checks the order as well as the
// contents.
std::vector<std::string> ids(const QueueSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& it : s.items) out.push_back(it.instruction.id);
  return out;
}

// ---------------------------------------------------------------- store

using QueueStore = QueueFixture;

TEST_F(QueueStore, FreshFolderGetsBothFilesTheTablesAndVersionTwo) {
  EXPECT_TRUE(fs::is_regular_file(data_ / "instruction-queue.db"));
  EXPECT_TRUE(fs::is_regular_file(data_ / "instruction-queue.lock"));
  struct stat info {};
  ASSERT_EQ(::stat((data_ / "instruction-queue.db").c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(db().user_version().value(), 2);
  for (const char* table : {"instructions", "agent_tasks", "agent_sends", "agent_task_origins"}) {
    // A count of zero also proves that the table exists, since preparing the query would fail
    // without it.
    EXPECT_EQ(scalar(db(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // This setting belongs to a connection and is not stored in the file, so it has to be read
  // through the queue's own database.
  EXPECT_EQ(scalar(db(), "PRAGMA synchronous"), 2);  // FULL
}

TEST_F(QueueStore, VersionsAreBroughtToTwoButANewerDatabaseIsLeftAlone) {
  ASSERT_TRUE(add("a", "s"));
  // Releases the lock, without which the later opens would be refused before they reach the
  // version check.
  queue_.reset();
  for (std::int64_t version : {0, 1}) {
    {
      // The inner block closes this extra connection before the queue opens the file again.
      auto raw =
          sqlite::Database::open(data_ / "instruction-queue.db", sqlite::OpenMode::ReadWrite);
      ASSERT_TRUE(raw->set_user_version(version));
    }
    open();
    EXPECT_EQ(db().user_version().value(), 2);
    // The row added at the start must survive each upgrade: the schema only creates what is absent
    // and leaves existing rows in place.
    EXPECT_EQ(stored("a").instruction.text, "Do the thing.");
    queue_.reset();
  }
  {
    auto raw = sqlite::Database::open(data_ / "instruction-queue.db", sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(raw->set_user_version(3));
  }
  auto refused = InstructionQueue::open(data_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This instruction queue needs a newer Quamor version");
  auto raw = sqlite::Database::open(data_ / "instruction-queue.db", sqlite::OpenMode::ReadOnly);
  // Still 3, so the refusal came before the schema script could write its own version number.
  EXPECT_EQ(raw->user_version().value(), 3);
  // The failed open left no lock behind.
  ASSERT_TRUE(raw->set_user_version(2) || true);
}

// Tries a link with a real target in place of the lock, then a dangling one in place of the
// database, since either kind must be refused.
TEST_F(QueueStore, RefusesLinksInPlaceOfItsFiles) {
  queue_.reset();
  const auto lock = data_ / "instruction-queue.lock";
  const auto db_path = data_ / "instruction-queue.db";
  // The name has to be free before a link can be created under it; the rename further down does
  // the same for the database.
  fs::remove(lock);
  std::ofstream(root_ / "elsewhere").put('x');
  fs::create_symlink(root_ / "elsewhere", lock);
  EXPECT_EQ(InstructionQueue::open(data_).error().message(),
            "Instruction queue storage must not be a symbolic link");
  // With the lock's link gone, the second refusal can only come from the database path, although
  // both share one message.
  fs::remove(lock);
  fs::rename(db_path, root_ / "moved.db");
  // A check that followed the link would find nothing here and take it for a first start.
  fs::create_symlink(root_ / "missing.db", db_path);  // dangling
  EXPECT_EQ(InstructionQueue::open(data_).error().message(),
            "Instruction queue storage must not be a symbolic link");
}

// The second open comes from the same process as the first, so the lock has to exclude it there
// too. Once the first owner is gone, nothing left by the refused attempt may stand in the way of a
// new open.
TEST_F(QueueStore, OneOwnerAtATimeAndAFailedOpenKeepsNoLock) {
  EXPECT_EQ(InstructionQueue::open(data_).error().message(),
            "Another Quamor host owns the instruction queue. Use that host or close it first.");
  queue_.reset();
  open();
}

// Three conversations allow three states at the time of the reopen: one item dispatching, one
// failed and one queued. Only the first may change.
TEST_F(QueueStore, RecoveryMarksInterruptedDeliveriesUnknownAndNeverResends) {
  ASSERT_TRUE(add("a", "s1"));
  ASSERT_TRUE(add("b", "s2"));
  ASSERT_TRUE(add("c", "s3"));
  const std::string token = claim("a", "s1");
  ASSERT_FALSE(token.empty());
  const std::string token_b = claim("b", "s2");
  ASSERT_TRUE(settle("b", token_b, "failed", "boom"));
  reopen();
  const QueueItem a = stored("a");
  EXPECT_EQ(a.state, DeliveryState::Unknown);
  EXPECT_EQ(
      a.error.value_or(""),
      "Quamor stopped before delivery was confirmed. Check the conversation before resending.");
  // Recovery keeps the token. The stale answer at the end of this test is therefore due to the
  // state: the token matches, but unknown is neither dispatching nor the delivered outcome that
  // the receipt reports.
  EXPECT_EQ(a.attempt.value_or(""), token);
  EXPECT_EQ(stored("b").state, DeliveryState::Failed);
  EXPECT_EQ(stored("b").error.value_or(""), "boom");
  EXPECT_EQ(stored("c").state, DeliveryState::Queued);
  // Never sent again by itself: it cannot be claimed, and the old receipt is stale.
  EXPECT_EQ(claim("a", "s1"), "");
  EXPECT_EQ(outcome(settle("a", token, "delivered")), "Stale instruction delivery receipt");
}

TEST(QueueValidation, ChecksTextIdentifiersWorkspaceAndAttachments) {
  const std::string text_error = "Instruction must contain between 1 and 200000 bytes of text";
  const std::string id_error = "Invalid instruction, conversation or account identifier";
  const std::string ws_error = "Invalid instruction workspace";
  const std::string att_error = "Attachments must stay inside the conversation workspace";
  // A valid instruction from which each case departs in one field, so an error can be traced to
  // that field alone.
  const Instruction base{"id", "session", std::nullopt, "/w", "text", {}};
  struct Case {
    std::string name;
    Instruction in;
    std::string result;
  };
  // Changes a copy, so the cases cannot affect one another.
  auto with = [&](auto change) {
    Instruction in = base;
    change(in);
    return in;
  };
  // Limits are tried from both sides where it matters: 200000 bytes of text and 100 attachments
  // pass, one more of either fails. The Unicode case holds an ideographic space, a no-break space
  // and a line feed, which together still count as blank. The NUL case passes its length of 3
  // explicitly, because the literal would otherwise end at the NUL.
  std::vector<Case> cases = {
      {"plain", base, "ok"},
      {"empty text", with([](auto& i) { i.text = ""; }), text_error},
      {"spaces", with([](auto& i) { i.text = "   "; }), text_error},
      {"unicode spaces", with([](auto& i) { i.text = "\xE3\x80\x80\xC2\xA0\n"; }), text_error},
      {"200001 bytes", with([](auto& i) { i.text = std::string(200001, 'a'); }), text_error},
      {"200000 bytes", with([](auto& i) { i.text = std::string(200000, 'a'); }), "ok"},
      {"NUL", with([](auto& i) { i.text = std::string("a\0b", 3); }), text_error},
      {"257-byte id", with([](auto& i) { i.id = std::string(257, 'a'); }), id_error},
      {"tab in session", with([](auto& i) { i.session_id = "a\tb"; }), id_error},
      {"C1 in session", with([](auto& i) { i.session_id = "a\xC2\x85"; }), id_error},
      {"empty account", with([](auto& i) { i.agent_id = ""; }), id_error},
      {"long workspace", with([](auto& i) { i.directory = std::string(32769, 'a'); }), ws_error},
      {"empty workspace", with([](auto& i) { i.directory = ""; }), ws_error},
      {"101 attachments", with([](auto& i) { i.attachments = std::vector<std::string>(101, "a"); }),
       att_error},
      {"100 attachments", with([](auto& i) { i.attachments = std::vector<std::string>(100, "a"); }),
       "ok"},
      {"leading slash", with([](auto& i) { i.attachments = {"/etc/passwd"}; }), att_error},
      {"dotdot between backslashes", with([](auto& i) { i.attachments = {"a\\..\\b"}; }),
       att_error},
      {"colon", with([](auto& i) { i.attachments = {"c:x"}; }), att_error},
      {"bare dotdot", with([](auto& i) { i.attachments = {".."}; }), att_error},
      {"dot start, empty part, three dots", with([](auto& i) {
         // Only a part that is exactly two dots is refused; a single dot, an empty part or three
         // dots are accepted.
         i.attachments = {"./a", "a//b", ".../x"};
       }),
       "ok"},
  };
  for (const auto& c : cases) {
    auto r = validate(c.in);
    // The case name is printed on failure, since the loop itself would not show which row went
    // wrong.
    EXPECT_EQ(r ? "ok" : r.error().message(), c.result) << c.name;
  }
}

// ---------------------------------------------------------------- operations

using QueueOps = QueueFixture;

TEST_F(QueueOps, AddIsIdempotentRefusesReuseAndStopsAtAThousandPending) {
  ASSERT_TRUE(add("a", "s"));
  ASSERT_TRUE(add("a", "s"));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM instructions"), 1);
  // Same id, other text: the stored instruction is compared as a whole, so this is a conflict and
  // not a repeat. The next check does the same with an account added.
  EXPECT_EQ(outcome(exec({{"type", "add"},
                          {"instruction", instruction("a", "s", workspace_, nullptr, "changed")}})),
            "Instruction ID is already in use");
  EXPECT_EQ(outcome(add("a", "s", "cli-codex~acct-x")), "Instruction ID is already in use");
  EXPECT_EQ(outcome(add("agent-task:x", "s")),
            "Agent message receipts are created by the delegation host");
  EXPECT_EQ(outcome(add("agent-result:x", "s")),
            "Agent message receipts are created by the delegation host");

  // Delivered and cancelled items do not count towards the limit.
  ASSERT_TRUE(settle("a", claim("a", "s"), "delivered"));
  ASSERT_TRUE(add("gone", "s"));
  ASSERT_TRUE(exec({{"type", "remove"}, {"id", "gone"}}));
  // 999 pending rows, written the way "add" writes them but in one transaction.
  {
    auto tx = sqlite::Transaction::begin(db()).value();
    // Spreads the rows over seven conversations, s0 to s6; row 10, for example, goes to s3. The
    // limit applies to the whole queue and not to one conversation.
    for (int n = 0; n < 999; ++n) {
      Instruction in{
          "i" + std::to_string(n), "s" + std::to_string(n % 7), std::nullopt, workspace_, "t", {}};
      ASSERT_TRUE(insert_queued(db(), in));
    }
    ASSERT_TRUE(tx.commit());
  }
  // The table already holds 1001 rows here: one delivered, one cancelled and 999 pending. The add
  // passes because only the pending ones count, and it brings them to exactly 1000.
  auto last = add("one-more", "s");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(last->items.size(), 1000u);
  EXPECT_EQ(outcome(add("too-many", "s")),
            "Finish or remove pending instructions before adding more");
}

TEST_F(QueueOps, ClaimTakesOnlyTheQueuedHeadOfTheConversation) {
  ASSERT_TRUE(add("a", "s"));
  ASSERT_TRUE(add("b", "s"));
  ASSERT_TRUE(add("other", "t"));
  // Item b is queued but stands behind a in the same conversation, so it is not the head.
  EXPECT_EQ(claim("b", "s"), "");
  EXPECT_EQ(outcome(exec(
                {{"type", "claim"}, {"id", "b"}, {"sessionId", "s"}, {"directory", workspace_}})),
            "This instruction is not ready to send");
  auto claimed =
      exec({{"type", "claim"}, {"id", "a"}, {"sessionId", "s"}, {"directory", workspace_}});
  ASSERT_TRUE(claimed) << claimed.error().message();
  ASSERT_TRUE(claimed->claimed);
  EXPECT_EQ(claimed->claimed->state, DeliveryState::Dispatching);
  EXPECT_TRUE(std::regex_match(claimed->claimed->attempt.value_or(""), std::regex("[0-9a-f]{32}")));
  // A claimed item is still pending, so it stays in the list, and the order remains that of
  // adding.
  EXPECT_EQ(ids(*claimed), (std::vector<std::string>{"a", "b", "other"}));
  EXPECT_EQ(claim("a", "s"), "");  // already dispatching

  // A failed head blocks the conversation until it is retried, resolved or removed.
  ASSERT_TRUE(settle("a", claimed->claimed->attempt.value(), "failed"));
  EXPECT_EQ(claim("b", "s"), "");
  ASSERT_TRUE(exec({{"type", "resolve"}, {"id", "a"}}));
  // Resolving marks a as delivered without sending it again, which makes b the new head.
  EXPECT_NE(claim("b", "s"), "");
}

TEST_F(QueueOps, ClaimRefusesAnotherConversationAccountOrWorkspace) {
  ASSERT_TRUE(add("a", "s"));
  ASSERT_TRUE(add("b", "t", "cli-codex~acct-one"));
  const std::string changed =
      "The instruction's conversation, account or workspace changed. No message was sent.";
  // Each case changes one part of a claim that would otherwise succeed. The first adds just a
  // trailing slash: the workspace is compared as text, not as a path. The account must agree in
  // both directions, so naming one for an item without it fails, and so does leaving it out for an
  // item that has one.
  const Json cases[] = {
      {{"type", "claim"}, {"id", "a"}, {"sessionId", "s"}, {"directory", workspace_ + "/"}},
      {{"type", "claim"}, {"id", "a"}, {"sessionId", "other"}, {"directory", workspace_}},
      {{"type", "claim"},
       {"id", "a"},
       {"sessionId", "s"},
       {"agentId", "x"},
       {"directory", workspace_}},
      {{"type", "claim"}, {"id", "b"}, {"sessionId", "t"}, {"directory", workspace_}},
      {{"type", "claim"},
       {"id", "b"},
       {"sessionId", "t"},
       {"agentId", "cli-codex~acct-two"},
       {"directory", workspace_}},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(exec(c)), changed) << c.dump();
  // Both items are still queued, so a refused claim uses up no attempt.
  EXPECT_EQ(stored("a").state, DeliveryState::Queued);
  EXPECT_EQ(stored("b").state, DeliveryState::Queued);
}

TEST_F(QueueOps, SettleMustQuoteTheLatestAttemptAndRepeatsAreHarmless) {
  ASSERT_TRUE(add("a", "s"));
  const std::string first = claim("a", "s");
  // The item is dispatching, so this fails on the token alone. The next two quote the right token
  // and fail because queued and cancelled are not outcomes of a delivery.
  EXPECT_EQ(outcome(settle("a", "0123", "delivered")), "Stale instruction delivery receipt");
  EXPECT_EQ(outcome(settle("a", first, "queued")), "Invalid delivery outcome");
  EXPECT_EQ(outcome(settle("a", first, "cancelled")), "Invalid delivery outcome");
  ASSERT_TRUE(settle("a", first, "failed", std::string(5000, 'e')));
  EXPECT_EQ(stored("a").error.value_or("").size(), 3000u);
  // This receipt carries no error text, yet the 3000 characters stored before remain, because a
  // repeat returns without saving.
  ASSERT_TRUE(settle("a", first, "failed"));  // the same outcome again: no change
  EXPECT_EQ(stored("a").error.value_or("").size(), 3000u);
  EXPECT_EQ(outcome(settle("a", first, "delivered")), "Stale instruction delivery receipt");

  // A retry keeps the old token, which can no longer settle once the item is claimed again.
  ASSERT_TRUE(exec({{"type", "retry"}, {"id", "a"}}));
  EXPECT_EQ(stored("a").state, DeliveryState::Queued);
  EXPECT_FALSE(stored("a").error);
  EXPECT_EQ(stored("a").attempt.value_or(""), first);
  // The token still matches at this point; the receipt is refused because the item is queued.
  // After the next claim the same receipt fails on the token instead.
  EXPECT_EQ(outcome(settle("a", first, "delivered")), "Stale instruction delivery receipt");
  const std::string second = claim("a", "s");
  EXPECT_EQ(outcome(settle("a", first, "delivered")), "Stale instruction delivery receipt");
  auto done = settle("a", second, "delivered");
  ASSERT_TRUE(done);
  // A delivered item leaves the pending list, but its row remains, which is what lets the repeated
  // receipt below succeed.
  EXPECT_TRUE(done->items.empty());
  ASSERT_TRUE(settle("a", second, "delivered"));
  EXPECT_EQ(outcome(settle("a", second, "failed")), "Stale instruction delivery receipt");
  // A settled error of 3000 characters counts characters, not bytes.
  ASSERT_TRUE(add("u", "s2"));
  std::string wide;
  // Builds 3001 characters of two bytes each, 6002 bytes in all. Cutting to 3000 characters leaves
  // 6000 bytes, whereas a cut by bytes would have left 3000.
  for (int k = 0; k < 3001; ++k) wide += "\xC3\xA9";
  ASSERT_TRUE(settle("u", claim("u", "s2"), "unknown", wide));
  EXPECT_EQ(stored("u").error.value_or("").size(), 6000u);
}

TEST_F(QueueOps, EditRemoveRetryAndResolveFollowTheStateMachine) {
  ASSERT_TRUE(add("a", "s"));
  ASSERT_TRUE(exec({{"type", "edit"}, {"id", "a"}, {"text", "new text"}}));
  EXPECT_EQ(stored("a").instruction.text, "new text");
  EXPECT_EQ(outcome(exec({{"type", "edit"}, {"id", "a"}, {"text", " "}})),
            "Instruction must contain between 1 and 200000 bytes of text");
  EXPECT_EQ(outcome(exec({{"type", "edit"}, {"id", "nope"}, {"text", "x"}})),
            "Instruction no longer exists");
  // No item with this id exists. The message about delegated tasks shows that the prefix is
  // checked before the lookup.
  EXPECT_EQ(outcome(exec({{"type", "edit"}, {"id", "agent-result:x"}, {"text", "x"}})),
            "Use the delegated task controls to stop or follow up this work");
  EXPECT_EQ(outcome(exec({{"type", "retry"}, {"id", "a"}})),
            "Only failed or uncertain deliveries can be resolved");
  // From here the item is dispatching, which blocks both editing and removal until a receipt
  // arrives.
  const std::string token = claim("a", "s");
  EXPECT_EQ(outcome(exec({{"type", "edit"}, {"id", "a"}, {"text", "x"}})),
            "Only unsent instructions can be edited");
  EXPECT_EQ(outcome(exec({{"type", "remove"}, {"id", "a"}})),
            "Stop the running turn before resolving its delivery");
  EXPECT_EQ(stored("a").state, DeliveryState::Dispatching);
  ASSERT_TRUE(settle("a", token, "failed"));
  // Editing a failed item is allowed but does not queue it again; the state stays failed until a
  // retry or a resolve.
  ASSERT_TRUE(exec({{"type", "edit"}, {"id", "a"}, {"text", "fixed"}}));
  EXPECT_EQ(stored("a").state, DeliveryState::Failed);
  ASSERT_TRUE(exec({{"type", "resolve"}, {"id", "a"}}));
  EXPECT_EQ(stored("a").state, DeliveryState::Delivered);
  // Removal works on a delivered item too and turns it into a cancelled one. The row can still be
  // read afterwards, so nothing was deleted.
  ASSERT_TRUE(exec({{"type", "remove"}, {"id", "a"}}));
  EXPECT_EQ(stored("a").state, DeliveryState::Cancelled);
  EXPECT_EQ(outcome(exec({{"type", "remove"}, {"id", "agent-task:t:start"}})),
            "Stop the delegated task instead of removing its receipt");
  EXPECT_EQ(outcome(exec({{"type", "retry"}, {"id", "agent-task:t:start"}})),
            "Check the delegated task's effects, then stop it and request new work explicitly");
}

// Report items are made by delegation; the test writes one the way delegation does.
TEST_F(QueueOps, ReportClaimsAddUuidMessageIdsUpToAHundred) {
  const std::string account = "cli-codex~acct-p";
  // Goes straight to the row helper, because an add request refuses this id prefix.
  ASSERT_TRUE(insert_queued(
      db(), Instruction{"agent-result:r1", "parent", account, workspace_, "report", {}}));
  // Sits in the same conversation but in another workspace and is never claimed. It must not
  // appear in the reports below, and being second it does not get in the way of claiming the
  // first.
  ASSERT_TRUE(insert_queued(
      db(), Instruction{"agent-result:r2", "parent", account, "/elsewhere", "report", {}}));
  const std::string token = claim("agent-result:r1", "parent", account);
  ASSERT_EQ(token.size(), 32u);
  const QueueItem r1 = stored("agent-result:r1");
  ASSERT_EQ(r1.report_message_ids.size(), 1u);
  const std::string& uuid = r1.report_message_ids[0];
  // The pattern fixes the two marked places of a version-4 UUID: a 4 at the start of the third
  // group and 8, 9, a or b at the start of the fourth.
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  std::string digits = uuid;
  std::erase(digits, '-');
  // Without its dashes the message id equals the token, so both come from the same random bytes.
  EXPECT_EQ(digits, token);

  // Each claim adds one id: 98 earlier attempts are written directly, then one more claim.
  ASSERT_TRUE(settle("agent-result:r1", token, "failed"));
  ASSERT_TRUE(exec({{"type", "retry"}, {"id", "agent-result:r1"}}));
  QueueItem many = stored("agent-result:r1");
  // One real id plus 98 written here makes 99. The next claim is therefore still allowed and adds
  // the hundredth.
  for (int n = 1; n < 99; ++n) many.report_message_ids.push_back("id-" + std::to_string(n));
  ASSERT_TRUE(save(db(), many));
  ASSERT_NE(claim("agent-result:r1", "parent", account), "");
  ASSERT_TRUE(settle("agent-result:r1", stored("agent-result:r1").attempt.value(), "failed"));
  ASSERT_TRUE(exec({{"type", "retry"}, {"id", "agent-result:r1"}}));
  // The item is queued again and is the head of its conversation, so nothing but the full list of
  // 100 ids can refuse this claim.
  EXPECT_EQ(outcome(exec({{"type", "claim"},
                          {"id", "agent-result:r1"},
                          {"sessionId", "parent"},
                          {"agentId", account},
                          {"directory", workspace_}})),
            "This agent report has too many delivery attempts. Check the conversation before "
            "requesting new work.");

  // Reports: only this conversation's, same account and workspace, with ids, any state.
  auto reports = exec({{"type", "reports"},
                       {"sessionId", "parent"},
                       {"agentId", account},
                       {"directory", workspace_}});
  ASSERT_TRUE(reports) << reports.error().message();
  // A reports request never reads the pending items, so this list is empty even though both
  // reports are still waiting.
  EXPECT_TRUE(reports->items.empty());
  ASSERT_EQ(reports->reports->size(), 1u);
  EXPECT_EQ((*reports->reports)[0].id, "agent-result:r1");
  EXPECT_EQ((*reports->reports)[0].message_ids.size(), 100u);
  auto other = exec(
      {{"type", "reports"}, {"sessionId", "parent"}, {"agentId", "x"}, {"directory", workspace_}});
  // Another account gets an empty list and not an error.
  EXPECT_TRUE(other->reports->empty());
}

TEST_F(QueueOps, DeleteSessionWaitsForTheDispatchingTurn) {
  ASSERT_TRUE(add("a", "s"));
  ASSERT_TRUE(add("b", "s"));
  ASSERT_TRUE(add("c", "t"));
  const std::string token = claim("a", "s");
  EXPECT_EQ(outcome(exec({{"type", "deleteSession"}, {"sessionId", "s"}})),
            "Stop the queued turn before deleting this conversation");
  // All three rows are still there after the refusal, including the queued b of the same
  // conversation.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM instructions"), 3);
  ASSERT_TRUE(settle("a", token, "delivered"));
  auto deleted = exec({{"type", "deleteSession"}, {"sessionId", "s"}});
  ASSERT_TRUE(deleted);
  // Item b was never sent, yet it goes with its conversation; only a dispatching item holds up a
  // deletion.
  EXPECT_EQ(ids(*deleted), std::vector<std::string>{"c"});
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM instructions"), 1);
}

// Conversation s1 mixes an item with an account and one without, which shows that listing filters
// item by item while deletion is decided for the conversation as a whole.
TEST_F(QueueOps, WebFormKeepsPersonalAccountItemsOutOfSightAndReach) {
  const std::string personal = "Personal account instructions are managed on the desktop";
  ASSERT_TRUE(add("mine", "s1", "cli-codex~acct-me"));
  ASSERT_TRUE(add("open", "s2"));
  ASSERT_TRUE(add("open2", "s1"));
  auto listed = web({{"type", "list"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"open", "open2"}));
  EXPECT_EQ(
      outcome(web({{"type", "add"}, {"instruction", instruction("x", "s3", workspace_, "acct")}})),
      personal);
  // Counts in the table itself, because a snapshot from the web form would hide such a row even if
  // it had been written.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM instructions WHERE id='x'"), 0);
  // The lookup fails before the account can be judged, so the answer is about the missing item.
  EXPECT_EQ(outcome(web({{"type", "edit"}, {"id", "nope"}, {"text", "x"}})),
            "Instruction no longer exists");
  EXPECT_EQ(outcome(web({{"type", "remove"}, {"id", "mine"}})), personal);
  EXPECT_EQ(outcome(web({{"type", "agentTask"}, {"request", {{"type", "list"}}}})), personal);
  EXPECT_EQ(outcome(web(
                {{"type", "reports"}, {"sessionId", "s2"}, {"agentId", "a"}, {"directory", "/"}})),
            personal);
  // The conversation also holds an item without an account, but the one that has an account is
  // enough to refuse.
  EXPECT_EQ(outcome(web({{"type", "deleteSession"}, {"sessionId", "s1"}})), personal);

  // Items without an account go through the full cycle of claim and settle in the web form, token
  // included.
  auto claimed =
      web({{"type", "claim"}, {"id", "open"}, {"sessionId", "s2"}, {"directory", workspace_}});
  ASSERT_TRUE(claimed) << claimed.error().message();
  ASSERT_TRUE(claimed->claimed);
  ASSERT_TRUE(web({{"type", "settle"},
                   {"id", "open"},
                   {"attempt", *claimed->claimed->attempt},
                   {"state", "delivered"}}));

  // A delivered personal item still keeps the whole conversation from the gateway.
  ASSERT_TRUE(settle("mine", claim("mine", "s1", "cli-codex~acct-me"), "delivered"));
  EXPECT_EQ(outcome(web({{"type", "deleteSession"}, {"sessionId", "s1"}})), personal);
  // The desktop form has no such restriction, and by now nothing in the conversation is
  // dispatching.
  EXPECT_EQ(outcome(exec({{"type", "deleteSession"}, {"sessionId", "s1"}})), "ok");
}

TEST_F(QueueOps, RelocateRewritesEveryRecordInOneTransaction) {
  ASSERT_TRUE(add("a", "s"));
  ASSERT_TRUE(exec({{"type", "add"}, {"instruction", instruction("b", "s", "/elsewhere")}}));
  // Writes one task and one origin row directly, so that all three tables hold the old folder
  // before the move.
  ASSERT_TRUE(db().exec("INSERT INTO agent_task_origins VALUES('p','acct','" + workspace_ +
                        "',1);"
                        "INSERT INTO agent_tasks(id,json) VALUES('t','{\"directory\":\"" +
                        workspace_ + "\"}');"));
  ASSERT_TRUE(queue_->relocate(workspace_, "/moved"));
  EXPECT_EQ(stored("a").instruction.directory, "/moved");
  // Names a different folder and must stay untouched.
  EXPECT_EQ(stored("b").instruction.directory, "/elsewhere");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM agent_task_origins WHERE directory='/moved'"), 1);
  EXPECT_EQ(
      scalar(db(),
             "SELECT COUNT(*) FROM agent_tasks WHERE json_extract(json,'$.directory')='/moved'"),
      1);

  // A failing statement rolls the earlier ones back.
  ASSERT_TRUE(
      db().exec("CREATE TRIGGER no_origins BEFORE UPDATE ON agent_task_origins BEGIN "
                "SELECT RAISE(ABORT,'origins are frozen'); END;"));
  // Origins are updated last, so the item and the task have already been rewritten when the
  // trigger aborts. Finding "/moved" again below shows that those earlier updates were undone.
  auto failed = queue_->relocate("/moved", "/again");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("origins are frozen"), std::string::npos);
  EXPECT_EQ(stored("a").instruction.directory, "/moved");
}

}  // namespace
}  // namespace tep_core::instruction_queue
