#include "plugins/sql/sql.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;
namespace fs = std::filesystem;

namespace {

class SqlPluginTest : public PluginApp {
 protected:
  void SetUp() override {
    data = fresh_temp_dir("sql-plugin") / "com.qarvolab";
    plugins::sql::SqlOptions options;
    options.app_data = [dir = data]() -> codec::Result<fs::path> { return dir; };
    options.busy_timeout = busy_timeout;
    options.max_result_bytes = 1 << 20;
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::sql::make_sql_plugin(options));
    start(std::move(list));
  }
  void TearDown() override {
    PluginApp::TearDown();
    fs::remove_all(data.parent_path());
  }
  Json exec(const std::string& query, Json values = Json::array()) {
    return ok("plugin:sql|execute", {{"db", db}, {"query", query}, {"values", std::move(values)}});
  }
  Json select(const std::string& query, Json values = Json::array()) {
    return ok("plugin:sql|select", {{"db", db}, {"query", query}, {"values", std::move(values)}});
  }

  // A call whose arguments are `body`, byte for byte, as the page's text.
  shell::TestInvokeResult send_text(std::string command, std::string_view body) {
    for (auto [from, to] : {std::pair{":", "%3A"}, std::pair{"|", "%7C"}}) command.replace(command.find(from), 1, to);
    auto f = page->fetch("http://ipc.localhost/" + command, "POST", {{"content-type", "text/plain;charset=UTF-8"}},
                         shell::Bytes(body.begin(), body.end()));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << body;
    auto answer = f.get();
    shell::TestInvokeResult r;
    r.ok = answer.status == 200;
    r.text.assign(answer.body.begin(), answer.body.end());
    r.value = Json::parse(r.text, nullptr, false);
    return r;
  }

  fs::path data;
  std::string db = "sqlite:chat-1.sqlite3";
  std::chrono::milliseconds busy_timeout{100};
};

// A lock another connection of the plugin holds fails at once: no busy wait hides a
// wait the plugin should have done itself.
class SqlPluginNoBusyWaitTest : public SqlPluginTest {
 protected:
  SqlPluginNoBusyWaitTest() { busy_timeout = std::chrono::milliseconds(0); }
};

TEST_F(SqlPluginTest, LoadsFilesInsideTheAppDataFolderOnly) {
  EXPECT_EQ(ok("plugin:sql|load", {{"db", db}}), db);
  EXPECT_TRUE(fs::exists(data / "chat-1.sqlite3"));
  for (const char* bad : {"sqlite:../escape.sqlite3", "sqlite:/tmp/escape.sqlite3", "chat.sqlite3",
                          "sqlite:", "sqlite::memory:", "sqlite:a/../../escape.sqlite3"}) {
    auto text = error("plugin:sql|load", {{"db", bad}});
    EXPECT_NE(text.find("invalid database"), std::string::npos) << bad << ": " << text;
  }
  EXPECT_FALSE(fs::exists(data.parent_path() / "escape.sqlite3"));
  EXPECT_EQ(error("plugin:sql|select", {{"db", "sqlite:other.sqlite3"}, {"query", "SELECT 1"}}),
            "database sqlite:other.sqlite3 not loaded");
  EXPECT_EQ(error("plugin:sql|load", Json::object()),
            "invalid args `db` for command `load`: command load missing required key db");
}

