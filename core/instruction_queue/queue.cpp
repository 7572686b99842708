/*
 * Runs the instruction queue's requests against an SQLite table in which an item moves from queued
 * through dispatching to delivered, failed or unknown, and can be cancelled. Opening takes the
 * lock file first, then prepares the tables and marks deliveries cut short as unknown. A request
 * goes to its matching step inside one transaction, and the pending items are read back before the
 * commit; reports are answered by a plain read instead. Claiming hands out a token that settling
 * must quote, so a late receipt cannot settle a newer attempt. The web form screens a request for
 * account items, then runs the same path.
 */
#include "core/instruction_queue/queue.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/delegation/engine.hpp"
#include "core/delegation/task_store.hpp"
#include "core/instructions/store.hpp"

namespace tep_core::instruction_queue {

// The row helpers of the instructions table, which task delegation shares.
using instructions::insert_queued;
using instructions::item;
using instructions::pending;
using instructions::save;
using instructions::valid_text;
using instructions::validate;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS instructions("
    "seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, session_id TEXT NOT NULL,"
    " state TEXT NOT NULL, json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS queue_session ON instructions(session_id, seq);"
    "PRAGMA user_version=2;";

constexpr const char* kInterrupted =
    "Quamor stopped before delivery was confirmed. Check the conversation before resending.";
constexpr const char* kPersonal = "Personal account instructions are managed on the desktop";

// Uses lstat, which looks at the entry itself, so a dangling link is found too. A missing path
// gives false, which lets a first start go on to create the files.
bool is_link_entry(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Adding and editing refuse both prefixes. Removing, retrying and resolving refuse only
// "agent-task:", so a report item can still go through those three.
bool reserved(std::string_view id) {
  return starts_with(id, "agent-task:") || starts_with(id, "agent-result:");
}

// The SQL must be a SELECT EXISTS with one parameter: it yields exactly one row, which is why the
// result of the step is not examined.
Result<bool> exists_bound(sqlite::Database& db, const char* sql, std::string_view a) {
  auto stmt = TRY(db.prepare(sql));
  TRY_STATUS(stmt.bind_text(1, a));
  TRY(stmt.step());
  return stmt.column_int64(0) != 0;
}

// A claim's token: 16 random bytes as 32 hexadecimal digits. For a report item the bytes
// first get the bits of a version-4 UUID, whose text form becomes its report message id.
std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    out += kHex[bytes[k] >> 4];
    out += kHex[bytes[k] & 0xF];
  }
  return out;
}

// Every step of a request but "reports": the request's own work, then the pending items
// (and for "agentTask" the task list), all in one deferred transaction.
class Request {
 public:
  explicit Request(sqlite::Database& db) : db_(db) {}

  Result<QueueSnapshot> run(QueueRequest& request) {
    auto tx = TRY(sqlite::Transaction::begin(db_, sqlite::TransactionKind::Deferred));
    QueueSnapshot snapshot;
    // A failing step returns from here before the commit, so whatever it had already written is
    // dropped with the transaction.
    TRY_STATUS(std::visit([&](auto& r) { return step(r, snapshot); }, request));
    // Read after the step and inside its transaction, so the answer already shows the request's
    // own change.
    snapshot.items = TRY(pending(db_));
    if (std::holds_alternative<AgentTaskRequest>(request)) {
      snapshot.tasks = TRY(delegation::all(db_));
    }
    TRY_STATUS(tx.commit());
    return snapshot;
  }

 private:
  // std::visit needs an overload for each alternative, so this one must exist although execute
  // answers reports before it builds a Request.
  Status step(ReportsRequest&, QueueSnapshot&) { return {}; }  // served without a transaction
  Status step(ListRequest&, QueueSnapshot&) { return {}; }

  Status step(AgentTaskRequest& r, QueueSnapshot& out) {
    out.task = TRY(delegation::execute(db_, std::move(r.request)));
    return {};
  }

  Status step(AddRequest& r, QueueSnapshot&) {
    const Instruction& in = r.instruction;
    if (reserved(in.id)) return fail("Agent message receipts are created by the delegation host");
    TRY_STATUS(validate(in));
    // A repeated add with an equal instruction succeeds without a second row, whatever state the
    // first has reached. This comes before the limit check, so a client may repeat its add even
    // when the queue is full.
    if (TRY(exists_bound(db_, "SELECT EXISTS(SELECT 1 FROM instructions WHERE id=?1)", in.id))) {
      const QueueItem existing = TRY(item(db_, in.id));
      if (existing.instruction == in) return {};
      return fail("Instruction ID is already in use");
    }
    auto count = TRY(db_.prepare(
        "SELECT COUNT(*) FROM instructions WHERE state NOT IN ('delivered','cancelled')"));
    TRY(count.step());
    // With 999 pending the add goes through and makes 1000; the next one is refused.
    if (count.column_int64(0) >= kMaxPending) {
      return fail("Finish or remove pending instructions before adding more");
    }
    return insert_queued(db_, in);
  }

