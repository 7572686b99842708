/*
 * Exports the engine's SQLite history into a staging folder as one JSON document per session, one
 * JSON Lines file per table and a Markdown transcript. `open_history_database` opens the database
 * read-only and pairs the connection with its data version; `export_conversations` reads
 * everything over that same connection in one transaction and compares the version again at the
 * end. A mismatch means that another connection committed in the meantime, and the export fails.
 * Files already written stay in the staging folder after any failure.
 */
#include "core/library/history_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/env/runtime_state.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/store_relocation.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

// A threshold, not a cap: `export_table` tests it after adding a whole line, so the buffer can
// exceed it by up to one row.
constexpr std::size_t kFlushAt = 64 * 1024;

// A text column of the current row; NULL or any other storage class is refused, since the
// export would otherwise write an empty text where the engine stored none.
Result<std::string> text_column(sqlite::Statement& row, int index) {
  // The type is asked before the value is read, because SQLite converts on request: an integer 42
  // read as text would come back as "42" and pass unnoticed.
  const auto type = row.column_type(index);
  if (type != sqlite::ColumnType::Text) {
    const char* found = type == sqlite::ColumnType::Null      ? "NULL"
                        : type == sqlite::ColumnType::Integer ? "an integer"
                        : type == sqlite::ColumnType::Float   ? "a real number"
                                                              : "binary data";
    return fail("The engine history holds " + std::string(found) + " in column " +
                row.column_name(index) + " where text was expected.");
  }
  std::string text = row.column_text(index);
  // SQLite stores text without checking its encoding, while the JSON output needs valid UTF-8.
  if (!is_valid_utf8(text))
    return fail("The value of column " + row.column_name(index) +
                " in the engine history is not valid UTF-8.");
  return text;
}

// A file written through stdio, flushed and synced before it is closed.
class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Closes the file on early error returns, without a sync and without reporting a failure. After
  // `finish` the pointer is null and nothing is left to close.
  ~OutFile() {
    if (file_) std::fclose(file_);
  }

  // `flags` add to write access and creation; the mode is 0666 before the umask.
  static Result<std::unique_ptr<OutFile>> create(const fs::path& path, int flags) {
    // `O_NOFOLLOW` makes the open fail when the last path component is a symbolic link. Callers
    // add `O_EXCL` to refuse an existing file or `O_TRUNC` to empty it.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0666));
    if (!fd) return fail(os_error_text(errno));
    std::FILE* file = ::fdopen(fd.get(), "w");
    if (!file) return fail(os_error_text(errno));
    // The stream owns the descriptor only once `fdopen` has succeeded. Released earlier, it would
    // leak on failure; not released at all, it would be closed twice.
    fd.release();
    auto out = std::make_unique<OutFile>();
    out->file_ = file;
    return out;
  }

  // Lets `render` write through the same stdio buffer as `write`, which keeps headings and message
  // texts in order. Null once `finish` has run.
  std::FILE* get() { return file_; }

  Status write(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Success means only that stdio took the bytes. A full disk may show up as late as `finish`,
    // so a file counts as written only when that succeeds too.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return fail(os_error_text(errno));
    return {};
  }

  // Flushes to stable storage and closes.
  Status finish() {
    // Cleared first, so the destructor cannot close the stream again whichever step below fails.
    // Each path from here closes it, and `finish` can be called only once per file.
    std::FILE* file = std::exchange(file_, nullptr);
    if (std::fflush(file) != 0) {
      // Saved before `fclose`, which may overwrite `errno`.
      const int error = errno;
      std::fclose(file);
      return fail(os_error_text(error));
    }
    // Must follow the flush: `fsync` covers what the kernel holds, not bytes still in the stdio
    // buffer.
    if (::fsync(::fileno(file)) != 0) {
      const int error = errno;
      std::fclose(file);
      return fail(os_error_text(error));
    }
    if (std::fclose(file) != 0) return fail(os_error_text(errno));
    return {};
  }

 private:
  std::FILE* file_ = nullptr;
};

// SQLite changes this number when another connection commits to the database. Values can be
// compared only when they come from the same connection.
Result<std::int64_t> data_version(sqlite::Database& db) {
  auto statement = TRY(db.prepare("PRAGMA data_version"));
  if (!TRY(statement.step())) return fail("PRAGMA data_version returned no rows");
  return statement.column_int64(0);
}

}  // namespace

