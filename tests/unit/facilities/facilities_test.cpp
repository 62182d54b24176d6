#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>

#include "app/permissions.hpp"
#include "facilities/http/allow_list.hpp"
#include "facilities/sql/sql_databases.hpp"

namespace orvex::facilities {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;

TEST(AllowList, TheMainWindowsPatternsAdmitLoopbackAndTheServiceHostsOnly) {
  const auto patterns = Permissions::embedded().url_scope("main", "plugin:http|fetch");
  struct Case {
    const char* url;
    const char* sent;  // the serialization that goes out, or nullptr when refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:4545/api/health", "http://127.0.0.1:4545/api/health"},
      {"http://127.0.0.1:1/", "http://127.0.0.1:1/"},
      {"http://localhost:65535/x?y=1", "http://localhost:65535/x?y=1"},
      {"http://LOCALHOST:8080/", "http://localhost:8080/"},  // normalised before matching
      {"http://127.0.0.1/", nullptr},                        // the pattern wants a port
      {"http://192.168.1.20:4545/", nullptr},                // the machine's network address
      {"http://10.0.0.1:80/", nullptr},
      {"http://127.0.0.2:4545/", nullptr},
      {"http://[::1]:4545/", nullptr},
      {"http://127.0.0.1:4545@evil.example/", nullptr},  // credentials never pass
      {"http://user:pw@127.0.0.1:4545/", nullptr},
      // A backslash ends the authority here; another parser reads 10.0.0.5 as the host. What
      // goes out is the checked serialization, with the rest in the path.
      {"http://127.0.0.1:1\\@10.0.0.5:8080/x", "http://127.0.0.1:1/@10.0.0.5:8080/x"},
      {"http://127.0.0.1:4545/a b#frag", "http://127.0.0.1:4545/a%20b#frag"},
      {"https://api.minimax.io/v1/chat/completions", "https://api.minimax.io/v1/chat/completions"},
      {"https://api.anthropic.com/v1/messages", "https://api.anthropic.com/v1/messages"},
      {"https://gmail.googleapis.com/gmail/v1/users/me/messages",
       "https://gmail.googleapis.com/gmail/v1/users/me/messages"},
      {"https://accounts.quellion.com/api/claims", "https://accounts.quellion.com/api/claims"},
      {"http://accounts.quellion.com/api/claims", nullptr},  // http to a cloud host
      {"https://api.minimax.io.evil.example/", nullptr},
      {"https://evil.example/https://api.minimax.io/", nullptr},
      {"https://example.com/", nullptr},
      {"not a url", nullptr},
      {"https://127.0.0.1:8787/api/auth/jwks", nullptr},  // no cloud loopback origin here
  };
  for (const auto& c : cases) {
    auto allowed = allowed_url(c.url, patterns);
    EXPECT_EQ(allowed ? allowed->href() : "refused", c.sent ? c.sent : "refused") << c.url;
  }
}

TEST(AllowList, AdmitsTheCloudLoopbackOriginByHostTextAndPort) {
  const auto patterns = Permissions::embedded().url_scope("main", "plugin:http|fetch");
  const auto origin = net::cloud_loopback_origin("https://127.0.0.1:8787");
  ASSERT_TRUE(origin);
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8787/api/auth/jwks", true},  {"https://127.0.0.1:8788/api/auth/jwks", false},
      {"https://localhost:8787/api/auth/jwks", false},  // the origin's host text, exactly
      {"https://user@127.0.0.1:8787/", false},         {"ftp://127.0.0.1:8787/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_url(c.url, patterns, origin).has_value(), c.allowed) << c.url;
  // The default port counts when the variable names none.
  EXPECT_TRUE(allowed_url("https://localhost/x", patterns, net::cloud_loopback_origin("https://localhost")));
}

TEST(AllowList, StarMatchesAnyTextIncludingNone) {
  EXPECT_TRUE(glob_match("a*c", "ac"));
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*c", "abcd"));
  EXPECT_FALSE(glob_match("abc", "ab"));
}

class SqlFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvex-sql-" + std::to_string(::getpid())) / "config";
    fs::remove_all(dir_.parent_path());
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  static json::array values(std::string_view text) { return json::parse(text).as_array(); }
  fs::path dir_;
  const std::string db_ = "sqlite:orvex-state.db";
};

TEST_F(SqlFacility, MigrationRunsOnceAcrossLoadsAndProcesses) {
  {
    SqlDatabases databases(dir_, registered_migrations());
    ASSERT_TRUE(databases.load(db_));
    ASSERT_TRUE(databases.load(db_));
    ASSERT_TRUE(databases.execute(db_, "INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3)",
                                  values(R"(["[\"a\"]","1",null])")));
  }
  EXPECT_TRUE(fs::exists(dir_ / "orvex-state.db"));
  SqlDatabases again(dir_, registered_migrations());
  ASSERT_TRUE(again.load(db_));
  EXPECT_EQ(*again.select(db_, "SELECT version, description FROM _orvex_migrations", {}),
            R"([{"version":1,"description":"create kv table"}])");
  EXPECT_EQ(*again.select(db_, "SELECT key, value, expires_at FROM kv", {}),
            R"([{"key":"[\"a\"]","value":"1","expires_at":null}])");
}

// The state database is the owner's alone, its journal too, even under an open umask; one
// made readable by an earlier version is tightened when it is loaded.
TEST_F(SqlFacility, TheDatabaseFolderAndFilesAreTheOwnersAlone) {
  const mode_t umask_before = ::umask(0);
  {
    SqlDatabases databases(dir_, registered_migrations());
    ASSERT_TRUE(databases.load(db_));
    ASSERT_TRUE(databases.execute(db_, "INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3)",
                                  values(R"(["k","v",null])")));
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
  }
  fs::permissions(dir_ / "orvex-state.db", fs::perms(0644));
  SqlDatabases again(dir_, registered_migrations());
  ASSERT_TRUE(again.load(db_));
  EXPECT_EQ(fs::status(dir_ / "orvex-state.db").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ::umask(umask_before);
}

TEST_F(SqlFacility, StatementsTakePositionalValuesAndReturningRowsComeBackThroughSelect) {
  SqlDatabases databases(dir_, registered_migrations());
  ASSERT_TRUE(databases.load(db_));
  const char* upsert =
      "INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3) "
      "ON CONFLICT(key) DO UPDATE SET value = $2, expires_at = $3";
  EXPECT_EQ(*databases.execute(db_, upsert, values(R"(["k","\"first\"",null])")),
            R"({"rowsAffected":1,"lastInsertId":1})");
  ASSERT_TRUE(databases.execute(db_, upsert, values(R"(["k","\"second\"",1700000000000])")));
  // A value that looks like SQL stays a value.
  ASSERT_TRUE(databases.execute(db_, upsert, values(R"(["x'); DROP TABLE kv; --","{}",null])")));
  EXPECT_EQ(*databases.select(db_, "DELETE FROM kv WHERE key = $1 RETURNING value, expires_at", values(R"(["k"])")),
            R"([{"value":"\"second\"","expires_at":1700000000000}])");
  EXPECT_EQ(*databases.select(db_, "DELETE FROM kv WHERE key = $1 RETURNING value, expires_at", values(R"(["k"])")),
            "[]");
  EXPECT_EQ(*databases.select(db_, "SELECT count(*) AS n FROM kv", {}), R"([{"n":1}])");
}

TEST_F(SqlFacility, FailuresAreSqliteTextsAndPathsStayInsideTheDirectory) {
  SqlDatabases databases(dir_, registered_migrations());
  ASSERT_TRUE(databases.load(db_));
  EXPECT_EQ(databases.execute(db_, "SELEC nonsense", {}).error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(databases.execute(db_, "INSERT INTO kv (key, value) VALUES ($1, $2)", values(R"(["k",null])")).error(),
            "NOT NULL constraint failed: kv.value");
  EXPECT_EQ(databases.execute(db_, "SELECT $2", values(R"([1])")).error(), "sql: parameter 2 has no value");
  EXPECT_EQ(databases.execute(db_, "SELECT 1; DROP TABLE kv", {}).error(), "sql: one statement per call");
  EXPECT_EQ(databases.select("sqlite:other.db", "SELECT 1", {}).error(),
            "sql: database \"sqlite:other.db\" is not loaded");
  for (const char* bad : {"sqlite:../escape.db", "sqlite:/etc/passwd", "sqlite:", "sqlite:.hidden", "postgres:x"}) {
    EXPECT_FALSE(databases.load(bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.db"));
}

// The key-value store's seven statements, as the front end runs them, under the guard.
TEST_F(SqlFacility, TheKeyValueStoreStatementsAllRun) {
  SqlDatabases databases(dir_, registered_migrations());
  ASSERT_TRUE(databases.load(db_));
  const char* set =
      "INSERT INTO kv (key, value, expires_at) VALUES ($1, $2, $3) "
      "ON CONFLICT(key) DO UPDATE SET value = $2, expires_at = $3";
  for (const char* entry : {R"(["[\"a\"]","1",null])", R"(["[\"b\"]","2",100])", R"(["[\"c\"]","3",300])"}) {
    ASSERT_TRUE(databases.execute(db_, set, values(entry))) << entry;
  }
  EXPECT_EQ(
      *databases.execute(db_, "DELETE FROM kv WHERE expires_at IS NOT NULL AND expires_at <= $1", values("[200]")),
      R"({"rowsAffected":1,"lastInsertId":3})");  // sweep
  EXPECT_EQ(*databases.select(db_, "SELECT value, expires_at FROM kv WHERE key = $1", values(R"(["[\"c\"]"])")),
            R"([{"value":"3","expires_at":300}])");  // get
  EXPECT_EQ(*databases.execute(db_, "DELETE FROM kv WHERE key = $1 AND expires_at IS NOT NULL AND expires_at <= $2",
                               values(R"(["[\"c\"]",300])")),
            R"({"rowsAffected":1,"lastInsertId":3})");  // delExpired
  EXPECT_EQ(
      *databases.select(db_, "DELETE FROM kv WHERE key = $1 RETURNING value, expires_at", values(R"(["[\"a\"]"])")),
      R"([{"value":"1","expires_at":null}])");  // take
  ASSERT_TRUE(databases.execute(db_, set, values(R"(["[\"d\"]","4",null])")));
  ASSERT_TRUE(databases.execute(db_, "DELETE FROM kv WHERE key = $1", values(R"(["[\"d\"]"])")));  // del
  ASSERT_TRUE(databases.execute(db_, set, values(R"(["[\"e\"]","5",null])")));
  EXPECT_EQ(*databases.select(db_, "SELECT key, value, expires_at FROM kv", {}),
            R"([{"key":"[\"e\"]","value":"5","expires_at":null}])");  // list
  // And the plain housekeeping a migration or the page may do.
  for (const char* allowed :
       {"CREATE INDEX IF NOT EXISTS kv_expiry ON kv (expires_at)", "BEGIN", "SAVEPOINT s", "RELEASE s", "COMMIT",
        "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, t TEXT)",
        "SELECT COUNT(*) AS n, max(length(value)) AS m FROM kv WHERE key LIKE '%e%'"}) {
    auto ran = databases.execute(db_, allowed, {});
    EXPECT_TRUE(ran) << allowed << ": " << ran.error();
  }
}

// The page's SQL stays inside its database: no other file is written, no pragma or
// unlisted function runs, and each refusal says what was refused.
TEST_F(SqlFacility, RefusesWhatReachesFilesPragmasOrNativeCode) {
  SqlDatabases databases(dir_, registered_migrations());
  ASSERT_TRUE(databases.load(db_));
  const std::string outside = (dir_.parent_path() / "outside.db").string();
  struct Case {
    std::string query;
    const char* error;
  };
  const Case cases[] = {
      {"ATTACH DATABASE '" + outside + "' AS other", "sql: not allowed: ATTACH"},
      {"DETACH DATABASE other", "sql: not allowed: DETACH"},
      {"VACUUM INTO '" + outside + "'", "sql: not allowed: VACUUM"},
      {"VACUUM", "sql: not allowed: VACUUM"},
      {"SELECT fts3_tokenizer('simple') AS pointer", R"(sql: not allowed: function "fts3_tokenizer")"},
      {"SELECT load_extension('/tmp/nothing.so') AS x", R"(sql: not allowed: function "load_extension")"},
      {"SELECT zeroblob(1000000000) AS z", R"(sql: not allowed: function "zeroblob")"},
      {"PRAGMA journal_mode = OFF", R"(sql: not allowed: pragma "journal_mode")"},
      {"PRAGMA writable_schema = 1", R"(sql: not allowed: pragma "writable_schema")"},
      {"PRAGMA temp_store_directory = '/tmp'", R"(sql: not allowed: pragma "temp_store_directory")"},
      {"SELECT * FROM pragma_table_info('kv')", R"(sql: not allowed: pragma "table_info")"},
      {"CREATE TEMP TABLE scratch (x)", R"(sql: not allowed: database "temp")"},
      {"SELECT * FROM temp.sqlite_master", R"(sql: not allowed: database "temp")"},
      {"CREATE TRIGGER t AFTER INSERT ON kv BEGIN DELETE FROM kv; END", "sql: not allowed: CREATE TRIGGER"},
      {"CREATE VIEW v AS SELECT key FROM kv", "sql: not allowed: CREATE VIEW"},
      {"CREATE VIRTUAL TABLE f USING fts3(x)", "sql: not allowed: CREATE VIRTUAL TABLE"},
      {"DROP TABLE kv", "sql: not allowed: DROP TABLE"},
      {"ALTER TABLE kv ADD COLUMN extra TEXT", "sql: not allowed: ALTER TABLE"},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
       "sql: not allowed: WITH RECURSIVE"},
  };
  for (const auto& c : cases) {
    auto executed = databases.execute(db_, c.query, {});
    ASSERT_FALSE(executed) << c.query;
    EXPECT_EQ(executed.error(), c.error) << c.query;
    auto selected = databases.select(db_, c.query, {});
    ASSERT_FALSE(selected) << c.query;
    EXPECT_EQ(selected.error(), c.error) << c.query;
  }
  EXPECT_FALSE(fs::exists(outside));
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.parent_path())) {
    files.push_back(fs::relative(entry.path(), dir_.parent_path()).string());
  }
  EXPECT_EQ(files, (std::vector<std::string>{"config", "config/orvex-state.db"}));
  // The refusals change nothing: the table is there and answers.
  EXPECT_EQ(*databases.select(db_, "SELECT count(*) AS n FROM kv", {}), R"([{"n":0}])");
}

}  // namespace
}  // namespace orvex::facilities