// The companion's setup names a table the page creates only after the load: until it
// is there no connection has the trigger (and no write fails for want of it); from
// then on every connection has it, including one opened before.
TEST_F(SqlPluginTest, CompanionIsAttachedToEveryConnectionWithItsSetup) {
  const Json companion = {{"schema", "side"},
                          {"file", "sqlite:side-1.sqlite3"},
                          {"setup",
                           "CREATE TABLE IF NOT EXISTS side.seen (name TEXT);"
                           "CREATE TEMP TRIGGER IF NOT EXISTS seen_ai AFTER INSERT ON main.items BEGIN "
                           "INSERT INTO seen (name) VALUES (new.name); END;"}};
  EXPECT_EQ(ok("plugin:sql|load", {{"db", db}, {"companion", companion}}), db);
  EXPECT_TRUE(fs::exists(data / "side-1.sqlite3"));
  exec("CREATE TABLE items (name TEXT)");
  // Several statements at once take several pooled connections, each set up on its own.
  std::vector<std::future<shell::TestInvokeResult>> writes;
  for (int i = 0; i < 8; ++i)
    writes.push_back(std::async(std::launch::async, [&, i] {
      return call("plugin:sql|execute",
                  {{"db", db}, {"query", "INSERT INTO items (name) VALUES ($1)"}, {"values", {std::to_string(i)}}});
    }));
  for (auto& w : writes) EXPECT_TRUE(w.get().ok);
  EXPECT_EQ(select("SELECT count(*) AS n FROM side.seen")[0]["n"], 8);
  EXPECT_EQ(select("SELECT count(*) AS n FROM items")[0]["n"], 8);

  // The file stays as it was: the trigger is the connection's, not the file's.
  EXPECT_EQ(select("SELECT count(*) AS n FROM main.sqlite_schema WHERE type = 'trigger'")[0]["n"], 0);

  // Loaded again it keeps its companion; another one is refused until it is closed.
  EXPECT_EQ(ok("plugin:sql|load", {{"db", db}, {"companion", companion}}), db);
  Json other = companion;
  other["schema"] = "elsewhere";
  EXPECT_NE(error("plugin:sql|load", {{"db", db}, {"companion", other}}).find("another companion"), std::string::npos);

  for (const auto& [key, bad] : std::vector<std::pair<std::string, Json>>{{"schema", "main"},
                                                                          {"schema", "a b"},
                                                                          {"file", "sqlite:../escape.sqlite3"},
                                                                          {"file", "sqlite:chat-2.sqlite3"}}) {
    Json asked = companion;
    asked[key] = bad;
    EXPECT_FALSE(call("plugin:sql|load", {{"db", "sqlite:chat-2.sqlite3"}, {"companion", asked}}).ok) << bad;
  }
  EXPECT_NE(error("plugin:sql|load", {{"db", "sqlite:chat-2.sqlite3"}, {"companion", "side"}}).find("companion"),
            std::string::npos);
}

// A companion file that is not a database leaves the main file working: no trigger is
// set up, so writes go on.
TEST_F(SqlPluginTest, BrokenCompanionLeavesTheDatabaseWorking) {
  fs::create_directories(data);
  {
    std::ofstream junk(data / "side-1.sqlite3", std::ios::binary);
    junk << std::string(8192, 'x');
  }
  const Json companion = {{"schema", "side"},
                          {"file", "sqlite:side-1.sqlite3"},
                          {"setup",
                           "CREATE TABLE IF NOT EXISTS side.seen (name TEXT);"
                           "CREATE TEMP TRIGGER IF NOT EXISTS seen_ai AFTER INSERT ON main.items BEGIN "
                           "INSERT INTO seen (name) VALUES (new.name); END;"}};
  EXPECT_EQ(ok("plugin:sql|load", {{"db", db}, {"companion", companion}}), db);
  exec("CREATE TABLE items (name TEXT)");
  exec("INSERT INTO items (name) VALUES ('a')");
  EXPECT_EQ(select("SELECT count(*) AS n FROM items")[0]["n"], 1);
  EXPECT_FALSE(call("plugin:sql|select", {{"db", db}, {"query", "SELECT * FROM side.seen"}}).ok);
}

