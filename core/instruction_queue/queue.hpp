#pragma once
// The open instruction queue: the database `instruction-queue.db` owned through an
// exclusive lock on `instruction-queue.lock`, both in the application data folder.
//
// Callers never hold one of these themselves: `Env::instruction_queue` opens it on the
// first request, keeps it for the life of the process and runs every request under a
// library write admission and the queue mutex. The agent protocol host claims the head
// item of a conversation, sends it as one turn and settles it with the claim's token; the
// agent tools send "agentTask" requests. An item caught mid-delivery by a stop becomes
// "unknown" at the next open and is never sent again by itself.
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/lock_file.hpp"
#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/instruction_queue/request.hpp"

namespace tep_core::instruction_queue {

inline constexpr const char* kDatabaseName = "instruction-queue.db";
inline constexpr const char* kLockName = "instruction-queue.lock";
// The schema version this build writes; a newer database is refused untouched.
inline constexpr std::int64_t kSchemaVersion = 2;
// "add" refuses new items once this many are pending.
inline constexpr std::int64_t kMaxPending = 1000;

class InstructionQueue {
 public:
  // Takes the lock (never waiting), opens and brings the database to the current schema,
  // lets task delegation set up and repair its tables, and turns items left dispatching
  // into unknown, all in one transaction. A failed open leaves no lock behind.
  [[nodiscard]] static Result<std::unique_ptr<InstructionQueue>> open(
      const std::filesystem::path& data_dir);

  // The desktop form: serves one request in one transaction (except "reports", which
  // only reads) and answers the snapshot. A failed request changes nothing.
  [[nodiscard]] Result<QueueSnapshot> execute(QueueRequest request);
  // The gateway's form: items that carry an account stay out of sight and out of reach.
  [[nodiscard]] Result<QueueSnapshot> execute_web(QueueRequest request);
  // Points every item, task and origin that names `old_dir` at `new_dir`, in one
  // transaction.
  [[nodiscard]] Status relocate(const std::string& old_dir, const std::string& new_dir);

  sqlite::Database& database() { return db_; }

 private:
  InstructionQueue(LockFile lock, sqlite::Database db)
      : lock_(std::move(lock)), db_(std::move(db)) {}

  LockFile lock_;  // held exclusively for the queue's whole life
  sqlite::Database db_;
};

}  // namespace tep_core::instruction_queue
