/*
 * Carries delegated tasks from state to state: execute picks a handler by the request's type, and
 * the handler loads the task, checks it, changes its copy and stores that. A task starts as
 * proposed or queued, goes through starting to running, and ends its turn as waiting, completed,
 * failed or unknown; a follow-up makes it running again and a stop makes it cancelled. The
 * handlers share no memory of their own: the task rows, origin rows, send receipts and instruction
 * items link one request to the next. Some write rows before a later step can still refuse, so
 * they rely on the caller's transaction.
 */
#include "core/delegation/engine.hpp"

#include <filesystem>
#include <system_error>

#include "core/agent_accounts/agent_accounts.hpp"
#include "core/base/crypto.hpp"
#include "core/base/text.hpp"
#include "core/delegation/sends.hpp"
#include "core/delegation/task_store.hpp"
#include "core/instructions/store.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::delegation {

namespace {

namespace fs = std::filesystem;
using instructions::DeliveryState;

constexpr std::size_t kMaxActivePerParent = 2;
constexpr std::size_t kMaxTasks = 1000;
constexpr std::size_t kMaxBriefBytes = 32768;
constexpr std::size_t kMaxFiles = 50;
constexpr std::size_t kMaxFileNameBytes = 4096;
constexpr std::size_t kFailKeptCharacters = 3000;
// Bytes decide whether an output is cut, characters decide how much is left: 65536 bytes stay
// whole, while 65537 bytes of ASCII shrink to the first 16000 characters plus a note.
constexpr std::size_t kOutputKeptBytes = 65536;
constexpr std::size_t kShortenedCharacters = 16000;

constexpr const char* kOriginLost =
    "This conversation is no longer running on its bound account. Nothing was sent.";
constexpr const char* kNotAwaiting = "This delegation proposal is no longer awaiting approval";
constexpr const char* kStaleClaim = "Stale delegated task claim";
constexpr const char* kOtherConversation = "This task belongs to another conversation";
constexpr const char* kBadInputs = "Delegated inputs must be files inside this workspace";

// The engine accepts only personal agent accounts, recognised by the form of the id alone.
bool is_account_agent(std::string_view id) { return agent_accounts::account_agent(id).has_value(); }

using workspace_files::native_path;
using workspace_files::resolve_under;

// Runs a statement with one text parameter. An update that matches no row still succeeds, so
// switching off a session without an origin is no error.
Status exec_text(sqlite::Database& db, const char* sql, std::string_view a) {
  auto stmt = TRY(db.prepare(sql));
  TRY_STATUS(stmt.bind_text(1, a));
  TRY(stmt.step());
  return {};
}

// Resolves the folder, then compares the result with the given string, so a trailing slash or a
// symlink is refused even though it leads to the same folder. Origins and tasks are matched by
// comparing this string, so a folder must have one spelling.
Status check_workspace(const std::string& directory) {
  const fs::path dir(directory);
  if (!dir.is_absolute())
    return fail("Delegation must use the parent conversation's canonical workspace");
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(canonical, ec) || native_path(canonical) != directory) {
    return fail("Delegation must use the parent conversation's canonical workspace");
  }
  return {};
}

// Accepts an empty list. Names are checked as text before the disk is touched, and the first bad
// one ends the check.
Status check_inputs(const std::string& directory, const std::vector<std::string>& files) {
  if (files.size() > kMaxFiles) return fail("Choose at most 50 input files");
  for (const auto& name : files) {
    // The length 5 is given because the set begins with a NUL, where a plain C string would end
    // and leave nothing to search for.
    if (name.size() > kMaxFileNameBytes ||
        name.find_first_of(std::string_view("\0\r\n\\:", 5)) != std::string::npos ||
        fs::path(name).is_absolute()) {
      return fail(kBadInputs);
    }
    const fs::path resolved = TRY(resolve_under(directory, name));
    std::error_code ec;
    // symlink_status does not follow a link in the last place, so a link does not pass for the
    // file it points to. A folder is refused here as well.
    if (!fs::is_regular_file(fs::symlink_status(resolved, ec))) return fail(kBadInputs);
  }
  return {};
}