TEST_F(SqlPluginTest, BindsByNumberAndAnswersTypedRows) {
  ok("plugin:sql|load", {{"db", db}});
  EXPECT_EQ(exec("CREATE TABLE t (id INTEGER PRIMARY KEY, big INTEGER, r REAL, s TEXT, b BLOB, n TEXT, flag INTEGER)"),
            Json::array({0, 0}));
  const std::int64_t big = (std::int64_t{1} << 60) + 1;
  // Values listed out of order on purpose: $n picks the n-th value wherever it stands.
  EXPECT_EQ(exec("INSERT INTO t (s, big, r, n, flag, b) VALUES ($3, $1, $2, $4, $5, x'00ff10')",
                 Json::array({big, 2.5, "héllo", nullptr, true})),
            Json::array({1, 1}));
  exec("INSERT INTO t (big, s) VALUES ($1, 'x'), ($2, 'y')", Json::array({9007199254740991LL, -9007199254740992LL}));

  auto rows = select("SELECT id, big, r, s, b, n, flag FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Json{{"id", 1},
                           {"big", std::to_string(big)},
                           {"r", 2.5},
                           {"s", "héllo"},
                           {"b", Json::array({0, 255, 16})},
                           {"n", nullptr},
                           {"flag", 1}}));
  EXPECT_EQ(rows[1]["big"], 9007199254740991LL) << "the largest exact integer stays a number";
  EXPECT_EQ(rows[2]["big"], "-9007199254740992") << "one past it becomes text";

  auto swapped =
      call("plugin:sql|select", {{"db", db}, {"query", "SELECT $2 AS a, $1 AS b"}, {"values", {"one", "two"}}});
  ASSERT_TRUE(swapped.ok);
  EXPECT_EQ(swapped.text, R"([{"a":"two","b":"one"}])") << "columns in the query's order";

  EXPECT_EQ(exec("UPDATE t SET flag = 0"), Json::array({3, 3}));
  EXPECT_EQ(error("plugin:sql|select", {{"db", db}, {"query", "SELEC 1"}}), "near \"SELEC\": syntax error (code: 1)");
  EXPECT_EQ(error("plugin:sql|select", {{"db", db}, {"query", "SELECT $2"}, {"values", {1}}}),
            "parameter $2 has no value (1 given)");
}

TEST_F(SqlPluginTest, LockedDatabaseFailsBusyWhileReadersGoOn) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (v INTEGER)");
  exec("INSERT INTO t VALUES (1)");

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data / "chat-1.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);

  auto text = error("plugin:sql|execute", {{"db", db}, {"query", "INSERT INTO t VALUES (3)"}});
  EXPECT_NE(text.find("database is locked"), std::string::npos) << text;
  EXPECT_NE(text.find("(code: 5)"), std::string::npos) << text;
  // The write-ahead log keeps the last committed rows readable meanwhile.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(exec("INSERT INTO t VALUES (3)"), Json::array({1, 3}));
}

TEST_F(SqlPluginTest, ClosedDatabaseAnswersClosedPoolUntilLoadedAgain) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (v INTEGER)");
  EXPECT_EQ(ok("plugin:sql|close", {{"db", db}}), true);
  for (const char* cmd : {"plugin:sql|select", "plugin:sql|execute"}) {
    auto text = error(cmd, {{"db", db}, {"query", "SELECT * FROM t"}});
    EXPECT_NE(text.find("closed pool"), std::string::npos) << text;
  }
  ok("plugin:sql|load", {{"db", db}});
  EXPECT_EQ(select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlPluginTest, HugeResultIsRefusedNotBuffered) {
  ok("plugin:sql|load", {{"db", db}});
  // A gibibyte of rows if it were all read.
  auto text =
      error("plugin:sql|select", {{"db", db},
                                  {"query",
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1048576) "
                                   "SELECT i, zeroblob(1024) AS pad FROM n"}});
  EXPECT_NE(text.find("larger than 1048576 bytes"), std::string::npos) << text;
}

