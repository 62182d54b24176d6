/*
 * Decides what a connection's SQL may do, through settings and an authorizer that SQLite calls
 * while it prepares statements. install applies both and must run before any page SQL does.
 * authorize lets a short list of actions and functions through and denies the rest; refuse keeps
 * the reason, so that the caller can report it in place of SQLite's general error.
 */
#include "facilities/sql/sql_guard.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "text/quote.hpp"

namespace orvex::facilities {
namespace {

// Plain functions of values: no state, no files, no pointers, no large allocations.
constexpr std::array<std::string_view, 20> k_functions = {
    "abs",    "avg",    "coalesce", "count", "glob",   "ifnull", "json_extract", "json_valid", "length", "like",
    "lower",  "max",    "min",      "nullif", "strftime", "substr", "sum",      "total",      "typeof", "upper",
};

// SQLite passes null for arguments an action does not have, and a view cannot be built from null.
std::string_view or_empty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Names of the refused actions that take no argument worth quoting.
std::string_view action_name(int action) {
  switch (action) {
    case SQLITE_CREATE_TEMP_INDEX: return "CREATE TEMP INDEX";
    case SQLITE_CREATE_TEMP_TABLE: return "CREATE TEMP TABLE";
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TRIGGER: return "CREATE TRIGGER";
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VIEW: return "CREATE VIEW";
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX: return "DROP INDEX";
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE: return "DROP TABLE";
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER: return "DROP TRIGGER";
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW: return "DROP VIEW";
    case SQLITE_DETACH: return "DETACH";
    case SQLITE_ALTER_TABLE: return "ALTER TABLE";
    case SQLITE_ANALYZE: return "ANALYZE";
    case SQLITE_CREATE_VTABLE: return "CREATE VIRTUAL TABLE";
    case SQLITE_DROP_VTABLE: return "DROP VIRTUAL TABLE";
    case SQLITE_RECURSIVE: return "WITH RECURSIVE";
    default: return "this statement";
  }
}

}  // namespace

std::expected<void, std::string> SqlGuard::install(sqlite3* handle) {
  // ATTACH, and VACUUM which attaches its output, fail past this limit whatever the authorizer says.
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  struct Setting {
    int option;
    int value;
  };
  constexpr Setting settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
  };
  for (const auto& setting : settings) {
    // Starts at -1, which matches neither 0 nor 1, so only a value SQLite reports back passes. A
    // setting that did not take effect fails the install.
    int now = -1;
    if (sqlite3_db_config(handle, setting.option, setting.value, &now) != SQLITE_OK || now != setting.value) {
      return std::unexpected(std::string("sql: cannot secure the database: ") + sqlite3_errmsg(handle));
    }
  }
  // SQLite keeps this pointer, so the guard must stay at its address for as long as the handle is
  // open.
  if (sqlite3_set_authorizer(handle, &SqlGuard::authorize, this) != SQLITE_OK) {
    return std::unexpected(std::string("sql: cannot secure the database: ") + sqlite3_errmsg(handle));
  }
  return {};
}

int SqlGuard::refuse(std::string what) {
  // The first reason is kept: a later refusal in the same statement does not replace it.
  if (!refused_) refused_ = "sql: not allowed: " + std::move(what);
  return SQLITE_DENY;
}

int SqlGuard::authorize(void* self, int action, const char* first, const char* second, const char* database,
                        const char*) {
  auto& guard = *static_cast<SqlGuard*>(self);
  // Whatever names a database names the main one; "temp" and attached ones are out.
  if (database && std::string_view(database) != "main") {
    return guard.refuse("database " + text::quoted(database));
  }
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_REINDEX:  // part of CREATE INDEX
      return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
      // Pragmas also come as table-valued functions; those are pragmas all the same.
      const std::string_view table = or_empty(first);
      if (table.starts_with("pragma_")) return guard.refuse("pragma " + text::quoted(table.substr(7)));
      return SQLITE_OK;
    }
    case SQLITE_PRAGMA: return guard.refuse("pragma " + text::quoted(or_empty(first)));
    // VACUUM issues an ATTACH of its own while it is stepped, so one seen after stepping began is
    // reported as VACUUM.
    case SQLITE_ATTACH: return guard.refuse(guard.stepping_ ? "VACUUM" : "ATTACH");
    case SQLITE_FUNCTION: {
      // The function's name comes as the second argument. The LIKE and GLOB operators arrive here
      // as like and glob, and the migrations' records need strftime.
      const std::string_view name = or_empty(second);
      if (std::find(k_functions.begin(), k_functions.end(), name) != k_functions.end()) return SQLITE_OK;
      return guard.refuse("function " + text::quoted(name));
    }
    // Actions not listed above are denied, so a kind that SQLite adds later is refused as "this
    // statement".
    default: return guard.refuse(std::string(action_name(action)));
  }
}

}  // namespace orvex::facilities