// Works on a list the caller already holds, so create can test the limit on the same list as its
// other rules.
Status capacity_of(const std::vector<AgentTask>& tasks, std::string_view parent_session_id) {
  std::size_t active = 0;
  for (const auto& t : tasks) {
    if (t.parent_session_id == parent_session_id && is_active(t)) ++active;
  }
  if (active >= kMaxActivePerParent) {
    return fail("Two delegated tasks are already active. Wait for a result or stop one first.");
  }
  return {};
}

// Changes the caller's copy too, so the task returned as the answer has the same updated_at as the
// stored row.
Status store_now(sqlite::Database& db, AgentTask& task) {
  task.updated_at = now();
  return store(db, task);
}

Result<std::optional<AgentTask>> answer(AgentTask task) {
  return std::optional<AgentTask>(std::move(task));
}

// A success without a task; a refusal travels as an error instead.
Result<std::optional<AgentTask>> no_task() { return std::optional<AgentTask>(); }

// --- the requests ----------------------------------------------------------------------

Result<std::optional<AgentTask>> begin(sqlite::Database& db, const BeginSession& r) {
  TRY_STATUS(valid_id(r.session_id));
  TRY_STATUS(valid_id(r.account_id));
  // A new session gets an active row, and a known one is switched on again if account and folder
  // are unchanged. On a mismatch the WHERE turns the conflict into a silent no-op, not an SQL
  // error.
  auto stmt = TRY(db.prepare(
      "INSERT INTO agent_task_origins(session_id,account_id,directory,active) VALUES(?1,?2,?3,1) "
      "ON CONFLICT(session_id) DO UPDATE SET active=1 WHERE account_id=excluded.account_id AND "
      "directory=excluded.directory"));
  TRY_STATUS(stmt.bind_text(1, r.session_id));
  TRY_STATUS(stmt.bind_text(2, r.account_id));
  TRY_STATUS(stmt.bind_text(3, r.directory));
  TRY(stmt.step());
  // Turns that silent no-op into a refusal: with the session bound to account A, a begin for B
  // leaves A's row alone, and no active row with B is found here.
  TRY_STATUS(check_origin(db, r.session_id, r.account_id, r.directory));
  return no_task();
}

Result<std::optional<AgentTask>> create(sqlite::Database& db, const CreateTask& r,
                                        const std::string& body) {
  TRY_STATUS(validate_model_config(r.model_config));
  // A repeated request is answered with its task as it stands now. This comes before the origin
  // and limit checks, so a retry still gets its answer after the origin has ended or the limits
  // are full.
  if (auto earlier = TRY(send_receipt(db, r.parent_session_id, r.request_id, body))) {
    return answer(TRY(get(db, *earlier)));
  }
  TRY_STATUS(check_origin(db, r.parent_session_id, r.parent_account_id, r.directory));
  TRY_STATUS(valid_id(r.role));
  TRY_STATUS(text_limit(r.text));
  if (!is_account_agent(r.parent_account_id) || !is_account_agent(r.account_id)) {
    return fail("Delegation requires connected personal Claude Code or Codex accounts");
  }
  {
    // Released before the writes below, so the store can update the cached list in place.
    const auto listed = TRY(all(db));
    const std::vector<AgentTask>& tasks = *listed;
    // Not filtered by parent or state, so finished tasks of other conversations use up this limit
    // too.
    if (tasks.size() >= kMaxTasks) {
      return fail("Remove older delegated conversations before starting more tasks");
    }
    // Keeps delegation one level deep: a session that is the child of some task, even a finished
    // one, cannot become a parent.
    for (const auto& t : tasks) {
      if (t.child_session_id && *t.child_session_id == r.parent_session_id) {
        return fail("Delegated agents cannot delegate again");
      }
    }
    // The state is not looked at, so a finished task also holds its parent to the same account and
    // folder.
    for (const auto& t : tasks) {
      if (t.parent_session_id == r.parent_session_id &&
          (t.parent_account_id != r.parent_account_id || t.directory != r.directory)) {
        return fail("The parent conversation's account or workspace changed");
      }
    }
    TRY_STATUS(capacity_of(tasks, r.parent_session_id));
  }
  TRY_STATUS(check_workspace(r.directory));
  TRY_STATUS(check_inputs(r.directory, r.files));

  AgentTask task;
  // 16 random bytes make 32 hex digits, so the id has 37 characters with its prefix.
  task.id = "task-" + random_hex(16);
  task.parent_session_id = r.parent_session_id;
  task.parent_account_id = r.parent_account_id;
  task.account_id = r.account_id;
  task.model_config = r.model_config;
  task.automatic = r.automatic;
  task.role = r.role;
  task.directory = r.directory;
  task.text = r.text;
  task.files = r.files;
  task.read_only = r.read_only;
  task.access = r.access;
  // claim takes queued tasks alone, so a proposal cannot start before resolve has approved it.
  task.state = r.automatic ? "queued" : "proposed";
  task.created_at = task.updated_at = now();
  // The receipt and the task must be kept or undone together. A receipt left without its task
  // would send a retry to a task that does not exist.
  TRY_STATUS(sent(db, r.parent_session_id, r.request_id, task.id, body));
  TRY_STATUS(store(db, task));
  return answer(std::move(task));
}

