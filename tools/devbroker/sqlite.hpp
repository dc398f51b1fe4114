#pragma once
// A small RAII layer over SQLite: one connection, prepared statements with bound parameters.
// SQL text is always a constant; values only ever travel as bound parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zorv::devbroker {

class Statement {
 public:
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t value);
  Status bind_null(int index);

  // Runs one step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs the statement to its end, expecting no rows.
  Status run();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error error(std::string_view what) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  // Opens (creating if needed) the file at `path`; an empty path opens a private in-memory
  // database. A file created here has mode 0600 whatever the umask (it holds password
  // verifiers); an existing file keeps its mode. Error: "open SQLite database" with SQLite's
  // message, or with the step that failed to create the file.
  static Result<Database> open(const std::string& path);
  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Database& operator=(Database&&) = delete;
  ~Database();

  Result<Statement> prepare(std::string_view sql);
  // Runs constant SQL without parameters (schema set-up).
  Status execute(std::string_view sql);
  // Rows changed by the last statement.
  int changes() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace zorv::devbroker
