/*
 * Wraps SQLite connections and prepared statements in move-only owners and turns failing result
 * codes into errors with SQLite's text. Database prepares Statements, Exec runs one through
 * Prepare and Run, and Transaction issues its BEGIN, COMMIT and ROLLBACK through Exec. Statements
 * hold the raw connection handle, not the Database object, so moving a Database does not disturb
 * them.
 */
#include "control/pkg/project/sqlite_db.h"

#include <utility>

#include "common/util/log_if_failed.h"

namespace volara::control::sqlite {

namespace {

// Call this before anything else uses the connection, since the next call can replace the message.
// The handle is null when opening could not allocate it.
util::Error DbError(sqlite3* db) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return util::Error(util::ErrorKind::kIo, msg != nullptr ? msg : "out of memory");
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // An unfinalized old statement would leak and keep Close() failing.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end after this call.
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::BindNull(int index) { sqlite3_bind_null(stmt_, index); }

util::Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return util::Fail(DbError(db_));
}

util::Status Statement::Run() {
  for (;;) {
    auto row = Step();
    if (!row) return util::Fail(row.error());
    if (!*row) return {};
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings; clearing them makes a parameter that is not bound again
  // NULL.
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

// Ask this before Int() or Text(), because the type is undefined once SQLite has converted the
// value.
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  // Fetch the text before its byte count, as the conversion can change the length.
  const auto* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // Unlike sqlite3_close, this accepts open statements and frees the connection once they are
    // finalized.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

util::Result<Database> Database::Open(const std::string& path, bool read_only) {
  sqlite3* db = nullptr;
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // URIs stay off: a chosen file name is a file name, never a set of connection options.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    util::Error err = DbError(db);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    sqlite3_close_v2(db);
    return util::Fail(std::move(err));
  }
  sqlite3_busy_timeout(db, 5000);
  return Database(db);
}

util::Result<Statement> Database::Prepare(std::string_view sql) {
  if (db_ == nullptr) return util::Fail(util::ErrorKind::kFailedPrecondition, "no database is open");
  sqlite3_stmt* stmt = nullptr;
  // No tail is requested, so only the first statement in sql is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return util::Fail(DbError(db_));
  }
  return Statement(db_, stmt);
}

util::Status Database::Exec(std::string_view sql) {
  auto stmt = Prepare(sql);
  if (!stmt) return util::Fail(stmt.error());
  return stmt->Run();
}

util::Status Database::Close() {
  if (db_ == nullptr) return {};
  if (sqlite3_close(db_) != SQLITE_OK) return util::Fail(DbError(db_));
  db_ = nullptr;
  return {};
}

// A failed BEGIN, such as one inside another transaction, shows in Began(); the destructor then
// leaves the outer transaction alone.
Transaction::Transaction(Database& db) : db_(db) { began_ = db_.Exec("BEGIN;").has_value(); }

Transaction::~Transaction() {
  if (began_) util::LogIfFailed(db_.Exec("ROLLBACK;"), "Cannot roll back a transaction.");
}

util::Status Transaction::Commit() {
  if (!began_) return util::Fail(util::ErrorKind::kFailedPrecondition, "no transaction");
  auto r = db_.Exec("COMMIT;");
  // After a failed COMMIT began_ stays set, so the destructor still rolls back.
  if (r) began_ = false;
  return r;
}

}  // namespace volara::control::sqlite