  Status step(EditRequest& r, QueueSnapshot&) {
    if (reserved(r.id))
      return fail("Use the delegated task controls to stop or follow up this work");
    TRY_STATUS(valid_text(r.text));
    QueueItem it = TRY(item(db_, r.id));
    if (it.state != DeliveryState::Queued && it.state != DeliveryState::Failed) {
      return fail("Only unsent instructions can be edited");
    }
    // Only the text changes. A failed item stays failed after an edit and needs a retry before it
    // can be claimed.
    it.instruction.text = std::move(r.text);
    return save(db_, it);
  }

  Status step(RemoveRequest& r, QueueSnapshot&) {
    if (starts_with(r.id, "agent-task:")) {
      return fail("Stop the delegated task instead of removing its receipt");
    }
    QueueItem it = TRY(item(db_, r.id));
    if (it.state == DeliveryState::Dispatching) {
      return fail("Stop the running turn before resolving its delivery");
    }
    // The row stays in the table as cancelled, so its id remains taken, but it no longer holds up
    // the items behind it.
    it.state = DeliveryState::Cancelled;
    return save(db_, it);
  }

  Status step(ClaimRequest& r, QueueSnapshot& out) {
    QueueItem it = TRY(item(db_, r.id));
    if (it.instruction.session_id != r.session_id || it.instruction.agent_id != r.agent_id ||
        to_valid_utf8(it.instruction.directory) != to_valid_utf8(r.directory)) {
      return fail(
          "The instruction's conversation, account or workspace changed. No message was sent.");
    }
    // The head is the oldest item not yet delivered or cancelled, whatever else its state. If seq
    // 1 has failed and seq 2 is queued, the head is seq 1 and a claim of seq 2 is refused, so a
    // conversation never skips ahead.
    auto head =
        TRY(db_.prepare("SELECT id FROM instructions WHERE session_id=?1 AND state NOT IN "
                        "('delivered','cancelled') ORDER BY seq LIMIT 1"));
    TRY_STATUS(head.bind_text(1, r.session_id));
    const bool has_head = TRY(head.step());
    if (it.state != DeliveryState::Queued || !has_head ||
        head.column_text(0) != it.instruction.id) {
      return fail("This instruction is not ready to send");
    }
    unsigned char bytes[16];
    const bool report = starts_with(it.instruction.id, "agent-result:");
    // Each claim of a report appends one message id, so this check caps the list at 100. It stands
    // before any change to the item.
    if (report && it.report_message_ids.size() >= 100) {
      return fail(
          "This agent report has too many delivery attempts. Check the conversation before "
          "requesting new work.");
    }
    random_bytes(bytes, sizeof bytes);
    if (report) {
      // Sets the version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
      // 0xBF. Those bytes are digits 12 and 16 onwards of the token, so the third group starts
      // with 4 and the fourth with 8, 9, a or b.
      bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
      bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    }
    const std::string token = hex_of(bytes, sizeof bytes);
    if (report) {
      it.report_message_ids.push_back(token.substr(0, 8) + "-" + token.substr(8, 4) + "-" +
                                      token.substr(12, 4) + "-" + token.substr(16, 4) + "-" +
                                      token.substr(20));
    }
    // Replacing the token makes receipts of earlier attempts stale. The dispatching state is
    // committed before the caller gets the token, so a stop during sending is noticed at the next
    // open.
    it.attempt = token;
    it.state = DeliveryState::Dispatching;
    it.error.reset();
    TRY_STATUS(save(db_, it));
    out.claimed = std::move(it);
    return {};
  }

