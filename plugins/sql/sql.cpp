#include "plugins/sql/sql.hpp"

#include "platform/private_files.hpp"
#include "plugins/sql/batch.hpp"
#include "plugins/support/support.hpp"
#include "shell/command_args.hpp"
#include "shell/own_arguments.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace qarvo::plugins::sql {

namespace {

namespace fs = std::filesystem;
using shell::InvokeResponse;

constexpr std::string_view kClosedPool = "attempted to acquire a connection on a closed pool";
constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

std::string sqlite_error(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (code: " + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalize>;

int prepare(sqlite3* db, std::string_view sql, StatementPtr& out, const char** next = nullptr);

// A prepared statement with the value each of its parameters takes.
struct Prepared {
  StatementPtr stmt;
  std::vector<std::size_t> value_of;  // value index of parameter i + 1
};

struct Connection {
  // The page sends the same few queries again and again (a save of a batch of rows);
  // keeping their statements prepared spares the parse and the parameter-name lookups,
  // both of which grow with the square of the parameter count in SQLite.
  static constexpr std::size_t kKeptQueries = 32;
  static constexpr std::size_t kLongestKeptQuery = 256 * 1024;
  struct Kept {
    std::vector<Prepared> statements;
    std::uint64_t last_used = 0;
  };

  sqlite3* db = nullptr;
  std::unordered_map<std::string, Kept> kept;
  std::uint64_t uses = 0;
  // The companion's setup has run whole on this connection (see Companion).
  bool companion_ready = false;

  ~Connection() {
    kept.clear();  // statements go before their connection
    if (db) sqlite3_close_v2(db);
  }

  std::vector<Prepared>* find(const std::string& query) {
    auto it = kept.find(query);
    if (it == kept.end()) return nullptr;
    it->second.last_used = ++uses;
    return &it->second.statements;
  }

  void keep(const std::string& query, std::vector<Prepared> statements) {
    if (query.size() > kLongestKeptQuery) return;
    if (kept.size() >= kKeptQueries) {
      kept.erase(std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second.last_used < b.second.last_used;
      }));
    }
    kept[query] = Kept{std::move(statements), ++uses};
  }
};

// A second file attached to every connection of a database under `schema`, with a
// setup script each connection runs once (its temporary views and triggers, which
// SQLite keeps per connection). The setup runs before a connection's first statement
// and again before each later one until it has succeeded whole: it may name tables the
// page has not created yet. It runs in a savepoint, so a connection has all of it or
// none; a trigger that wrote to a companion table it could not find would fail the
// write that fired it.
struct Companion {
  std::string schema;
  fs::path file;
  std::string setup;
  bool operator==(const Companion&) const = default;
};

// The connections of one database file. A statement borrows one for its whole run, so
// a connection is only ever used by one blocking thread at a time.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(fs::path file, const SqlOptions& options, std::optional<Companion> companion)
      : file_(std::move(file)), options_(options), companion_(std::move(companion)) {}