// A selection approves the proposal and its absence declines it. Either may be repeated without a
// second effect.
Result<std::optional<AgentTask>> resolve(sqlite::Database& db, const ResolveTask& r) {
  AgentTask task = TRY(get(db, r.task_id));
  if (task.parent_session_id != r.parent_session_id ||
      task.parent_account_id != r.parent_account_id || task.directory != r.directory) {
    return fail("This proposal belongs to another conversation, account or workspace");
  }
  if (r.selection) {
    const TaskSelection& s = *r.selection;
    TRY_STATUS(validate_model_config(s.model_config));
    if (!is_account_agent(s.account_id))
      return fail("Choose a connected personal account for this task");
    // The approval's account and model replace the proposed ones, so the person may choose another
    // specialist than the parent agent did.
    if (task.state == "proposed") {
      task.account_id = s.account_id;
      task.model_config = s.model_config;
      task.state = "queued";
      TRY_STATUS(store_now(db, task));
      return answer(std::move(task));
    }
    // An automatic task was never a proposal, so even a matching selection is refused. Otherwise a
    // repeat of the same choice gets the task back, however far it has moved on.
    if (task.automatic || task.state == "cancelled") return fail(kNotAwaiting);
    if (task.account_id == s.account_id && task.model_config == s.model_config) {
      return answer(std::move(task));
    }
    return fail(kNotAwaiting);
  }
  if (task.state == "proposed") {
    task.state = "cancelled";
    task.result =
        "The person declined this delegation. No specialist was started. Continue without "
        "delegating this task again unless asked.";
    // State and result are set before this call because the parent's report shows both.
    TRY_STATUS(notify(db, task, task.id + ":declined"));
    TRY_STATUS(store_now(db, task));
    return answer(std::move(task));
  }
  // Covers a repeated decline and equally a proposal that was cancelled by stopping the
  // conversation.
  if (task.state == "cancelled") return answer(std::move(task));
  return fail(kNotAwaiting);
}

Result<std::optional<AgentTask>> claim(sqlite::Database& db, const ClaimTask& r) {
  AgentTask task = TRY(get(db, r.task_id));
  // Makes the claim exclusive: the first one moves the task to starting, so a second no longer
  // finds it queued.
  if (task.state != "queued")
    return fail("This delegated task is already claimed or needs human review");
  task.state = "starting";
  // bind and fail_start must present this token, which ties them to this one claim.
  task.attempt = random_hex(16);
  TRY_STATUS(store_now(db, task));
  return answer(std::move(task));
}