// A statement sent again runs on the parse kept from its first time: each run must
// see its own values, a failed run must leave nothing behind, and a changed schema or
// a long list of different statements must not bring back stale ones.
TEST_F(SqlPluginTest, StatementsSentAgainRunAfreshEachTime) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)");
  const std::string insert = "INSERT INTO t (k, v) VALUES ($1, $2), ($3, $4)";
  EXPECT_EQ(exec(insert, Json::array({"a", 1, "b", 2})), Json::array({2, 2}));
  EXPECT_EQ(exec(insert, Json::array({"c", 3, "d", 4})), Json::array({2, 4}));
  EXPECT_EQ(error("plugin:sql|execute", {{"db", db}, {"query", insert}, {"values", {"e", 5, "a", 6}}}),
            "UNIQUE constraint failed: t.k (code: 1555)");
  EXPECT_EQ(error("plugin:sql|execute", {{"db", db}, {"query", insert}, {"values", {"f"}}}),
            "parameter $2 has no value (1 given)");
  EXPECT_EQ(exec(insert, Json::array({"e", 5, "f", 6})), Json::array({2, 6}));
  EXPECT_EQ(select("SELECT group_concat(k || v, ' ') AS all_rows FROM t"),
            Json::parse(R"([{"all_rows":"a1 b2 c3 d4 e5 f6"}])"));

  // Stopped by the size cap in the middle of its rows: the statement must not keep
  // the table busy afterwards.
  const std::string big =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) "
      "SELECT i, zeroblob(1024) AS pad FROM n";
  EXPECT_NE(error("plugin:sql|select", {{"db", db}, {"query", big}, {"values", {1 << 20}}}).find("larger than"),
            std::string::npos);
  EXPECT_EQ(select(big, Json::array({2})).size(), 2u);
  EXPECT_NE(error("plugin:sql|select", {{"db", db}, {"query", big}, {"values", {1 << 20}}}).find("larger than"),
            std::string::npos);
  exec("DROP TABLE t");

  const std::string all = "SELECT * FROM t";
  exec("CREATE TABLE t (x INTEGER)");
  exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(select(all), Json::parse(R"([{"x":1}])"));
  exec("DROP TABLE t");
  exec("CREATE TABLE t (y TEXT, z TEXT)");
  exec("INSERT INTO t VALUES ('p', 'q')");
  EXPECT_EQ(select(all), Json::parse(R"([{"y":"p","z":"q"}])"));

  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 80; ++i)
      EXPECT_EQ(select("SELECT $1 + " + std::to_string(i) + " AS n", Json::array({round}))[0]["n"], round + i);
}

TEST_F(SqlPluginTest, ACallsTransactionEndsWithTheCall) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  // All of a call's statements in one transaction, committed together.
  EXPECT_EQ(exec("BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ($1); INSERT INTO t (v) VALUES ($2); COMMIT;",
                 Json::array({"a", "b"})),
            Json::array({2, 2}));
  // A failure part-way takes back the whole call, and the next call finds no transaction open.
  auto failed = error("plugin:sql|execute", {{"db", db},
                                             {"query",
                                              "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ($1); "
                                              "INSERT INTO t (v) VALUES (NULL); COMMIT;"},
                                             {"values", Json::array({"c"})}});
  EXPECT_NE(failed.find("NOT NULL"), std::string::npos) << failed;
  // A transaction begun and never ended is taken back and refused.
  auto open = error("plugin:sql|execute",
                    {{"db", db}, {"query", "BEGIN; INSERT INTO t (v) VALUES ('d');"}, {"values", Json::array()}});
  EXPECT_NE(open.find("did not end it"), std::string::npos) << open;
  EXPECT_EQ(exec("BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('e'); COMMIT;"), Json::array({1, 3}));
  EXPECT_EQ(select("SELECT v FROM t ORDER BY id"), Json::array({Json{{"v", "a"}}, Json{{"v", "b"}}, Json{{"v", "e"}}}));
}