  const std::optional<Companion>& companion() const { return companion_; }

  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> c) : pool_(std::move(pool)), c_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (c_) pool_->give_back(std::move(c_));
    }
    sqlite3* db() const { return c_->db; }
    Connection& connection() const { return *c_; }

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> c_;
  };

  codec::Result<Lease> acquire() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (closed_) return codec::fail(std::string(kClosedPool));
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        set_up_companion(*c);
        return Lease(shared_from_this(), std::move(c));
      }
      if (open_ < options_.max_connections) {
        ++open_;
        lock.unlock();
        auto opened = open_connection();
        lock.lock();
        if (!opened) {
          --open_;
          cv_.notify_one();
          return codec::fail(opened.error());
        }
        set_up_companion(**opened);
        return Lease(shared_from_this(), std::move(*opened));
      }
      cv_.wait(lock);
    }
  }

  // Held by a batch from its BEGIN to its end. The page may send a batch while the one
  // before it still runs; the later one then waits here rather than in SQLite's busy
  // handler, whose sleeps (1, 2, 5, 10 ms ...) would outlast the wait.
  std::mutex& batch_writer() { return batch_writer_; }

  void close() {
    std::vector<std::unique_ptr<Connection>> idle;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      idle.swap(idle_);
      open_ -= idle.size();
    }
    cv_.notify_all();
  }

 private:
  codec::Result<std::unique_ptr<Connection>> open_connection() {
    auto c = std::make_unique<Connection>();
    int rc = sqlite3_open_v2(file_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string why = c->db ? sqlite_error(c->db) : "out of memory (code: 7)";
      return codec::fail("cannot open " + file_.string() + ": " + why);
    }
    sqlite3_extended_result_codes(c->db, 1);
    sqlite3_busy_timeout(c->db, static_cast<int>(options_.busy_timeout.count()));
    // The write-ahead log lets readers go on while a writer holds the lock. With it, a
    // commit need not wait for the disk (synchronous=NORMAL): the file stays whole after
    // a crash or power loss, which may only take back the last commits before it, where
    // waiting for the disk on every commit made a first sync's thousands of small
    // commits take a minute.
    // The log is copied back into the file once it holds this many pages (40 MB), each
    // time waiting for the disk twice; at SQLite's 1,000 a first sync's commits stopped
    // for it again and again, some for tenths of a second on a busy disk. Commits wait
    // for the disk no more or less than before.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                               "PRAGMA wal_autocheckpoint=10000"}) {
      if (sqlite3_exec(c->db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
        return codec::fail("cannot open " + file_.string() + ": " + sqlite_error(c->db));
    }
    if (companion_) attach_companion(c->db);
    return c;
  }

  // A companion that cannot be attached leaves the connection as it was: the main file
  // works without it, and the setup, which names its tables, never succeeds there.
  void attach_companion(sqlite3* db) {
    StatementPtr attach;
    if (prepare(db, "ATTACH DATABASE ?1 AS \"" + companion_->schema + "\"", attach) != SQLITE_OK) return;
    const auto& path = companion_->file.native();
    sqlite3_bind_text64(attach.get(), 1, path.data(), path.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(attach.get()) != SQLITE_DONE) return;
    // As the main file: readers go on beside the writer, commits wait for no disk.
    for (const char* pragma : {"journal_mode=WAL", "synchronous=NORMAL"}) {
      const std::string text = "PRAGMA \"" + companion_->schema + "\"." + pragma;
      sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    }
  }

  void set_up_companion(Connection& c) {
    if (!companion_ || c.companion_ready) return;
    if (sqlite3_exec(c.db, "SAVEPOINT companion_setup", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (sqlite3_exec(c.db, companion_->setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
      c.companion_ready = sqlite3_exec(c.db, "RELEASE companion_setup", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (c.companion_ready) return;
    }
    sqlite3_exec(c.db, "ROLLBACK TO companion_setup", nullptr, nullptr, nullptr);
    sqlite3_exec(c.db, "RELEASE companion_setup", nullptr, nullptr, nullptr);
  }

  void give_back(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        --open_;
      } else {
        idle_.push_back(std::move(c));
      }
    }
    // A connection given back after close is closed here, outside the lock.
    c.reset();
    cv_.notify_one();
  }

  fs::path file_;
  SqlOptions options_;
  std::optional<Companion> companion_;
  std::mutex mu_;
  std::mutex batch_writer_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  bool closed_ = false;
};

class Registry {
 public:
  explicit Registry(SqlOptions options) : options_(std::move(options)) {}
  ~Registry() {
    for (auto& [name, pool] : pools_) pool->close();
  }
  const SqlOptions& options() const { return options_; }

  codec::Result<std::shared_ptr<Pool>> find(const std::string& db) {
    std::lock_guard lock(mu_);
    auto it = pools_.find(db);
    if (it == pools_.end()) return codec::fail("database " + db + " not loaded");
    return it->second;
  }
  // The pool of an open database is reused; a closed one is replaced. An open pool keeps
  // its companion: its connections already hold it.
  std::shared_ptr<Pool> open(const std::string& db, const fs::path& file, std::optional<Companion> companion,
                             bool& fresh) {
    std::lock_guard lock(mu_);
    auto& slot = pools_[db];
    auto& is_closed = closed_[db];
    fresh = !slot || is_closed;
    if (fresh) {
      slot = std::make_shared<Pool>(file, options_, std::move(companion));
      is_closed = false;
    }
    return slot;
  }
  void close(const std::optional<std::string>& db) {
    std::vector<std::shared_ptr<Pool>> closing;
    {
      std::lock_guard lock(mu_);
      for (auto& [name, pool] : pools_) {
        if (db && name != *db) continue;
        closing.push_back(pool);
        closed_[name] = true;
      }
    }
    for (auto& p : closing) p->close();
  }

 private:
  SqlOptions options_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
  std::map<std::string, bool> closed_;
};

// "sqlite:<file>": a relative file name that stays inside the app data folder.
codec::Result<fs::path> database_file(const std::string& db, const fs::path& folder) {
  constexpr std::string_view kPrefix = "sqlite:";
  if (!db.starts_with(kPrefix)) return codec::fail("invalid database " + db + ": expected sqlite:<file>");
  std::string_view name = std::string_view(db).substr(kPrefix.size());
  if (name.empty() || name.find('\0') != std::string_view::npos || name.starts_with(':'))
    return codec::fail("invalid database " + db + ": expected a file name");
  fs::path rel(name);
  if (rel.is_absolute()) return codec::fail("invalid database " + db + ": the file must be inside the app data folder");
  auto normal = rel.lexically_normal();
  if (normal.empty() || *normal.begin() == ".." || normal.filename().empty() || normal == ".")
    return codec::fail("invalid database " + db + ": the file must be inside the app data folder");
  return folder / normal;
}

// ---------------------------------------------------------------- statements

// Prepares the first statement of `sql`; `next` gets where the rest begins. A text of
// only blanks or comments gives no statement and SQLITE_OK.
int prepare(sqlite3* db, std::string_view sql, StatementPtr& out, const char** next) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, next);
  out.reset(raw);
  return rc;
}

