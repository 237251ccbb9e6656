#pragma once
// The "sql" plugin: the page's SQLite databases, each a file in the app data folder.
//
// Page side (window.__QARVO_SHELL__.invoke):
//   plugin:sql|load    {db: "sqlite:<file>", companion?: {schema, file: "sqlite:<file>", setup}}
//                                                         -> the same text, which names
//                                                            the database from then on
//     a companion is a second file attached to each of the database's connections as
//     `schema`, with a setup script (temporary views and triggers) each connection runs
//     whole before its first statement, retried before each later one until it succeeds;
//     a companion that cannot be attached leaves the database working without it. An
//     open database keeps the companion it was loaded with.
//   plugin:sql|execute {db, query, values?: [...]}       -> [rowsAffected, lastInsertId]
//   plugin:sql|select  {db, query, values?: [...]}       -> [{column: value, ...}, ...]
//   plugin:sql|batch   {db, statements: [{query, values?: [...]} | {query, rows: [[...], ...]}]}
//                                                         -> [rowsAffected, lastInsertId]
//     one transaction (BEGIN IMMEDIATE ... COMMIT) around every statement, each run once
//     with its values or once per row; any failure rolls all of it back. Its arguments
//     are read from the page's text (or the same text sent as bytes) straight into the
//     values the rows bind (batch.hpp), as strictly as the shell reads any call's
//   plugin:sql|close   {db?}                             -> true (every database without db)
//
// Parameters are written $1, $2, ... and bound by their number, wherever they appear.
// Values: null, booleans (as 0 and 1), integers, reals, texts; arrays and objects are
// bound as their JSON text, a byte array sent as binary as a BLOB. Rows come back typed:
// INTEGER as a number, or as its decimal text beyond ±(2^53 - 1) so no digit is lost;
// REAL as a number; TEXT as a string; BLOB as an array of byte values; NULL as null.
//
// Every statement runs on the runtime's blocking pool, on a connection of the
// database's own pool (write-ahead log, so readers go on while one writer writes).
// Failures are SQLite's text followed by its extended code, "database is locked
// (code: 5)"; a database closed with close answers "attempted to acquire a connection
// on a closed pool" until it is loaded again.

#include "codec/result.hpp"
#include "shell/app.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace qarvo::plugins::sql {

struct SqlOptions {
  // The app data folder the database files live in; created on the first load.
  std::function<codec::Result<std::filesystem::path>()> app_data;
  // How long a statement waits for another connection's lock before failing busy.
  std::chrono::milliseconds busy_timeout{2000};
  std::size_t max_connections = 4;
  // A select whose rows grow past this many bytes fails instead of filling memory.
  std::uint64_t max_result_bytes = 256ull << 20;
};

std::unique_ptr<shell::Plugin> make_sql_plugin(SqlOptions options);

}  // namespace qarvo::plugins::sql