// A batch is one transaction: rows sent as lists run the one statement once each; a
// failure anywhere (a bad row, a missing value, a lock) leaves nothing of the batch behind,
// a statement that ends the transaction itself stops the batch there, and no transaction
// stays open for the next call.
TEST_F(SqlPluginTest, ABatchCommitsWholeOrNotAtAll) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)");
  exec("CREATE TABLE marks (m TEXT)");
  const std::string upsert = "INSERT INTO t (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v";
  auto batch = [&](Json statements) {
    return call("plugin:sql|batch", {{"db", db}, {"statements", std::move(statements)}});
  };

  auto done = batch(
      Json::array({Json{{"query", upsert},
                        {"rows", Json::array({Json::array({"a", 1}), Json::array({"b", 2}), Json::array({"a", 3})})}},
                   Json{{"query", "INSERT INTO marks VALUES ($1)"}, {"values", {"first"}}},
                   Json{{"query", "DELETE FROM marks WHERE m = 'nothing'"}}}));
  ASSERT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(done.value, Json::array({4, 1}));
  EXPECT_EQ(select("SELECT group_concat(k || v, ' ') AS all_rows FROM t"), Json::parse(R"([{"all_rows":"a3 b2"}])"));

  struct Case {
    const char* name;
    Json statements;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a row failing part-way",
       Json::array(
           {Json{{"query", "INSERT INTO marks VALUES ($1)"}, {"values", {"second"}}},
            Json{{"query", upsert}, {"rows", Json::array({Json::array({"c", 4}), Json::array({"d", nullptr})})}}}),
       "NOT NULL constraint failed: t.v (code: 1299)"},
      {"a row without its value",
       Json::array({Json{{"query", upsert}, {"rows", Json::array({Json::array({"c", 4}), Json::array({"d"})})}}}),
       "parameter $2 has no value (1 given)"},
      {"a statement ending the transaction",
       Json::array({Json{{"query", "INSERT INTO marks VALUES ('third')"}}, Json{{"query", "ROLLBACK"}},
                    Json{{"query", "INSERT INTO marks VALUES ('fourth')"}}}),
       "a statement of the batch ended its transaction; send no BEGIN, COMMIT or ROLLBACK in one"},
      {"values and rows together",
       Json::array({Json{{"query", upsert}, {"values", {"e", 5}}, {"rows", Json::array({Json::array({"e", 5})})}}}),
       "invalid args `statements` for command `batch`: a statement takes values or rows, not both"},
      {"rows that are not lists", Json::array({Json{{"query", upsert}, {"rows", Json::array({"e", 5})}}}),
       "invalid args `statements` for command `batch`: expected rows to be an array of arrays"},
      {"a row short of its values after the shared ones",
       Json::array(
           {Json{{"query", "INSERT INTO marks VALUES ($2 || $1)"}, {"shared", {"s"}}, {"rows", {Json::array()}}}}),
       "parameter $2 has no value (1 given)"},
      {"shared values without rows",
       Json::array({Json{{"query", "INSERT INTO marks VALUES ($1)"}, {"shared", {"s"}}, {"values", {"v"}}}}),
       "invalid args `statements` for command `batch`: shared values go with rows"},
      {"no query", Json::array({Json{{"values", {1}}}}),
       "invalid args `statements` for command `batch`: expected statements of the form {query, values} or {query, "
       "rows}"},
  };
  for (const auto& c : cases) {
    auto r = batch(c.statements);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.expected) << c.name;
    EXPECT_EQ(select("SELECT (SELECT count(*) FROM t) AS t, (SELECT group_concat(m) FROM marks) AS marks"),
              Json::parse(R"([{"t":2,"marks":"first"}])"))
        << c.name;
  }

  // Another connection holds the write lock: the batch fails busy before it writes anything.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data / "chat-1.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO marks VALUES ('other');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto locked = batch(Json::array({Json{{"query", upsert}, {"rows", Json::array({Json::array({"z", 9})})}}}));
  EXPECT_FALSE(locked.ok);
  EXPECT_NE(locked.value.dump().find("(code: 5)"), std::string::npos) << locked.value.dump();
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // Nothing was left open: plain calls and batches go on as before.
  EXPECT_EQ(exec("INSERT INTO marks VALUES ('after')"), Json::array({1, 2}));
  auto again = batch(Json::array({Json{{"query", upsert}, {"rows", Json::array({Json::array({"z", 9})})}}}));
  EXPECT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":3}])"));

  // Values every row shares travel once, numbered before each row's own.
  auto shared = batch(Json::array({Json{{"query", "INSERT INTO marks VALUES ($2 || $1 || $3)"},
                                        {"shared", {"-", 7}},
                                        {"rows", Json::array({Json::array({"x"}), Json::array({"y"})})}}}));
  EXPECT_TRUE(shared.ok) << shared.value.dump();
  EXPECT_EQ(select("SELECT group_concat(m, ' ') AS m FROM (SELECT m FROM marks WHERE m LIKE '%-%' ORDER BY m)"),
            Json::parse(R"([{"m":"7-x 7-y"}])"));
}

