/*
 * Wraps an SQLite connection and its prepared statements so that destructors release the handles
 * and failures come back as error values. Database::open first creates the file when a path is
 * given, then opens the connection. prepare hands out a Statement that borrows the connection's
 * pointer; its parameters are bound before stepping, and columns are read while a row is current.
 */
#include "tools/devbroker/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv::devbroker {

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Error Statement::error(std::string_view what) const {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db_));
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not outlive it.
Status Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return fail(error("bind SQLite parameter"));
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error("bind SQLite parameter"));
  return {};
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error("bind SQLite parameter"));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error("run SQLite statement"));
}

// Rows that do appear are stepped over and discarded; the first error ends the loop.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return {};
  }
}

std::string Statement::text(int column) const {
  // Fetched before the length, because the fetch may convert the value and the length must be that
  // of the converted text. NULL comes back as an empty string; is_null tells the two apart.
  const auto* p = sqlite3_column_text(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::~Database() {
  // The v2 close is deferred while statements are unfinalized, so a Statement may still be
  // finalized after its Database is gone.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

namespace {

// The store holds password verifiers: a file created here is readable and writable by its owner
// only, whatever the umask. SQLite gives its journal and WAL files the mode of the database file.
// An existing file keeps the mode its owner gave it.
Status create_owner_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return fail(Error("open SQLite database", Error("create " + path + ": " + std::strerror(errno))));
  }
  // The umask can only take bits away from the mode given to open: 0600 under umask 0277 becomes
  // 0400. fchmod sets exactly 0600.
  const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  // Saved here because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!ok) return fail(Error("open SQLite database", Error("set mode of " + path + ": " + std::strerror(err))));
  return {};
}

}  // namespace

Result<Database> Database::open(const std::string& path) {
  if (!path.empty()) {
    if (auto created = create_owner_only(path); !created) return fail(std::move(created).error());
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
  // once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails; it carries the message and still
    // has to be closed.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return fail(Error("open SQLite database", Error(message)));
  }
  // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db, 2000);
  return Database(db);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return fail(Error(std::string("prepare SQLite statement: ") + sqlite3_errmsg(db_)));
  }
  return Statement(db_, stmt);
}

Status Database::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(std::move(stmt).error());
  return stmt->run();
}

int Database::changes() const { return sqlite3_changes(db_); }

}  // namespace zorv::devbroker
