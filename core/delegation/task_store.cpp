#include "core/delegation/task_store.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>

#include <fmt/core.h>

#include "core/delegation/sends.hpp"
#include "core/instructions/store.hpp"

namespace tep_core::delegation {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS agent_tasks("
    "seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS agent_sends("
    "origin TEXT NOT NULL, request_id TEXT NOT NULL, task_id TEXT NOT NULL, body TEXT NOT NULL,"
    " sent_at INTEGER NOT NULL, PRIMARY KEY(origin, request_id));"
    "CREATE TABLE IF NOT EXISTS agent_task_origins("
    "session_id TEXT PRIMARY KEY, account_id TEXT NOT NULL, directory TEXT NOT NULL,"
    " active INTEGER NOT NULL);"
    "UPDATE agent_task_origins SET active=0;"
    // A stamp that every change to agent_tasks replaces with a fresh random value, whoever
    // makes it (this build, an older one, a repair by hand). It lets a connection keep the
    // parsed task list between requests and still notice any change, including a rollback.
    "CREATE TABLE IF NOT EXISTS agent_tasks_stamp("
    "one INTEGER PRIMARY KEY CHECK(one=1), stamp INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO agent_tasks_stamp VALUES(1, random());"
    "CREATE TRIGGER IF NOT EXISTS agent_tasks_stamp_insert AFTER INSERT ON agent_tasks BEGIN "
    "UPDATE agent_tasks_stamp SET stamp=random(); END;"
    "CREATE TRIGGER IF NOT EXISTS agent_tasks_stamp_update AFTER UPDATE ON agent_tasks BEGIN "
    "UPDATE agent_tasks_stamp SET stamp=random(); END;"
    "CREATE TRIGGER IF NOT EXISTS agent_tasks_stamp_delete AFTER DELETE ON agent_tasks BEGIN "
    "UPDATE agent_tasks_stamp SET stamp=random(); END;";

constexpr const char* kRecovered =
    "Quamor stopped before this delegated task was confirmed. Check its files and effects "
    "before continuing. Nothing was retried.";

// Every request reads the whole task table (its answer lists every task), so parsing the
// rows dominates a request's cost. Reading a row is a pure function of its text: the
// parsed records are remembered by text, and a row that changed is simply parsed again.
Result<AgentTask> read_row(const std::string& text) {
  static std::mutex mutex;
  static std::unordered_map<std::string, AgentTask> parsed;
  {
    std::lock_guard lock(mutex);
    if (auto it = parsed.find(text); it != parsed.end()) return it->second;
  }
  auto task = read_task_text(text);
  if (!task) return task;
  std::lock_guard lock(mutex);
  if (parsed.size() >= 4096) parsed.clear();
  parsed.emplace(text, *task);
  return task;
}

Status exec_bound(sqlite::Database& db, const char* sql, std::string_view a) {
  auto stmt = TRY(db.prepare(sql));
  TRY_STATUS(stmt.bind_text(1, a));
  TRY(stmt.step());
  return {};
}

// The parsed task list of one connection, valid while the table's stamp is `stamp`. The
// stamp is random, so a rolled-back change (which restores the old stamp) can never make
// an entry patched inside that transaction look current.
struct ListCache {
  sqlite3* handle = nullptr;
  std::string file;
  std::int64_t stamp = 0;
  std::shared_ptr<std::vector<AgentTask>> tasks;
  std::unordered_map<std::string, std::size_t> position;  // id -> index in `tasks`
};

std::mutex cache_mutex;
std::list<ListCache> caches;  // most recently used first, a few connections at most
constexpr std::size_t kCachedConnections = 8;

std::string file_of(sqlite::Database& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name ? name : "";
}

// The cache of this connection, created empty when missing. Needs cache_mutex.
ListCache& cache_of(sqlite::Database& db) {
  const std::string file = file_of(db);
  for (auto it = caches.begin(); it != caches.end(); ++it) {
    if (it->handle == db.handle() && it->file == file) {
      caches.splice(caches.begin(), caches, it);
      return caches.front();
    }
  }
  caches.push_front(ListCache{db.handle(), file, 0, nullptr, {}});
  if (caches.size() > kCachedConnections) caches.pop_back();
  return caches.front();
}

// The current stamp; nothing when the stamp table is missing or empty (then nothing is
// cached and every list reads the table).
std::optional<std::int64_t> stamp(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT stamp FROM agent_tasks_stamp WHERE one=1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->column_int64(0);
}

Result<std::vector<AgentTask>> read_all(sqlite::Database& db) {
  auto stmt = TRY(db.prepare("SELECT seq,id,json FROM agent_tasks ORDER BY seq"));
  std::vector<AgentTask> out;
  while (TRY(stmt.step())) {
    auto task = read_row(stmt.column_text(2));
    if (!task) {
      // One bad row blocks every list (and so every open); naming it lets it be repaired.
      return fail(fmt::format(
          "The delegated task record {} (row {} of agent_tasks) cannot be read: {}. Repair or "
          "remove that row of instruction-queue.db; nothing was changed.",
          stmt.column_text(1), stmt.column_int64(0), task.error().message()));
    }
    out.push_back(std::move(*task));
  }
  return out;
}

}  // namespace

bool is_active(const AgentTask& task) {
  return task.state != "completed" && task.state != "failed" && task.state != "cancelled";
}

namespace {
std::atomic<std::int64_t> pinned_clock{-1};
}  // namespace

void pin_clock_for_tests(std::optional<std::uint64_t> ms) {
  pinned_clock.store(ms ? static_cast<std::int64_t>(*ms) : -1);
}

std::uint64_t now() {
  if (const auto pinned = pinned_clock.load(); pinned >= 0)
    return static_cast<std::uint64_t>(pinned);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Status valid_id(std::string_view id) {
  if (id.empty() || id.size() > 256 || instructions::has_control_character(id)) {
    return fail("Invalid agent task identifier");
  }
  return {};
}

Result<AgentTask> get(sqlite::Database& db, std::string_view id) {
  auto stmt = TRY(db.prepare("SELECT json FROM agent_tasks WHERE id=?1"));
  TRY_STATUS(stmt.bind_text(1, id));
  if (!TRY(stmt.step())) return fail("This delegated task does not exist");
  return read_row(stmt.column_text(0));
}

Result<std::shared_ptr<const std::vector<AgentTask>>> all(sqlite::Database& db) {
  const auto current = stamp(db);
  std::lock_guard lock(cache_mutex);
  ListCache& cache = cache_of(db);
  if (current && cache.tasks && cache.stamp == *current) return cache.tasks;
  cache.tasks.reset();
  cache.position.clear();
  auto tasks = std::make_shared<std::vector<AgentTask>>(TRY(read_all(db)));
  if (!current) return tasks;
  for (std::size_t k = 0; k < tasks->size(); ++k) cache.position[(*tasks)[k].id] = k;
  cache.stamp = *current;
  cache.tasks = tasks;
  return tasks;
}

Result<std::vector<AgentTask>> list(sqlite::Database& db) { return *TRY(all(db)); }

Status store(sqlite::Database& db, const AgentTask& task) {
  const std::string text = write_task(task);
  const auto before = stamp(db);
  auto stmt =
      TRY(db.prepare("INSERT INTO agent_tasks(id,json) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET "
                     "json=excluded.json"));
  TRY_STATUS(stmt.bind_text(1, task.id));
  TRY_STATUS(stmt.bind_text(2, text));
  TRY(stmt.step());
  const auto after = stamp(db);
  // The cached list follows the write when it was current before it; the entry is what a
  // later read of the row would give, so a cached and a fresh list never differ.
  auto stored = read_row(text);
  std::lock_guard lock(cache_mutex);
  ListCache& cache = cache_of(db);
  if (!before || !after || !stored || !cache.tasks || cache.stamp != *before) {
    cache.tasks.reset();
    cache.position.clear();
    return {};
  }
  // A list handed out earlier stays as it was: it is copied before it changes.
  if (cache.tasks.use_count() > 1)
    cache.tasks = std::make_shared<std::vector<AgentTask>>(*cache.tasks);
  if (auto it = cache.position.find(task.id); it != cache.position.end()) {
    (*cache.tasks)[it->second] = std::move(*stored);
  } else {
    cache.position.emplace(task.id, cache.tasks->size());
    cache.tasks->push_back(std::move(*stored));
  }
  cache.stamp = *after;
  return {};
}

Status initialize(sqlite::Database& db) {
  TRY_STATUS(db.exec(kSchema));
  std::vector<AgentTask> tasks = TRY(list(db));
  for (auto& task : tasks) {
    if (task.state != "starting" && task.state != "running") continue;
    task.state = "unknown";
    task.result = kRecovered;
    task.updated_at = now();
    TRY_STATUS(store(db, task));
    if (task.prompt_id) {
      auto prompt = instructions::item(db, *task.prompt_id);
      if (prompt) {
        if (prompt->state == instructions::DeliveryState::Queued ||
            prompt->state == instructions::DeliveryState::Dispatching) {
          prompt->state = instructions::DeliveryState::Unknown;
          prompt->error = kRecovered;
          TRY_STATUS(instructions::save(db, *prompt));
        }
      } else if (prompt.error().message() != "Instruction no longer exists") {
        return fail(prompt.error());
      }
      // An instruction that no longer exists (its row was removed) has nothing left to
      // mark; refusing here would lock the queue out for good, so the task is still
      // marked unknown and its parent told.
    }
    TRY_STATUS(notify(db, task, task.id + ":recovery"));
  }
  return {};
}

Status delete_session(sqlite::Database& db, std::string_view session_id) {
  const std::vector<AgentTask> tasks = TRY(list(db));
  std::vector<const AgentTask*> kept;
  for (const auto& t : tasks) {
    if (t.parent_session_id == session_id ||
        (t.child_session_id && *t.child_session_id == session_id)) {
      kept.push_back(&t);
    }
  }
  for (const AgentTask* t : kept) {
    if (is_active(*t)) return fail("Stop delegated tasks before deleting their conversation");
  }
  for (const AgentTask* t : kept) {
    if (t->child_session_id) {
      TRY_STATUS(exec_bound(db, "DELETE FROM agent_task_origins WHERE session_id=?1",
                            *t->child_session_id));
    }
    const auto items = TRY(receipts(db, t->id));
    for (auto item : items) {
      const auto& id = item.instruction.id;
      if (id.rfind("agent-result:", 0) != 0 || item.instruction.session_id == session_id) {
        TRY_STATUS(exec_bound(db, "DELETE FROM instructions WHERE id=?1", id));
        continue;
      }
      using instructions::DeliveryState;
      if (item.state == DeliveryState::Queued || item.state == DeliveryState::Failed ||
          item.state == DeliveryState::Unknown) {
        item.state = DeliveryState::Cancelled;
        TRY_STATUS(instructions::save(db, item));
      }
    }
    TRY_STATUS(exec_bound(db, "DELETE FROM agent_sends WHERE task_id=?1", t->id));
    TRY_STATUS(exec_bound(db, "DELETE FROM agent_tasks WHERE id=?1", t->id));
  }
  TRY_STATUS(exec_bound(db, "DELETE FROM agent_task_origins WHERE session_id=?1", session_id));
  return {};
}

}  // namespace tep_core::delegation