// A batch reads its values from the call's text itself: each value must reach the
// database as it does when the shell reads a call's arguments (execute's values), whatever
// the JSON spelling: escapes, surrogate pairs, integers past 64 bits, reals too small to
// hold, nested lists and objects, byte lists.
TEST_F(SqlPluginTest, ABatchStoresEachValueAsAnyCallsArgumentsWouldStoreIt) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE v (via TEXT, n INTEGER, x)");
  std::string bytes64 = "[", bytes63;
  for (int i = 0; i < 64; ++i) bytes64 += (i ? "," : "") + std::to_string(i * 4);
  bytes64 += "]";
  bytes63 = "[" + bytes64.substr(bytes64.find(',') + 1);
  const std::vector<std::string> literals = {R"("plain")",
                                             R"("")",
                                             R"("q\"b\\s\/\b\f\n\r\t")",
                                             R"("\u00e9\u4e2d\ud83d\ude00\u0000")",
                                             "\"é中😀\"",
                                             "0",
                                             "-0",
                                             "-12",
                                             "9223372036854775807",
                                             "-9223372036854775808",
                                             "-9223372036854775809",
                                             "18446744073709551616",
                                             "1.5",
                                             "-2.5e-3",
                                             "1E+2",
                                             "1e-400",
                                             "-1e-400",
                                             "5e-324",
                                             "true",
                                             "false",
                                             "null",
                                             "[1,2.0,\"three\"]",
                                             R"({"b":1,"a":[true,null],"b":2})",
                                             R"([[1],{"x":"\u0041"}])",
                                             bytes64,
                                             bytes63,
                                             "[]",
                                             "{}"};
  auto quoted = [](const std::string& s) { return shell::json_text(Json(s)); };
  for (std::size_t n = 0; n < literals.size(); ++n) {
    const auto& literal = literals[n];
    const auto number = std::to_string(n);
    auto executed =
        send_text("plugin:sql|execute", R"({"db":)" + quoted(db) +
                                            R"j(,"query":"INSERT INTO v VALUES ('execute', $2, $1)","values":[)j" +
                                            literal + "," + number + "]}");
    ASSERT_TRUE(executed.ok) << literal << ": " << executed.text;
    auto batched =
        send_text("plugin:sql|batch", R"({"db":)" + quoted(db) +
                                          R"j(,"statements":[{"query":"INSERT INTO v VALUES ('batch', $1, $2)",)j"
                                          R"("shared":[)" +
                                          number + R"(],"rows":[[)" + literal + "]]}]}");
    ASSERT_TRUE(batched.ok) << literal << ": " << batched.text;
    auto stored = select("SELECT via, typeof(x) || ' ' || quote(x) AS x FROM v WHERE n = $1 ORDER BY via", {n});
    ASSERT_EQ(stored.size(), 2u) << literal;
    EXPECT_EQ(stored[0]["x"], stored[1]["x"]) << literal;
  }
  EXPECT_EQ(select("SELECT typeof(x) AS t FROM v WHERE via = 'batch' AND n = 24"), Json::parse(R"([{"t":"blob"}])"))
      << "64 byte values are a blob";
  EXPECT_EQ(select("SELECT x FROM v WHERE via = 'batch' AND n = 22"),
            Json::parse(R"([{"x":"{\"a\":[true,null],\"b\":2}"}])"));

  const std::string beyond = "9223372036854775808";
  for (const char* cmd : {"plugin:sql|execute", "plugin:sql|batch"}) {
    auto r = std::string_view(cmd).ends_with("batch")
                 ? send_text(cmd, R"({"db":)" + quoted(db) + R"(,"statements":[{"query":"SELECT $1","values":[)" +
                                      beyond + "]}]}")
                 : send_text(cmd, R"({"db":)" + quoted(db) + R"(,"query":"SELECT $1","values":[)" + beyond + "]}");
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.value, "parameter $1 is beyond a 64-bit integer") << cmd;
  }
}

