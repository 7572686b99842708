#include "core/library/history_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/env/runtime_state.hpp"
#include "core/env/which.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/store_relocation.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

// A text column of the current row; NULL or any other storage class is refused, since the
// export would otherwise write an empty text where the engine stored none.
Result<std::string> text_column(sqlite::Statement& row, int index) {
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
  ~OutFile() {
    if (file_) std::fclose(file_);
  }

  // `flags` add to write access and creation; the mode is 0666 before the umask.
  static Result<std::unique_ptr<OutFile>> create(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0666));
    if (!fd) return fail(os_error_text(errno));
    std::FILE* file = ::fdopen(fd.get(), "w");
    if (!file) return fail(os_error_text(errno));
    fd.release();
    auto out = std::make_unique<OutFile>();
    out->file_ = file;
    return out;
  }

  std::FILE* get() { return file_; }

  Status write(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return fail(os_error_text(errno));
    return {};
  }

  // Flushes to stable storage and closes.
  Status finish() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (std::fflush(file) != 0) {
      const int error = errno;
      std::fclose(file);
      return fail(os_error_text(error));
    }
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

Result<std::int64_t> data_version(sqlite::Database& db) {
  auto statement = TRY(db.prepare("PRAGMA data_version"));
  if (!TRY(statement.step())) return fail("PRAGMA data_version returned no rows");
  return statement.column_int64(0);
}

// Removes the scratch folder when the step ends, however it ends.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Copies everything the child writes to its standard output into `out`.
Status drain(UniqueFd& pipe, OutFile& out) {
  std::string buffer(kFlushAt, '\0');
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    TRY_STATUS(out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
}

Status export_one(const fs::path& program, const fs::path& scratch, const fs::path& folder,
                  const std::string& id) {
  const fs::path output = folder / (id + ".json");
  auto out = TRY(OutFile::create(output, O_TRUNC));
  process::Command command(program);
  command.arg("--pure").arg("export").arg(id);
  private_engine_env(command, scratch, scratch, scratch / "data")
      .current_dir(scratch)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Null);
  auto child = TRY(process::spawn(command));
  const auto drained = drain(child.stdout_pipe(), *out);
  child.stdout_pipe().reset();
  // A failed copy still waits for the engine, so no process outlives this step.
  auto status = child.wait();
  TRY_STATUS(drained);
  if (!status || !status->success()) return fail("Could not export conversation " + id);
  TRY_STATUS(out->finish());

  UniqueFd in(::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return fail(os_error_text(errno));
  std::string text;
  std::string buffer(kFlushAt, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  auto document = TRY(json::parse(text));
  const Json* info =
      document.is_object() && document.contains("info") ? &document["info"] : nullptr;
  const bool verified = info && info->is_object() && info->contains("id") &&
                        (*info)["id"].is_string() && (*info)["id"].get<std::string>() == id;
  if (!verified) return fail("Conversation export verification failed: " + id);
  return {};
}

}  // namespace

Result<std::optional<HistoryDatabase>> open_history_database(const env::Env& env) {
  const fs::path path = database_path(env);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<HistoryDatabase>();
    return fail(os_error_text(errno));
  }
  auto db = TRY(sqlite::Database::open(path, sqlite::OpenMode::ReadOnly));
  TRY_STATUS(check_schema(db));
  const std::int64_t version = TRY(data_version(db));
  return std::optional<HistoryDatabase>(HistoryDatabase{std::move(db), version});
}