Result<std::optional<AgentTask>> bind(sqlite::Database& db, const BindTask& r) {
  AgentTask task = TRY(get(db, r.task_id));
  TRY_STATUS(valid_id(r.child_session_id));
  if (task.state != "starting" || task.attempt != r.attempt) return fail(kStaleClaim);
  {
    // The child must be new to delegation, whatever state the other tasks are in. finish relies on
    // this, as it takes the first task whose child matches.
    const auto listed = TRY(all(db));
    for (const auto& t : *listed) {
      if (t.parent_session_id == r.child_session_id ||
          (t.child_session_id && *t.child_session_id == r.child_session_id)) {
        return fail("The child conversation already belongs to other work");
      }
    }
  }
  instructions::Instruction start;
  // The id follows from the task's id, so a task has one start item; follow-ups get a random
  // suffix instead.
  start.id = "agent-task:" + task.id + ":start";
  start.session_id = r.child_session_id;
  start.agent_id = task.account_id;
  start.directory = task.directory;
  start.text = brief_text(task);
  start.attachments = task.files;
  // A refused item ends the request here, before the task is marked as running with a child that
  // has no work.
  TRY_STATUS(enqueue(db, start));
  task.child_session_id = r.child_session_id;
  task.prompt_id = start.id;
  task.state = "running";
  TRY_STATUS(store_now(db, task));
  return answer(std::move(task));
}

Result<std::optional<AgentTask>> fail_start(sqlite::Database& db, const FailTask& r) {
  AgentTask task = TRY(get(db, r.task_id));
  if (task.state == "starting" && task.attempt == r.attempt) {
    task.state = "failed";
    task.result = first_characters(r.error, kFailKeptCharacters);
    TRY_STATUS(notify(db, task, task.id));
    TRY_STATUS(store_now(db, task));
    return answer(std::move(task));
  }
  // The task may be stopped while its child is being started; the late failure then gets the
  // stopped task back, not an error.
  if (task.state == "cancelled") return answer(std::move(task));
  return fail(kStaleClaim);
}

Result<std::optional<AgentTask>> read(sqlite::Database& db, const ReadTask& r) {
  AgentTask task = TRY(get(db, r.task_id));
  if (!belongs(task, r.session_id)) return fail(kOtherConversation);
  return answer(std::move(task));
}

// Serves both directions. A message from the parent starts a new turn of the child, while one from
// the child is a question kept until its present turn ends.
Result<std::optional<AgentTask>> message(sqlite::Database& db, const MessageTask& r,
                                         const std::string& body) {
  if (auto earlier = TRY(send_receipt(db, r.session_id, r.request_id, body))) {
    return answer(TRY(get(db, *earlier)));
  }
  TRY_STATUS(text_limit(r.text));
  AgentTask task = TRY(get(db, r.task_id));
  if (!belongs(task, r.session_id)) return fail(kOtherConversation);
  const bool from_parent = task.parent_session_id == r.session_id;
  // Each side needs an active origin under its own account: the parent under parent_account_id,
  // the child under account_id.
  const std::string& account = from_parent ? task.parent_account_id : task.account_id;
  TRY_STATUS(check_origin(db, r.session_id, account, task.directory));
  const bool from_child = task.child_session_id && *task.child_session_id == r.session_id;
  if (!from_child) {
    // A completed task becomes active again, so the parent needs a free slot for it. A waiting
    // task goes on without this test.
    if (task.state == "completed") {
      TRY_STATUS(capacity(db, task.parent_session_id));
    } else if (task.state != "waiting") {
      return fail("Wait for a confirmed result or question before messaging this agent");
    }
    if (!task.child_session_id) return fail("This task has no child conversation");
    instructions::Instruction follow_up;
    follow_up.id = "agent-task:" + task.id + ":" + random_hex(8);
    follow_up.session_id = *task.child_session_id;
    follow_up.agent_id = task.account_id;
    follow_up.directory = task.directory;
    follow_up.text = follow_up_text(r.text);
    TRY_STATUS(enqueue(db, follow_up));
    // From here finish accepts a new outcome for the follow-up and no longer for the earlier item.
    task.prompt_id = follow_up.id;
    task.state = "running";
    task.result.reset();
    // A question left over would make finish end the new turn as waiting and would keep the child
    // from asking again.
    task.question.reset();
  } else {
    // One question per turn. The state stays running, so the parent cannot answer before finish
    // has turned it into waiting.
    if (task.state != "running" || task.question) {
      return fail("Only one question may be sent during an active delegated turn");
    }
    task.question = r.text;
  }
  TRY_STATUS(sent(db, r.session_id, r.request_id, task.id, body));
  TRY_STATUS(store_now(db, task));
  return answer(std::move(task));
}