// Text that is not JSON is refused as every call's is, before anything runs; what JSON
// allows (a byte order mark, nesting of any depth, members in any order or repeated) is
// read as the shell reads it, the last of a repeated member counting.
TEST_F(SqlPluginTest, ABatchReadsItsTextAsStrictlyAsTheShellReadsACall) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (k TEXT)");
  const std::string not_json = "the command's arguments are not valid JSON";
  std::string deep(300, '[');
  deep += std::string(300, ']');
  struct Case {
    std::string body;
    std::string answer;  // the refusal, or "" when the batch runs
  };
  const std::string d = R"("db":")" + db + R"(")";
  const std::string insert = R"j({"query":"INSERT INTO t VALUES ($1)","values":["x"]})j";
  const std::vector<Case> cases = {
      {"", not_json},
      {"{", not_json},
      {"{" + d + R"(,"statements":[})", not_json},
      {"{" + d + ",}", not_json},
      {"{" + d + "} x", not_json},
      {"{" + d + R"(,"statements":[{"query":"\ud800","values":[]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"\udc00x","values":[]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"\ud800\u0041","values":[]}]})", not_json},
      {"{" + d + ",\"statements\":[{\"query\":\"\xff\"}]}", not_json},
      {"{" + d + ",\"statements\":[{\"query\":\"\xed\xa0\x80\"}]}", not_json},
      {"{" + d + ",\"statements\":[{\"query\":\"a\nb\"}]}", not_json},
      {"{" + d + R"(,"statements":[{"query":"\x"}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"q","values":[01]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"q","values":[1.]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"q","values":[-]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"q","values":[1e400]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"q","values":[tru]}]})", not_json},
      {"{" + d + R"(,"statements":[{"query":"q","values":[[1,]]}]})", not_json},
      {"{" + d + R"(,"other":)" + deep.substr(1) + "}", not_json},
      {"{" + d + R"(,"statements":[)" + insert + "]} " + std::string("\0", 1) + "what follows a NUL", ""},
      {"\xef\xbb{}", not_json},
      {"\xef\xbb\xbf{" + d + R"(,"statements":[)" + insert + "]}", ""},
      {"{" + d + R"(,"other":)" + deep + R"(,"statements":[)" + insert + "]}", ""},
      // A member passed over reads its numbers as a value's are read: a real too small
      // for a double is a zero, one too large is no JSON.
      {"{" + d + R"(,"other":[1e-400,{"x":-1e-400}],"statements":[)" + insert + "]}", ""},
      {"{" + d + R"(,"other":[1e400],"statements":[)" + insert + "]}", not_json},
      {R"( {"statements":[)" + insert + "]," + d + "} \n", ""},
      {R"({"db":"sqlite:elsewhere","statements":5,"db":")" + db + R"(","statements":[)" + insert + "]}", ""},
      {"{" + d + R"j(,"statements":[{"query":5,"values":[],"query":"INSERT INTO t VALUES ($1)","values":["x"]}]})j",
       ""},
      {"{" + d + R"(,"st\u0061tements":[)" + insert + "]}", ""},
      {"[]", "invalid args `db` for command `batch`: command batch missing required key db"},
      {R"({"db":null,"statements":[]})",
       "invalid args `db` for command `batch`: command batch missing required key db"},
      {R"({"db":5,"statements":[]})", "invalid args `db` for command `batch`: expected a string"},
      {"{" + d + "}", "invalid args `statements` for command `batch`: expected an array"},
      {"{" + d + R"(,"statements":[)" + insert + R"(,{"query":null}]})",
       "invalid args `statements` for command `batch`: expected statements of the form {query, values} or {query, "
       "rows}"},
      {"{" + d + R"(,"statements":[{"query":"q","values":5,"values":null,"rows":{}}]})",
       "invalid args `statements` for command `batch`: expected rows to be an array of arrays"},
      {"{" + d + R"(,"statements":[{"query":"q","shared":{},"rows":[]}]})",
       "invalid args `statements` for command `batch`: expected shared to be an array"},
      {"{" + d + R"(,"statements":[{"query":"q","values":"x"}]})",
       "invalid args `statements` for command `batch`: expected values to be an array"},
  };
  int runs = 0;
  for (const auto& c : cases) {
    auto r = send_text("plugin:sql|batch", c.body);
    if (c.answer.empty()) {
      EXPECT_TRUE(r.ok) << c.body << ": " << r.text;
      runs += r.ok;
    } else {
      EXPECT_FALSE(r.ok) << c.body;
      EXPECT_EQ(r.value, c.answer) << c.body;
    }
    // The shell's own reader (execute's) takes the same texts for JSON, and refuses the same.
    EXPECT_EQ(send_text("plugin:sql|execute", c.body).value == not_json, c.answer == not_json) << c.body;
  }
  EXPECT_EQ(select("SELECT count(*) AS n FROM t"), Json::array({Json{{"n", runs}}}));
}