Result<std::uint64_t> export_conversations(HistoryDatabase& history, const env::Env& env,
                                           const fs::path& staging) {
  sqlite::Database& db = history.db;
  std::uint64_t count = 0;
  {
    auto statement = TRY(db.prepare("SELECT count(*) FROM session"));
    if (!TRY(statement.step())) return fail("SELECT count(*) FROM session returned no rows");
    const std::int64_t value = statement.column_int64(0);
    if (value < 0) return fail("Integer " + std::to_string(value) + " is out of range at index 0");
    count = static_cast<std::uint64_t>(value);
  }

  const fs::path folder = staging / "conversations";
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(os_error_text(errno));
  TRY_STATUS(export_legacy_sessions(env, db, folder));

  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));
  for (const char* table : {"session", "message", "part", "session_message", "session_input",
                            "session_context_epoch", "todo"}) {
    TRY_STATUS(export_table(db, folder / (std::string(table) + ".jsonl"),
                            std::string("SELECT * FROM ") + table));
  }
  TRY_STATUS(export_table(db, folder / "event.jsonl",
                          "SELECT * FROM event WHERE aggregate_id IN (SELECT id FROM session)"));
  TRY_STATUS(export_table(db, folder / "project.jsonl", "SELECT id,worktree,name FROM project"));

  auto transcripts = TRY(OutFile::create(folder / "transcripts.md", O_TRUNC));
  auto sessions = TRY(db.prepare("SELECT id,title FROM session ORDER BY time_created"));
  while (TRY(sessions.step())) {
    const std::string id = TRY(text_column(sessions, 0));
    const std::string title = TRY(text_column(sessions, 1));
    TRY_STATUS(transcripts->write("# " + title + "\n\nSession: " + id + "\n\n"));
    for (const auto& [table, order] :
         {std::pair{"part", "time_created"}, std::pair{"session_message", "seq"}}) {
      auto rows = TRY(db.prepare(std::string("SELECT data FROM ") + table +
                                 " WHERE session_id=? ORDER BY " + order));
      TRY_STATUS(rows.bind_text(1, id));
      while (TRY(rows.step())) {
        const std::string data = TRY(text_column(rows, 0));
        const Json value = TRY(json::parse(data));
        TRY_STATUS(render(value, transcripts->get()));
      }
    }
  }
  TRY_STATUS(transcripts->finish());
  TRY_STATUS(transaction.commit());

  const std::int64_t version = TRY(data_version(db));
  if (version != history.data_version)
    return fail("Conversations changed during export. Wait for work to finish and try again.");
  return count;
}

Status export_table(sqlite::Database& db, const fs::path& path, std::string_view statement) {
  auto rows = TRY(db.prepare(statement));
  const int columns = rows.column_count();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names.push_back(rows.column_name(i));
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
  TRY_STATUS(out->write(pending));
  return out->finish();
}

Status export_legacy_sessions(const env::Env& env, sqlite::Database& db, const fs::path& folder) {
  // The scratch folder holds a full copy of the history, so it is private from the moment
  // it exists rather than tightened afterwards.
  ScratchFolder scratch{env.data_dir() / ("library-export-" + random_hex(16))};
  if (::mkdir(scratch.path.c_str(), 0700) != 0) {
    const int error = errno;
    scratch.path.clear();  // not ours: nothing to remove
    return fail(os_error_text(error));
  }
  const fs::path database_folder = scratch.path / "data" / "opencode";
  TRY_STATUS(tep_core::ensure_dirs(database_folder, tep_core::FileMode::Private));

  {
    auto vacuum = TRY(db.prepare("VACUUM INTO ?1"));
    TRY_STATUS(vacuum.bind_text(1, to_valid_utf8((database_folder / "opencode.db").native())));
    (void)TRY(vacuum.step());
  }

  const auto program = engine_program(env);
  if (!program) return fail("Bundled runtime unavailable for conversation export");

  auto ids = TRY(db.prepare("SELECT id FROM session ORDER BY id"));
  while (TRY(ids.step())) {
    const std::string id = TRY(text_column(ids, 0));
    if (!env::valid_session_id(id)) return fail("Invalid conversation identifier");
    TRY_STATUS(export_one(*program, scratch.path, folder, id));
  }
  return {};
}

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
    auto list = current->find("content");
    if (list == current->end()) list = current->find("parts");
    if (list == current->end() || !list->is_array()) continue;
    for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back(&*it);
  }
  return {};
}

}  // namespace tep_core::library