// The value of a parameter: "$3" and "?3" take values[2], a bare "?" the next one.
codec::Result<int> parameter_index(sqlite3_stmt* stmt, int i) {
  const char* name = sqlite3_bind_parameter_name(stmt, i);
  if (!name) return i - 1;
  std::string_view n(name);
  if (n.size() >= 2 && (n[0] == '$' || n[0] == '?' || n[0] == ':' || n[0] == '@')) {
    int number = 0;
    auto [end, ec] = std::from_chars(n.data() + 1, n.data() + n.size(), number);
    if (ec == std::errc() && end == n.data() + n.size() && number >= 1) return number - 1;
  }
  return codec::fail("unsupported parameter " + std::string(n) + ": write $1, $2, ...");
}

// For each parameter of `stmt`, the index of the value it takes.
codec::Result<std::vector<std::size_t>> value_indexes(sqlite3_stmt* stmt) {
  const int count = sqlite3_bind_parameter_count(stmt);
  std::vector<std::size_t> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    auto index = parameter_index(stmt, i);
    if (!index) return codec::fail(index.error());
    out.push_back(static_cast<std::size_t>(*index));
  }
  return out;
}

// A call's values, read as a document (execute and select).
struct JsonValues {
  const Json& values;

  std::size_t size() const { return values.size(); }
  codec::Status<> bind(sqlite3* db, sqlite3_stmt* stmt, int i, std::size_t index) const {
    const Json& v = values[index];
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int(stmt, i, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer() && !v.is_number_unsigned()) {
      rc = sqlite3_bind_int64(stmt, i, v.get<std::int64_t>());
    } else if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return too_large(index);
      rc = sqlite3_bind_int64(stmt, i, static_cast<std::int64_t>(u));
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(stmt, i, v.get<double>());
    } else if (v.is_string()) {
      // `values` outlives the run, and the bindings are cleared before it returns.
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (v.is_binary()) {
      const auto& b = v.get_binary();
      rc = sqlite3_bind_blob64(stmt, i, b.data(), b.size(), SQLITE_STATIC);
    } else {
      auto text = shell::json_text(v);
      rc = sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return codec::fail(sqlite_error(db));
    return codec::Done{};
  }
  static codec::Status<> too_large(std::size_t index) {
    return codec::fail("parameter $" + std::to_string(index + 1) + " is beyond a 64-bit integer");
  }
};

// One run of a batch statement: the values its rows share, then its own.
struct RunValues {
  std::span<const BatchValue> shared;
  std::span<const BatchValue> own;

