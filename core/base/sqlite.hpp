#pragma once
// The one thin RAII wrapper over SQLite.
//
// Connections are opened without SQLite's own mutexes: each Database belongs to
// one owner at a time, and owners that share one serialise their calls. Error
// sentences carry SQLite's own text (for example "UNIQUE constraint failed:
// items.name"), so callers can wrap them in words of their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tep_core::sqlite {

enum class OpenMode {
  ReadOnly,   // The file must exist; nothing can be written.
  ReadWrite,  // The file must exist.
  Create,     // Read and write, creating the file when missing.
};

enum class TransactionKind {
  Deferred,   // BEGIN: locks are taken by the first read or write.
  Immediate,  // BEGIN IMMEDIATE: the write lock is taken at once.
};

// How a failure to open is worded.
enum class OpenFailure {
  Sentence,  // "Could not open the database {path}: {SQLite's text}."
  Bare,      // "{path}: {SQLite's text}", for callers that put it in a sentence of their own
};

// The storage class of a column value in the current row.
enum class ColumnType { Null, Integer, Float, Text, Blob };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text and blobs are copied.
  [[nodiscard]] Status bind_int64(int index, std::int64_t value);
  [[nodiscard]] Status bind_double(int index, double value);
  [[nodiscard]] Status bind_text(int index, std::string_view value);
  // Binds the text without a copy: it must stay as it is until the parameter is bound again
  // or the statement is done with.
  [[nodiscard]] Status bind_text_in_place(int index, std::string_view value);
  [[nodiscard]] Status bind_blob(int index, std::string_view bytes);
  [[nodiscard]] Status bind_null(int index);
  // These bind NULL when the value is absent.
  [[nodiscard]] Status bind_optional_int64(int index, const std::optional<std::int64_t>& value);
  [[nodiscard]] Status bind_optional_double(int index, const std::optional<double>& value);
  [[nodiscard]] Status bind_optional_text(int index, const std::optional<std::string>& value);

  // True when a row is available, false when the statement is done.
  [[nodiscard]] Result<bool> step();

  // Columns are numbered from 0. A NULL reads as 0, 0.0 or the empty string.
  int column_count() const;
  std::string column_name(int index) const;
  bool column_is_null(int index) const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::string column_blob(int index) const;
  // The blob where SQLite holds it, valid until the statement steps, resets or ends.
  std::string_view column_blob_view(int index) const;

  // The number of parameters the statement takes (the largest parameter index).
  int parameter_count() const;

  // Makes the statement ready to step again; bindings are kept.
  void reset();
  void clear_bindings();

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Status check_bind(int rc);

  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  [[nodiscard]] static Result<Database> open(const std::filesystem::path& path, OpenMode mode,
                                             OpenFailure wording = OpenFailure::Sentence);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements that return no rows of interest.
  [[nodiscard]] Status exec(std::string_view sql);
  // Prepares exactly the first statement of `sql`.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);

  // How long a statement waits for another connection's lock before failing
  // with "database is locked".
  void set_busy_timeout(std::chrono::milliseconds timeout);
  // True when the last call on this connection failed because another connection held a
  // lock (SQLite's busy answer, also the one it gives at once where waiting would deadlock).
  [[nodiscard]] bool last_failure_busy() const;

  [[nodiscard]] Result<std::int64_t> user_version();
  [[nodiscard]] Status set_user_version(std::int64_t version);

  bool is_autocommit() const;
  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The extended result code of the most recent failure (SQLITE_CONSTRAINT_UNIQUE…).
  int extended_error_code() const;

  // SQLite's text for the most recent failure on this connection.
  std::string error_message() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Rolls back on destruction unless committed. ROLLBACK is issued only while a
// transaction is actually open, since SQLite may already have rolled back on its
// own after some errors.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Database& db,
                                                 TransactionKind kind = TransactionKind::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Status commit();
  // Rolls back now; the destructor then does nothing.
  void rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;  // Null once committed, rolled back or moved from.
};

// Copies every page of `source`'s main database over `target`'s (SQLite's online backup),
// so the copy is consistent even while other connections use the source. While another
// connection holds a lock the copy waits in steps of `wait_step`, `busy_limit` in all, then
// fails with SQLite's text for the lock; other failures carry the target's message.
[[nodiscard]] Status copy_database(Database& source, Database& target,
                                   std::chrono::milliseconds busy_limit,
                                   std::chrono::milliseconds wait_step);

}  // namespace tep_core::sqlite