Result<std::optional<HistoryDatabase>> open_history_database(const env::Env& env) {
  const fs::path path = database_path(env);
  struct stat st {};
  // A missing database is a success with an empty optional, so callers can tell "no history" from
  // a failure. Any other `stat` error is reported.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<HistoryDatabase>();
    return fail(os_error_text(errno));
  }
  auto db = TRY(sqlite::Database::open(path, sqlite::OpenMode::ReadOnly));
  TRY_STATUS(check_schema(db));
  const std::int64_t version = TRY(data_version(db));
  // The connection moves along with its version, since the number would mean nothing on a newly
  // opened one.
  return std::optional<HistoryDatabase>(HistoryDatabase{std::move(db), version});
}

Result<std::uint64_t> export_conversations(HistoryDatabase& history, const env::Env&,
                                           const fs::path& staging) {
  sqlite::Database& db = history.db;
  std::uint64_t count = 0;
  {
    // Counted before the transaction begins. A commit that slips in between changes the data
    // version, so the check at the end keeps a count that disagrees with the files from being
    // returned.
    auto statement = TRY(db.prepare("SELECT count(*) FROM session"));
    if (!TRY(statement.step())) return fail("SELECT count(*) FROM session returned no rows");
    const std::int64_t value = statement.column_int64(0);
    if (value < 0) return fail("Integer " + std::to_string(value) + " is out of range at index 0");
    count = static_cast<std::uint64_t>(value);
  }

  const fs::path folder = staging / "conversations";
  // Fails when the folder already exists, so each export needs a staging folder without
  // "conversations" in it.
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(os_error_text(errno));

  // A deferred transaction takes its read view at the first SELECT and keeps it until the commit,
  // so the documents, tables and transcript all describe the same state.
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));
  TRY_STATUS(export_session_documents(db, folder));
  for (const char* table : {"session", "message", "part", "session_message", "session_input",
                            "session_context_epoch", "todo"}) {
    TRY_STATUS(export_table(db, folder / (std::string(table) + ".jsonl"),
                            std::string("SELECT * FROM ") + table));
  }
  // Leaves out events whose aggregate is not an existing session.
  TRY_STATUS(export_table(db, folder / "event.jsonl",
                          "SELECT * FROM event WHERE aggregate_id IN (SELECT id FROM session)"));
  TRY_STATUS(export_table(db, folder / "project.jsonl", "SELECT id,worktree,name FROM project"));

  auto transcripts = TRY(OutFile::create(folder / "transcripts.md", O_TRUNC));
  auto sessions = TRY(db.prepare("SELECT id,title FROM session ORDER BY time_created"));
  while (TRY(sessions.step())) {
    const std::string id = TRY(text_column(sessions, 0));
    const std::string title = TRY(text_column(sessions, 1));
    TRY_STATUS(transcripts->write("# " + title + "\n\nSession: " + id + "\n\n"));
    // Within a session, all `part` rows come first by time, then all `session_message` rows by
    // sequence number; the two are not interleaved.
    for (const auto& [table, order] :
         {std::pair{"part", "time_created"}, std::pair{"session_message", "seq"}}) {
      auto rows = TRY(db.prepare(std::string("SELECT data FROM ") + table +
                                 " WHERE session_id=? ORDER BY " + order));
      TRY_STATUS(rows.bind_text(1, id));
      while (TRY(rows.step())) {
        const std::string data = TRY(text_column(rows, 0));
        // `render` keeps pointers into this value, so it must live until that call returns. Data
        // that does not parse ends the whole export.
        const Json value = TRY(json::parse(data));
        TRY_STATUS(render(value, transcripts->get()));
      }
    }
  }
  TRY_STATUS(transcripts->finish());
  TRY_STATUS(transaction.commit());

  // Read after the commit, because the connection would not notice other connections' commits
  // while its read transaction is open. With 3 at opening and 4 here the export is refused, even
  // if the change touched none of the exported tables.
  const std::int64_t version = TRY(data_version(db));
  if (version != history.data_version)
    return fail("Conversations changed during export. Wait for work to finish and try again.");
  return count;
}