  std::size_t size() const { return shared.size() + own.size(); }
  codec::Status<> bind(sqlite3* db, sqlite3_stmt* stmt, int i, std::size_t index) const {
    const BatchValue& v = index < shared.size() ? shared[index] : own[index - shared.size()];
    // The batch, whose storage every text and blob lies in, outlives the run.
    int rc = SQLITE_OK;
    switch (v.kind) {
      case BatchValue::Kind::null: rc = sqlite3_bind_null(stmt, i); break;
      case BatchValue::Kind::integer: rc = sqlite3_bind_int64(stmt, i, v.integer); break;
      case BatchValue::Kind::real: rc = sqlite3_bind_double(stmt, i, v.real); break;
      case BatchValue::Kind::text:
        rc = sqlite3_bind_text64(stmt, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      case BatchValue::Kind::blob:
        rc = sqlite3_bind_blob64(stmt, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
        break;
      case BatchValue::Kind::too_large: return JsonValues::too_large(index);
    }
    if (rc != SQLITE_OK) return codec::fail(sqlite_error(db));
    return codec::Done{};
  }
};

template <class Values>
codec::Status<> bind_values(sqlite3* db, sqlite3_stmt* stmt, const std::vector<std::size_t>& value_of,
                            const Values& values) {
  for (std::size_t p = 0; p < value_of.size(); ++p) {
    const std::size_t index = value_of[p];
    if (index >= values.size())
      return codec::fail("parameter $" + std::to_string(index + 1) + " has no value (" + std::to_string(values.size()) +
                         " given)");
    if (auto bound = values.bind(db, stmt, static_cast<int>(p) + 1, index); !bound) return bound;
  }
  return codec::Done{};
}

OrderedJson column_value(sqlite3_stmt* stmt, int col, std::uint64_t& bytes) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: {
      auto v = sqlite3_column_int64(stmt, col);
      bytes += 8;
      // Beyond what a page number holds exactly: the digits, as text.
      if (v > kMaxSafeInteger || v < -kMaxSafeInteger) return std::to_string(v);
      return v;
    }
    case SQLITE_FLOAT: bytes += 8; return sqlite3_column_double(stmt, col);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      bytes += n;
      return std::string(p ? p : "", n);
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      // Each byte becomes a number of up to four characters on the page.
      bytes += n * 4;
      OrderedJson arr = OrderedJson::array();
      for (std::size_t k = 0; k < n; ++k) arr.push_back(p[k]);
      return arr;
    }
    default: return nullptr;
  }
}

// Steps a bound statement to its end; `rows` collects the rows when given.
codec::Status<> step_all(sqlite3* db, sqlite3_stmt* stmt, OrderedJson* rows, std::uint64_t& bytes,
                         std::uint64_t max_bytes) {
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return codec::Done{};
    if (rc != SQLITE_ROW) return codec::fail(sqlite_error(db));
    if (!rows) continue;
    // Counted after the step: a kept statement is prepared again when the schema has
    // changed, and may have other columns than before.
    const int columns = sqlite3_column_count(stmt);
    OrderedJson row = OrderedJson::object();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      bytes += 16;
      row[name ? name : ""] = column_value(stmt, c, bytes);
    }
    if (bytes > max_bytes)
      return codec::fail("the result is larger than " + std::to_string(max_bytes) +
                         " bytes; select fewer rows or columns at a time");
    rows->push_back(std::move(row));
  }
}

