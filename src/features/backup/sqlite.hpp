#pragma once
// A thin owner of SQLite connections and statements for the backup code: every failure
// comes back as the backup error carrying SQLite's own text, and a connection keeps
// its prepared statements so that per-row statements are compiled once.

#include "codec/result.hpp"
#include "src/core/app_error.hpp"
#include "src/features/backup/encoding.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::backup {

template <class T>
using BackupResult = codec::Result<T, AppError>;
using BackupStatus = codec::Status<AppError>;

inline constexpr std::chrono::milliseconds kBusyTimeout{30'000};

class Statement;

// One parameter of a statement.
struct SqlValue {
  enum class Kind { null, integer, real, text } kind = Kind::null;
  std::int64_t i = 0;
  double r = 0;
  std::string t;
};

class Database {
 public:
  enum class Mode { read_only, read_write_create };
  // Opens without URI file names, so a name is only ever a path. The busy timeout lets
  // each statement wait for the UI's own writers.
  static BackupResult<Database> open(const std::filesystem::path& path, Mode mode);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  BackupStatus execute(std::string_view sql);
  // A statement compiled once for the connection's life; the same text gives the same
  // statement, reset and with its bindings cleared.
  BackupResult<Statement*> cached(const std::string& sql);
  // A statement of its own, for queries that stay open while others run.
  BackupResult<std::unique_ptr<Statement>> prepare(std::string_view sql);
  std::int64_t changes() const;
  std::string error_text() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db);
  // Members go in reverse order, so the cached statements are finalised first.
  std::unique_ptr<sqlite3, Closer> db_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  BackupStatus bind(int index, const SqlValue& value);
  BackupStatus bind_text(int index, std::string_view text);
  BackupStatus bind_int(int index, std::int64_t value);
  BackupStatus bind_null(int index);
  // True with a row, false at the end.
  BackupResult<bool> step();
  // Runs to the end; for statements that give no rows.
  BackupStatus run();
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
  std::string_view column_text(int i) const;
  std::string_view column_blob(int i) const;
  std::string column_name(int i) const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// "INTEGER", "REAL", "TEXT", "BLOB", "NULL"
std::string_view storage_class_name(int type);

// The column of the current row as archives hold it: NULL as null, INTEGER as an
// integer, a finite REAL as a double (non-finite as null), TEXT as a string with
// invalid UTF-8 replaced by U+FFFD, a BLOB as standard base64 text.
BackupResult<Json> sql_value_to_json(const Statement& row, int column);

// A table of that name in the main or the temporary schema.
BackupResult<bool> table_exists(Database& db, std::string_view table);
// No such table, or no row in it.
BackupResult<bool> table_is_empty(Database& db, std::string_view table);

}  // namespace qarvo::app::backup