// Writes each row as one JSON object on its own line, with members named after the columns. Column
// names must differ, since a repeated name would overwrite the earlier value.
Status export_table(sqlite::Database& db, const fs::path& path, std::string_view statement) {
  auto rows = TRY(db.prepare(statement));
  const int columns = rows.column_count();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names.push_back(rows.column_name(i));
  // SQLite treats an unbound parameter as NULL, which would quietly select the wrong rows. The
  // refusal comes before the file is created.
  if (rows.parameter_count() != 0)
    return fail("The statement takes " + std::to_string(rows.parameter_count()) +
                " parameters but none were given.");

  auto out = TRY(OutFile::create(path, O_EXCL));
  std::string pending;
  while (TRY(rows.step())) {
    Json object = Json::object();
    for (int i = 0; i < columns; ++i) {
      Json& member = object[names[static_cast<std::size_t>(i)]];
      switch (rows.column_type(i)) {
        case sqlite::ColumnType::Null:
          member = nullptr;
          break;
        case sqlite::ColumnType::Integer:
          member = rows.column_int64(i);
          break;
        case sqlite::ColumnType::Float: {
          const double value = rows.column_double(i);
          // JSON has no infinity, so a non-finite number is exported as null.
          member = std::isfinite(value) ? Json(value) : Json(nullptr);
          break;
        }
        case sqlite::ColumnType::Text:
          member = TRY(text_column(rows, i));
          break;
        case sqlite::ColumnType::Blob:
          return fail("Unexpected binary history field; export needs a compatible Quamor version");
      }
    }
    pending += json::to_line(object);
    if (pending.size() >= kFlushAt) {
      TRY_STATUS(out->write(pending));
      pending.clear();
    }
  }
  // Writes the rows left below the threshold. For a table without rows this does nothing, and
  // `finish` leaves an empty file.
  TRY_STATUS(out->write(pending));
  return out->finish();
}

Status export_session_documents(sqlite::Database& db, const fs::path& folder) {
  auto sessions = TRY(db.prepare("SELECT id,title,directory FROM session ORDER BY id"));
  while (TRY(sessions.step())) {
    const std::string id = TRY(text_column(sessions, 0));
    // The id becomes a file name below, so it is checked before any path is built from it.
    if (!env::valid_session_id(id)) return fail("Invalid conversation identifier");
    Json info = Json::object();
    info["id"] = id;
    info["title"] = TRY(text_column(sessions, 1));
    info["location"] = {{"directory", TRY(text_column(sessions, 2))}};

    // The rows of the engine's event log, in the shape its replay takes.
    Json events = Json::array();
    // All events of a session are gathered in memory in sequence order before anything is written,
    // unlike the table export, which writes in portions.
    auto rows =
        TRY(db.prepare("SELECT id,seq,type,data FROM event WHERE aggregate_id=? ORDER BY seq"));
    TRY_STATUS(rows.bind_text(1, id));
    while (TRY(rows.step())) {
      Json event = Json::object();
      event["id"] = TRY(text_column(rows, 0));
      event["aggregateID"] = id;
      // `column_int64` would turn a NULL into 0 and so invent a sequence number.
      if (rows.column_type(1) != sqlite::ColumnType::Integer)
        return fail("The engine history holds no whole number in column seq of an event.");
      event["seq"] = rows.column_int64(1);
      event["type"] = TRY(text_column(rows, 2));
      // Parsed so that the document holds the data as nested JSON and not as a quoted string.
      event["data"] = TRY(json::parse(TRY(text_column(rows, 3))));
      events.push_back(std::move(event));
    }

    Json document = Json::object();
    document["info"] = std::move(info);
    document["events"] = std::move(events);
    // Created only after all rows of the session have been read, so a session refused for a bad
    // row leaves no file of its own.
    auto out = TRY(OutFile::create(folder / (id + ".json"), O_EXCL));
    TRY_STATUS(out->write(json::dump_pretty(document)));
    TRY_STATUS(out->finish());
  }
  return {};
}

// Writes the text of an object and then of the objects nested in its list, each followed by a
// blank line. Anything that is not an object is passed over, so a top-level array prints nothing.
Status render(const Json& value, std::FILE* file) {
  // Stored messages can nest deeply; an explicit stack keeps a hostile document from
  // exhausting the thread's stack.
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json* current = stack.back();
    stack.pop_back();
    if (!current->is_object()) continue;
    if (auto text = current->find("text"); text != current->end() && text->is_string()) {
      const std::string& bytes = text->get_ref<const std::string&>();
      if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
          std::fwrite("\n\n", 1, 2, file) != 2)
        return fail(os_error_text(errno));
    }
    // "parts" is consulted only when "content" is absent. A "content" that is not an array ends
    // the descent at this object.
    auto list = current->find("content");
    if (list == current->end()) list = current->find("parts");
    if (list == current->end() || !list->is_array()) continue;
    // Pushed in reverse because the stack hands back the last entry first. For [A, B] it pushes B,
    // then A, so A and everything nested in it is written before B.
    for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back(&*it);
  }
  return {};
}

}  // namespace tep_core::library
