#include "core/base/sqlite.hpp"

#include <sqlite3.h>

#include <thread>
#include <utility>

namespace tep_core::sqlite {
namespace {

tl::unexpected<Error> sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// SQLite counts every allocation of every connection under one process-wide mutex unless
// told otherwise, so connections busy on several threads (an ingest beside its checkpoints
// and its signer) wait on each other at every allocation; nothing here reads those counts.
// The setting only takes before SQLite initialises, so it is made while the program starts,
// before any of its threads can open a database. Were SQLite initialised already, the call
// would be refused and change nothing.
[[maybe_unused]] const int kAllocationCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  // A failed bind does not always leave its own message on the connection, so
  // the code's text is used rather than a possibly older message.
  return fail(sqlite3_errstr(rc));
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view value) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_text_in_place(int index, std::string_view value) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::string_view bytes) {
  // A null pointer would bind NULL rather than an empty blob.
  static const char kEmpty = 0;
  const char* data = bytes.empty() ? &kEmpty : bytes.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind_optional_int64(int index, const std::optional<std::int64_t>& value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

Status Statement::bind_optional_double(int index, const std::optional<double>& value) {
  return value ? bind_double(index, *value) : bind_null(index);
}

Status Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(sqlite3_db_handle(stmt_));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::string Statement::column_blob(int index) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string_view Statement::column_blob_view(int index) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return data ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

// ---- Database ---------------------------------------------------------------

Result<Database> Database::open(const std::filesystem::path& path, OpenMode mode,
                                OpenFailure wording) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::Create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    if (wording == OpenFailure::Bare) return fail(path.string() + ": " + message);
    return fail("Could not open the database " + path.string() + ": " + message + ".");
  }
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until any statement still alive is finalised, so a
// Statement outliving its Database does not leak the connection.
Database::~Database() { sqlite3_close_v2(db_); }

std::string Database::error_message() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

Status Database::exec(std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec wants a terminated string.
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return fail(std::move(error));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return sqlite_error(db_);
  }
  if (stmt == nullptr) return fail("The SQL text holds no statement.");
  return Statement(stmt);
}

void Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

bool Database::last_failure_busy() const { return (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY; }

Result<std::int64_t> Database::user_version() {
  Statement stmt = TRY(prepare("PRAGMA user_version"));
  const bool row = TRY(stmt.step());
  return row ? stmt.column_int64(0) : 0;
}

Status Database::set_user_version(std::int64_t version) {
  // PRAGMA takes no parameters; the value is a number, so formatting is safe.
  return exec("PRAGMA user_version = " + std::to_string(version));
}

bool Database::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

int Database::extended_error_code() const { return sqlite3_extended_errcode(db_); }

// ---- Transaction ------------------------------------------------------------

Result<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
  TRY_STATUS(db.exec(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (db_ == nullptr) return fail("The transaction is no longer open.");
  auto status = db_->exec("COMMIT");
  if (!status) {
    // A failed COMMIT (for example a busy database) leaves the transaction
    // open; the destructor's rollback then ends it.
    return status;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  if (!db_->is_autocommit()) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

// ---- Online copy ------------------------------------------------------------

Status copy_database(Database& source, Database& target, std::chrono::milliseconds busy_limit,
                     std::chrono::milliseconds wait_step) {
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (!backup) return fail(target.error_message());
  auto waited = std::chrono::milliseconds(0);
  for (;;) {
    const int rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_DONE) break;
    // Connections opened with extended result codes may answer SQLITE_BUSY_… forms.
    const int primary = rc & 0xff;
    const bool retry = primary == SQLITE_OK || primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    if (!retry || waited >= busy_limit) {
      sqlite3_backup_finish(backup);
      return fail(retry ? std::string(sqlite3_errstr(rc)) : target.error_message());
    }
    std::this_thread::sleep_for(wait_step);
    waited += wait_step;
  }
  if (sqlite3_backup_finish(backup) != SQLITE_OK) return fail(target.error_message());
  return {};
}

}  // namespace tep_core::sqlite
