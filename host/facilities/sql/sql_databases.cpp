/*
 * Keeps one guarded SQLite connection per database URL and runs the page's statements on it,
 * turning JSON values into bound parameters and rows into JSON. load has to come first: it creates
 * the file, installs the guard, applies the migrations and only then puts the connection in the
 * open_ map, where execute and select look it up. Two kinds of lock are at work, mutex_ for the
 * map and one in each connection for its statements, and they are never held together. Connections
 * are shared, so one that is closed during a statement lives until that statement is done.
 */
#include "facilities/sql/sql_databases.hpp"

#include <sqlite3.h>

#include <boost/json.hpp>

#include "facilities/sql/sql_guard.hpp"
#include "files/private_files.hpp"
#include "result.hpp"
#include "text/quote.hpp"

namespace orvex::facilities {
namespace json = boost::json;

// The destructor's body runs before the members go, so the guard, whose address SQLite holds for
// the authorizer, is still there while the handle closes.
struct SqlDatabases::Connection {
  sqlite3* handle = nullptr;
  SqlGuard guard;
  std::mutex mutex;
  ~Connection() { sqlite3_close_v2(handle); }
};

namespace {

std::string sqlite_error(sqlite3* handle) { return sqlite3_errmsg(handle); }

struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

// "sqlite:<name>": the name must be a plain file name inside the databases' directory.
Result<std::string> file_name(std::string_view db) {
  constexpr std::string_view scheme = "sqlite:";
  if (!db.starts_with(scheme)) return std::unexpected("sql: unsupported database " + text::quoted(db));
  std::string_view name = db.substr(scheme.size());
  // A leading dot rules out ".." as well as hidden files, and a NUL would cut the path short when
  // it reaches SQLite as a C string. "sqlite:orvex-state.db" gives "orvex-state.db".
  if (name.empty() || name.starts_with('.') || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::unexpected("sql: invalid database name " + text::quoted(db));
  }
  return std::string(name);
}

// Binds the page's values: "$N" and "?N" name the N-th value, a bare "?" takes the next.
Result<void> bind(sqlite3* handle, sqlite3_stmt* statement, const json::array& values) {
  const int count = sqlite3_bind_parameter_count(statement);
  std::size_t next = 0;
  for (int index = 1; index <= count; ++index) {
    const char* name = sqlite3_bind_parameter_name(statement, index);
    std::size_t position = next++;
    if (name && (name[0] == '$' || name[0] == '?') && name[1] >= '0' && name[1] <= '9') {
      // "$2" gives position 1, the second value. With "$2, $1" SQLite's index 1 is named "$2" and
      // so takes the second value. "$0" wraps to a huge position, which the range check below
      // refuses.
      position = std::strtoul(name + 1, nullptr, 10) - 1;
    } else if (name) {
      return std::unexpected("sql: unsupported parameter " + text::quoted(name) + " (use $1, $2, …)");
    }
    if (position >= values.size()) {
      return std::unexpected("sql: parameter " + std::to_string(position + 1) + " has no value");
    }
    const json::value& value = values[position];
    int rc = SQLITE_OK;
    switch (value.kind()) {
      case json::kind::null: rc = sqlite3_bind_null(statement, index); break;
      case json::kind::bool_: rc = sqlite3_bind_int64(statement, index, value.get_bool() ? 1 : 0); break;
      case json::kind::int64: rc = sqlite3_bind_int64(statement, index, value.get_int64()); break;
      case json::kind::uint64:
        rc = sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value.get_uint64()));
        break;
      case json::kind::double_: rc = sqlite3_bind_double(statement, index, value.get_double()); break;
      case json::kind::string:
        rc = sqlite3_bind_text64(statement, index, value.get_string().data(), value.get_string().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case json::kind::array:
      case json::kind::object: {
        // Arrays and objects are stored as their JSON text. The string dies with this block,
        // before the statement is stepped, so SQLite must copy it, which SQLITE_TRANSIENT asks
        // for.
        std::string text = json::serialize(value);
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(handle));
  }
  return {};
}

json::value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
      return json::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB: {
      // A blob becomes an array of numbers, x'01ff' giving [1,255]; an empty one gives []. It does
      // not go back the same way, since bind stores an array as JSON text.
      json::array bytes;
      auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default: return nullptr;
  }
}

// Prepares one statement (text after it is refused, so one call runs one statement),
// binds, and steps through its rows. What the guard refused is told as such.
Result<json::array> run(sqlite3* handle, SqlGuard& guard, std::string_view query, const json::array& values,
                        bool collect_rows) {
  guard.clear();
  auto failure = [&] { return std::unexpected(guard.refusal().value_or(sqlite_error(handle))); };
  Statement statement;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(handle, query.data(), static_cast<int>(query.size()), &statement.handle, &tail) != SQLITE_OK) {
    return failure();
  }
  // Blank text or a lone comment prepares without error but yields no statement.
  if (!statement.handle) return std::unexpected("sql: empty statement");
  // For "SELECT 1; SELECT 2" tail points past the first semicolon and the "S" is refused, before
  // anything has been stepped. Trailing spaces and semicolons pass; a comment after the semicolon
  // does not.
  for (const char* rest = tail; rest && rest < query.data() + query.size(); ++rest) {
    if (!std::isspace(static_cast<unsigned char>(*rest)) && *rest != ';') {
      return std::unexpected("sql: one statement per call");
    }
  }
  if (auto bound = bind(handle, statement.handle, values); !bound) return std::unexpected(bound.error());
  guard.stepping();
  json::array rows;
  for (;;) {
    const int rc = sqlite3_step(statement.handle);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failure();
    if (!collect_rows) continue;
    json::object row;
    for (int column = 0; column < sqlite3_column_count(statement.handle); ++column) {
      // Columns of the same name share one key, and the last one wins.
      row[sqlite3_column_name(statement.handle, column)] = column_value(statement.handle, column);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Unlike run, takes several statements at once, as a migration may hold, but binds no values.
Result<void> exec(sqlite3* handle, SqlGuard& guard, const char* sql) {
  guard.clear();
  char* message = nullptr;
  if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the free, since message is SQLite's memory and gone after it.
    std::string text = guard.refusal().value_or(message ? message : sqlite_error(handle));
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

// Applies the migrations not yet recorded in the database, each in its own transaction.
Result<void> migrate(sqlite3* handle, SqlGuard& guard, const std::vector<Migration>& migrations) {
  if (auto made = exec(handle, guard,
                       "CREATE TABLE IF NOT EXISTS _orvex_migrations (version INTEGER PRIMARY KEY, "
                       "description TEXT NOT NULL, applied_at INTEGER NOT NULL)");
      !made) {
    return made;
  }
  for (const auto& migration : migrations) {
    auto applied =
        run(handle, guard, "SELECT 1 FROM _orvex_migrations WHERE version = $1", json::array{migration.version}, true);
    if (!applied) return std::unexpected(applied.error());
    if (!applied->empty()) continue;
    if (auto begun = exec(handle, guard, "BEGIN IMMEDIATE"); !begun) return begun;
    auto done = exec(handle, guard, migration.statement.c_str());
    if (done) {
      // Recorded in the same transaction, so the change and its record stand or fall together. If
      // version 2 succeeds and 3 fails, the next load starts again at 3.
      auto recorded = run(handle, guard,
                          "INSERT INTO _orvex_migrations (version, description, applied_at) "
                          "VALUES ($1, $2, CAST(strftime('%s','now') AS INTEGER) * 1000)",
                          json::array{migration.version, json::string(migration.description)}, false);
      if (!recorded) done = std::unexpected(recorded.error());
    }
    if (!done) {
      (void)exec(handle, guard, "ROLLBACK");
      return std::unexpected("migration " + std::to_string(migration.version) + " (" + migration.description +
                             ") failed: " + done.error());
    }
    if (auto committed = exec(handle, guard, "COMMIT"); !committed) return committed;
  }
  return {};
}

}  // namespace

// The key is the full URL that load is given, not the file name. A recorded version is skipped, so
// a schema change needs a new entry with a new version; editing an old one does not reach
// databases that have it.
std::map<std::string, std::vector<Migration>> registered_migrations() {
  return {{"sqlite:orvex-state.db",
           {{1, "create kv table",
             "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at INTEGER)"}}}};
}

SqlDatabases::SqlDatabases(std::filesystem::path directory, std::map<std::string, std::vector<Migration>> migrations)
    : directory_(std::move(directory)), migrations_(std::move(migrations)) {}

SqlDatabases::~SqlDatabases() = default;

Result<void> SqlDatabases::load(std::string_view db) {
  auto name = file_name(db);
  if (!name) return std::unexpected(name.error());
  // Held to the end, so two loads of one database cannot both migrate it; look-ups of other
  // databases wait meanwhile.
  std::lock_guard lock(mutex_);
  if (open_.contains(db)) return {};
  if (auto made = files::make_private_dir(directory_); !made) return std::unexpected("sql: " + made.error());

  // Owned only here until it enters the map, so each early return closes the handle and leaves the
  // database unloaded.
  auto connection = std::make_shared<Connection>();
  const std::string path = (directory_ / *name).string();
  // SQLite creates a database 0644 and its journals with the database's mode: made 0600
  // here first, none of them is readable by another account.
  if (auto made = files::touch_private_file(path); !made) return std::unexpected("sql: " + made.error());
  if (sqlite3_open_v2(path.c_str(), &connection->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    return std::unexpected(connection->handle ? sqlite_error(connection->handle) : "sql: cannot open " + path);
  }
  // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(connection->handle, 5000);
  // Comes before the migrations, so they too run under the guard: one that drops or alters a table
  // would be refused.
  if (auto secured = connection->guard.install(connection->handle); !secured) return secured;
  if (auto found = migrations_.find(std::string(db)); found != migrations_.end()) {
    if (auto migrated = migrate(connection->handle, connection->guard, found->second); !migrated) return migrated;
  }
  open_.emplace(std::string(db), std::move(connection));
  return {};
}

// Holds mutex_ for the look-up alone, so a slow statement on one database does not delay calls on
// another.
Result<std::shared_ptr<SqlDatabases::Connection>> SqlDatabases::connection(std::string_view db) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(db);
  if (found == open_.end()) return std::unexpected("sql: database " + text::quoted(db) + " is not loaded");
  return found->second;
}

Result<std::string> SqlDatabases::execute(std::string_view db, std::string_view query, const json::array& values) {
  auto connection = this->connection(db);
  if (!connection) return std::unexpected(connection.error());
  // Released before the shared pointer is, so the mutex outlives its lock even if close has
  // dropped the map's share. The counters read below belong to the connection, so they must be
  // read under the same lock as the statement.
  std::lock_guard lock((*connection)->mutex);
  sqlite3* handle = (*connection)->handle;
  auto rows = run(handle, (*connection)->guard, query, values, false);
  if (!rows) return std::unexpected(rows.error());
  json::object answer;
  answer["rowsAffected"] = sqlite3_changes64(handle);
  answer["lastInsertId"] = sqlite3_last_insert_rowid(handle);
  return json::serialize(answer);
}

Result<std::string> SqlDatabases::select(std::string_view db, std::string_view query, const json::array& values) {
  auto connection = this->connection(db);
  if (!connection) return std::unexpected(connection.error());
  std::lock_guard lock((*connection)->mutex);
  auto rows = run((*connection)->handle, (*connection)->guard, query, values, true);
  if (!rows) return std::unexpected(rows.error());
  return json::serialize(*rows);
}

Result<void> SqlDatabases::close(std::string_view db) {
  std::lock_guard lock(mutex_);
  if (auto found = open_.find(db); found != open_.end()) open_.erase(found);
  return {};
}

}  // namespace orvex::facilities