Result<std::optional<AgentTask>> finish(sqlite::Database& db, const FinishTurn& r) {
  std::optional<AgentTask> found;
  {
    const auto listed = TRY(all(db));
    for (const auto& t : *listed) {
      if (t.child_session_id && *t.child_session_id == r.session_id) {
        // A copy, because the list is released before the writes below.
        found = t;
        break;
      }
    }
  }
  // Turns of ordinary conversations come through here too and must pass without an error.
  if (!found) return no_task();
  AgentTask& task = *found;
  if (r.account_id != task.account_id) return fail("The result came from another account");
  instructions::QueueItem item = TRY(instructions::item(db, r.instruction_id));
  // Session and account are not enough: the caller must also hold the item's present attempt
  // token, and an item without one matches nobody.
  if (item.instruction.session_id != r.session_id || item.instruction.agent_id != r.account_id ||
      !item.attempt || *item.attempt != r.attempt) {
    return fail("This result does not own the delegated instruction");
  }
  // Late and repeated outcomes change nothing. Once an item is Delivered, a later Failed for it
  // also just gets the task back.
  if (task.state == "cancelled" || item.state == DeliveryState::Delivered ||
      item.state == r.state) {
    return answer(std::move(task));
  }
  const bool outcome = r.state == DeliveryState::Delivered || r.state == DeliveryState::Failed ||
                       r.state == DeliveryState::Unknown;
  // A new outcome counts if it is final, belongs to the task's present prompt and finds the item
  // being dispatched.
  if (task.prompt_id != r.instruction_id || !outcome || item.state != DeliveryState::Dispatching) {
    return fail("Stale delegated instruction outcome");
  }
  item.state = r.state;
  TRY_STATUS(instructions::save(db, item));
  if (r.state == DeliveryState::Failed) {
    task.state = "failed";
  } else if (r.state == DeliveryState::Unknown) {
    task.state = "unknown";
  } else {
    task.state = task.question ? "waiting" : "completed";
  }
  if (r.output.size() <= kOutputKeptBytes) {
    task.result = r.output;
  } else {
    task.result = first_characters(r.output, kShortenedCharacters) +
                  "\n[Result shortened; open the child transcript for the full output.]";
  }
  // A question outlives a delivered turn alone, where the parent is expected to answer it. It is
  // dropped before the report is written.
  if (r.state != DeliveryState::Delivered) task.question.reset();
  // Keyed by the instruction and not the task, so each turn gets its own report.
  TRY_STATUS(notify(db, task, r.instruction_id));
  TRY_STATUS(store_now(db, task));
  return answer(std::move(task));
}

Result<std::optional<AgentTask>> cancel(sqlite::Database& db, const CancelSession& r) {
  constexpr const char* kInactive = "UPDATE agent_task_origins SET active=0 WHERE session_id=?1";
  TRY_STATUS(exec_text(db, kInactive, r.session_id));
  // The loop changes and stores its tasks, so it does not walk the shared list that all returns.
  for (auto& task : TRY(list(db))) {
    const bool parent = task.parent_session_id == r.session_id;
    const bool child = task.child_session_id && *task.child_session_id == r.session_id;
    if (!parent && !child) continue;
    const bool was_active = is_active(task);
    if (was_active) {
      // The child loses its origin as well, so it can no longer send messages about the task.
      if (task.child_session_id) TRY_STATUS(exec_text(db, kInactive, *task.child_session_id));
      task.state = "cancelled";
      task.question.reset();
      task.result =
          "Stopped. Check any files or external effects already produced; this task will not "
          "restart automatically.";
      TRY_STATUS(store_now(db, task));
    } else if (!parent) {
      // Stopping a child leaves its finished task alone. Stopping the parent goes on to the items,
      // so reports still on their way to it are cancelled.
      continue;
    }
    for (auto& item : TRY(receipts(db, task.id))) {
      if (item.state == DeliveryState::Queued || item.state == DeliveryState::Dispatching) {
        item.state = DeliveryState::Cancelled;
        TRY_STATUS(instructions::save(db, item));
      }
    }
    // Must follow the loop above, which would cancel this new report too. If the parent itself was
    // stopped, it gets no report.
    if (was_active && child) TRY_STATUS(notify(db, task, task.id + ":cancel"));
  }
  return no_task();
}

}  // namespace