// Runs a prepared statement and leaves it reset and unbound for its next use, whatever happened.
template <class Values>
codec::Status<> run_prepared(sqlite3* db, const Prepared& p, const Values& values, OrderedJson* rows,
                             std::uint64_t& bytes, std::uint64_t max_bytes) {
  struct Rewind {
    sqlite3_stmt* stmt;
    ~Rewind() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } rewind{p.stmt.get()};
  if (auto bound = bind_values(db, p.stmt.get(), p.value_of, values); !bound) return bound;
  return step_all(db, p.stmt.get(), rows, bytes, max_bytes);
}

// Runs every statement of `query` in turn; `rows` collects the rows when given. The
// statements stay prepared on the connection for the next time the query is sent.
template <class Values>
codec::Result<std::pair<std::int64_t, std::int64_t>> run(Connection& conn, const std::string& query,
                                                         const Values& values, OrderedJson* rows,
                                                         std::uint64_t max_bytes) {
  sqlite3* db = conn.db;
  std::uint64_t bytes = 0;
  const auto before = sqlite3_total_changes64(db);
  auto result = [&] {
    return std::pair<std::int64_t, std::int64_t>{sqlite3_total_changes64(db) - before, sqlite3_last_insert_rowid(db)};
  };
  if (auto* kept = conn.find(query)) {
    for (const auto& p : *kept)
      if (auto done = run_prepared(db, p, values, rows, bytes, max_bytes); !done) return codec::fail(done.error());
    return result();
  }
  // Each statement is prepared only once the ones before it have run: a query may
  // create a table and fill it.
  std::vector<Prepared> statements;
  const char* tail = query.c_str();
  const char* end = tail + query.size();
  while (tail < end) {
    Prepared p;
    const char* next = nullptr;
    if (prepare(db, std::string_view(tail, end), p.stmt, &next) != SQLITE_OK) return codec::fail(sqlite_error(db));
    tail = next;
    if (!p.stmt) continue;  // only blanks or a comment were left
    auto value_of = value_indexes(p.stmt.get());
    if (!value_of) return codec::fail(value_of.error());
    p.value_of = std::move(*value_of);
    if (auto done = run_prepared(db, p, values, rows, bytes, max_bytes); !done) return codec::fail(done.error());
    statements.push_back(std::move(p));
  }
  conn.keep(query, std::move(statements));
  return result();
}

// ---------------------------------------------------------------- commands

// The page's companion request: {schema, file: "sqlite:<file>", setup}.
struct CompanionRequest {
  std::string schema;
  std::string file;
  std::string setup;
};

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (name == "main" || name == "temp") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

InvokeResponse load(const std::shared_ptr<Registry>& registry, const std::string& db,
                    const std::optional<CompanionRequest>& asked) {
  if (!registry->options().app_data) return refused("the app data folder is not known");
  auto folder = registry->options().app_data();
  if (!folder) return refused("the app data folder is not known: " + folder.error());
  auto file = database_file(db, *folder);
  if (!file) return refused(file.error());
  std::optional<Companion> companion;
  if (asked) {
    if (!plain_name(asked->schema))
      return refused("invalid companion " + asked->schema + ": expected a name of letters, digits and _");
    auto companion_file = database_file(asked->file, *folder);
    if (!companion_file) return refused(companion_file.error());
    if (*companion_file == *file) return refused("invalid companion " + asked->file + ": it is the database itself");
    companion = Companion{asked->schema, *companion_file, asked->setup};
  }
  if (auto why = platform::create_private_dirs_text(file->parent_path()); !why.empty()) return refused(why);
  bool fresh = false;
  auto pool = registry->open(db, *file, companion, fresh);
  if (!fresh && pool->companion() != companion)
    return refused("database " + db + " is already loaded with another companion; close it first");
  // The first connection is opened now, so a file that cannot be a database fails the
  // load rather than the first statement.
  auto lease = pool->acquire();
  if (!lease) return refused(lease.error());
  StatementPtr probe;
  if (prepare(lease->db(), "SELECT count(*) FROM sqlite_schema", probe) != SQLITE_OK ||
      sqlite3_step(probe.get()) != SQLITE_ROW)
    return refused(sqlite_error(lease->db()));
  return InvokeResponse::ok(db);
}

