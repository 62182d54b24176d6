#pragma once
#include <expected>
#include <optional>
#include <string>

struct sqlite3;

namespace orvex::facilities {

// Keeps the page's SQL inside its own database: no other database can be attached (so no
// ATTACH or VACUUM INTO writes a file elsewhere), defensive mode on, the FTS3 tokenizer
// switch and extension loading off, schema-borne functions untrusted, and an authorizer that
// allows what the key-value store and its migrations use: reads and writes of the main
// database's tables, CREATE TABLE and CREATE INDEX, transactions and savepoints, and a short
// list of plain functions. Pragmas, other databases, triggers, views, virtual tables, DROP,
// ALTER and recursive queries are refused.
class SqlGuard {
 public:
  SqlGuard() = default;
  SqlGuard(const SqlGuard&) = delete;
  SqlGuard& operator=(const SqlGuard&) = delete;

  // Configures `handle` and installs the authorizer (this object must outlive the handle's
  // use). Fails with "sql: cannot secure the database: " and SQLite's text.
  std::expected<void, std::string> install(sqlite3* handle);

  // Forgets the last refusal; call before preparing each statement.
  void clear() {
    refused_.reset();
    stepping_ = false;
  }
  // Call once the statement is prepared, before stepping it: an ATTACH refused from now on
  // is VACUUM's own (VACUUM attaches its output while it runs).
  void stepping() { stepping_ = true; }
  // What the authorizer refused since `clear`, as the error text for the page:
  // "sql: not allowed: " and the refused action.
  const std::optional<std::string>& refusal() const { return refused_; }

 private:
  static int authorize(void* self, int action, const char* first, const char* second, const char* database,
                       const char* trigger_or_view);
  int refuse(std::string what);

  std::optional<std::string> refused_;
  bool stepping_ = false;
};

}  // namespace orvex::facilities
