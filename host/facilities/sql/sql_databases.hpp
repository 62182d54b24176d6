#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

struct sqlite3;

namespace orvex::facilities {

struct Migration {
  int version;
  std::string description;
  std::string statement;
};

// The page's SQLite databases, named by URL ("sqlite:orvex-state.db"): files in one
// directory, migrations applied once per database (recorded in the database itself),
// statements prepared with positional parameters ($1, $2, … or ?1, ?2, …) and never
// built from text. One connection per database; calls on it are serialised. Every
// connection is guarded (sql_guard.hpp): the page's SQL cannot reach other files, pragmas
// or native code.
class SqlDatabases {
 public:
  SqlDatabases(std::filesystem::path directory, std::map<std::string, std::vector<Migration>> migrations);
  ~SqlDatabases();
  SqlDatabases(const SqlDatabases&) = delete;
  SqlDatabases& operator=(const SqlDatabases&) = delete;

  // Opens the database (creating the directory and file when missing) and applies its
  // pending migrations. Loading an open database changes nothing.
  std::expected<void, std::string> load(std::string_view db);
  // Runs one statement; answers {"rowsAffected": n, "lastInsertId": id} as JSON text.
  std::expected<std::string, std::string> execute(std::string_view db, std::string_view query,
                                                  const boost::json::array& values);
  // Runs one statement; answers its rows as a JSON array of objects keyed by column name.
  std::expected<std::string, std::string> select(std::string_view db, std::string_view query,
                                                 const boost::json::array& values);
  std::expected<void, std::string> close(std::string_view db);

 private:
  struct Connection;
  std::expected<std::shared_ptr<Connection>, std::string> connection(std::string_view db);

  std::filesystem::path directory_;
  std::map<std::string, std::vector<Migration>> migrations_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> open_;
};

// The migrations the host registers: version 1 of "sqlite:orvex-state.db" creates the
// key-value table.
std::map<std::string, std::vector<Migration>> registered_migrations();

}  // namespace orvex::facilities
