/*
 * Opens connections, runs statements and turns columns into JSON values. A Statement comes either
 * from cached(), where the Database keeps ownership, or from prepare(), where the caller has it.
 * It is bound, stepped until step() gives false, and must be reset before it is bound again. Error
 * text is taken from the connection right after the failing call, because a later call on that
 * connection can replace it.
 */
#include "src/features/backup/sqlite.hpp"

#include "codec/text.hpp"

#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace qarvo::app::backup {

namespace {

// sqlite3_open_v2 leaves a null handle only when it cannot allocate the connection, hence the
// fixed text.
AppError sqlite_error(sqlite3* db) { return backup_error(db ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

Database::Database(sqlite3* db) : db_(db) {}

// Defined where Statement is a complete type, which the cache needs in order to delete its
// entries.
Database::~Database() = default;

BackupResult<Database> Database::open(const std::filesystem::path& path, Mode mode) {
  const std::string name = path.string();
  // c_str() ends at the first NUL for SQLite, so such a name would open a different, shorter path.
  if (name.find('\0') != std::string::npos) return codec::fail(backup_error("path contains a NUL character"));
  if (codec::text::utf8_error(name)) return codec::fail(backup_error("path is not valid UTF-8"));
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so a writing connection must not be
  // used by two threads at once.
  const int flags =
      mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (mode != Mode::read_only) {
    // SQLite would create a missing database 0644 less the umask; made here first, it is
    // the owner's alone, and SQLite gives its journal the same mode.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The descriptor served only to create the file. A file that was already there keeps its mode,
    // and a failure here is left for sqlite3_open_v2 to meet and report.
    if (fd >= 0) ::close(fd);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // SQLite can hand back a handle even when opening fails. Wrapping it before rc is tested closes
  // it on each path, after the error text has been read.
  Database db(raw);
  if (rc != SQLITE_OK) return codec::fail(sqlite_error(raw));
  if (sqlite3_busy_timeout(raw, static_cast<int>(kBusyTimeout.count())) != SQLITE_OK)
    return codec::fail(sqlite_error(raw));
  return db;
}

BackupStatus Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  // Runs each statement in the text and stops at the first failure; earlier ones stay in effect
  // unless a transaction around them is rolled back.
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : sqlite3_errmsg(db_.get());
    // The message is SQLite's allocation and is freed after the copy; freeing null does nothing.
    sqlite3_free(message);
    return codec::fail(backup_error(std::move(why)));
  }
  return codec::Done{};
}

BackupResult<Statement*> Database::cached(const std::string& sql) {
  // Asking again for the same text resets the statement under whoever still steps through it, so
  // nested queries with equal text need prepare().
  if (auto it = cache_.find(sql); it != cache_.end()) {
    it->second->reset();
    sqlite3_clear_bindings(it->second->handle());
    return it->second.get();
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK)
    return codec::fail(sqlite_error(db_.get()));
  auto owned = std::make_unique<Statement>(db_.get(), stmt);
  // The map holds the Statement by pointer, so this address stays good as the cache grows, for as
  // long as the Database keeps it.
  auto* out = owned.get();
  cache_.emplace(sql, std::move(owned));
  return out;
}

// The caller's unique_ptr finalises the statement; until then sqlite3_close_v2 puts off the real
// close of the connection.
BackupResult<std::unique_ptr<Statement>> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return codec::fail(sqlite_error(db_.get()));
  return std::make_unique<Statement>(db_.get(), stmt);
}

// Counts the rows of the latest finished INSERT, UPDATE or DELETE, so read it before the next one
// runs.
std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

std::string Database::error_text() const { return sqlite3_errmsg(db_.get()); }

// Parameter indexes start at 1, while column indexes start at 0.
BackupStatus Statement::bind(int index, const SqlValue& value) {
  switch (value.kind) {
    case SqlValue::Kind::null: return bind_null(index);
    case SqlValue::Kind::integer: return bind_int(index, value.i);
    case SqlValue::Kind::real:
      if (sqlite3_bind_double(stmt_, index, value.r) != SQLITE_OK) return codec::fail(sqlite_error(db_));
      return codec::Done{};
    case SqlValue::Kind::text: return bind_text(index, value.t);
  }
  return codec::Done{};
}

BackupStatus Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view need not outlive this call.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return codec::fail(sqlite_error(db_));
  return codec::Done{};
}

BackupStatus Statement::bind_int(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return codec::fail(sqlite_error(db_));
  return codec::Done{};
}

BackupStatus Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return codec::fail(sqlite_error(db_));
  return codec::Done{};
}

BackupResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return codec::fail(sqlite_error(db_));
}

// Rows that do come are skipped. The statement is left without a reset, so binding it again needs
// reset() or a new cached() call first.
BackupStatus Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return codec::fail(row.take_error());
    if (!*row) return codec::Done{};
  }
}

// The return code only repeats the last step's failure, which step() has already reported.
// Bindings survive a reset.
void Statement::reset() { sqlite3_reset(stmt_); }

std::string_view Statement::column_text(int i) const {
  // The text is fetched before its length, since fetching may convert the value and change the
  // byte count. The view lasts only until the next step, reset or finalise.
  const auto* p = sqlite3_column_text(stmt_, i);
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
  return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
}

std::string_view Statement::column_blob(int i) const {
  const auto* p = sqlite3_column_blob(stmt_, i);
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
  // SQLite gives a null pointer for a zero-length blob too, so that and NULL both come out empty.
  return p ? std::string_view(static_cast<const char*>(p), n) : std::string_view();
}

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

BackupResult<Json> sql_value_to_json(const Statement& row, int column) {
  // SQLite leaves the result for a column out of range undefined, so the index is tested first.
  if (column < 0 || column >= row.column_count())
    return codec::fail(backup_error("Invalid column index: " + std::to_string(column)));
  switch (row.column_type(column)) {
    case SQLITE_INTEGER: return Json(row.column_int(column));
    case SQLITE_FLOAT: {
      const double v = row.column_double(column);
      // JSON has no form for infinity or NaN.
      if (!std::isfinite(v)) return Json(nullptr);
      return Json(v);
    }
    case SQLITE_TEXT: return Json(codec::text::utf8_lossy(row.column_text(column)));
    case SQLITE_BLOB: return Json(base64_encode(row.column_blob(column)));
    default: return Json(nullptr);
  }
}

BackupResult<bool> table_exists(Database& db, std::string_view table) {
  auto stmt = db.cached(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1\n"
      "UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return codec::fail(stmt.take_error());
  if (auto b = (*stmt)->bind_text(1, table); !b) return codec::fail(b.take_error());
  // The outcome is held in row before the reset, which ends the read so that the cached statement
  // does not keep a read transaction open.
  auto row = (*stmt)->step();
  (*stmt)->reset();
  if (!row) return codec::fail(row.take_error());
  return *row;
}

BackupResult<bool> table_is_empty(Database& db, std::string_view table) {
  auto exists = table_exists(db, table);
  if (!exists) return codec::fail(exists.take_error());
  if (!*exists) return true;
  // Only ever a name from the fixed catalogue, never one from outside.
  auto stmt = db.prepare("SELECT 1 FROM " + std::string(table) + " LIMIT 1");
  if (!stmt) return codec::fail(stmt.take_error());
  auto row = (*stmt)->step();
  if (!row) return codec::fail(row.take_error());
  // A row found means not empty, so the answer is turned round.
  return !*row;
}

}  // namespace qarvo::app::backup