// A row is a list of values however many it holds and whatever they are: 64 small
// integers are 64 values, not one blob (the document reader makes a long list of byte
// values one binary value, which a row once was refused as).
TEST_F(SqlPluginTest, ABatchRowOfManySmallIntegersIsARowOfValues) {
  ok("plugin:sql|load", {{"db", db}});
  std::string columns, params;
  Json row = Json::array();
  for (int i = 1; i <= 64; ++i) {
    columns += (i > 1 ? ", c" : "c") + std::to_string(i);
    params += (i > 1 ? ", $" : "$") + std::to_string(i);
    row.push_back(i);
  }
  exec("CREATE TABLE wide (" + columns + ")");
  auto r = call(
      "plugin:sql|batch",
      {{"db", db}, {"statements", {Json{{"query", "INSERT INTO wide VALUES (" + params + ")"}, {"rows", {row}}}}}});
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(select("SELECT c1 + c64 AS s, typeof(c64) AS t FROM wide"), Json::parse(R"([{"s":65,"t":"integer"}])"));
}

// Over the message channel a call's arguments arrive as a document, a long list of byte
// values already made binary in it: the batch stores them as it does from the page's text.
TEST_F(SqlPluginTest, ABatchOverTheMessageChannelStoresWhatTheTextWould) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE m (k TEXT, x)");
  Json bytes = Json::array();
  for (int i = 0; i < 64; ++i) bytes.push_back(i);
  const Json rows = Json::array(
      {Json::array({"bytes", bytes}), Json::array({"object", Json{{"b", 1}, {"a", 2}}}), Json::array({"text", "é\n"})});
  const Json statements = Json::array({Json{{"query", "INSERT INTO m VALUES ($1, $2)"}, {"rows", rows}}});
  page->post_message(
      Json{{"cmd", "plugin:sql|batch"}, {"callback", 7}, {"payload", {{"db", db}, {"statements", statements}}}}.dump());
  ASSERT_TRUE(page->wait_for_delivered(1));
  EXPECT_EQ(page->delivered()[0]["ok"], true) << page->delivered()[0].dump();
  EXPECT_EQ(select("SELECT k, typeof(x) AS t, length(x) AS n FROM m ORDER BY k"),
            Json::parse(R"([{"k":"bytes","t":"blob","n":64},{"k":"object","t":"text","n":13},)"
                        R"({"k":"text","t":"text","n":2}])"));
}

// The page may send a batch while the one before it still runs: each waits its turn and
// commits, none refused as locked.
TEST_F(SqlPluginNoBusyWaitTest, BatchesSentTogetherWaitForEachOtherAndAllCommit) {
  ok("plugin:sql|load", {{"db", db}});
  exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER)");
  constexpr int kBatches = 8, kRows = 3000;
  std::vector<std::future<shell::SchemeResponse>> sent;
  for (int b = 0; b < kBatches; ++b) {
    std::string body = R"({"db":")" + db + R"x(","statements":[{"query":"INSERT INTO t VALUES ($1, $2)","rows":[)x";
    for (int r = 0; r < kRows; ++r)
      body += (r ? ",[\"" : "[\"") + std::to_string(b) + "-" + std::to_string(r) + "\"," + std::to_string(r) + "]";
    body += "]}]}";
    sent.push_back(page->fetch("http://ipc.localhost/plugin%3Asql%7Cbatch", "POST",
                               {{"content-type", "text/plain;charset=UTF-8"}}, shell::Bytes(body.begin(), body.end())));
  }
  for (auto& f : sent) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answer = f.get();
    EXPECT_EQ(answer.status, 200) << std::string(answer.body.begin(), answer.body.end());
  }
  EXPECT_EQ(select("SELECT count(*) AS n FROM t"), Json::array({{{"n", kBatches * kRows}}}));
}

}  // namespace