bool belongs(const AgentTask& task, std::string_view session_id) {
  return task.parent_session_id == session_id ||
         (task.child_session_id && *task.child_session_id == session_id);
}

Status capacity(sqlite::Database& db, std::string_view parent_session_id) {
  const auto listed = TRY(all(db));
  return capacity_of(*listed, parent_session_id);
}

Status text_limit(std::string_view text) {
  TRY_STATUS(instructions::valid_text(text));
  // The size is in bytes and the limit itself passes: 32768 is accepted, 32769 is refused.
  if (text.size() > kMaxBriefBytes) return fail("Keep the delegated brief or message below 32 KiB");
  return {};
}

Status check_origin(sqlite::Database& db, std::string_view session_id, std::string_view account_id,
                    std::string_view directory) {
  // EXISTS yields one row in either case, so the value decides and not whether step found a row.
  auto stmt = TRY(db.prepare(
      "SELECT EXISTS(SELECT 1 FROM agent_task_origins WHERE session_id=?1 AND account_id=?2 AND "
      "directory=?3 AND active=1)"));
  TRY_STATUS(stmt.bind_text(1, session_id));
  TRY_STATUS(stmt.bind_text(2, account_id));
  TRY_STATUS(stmt.bind_text(3, directory));
  TRY(stmt.step());
  if (stmt.column_int64(0) == 0) return fail(kOriginLost);
  return {};
}

Status validate_model_config(const ModelConfig& config) {
  // An empty config passes. One bad entry spoils the whole config, since ok never turns true
  // again.
  bool ok = config.size() <= 16;
  for (const auto& [key, value] : config) {
    ok = ok && !key.empty() && key.size() <= 128 && key != "mode" && !value.empty() &&
         value.size() <= 2048 && !instructions::has_control_character(key) &&
         !instructions::has_control_character(value);
  }
  if (!ok) return fail("Invalid delegated model selection");
  return {};
}

Result<std::optional<AgentTask>> execute(sqlite::Database& db, TaskRequest request) {
  // create and message hand this text to the receipts, where it tells a repeat from another
  // request under the same id.
  const std::string body = request_body(request);
  return std::visit(
      [&](auto& r) -> Result<std::optional<AgentTask>> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ListTasks>) {
          return no_task();
        } else if constexpr (std::is_same_v<T, BeginSession>) {
          return begin(db, r);
        } else if constexpr (std::is_same_v<T, EndSession>) {
          // Unlike a cancel, this leaves the session's tasks and their items as they are.
          TRY_STATUS(exec_text(db, "UPDATE agent_task_origins SET active=0 WHERE session_id=?1",
                               r.session_id));
          return no_task();
        } else if constexpr (std::is_same_v<T, CreateTask>) {
          return create(db, r, body);
        } else if constexpr (std::is_same_v<T, ResolveTask>) {
          return resolve(db, r);
        } else if constexpr (std::is_same_v<T, ClaimTask>) {
          return claim(db, r);
        } else if constexpr (std::is_same_v<T, BindTask>) {
          return bind(db, r);
        } else if constexpr (std::is_same_v<T, FailTask>) {
          return fail_start(db, r);
        } else if constexpr (std::is_same_v<T, ReadTask>) {
          return read(db, r);
        } else if constexpr (std::is_same_v<T, MessageTask>) {
          return message(db, r, body);
        } else if constexpr (std::is_same_v<T, FinishTurn>) {
          return finish(db, r);
        } else {
          // CancelSession is what remains. A type added to the variant without its own branch
          // would land here and fail to compile unless it converts to CancelSession.
          return cancel(db, r);
        }
      },
      request);
}

}  // namespace tep_core::delegation