InvokeResponse statement(const std::shared_ptr<Registry>& registry, const std::string& db, const std::string& query,
                         const Json& values, bool select) {
  auto pool = registry->find(db);
  if (!pool) return refused(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return refused(lease.error());
  OrderedJson rows = OrderedJson::array();
  auto done = run(lease->connection(), query, JsonValues{values}, select ? &rows : nullptr,
                  registry->options().max_result_bytes);
  // A call's transaction ends with the call: the connection goes back to the pool for any
  // caller, and a transaction left open there would hold the write lock and hand a
  // stranger half of someone else's changes. One that failed part-way is rolled back
  // whole; one the statements began and never ended is rolled back and refused.
  if (sqlite3_get_autocommit(lease->db()) == 0) {
    sqlite3_exec(lease->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (done) return refused("the statements began a transaction and did not end it; it was rolled back");
  }
  if (!done) return refused(done.error());
  if (select) return InvokeResponse::ok_ordered(rows);
  return InvokeResponse::ok(Json::array({done->first, done->second}));
}

// The statements of one write in one transaction, on one connection: each statement runs
// once with its `values`, or once for each list in its `rows` (a page of rows sent as
// one short statement and its values, rather than one long statement per few rows),
// after the `shared` values all its rows have in common (a page's conversation, its
// time), which travel once rather than in every row. The call's text is read here, on
// the blocking pool, straight into the values the runs bind (batch.hpp).
// Everything commits together; a failure anywhere takes all of it back.
InvokeResponse batch(const std::shared_ptr<Registry>& registry, shell::Bytes text) {
  constexpr std::string_view kCommand = "batch";
  auto read = read_batch(std::move(text));
  if (!read) {
    const auto& why = read.error();
    switch (why.kind) {
      case BatchRefusal::Kind::not_json: return refused(std::string(shell::kArgumentsNotJson));
      case BatchRefusal::Kind::missing:
        return refused(shell::invalid_args(kCommand, why.key, shell::missing_key(kCommand, why.key)));
      case BatchRefusal::Kind::invalid: return refused(shell::invalid_args(kCommand, why.key, why.why));
    }
  }
  const Batch& b = *read;
  auto pool = registry->find(b.db);
  if (!pool) return refused(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return refused(lease.error());
  std::lock_guard writing((*pool)->batch_writer());
  sqlite3* handle = lease->db();
  auto taken_back = [&](std::string why) {
    if (sqlite3_get_autocommit(handle) == 0) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return refused(std::move(why));
  };
  const auto before = sqlite3_total_changes64(handle);
  // IMMEDIATE takes the write lock first: a busy file fails here, before any work, with
  // the same "database is locked" the page retries on.
  if (sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return taken_back(sqlite_error(handle));
  const auto max_bytes = registry->options().max_result_bytes;
  auto& conn = lease->connection();
  for (const auto& s : b.statements) {
    // The first run prepares (or finds) the statement's parse; the rows after it run on
    // that parse without looking the query up again.
    const std::vector<Prepared>* kept = nullptr;
    for (std::size_t k = 0; k < s.runs; ++k) {
      const RunValues values{b.shared(s), b.run(s, k)};
      if (kept) {
        std::uint64_t bytes = 0;
        for (const auto& p : *kept)
          if (auto done = run_prepared(handle, p, values, nullptr, bytes, max_bytes); !done)
            return taken_back(done.error());
      } else {
        if (auto done = run(conn, s.query, values, nullptr, max_bytes); !done) return taken_back(done.error());
        kept = conn.find(s.query);
      }
      if (sqlite3_get_autocommit(handle) != 0)
        return refused("a statement of the batch ended its transaction; send no BEGIN, COMMIT or ROLLBACK in one");
    }
  }
  if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return taken_back(sqlite_error(handle));
  return InvokeResponse::ok(Json::array({sqlite3_total_changes64(handle) - before, sqlite3_last_insert_rowid(handle)}));
}

// A document's text as the page would have sent it: a byte list the document reader
// made binary is written back as the list it was.
void write_sent(const Json& v, std::string& out) {
  if (v.is_binary()) {
    out += '[';
    bool first = true;
    for (auto b : v.get_binary()) {
      if (!first) out += ',';
      first = false;
      out += std::to_string(b);
    }
    out += ']';
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k) out += ',';
      write_sent(v[k], out);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ',';
      first = false;
      out += shell::json_text(Json(key));
      out += ':';
      write_sent(member, out);
    }
    out += '}';
  } else {
    out += shell::json_text(v);
  }
}

// A batch's arguments as text: as the page sent them (text, or the same as bytes), or
// written back from the document a call that came over the message channel carries.
shell::Bytes batch_text(shell::Invoke& call) {
  if (auto* unread = call.payload.bytes()) return std::move(*unread);
  const Json* json = call.payload.json();
  std::string text;
  if (json) write_sent(*json, text);
  else text = "{}";
  return shell::Bytes(text.begin(), text.end());
}

class SqlPlugin final : public shell::Plugin, public shell::ReadsOwnArguments {
 public:
  explicit SqlPlugin(SqlOptions options) : registry_(std::make_shared<Registry>(std::move(options))) {}
  ~SqlPlugin() override { registry_->close(std::nullopt); }

  std::string name() const override { return "sql"; }
  bool reads_own_arguments(std::string_view command) const override { return command == "batch"; }

  bool handle(shell::App& app, shell::Invoke& call) override {
    const auto& cmd = call.command;
    if (cmd != "load" && cmd != "execute" && cmd != "select" && cmd != "batch" && cmd != "close") return false;
    if (cmd == "batch") {
      answer_blocking(app, std::move(call.responder), [registry = registry_, text = batch_text(call)]() mutable {
        return batch(registry, std::move(text));
      });
      return true;
    }
    auto args = Args::taken_from(call);
    auto responder = std::move(call.responder);
    if (cmd == "close") {
      auto db = args.optional_text("db");
      if (!db) return responder.reject(db.error()), true;
      registry_->close(*db);
      responder.resolve(true);
      return true;
    }
    auto db = args.text("db");
    if (!db) return responder.reject(db.error()), true;
    if (cmd == "load") {
      std::optional<CompanionRequest> companion;
      if (args.has("companion") && !args.value("companion").is_null()) {
        const Json& c = args.value("companion");
        auto member = [&](const char* key) -> const std::string* {
          if (!c.is_object() || !c.contains(key) || !c[key].is_string()) return nullptr;
          return &c[key].get_ref<const std::string&>();
        };
        const auto *schema = member("schema"), *file = member("file"), *setup = member("setup");
        if (!schema || !file || !setup)
          return responder.reject(args.refusal("companion", "expected {schema, file, setup} texts")), true;
        companion = CompanionRequest{*schema, *file, *setup};
      }
      answer_blocking(app, std::move(responder), [registry = registry_, db = *db, companion = std::move(companion)] {
        return load(registry, db, companion);
      });
      return true;
    }
    auto query = args.text("query");
    if (!query) return responder.reject(query.error()), true;
    Json values = args.take("values");
    if (values.is_null()) values = Json::array();
    if (!values.is_array()) return responder.reject(args.refusal("values", "expected an array")), true;
    answer_blocking(app, std::move(responder),
                    [registry = registry_, db = *db, query = *query, values = std::move(values),
                     select = cmd == "select"] { return statement(registry, db, query, values, select); });
    return true;
  }

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_sql_plugin(SqlOptions options) {
  return std::make_unique<SqlPlugin>(std::move(options));
}

}  // namespace qarvo::plugins::sql