  Status step(SettleRequest& r, QueueSnapshot&) {
    QueueItem it = TRY(item(db_, r.id));
    // A delegated turn is reported to task delegation first, within the same transaction, so the
    // task and its queue item change together or not at all.
    if (starts_with(r.id, "agent-task:")) {
      if (!it.instruction.agent_id) return fail("Missing delegated account");
      delegation::FinishTurn finish;
      finish.session_id = it.instruction.session_id;
      finish.account_id = *it.instruction.agent_id;
      finish.instruction_id = r.id;
      finish.attempt = r.attempt;
      finish.state = r.state;
      finish.output = r.error ? *r.error
                              : std::string(
                                    "No agent output was recorded. Open the child "
                                    "transcript to check the result.");
      TRY(delegation::execute(db_, std::move(finish)));
      // The copy read above may be out of date once delegation has run. An item that is cancelled
      // by now accepts the receipt and stays cancelled.
      it = TRY(item(db_, r.id));
      if (it.state == DeliveryState::Cancelled) return {};
    }
    // An item that was never claimed has no token, so it fails here as well.
    if (!it.attempt || *it.attempt != r.attempt) return fail("Stale instruction delivery receipt");
    const bool outcome = r.state == DeliveryState::Delivered || r.state == DeliveryState::Failed ||
                         r.state == DeliveryState::Unknown;
    if (it.state == DeliveryState::Dispatching) {
      if (!outcome) return fail("Invalid delivery outcome");
      it.state = r.state;
      if (r.error) {
        it.error = first_characters(*r.error, 3000);
      } else {
        it.error.reset();
      }
      return save(db_, it);
    }
    // The same outcome sent twice with the current token succeeds and leaves the stored error
    // alone. A different outcome falls through to the stale answer, so a settled item cannot be
    // changed by a second receipt.
    if (it.state == r.state) {
      if (outcome) return {};
      return fail("Invalid delivery outcome");
    }
    return fail("Stale instruction delivery receipt");
  }

  Status step(RetryRequest& r, QueueSnapshot&) { return reopen(r.id, DeliveryState::Queued); }
  Status step(ResolveRequest& r, QueueSnapshot&) { return reopen(r.id, DeliveryState::Delivered); }

  // Retry and resolve differ only in the target state. The attempt token is kept: after a retry it
  // still matches, but the item is queued, so the old receipt is turned away by its state.
  Status reopen(const std::string& id, DeliveryState to) {
    if (starts_with(id, "agent-task:")) {
      return fail(
          "Check the delegated task's effects, then stop it and request new work explicitly");
    }
    QueueItem it = TRY(item(db_, id));
    if (it.state != DeliveryState::Failed && it.state != DeliveryState::Unknown) {
      return fail("Only failed or uncertain deliveries can be resolved");
    }
    it.state = to;
    it.error.reset();
    return save(db_, it);
  }

  Status step(DeleteSessionRequest& r, QueueSnapshot&) {
    // Delegation's records go first, before the check for a running turn. If that check refuses,
    // the transaction is not committed and they remain.
    TRY_STATUS(delegation::delete_session(db_, r.session_id));
    if (TRY(exists_bound(db_,
                         "SELECT EXISTS(SELECT 1 FROM instructions WHERE session_id=?1 AND "
                         "state='dispatching')",
                         r.session_id))) {
      return fail("Stop the queued turn before deleting this conversation");
    }
    // Removes rows in every state, delivered and cancelled ones included, which frees their ids
    // for use again.
    auto stmt = TRY(db_.prepare("DELETE FROM instructions WHERE session_id=?1"));
    TRY_STATUS(stmt.bind_text(1, r.session_id));
    TRY(stmt.step());
    return {};
  }

  sqlite::Database& db_;
};

Result<QueueSnapshot> reports(sqlite::Database& db, const ReportsRequest& r) {
  auto stmt = TRY(db.prepare(
      "SELECT json FROM instructions WHERE session_id=?1 AND id GLOB 'agent-result:*' ORDER BY "
      "seq"));
  TRY_STATUS(stmt.bind_text(1, r.session_id));
  QueueSnapshot snapshot;
  // Creates an empty list up front, so a reports answer without matches differs from an answer to
  // another request, where the field is unset.
  snapshot.reports.emplace();
  while (TRY(stmt.step())) {
    QueueItem it = TRY(read_item_text(stmt.column_text(0)));
    // A report that was never claimed has no message ids and is left out. State is not looked at,
    // so delivered and cancelled reports still count.
    if (it.report_message_ids.empty() || it.instruction.agent_id != r.agent_id ||
        it.instruction.directory != r.directory) {
      continue;
    }
    snapshot.reports->push_back(AgentReport{it.instruction.id, std::move(it.report_message_ids)});
  }
  return snapshot;
}

}  // namespace

Result<std::unique_ptr<InstructionQueue>> InstructionQueue::open(
    const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  const auto lock_path = data_dir / kLockName;
  const auto db_path = data_dir / kDatabaseName;
  // Both names are checked before either file is opened, so a refusal creates nothing.
  if (is_link_entry(lock_path) || is_link_entry(db_path)) {
    return fail("Instruction queue storage must not be a symbolic link");
  }
  // Opened close-on-exec and without following a link: a child the application starts
  // must never inherit the lock and keep the queue owned after the application is gone.
  LockFile lock =
      TRY(LockFile::open(lock_path, "Instruction queue storage must not be a symbolic link"));
  // Taken before the database is opened, so a second host never touches the data of the first. The
  // lock is declared ahead of the database here and in the class; destruction runs in reverse, so
  // the database closes before the lock is released.
  if (lock.try_lock_exclusive().outcome != LockOutcome::Acquired) {
    return fail("Another Quamor host owns the instruction queue. Use that host or close it first.");
  }
  sqlite::Database db = TRY(sqlite::Database::open(db_path, sqlite::OpenMode::Create));
  tep_core::tighten_private(db_path);
  db.set_busy_timeout(std::chrono::seconds(5));
  if (TRY(db.user_version()) > kSchemaVersion) {
    return fail("This instruction queue needs a newer Quamor version");
  }
  TRY_STATUS(db.exec("PRAGMA synchronous=FULL;"));
  TRY_STATUS(db.exec(kSchema));
  {
    auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));
    TRY_STATUS(delegation::initialize(db));
    // The lock proves that no other host is sending, so an item still dispatching belongs to a run
    // that ended. Its outcome cannot be known, and queueing it again could send it twice.
    for (QueueItem& it : TRY(pending(db))) {
      if (it.state != DeliveryState::Dispatching) continue;
      it.state = DeliveryState::Unknown;
      it.error = kInterrupted;
      TRY_STATUS(save(db, it));
    }
    TRY_STATUS(tx.commit());
  }
  return std::unique_ptr<InstructionQueue>(new InstructionQueue(std::move(lock), std::move(db)));
}

Result<QueueSnapshot> InstructionQueue::execute(QueueRequest request) {
  if (auto* r = std::get_if<ReportsRequest>(&request)) return reports(db_, *r);
  Request run(db_);
  return run.run(request);
}

Result<QueueSnapshot> InstructionQueue::execute_web(QueueRequest request) {
  // An unknown id returns the lookup's own error from here, so the caller hears that the item is
  // missing and not that it is personal.
  const auto item_has_account = [&](const std::string& id) -> Result<bool> {
    return TRY(item(db_, id)).instruction.agent_id.has_value();
  };
  bool refused = std::visit(
      [](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        return std::is_same_v<T, AgentTaskRequest> || std::is_same_v<T, ReportsRequest>;
      },
      request);
  if (auto* r = std::get_if<AddRequest>(&request)) refused = r->instruction.agent_id.has_value();
  if (auto* r = std::get_if<DeleteSessionRequest>(&request)) {
    // Looks at all rows of the conversation, not just pending ones: a single delivered item with
    // an account is enough to refuse the deletion.
    refused = TRY(exists_bound(db_,
                               "SELECT EXISTS(SELECT 1 FROM instructions WHERE session_id=?1 AND "
                               "json_extract(json,'$.agentId') IS NOT NULL)",
                               r->session_id));
  }
  const std::string* id = std::visit(
      [](auto& r) -> const std::string* {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, EditRequest> || std::is_same_v<T, RemoveRequest> ||
                      std::is_same_v<T, ClaimRequest> || std::is_same_v<T, SettleRequest> ||
                      std::is_same_v<T, RetryRequest> || std::is_same_v<T, ResolveRequest>) {
          return &r.id;
        } else {
          return nullptr;
        }
      },
      request);
  if (id != nullptr) refused = TRY(item_has_account(*id));
  if (refused) return fail(kPersonal);
  QueueSnapshot snapshot = TRY(execute(std::move(request)));
  // The snapshot covers the whole queue, so even a permitted request would otherwise show other
  // conversations' account items.
  std::erase_if(snapshot.items,
                [](const QueueItem& it) { return it.instruction.agent_id.has_value(); });
  return snapshot;
}

Status InstructionQueue::relocate(const std::string& old_dir, const std::string& new_dir) {
  auto tx = TRY(sqlite::Transaction::begin(db_, sqlite::TransactionKind::Deferred));
  // Matches the whole string only: moving "/w" leaves an item in "/w/sub" as it is. Items in any
  // state are rewritten, and a statement that matches no row still succeeds.
  for (const char* sql : {"UPDATE instructions SET json=json_set(json,'$.directory',?2) WHERE "
                          "json_extract(json,'$.directory')=?1",
                          "UPDATE agent_tasks SET json=json_set(json,'$.directory',?2) WHERE "
                          "json_extract(json,'$.directory')=?1",
                          "UPDATE agent_task_origins SET directory=?2 WHERE directory=?1"}) {
    auto stmt = TRY(db_.prepare(sql));
    TRY_STATUS(stmt.bind_text(1, old_dir));
    TRY_STATUS(stmt.bind_text(2, new_dir));
    TRY(stmt.step());
  }
  return tx.commit();
}

}  // namespace tep_core::instruction_queue
