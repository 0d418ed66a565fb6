#pragma once

// A thin RAII layer over the SQLite C API: one connection, prepared statements with bound
// parameters, and failures returned as util::Result (kind kIo, SQLite's text). Nothing here is thread-safe on
// its own; the owner of a connection serialises its use.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/util/result.h"

namespace volara::control::sqlite {

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQLite.
  void Bind(int index, int64_t value);
  void Bind(int index, std::string_view value);
  void BindNull(int index);

  // One step: true with a row, false when done; the error when the step failed.
  util::Result<bool> Step();
  // Runs to the end, discarding rows.
  util::Status Run();
  // Ready for new bindings and another run.
  void Reset();

  int ColumnCount() const;
  bool IsNull(int column) const;
  int64_t Int(int column) const;
  // NULL reads as the empty text.
  std::string Text(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens (and for read-write, creates) the file. SQLite reads nothing yet, so a file that is not a
  // database only fails at the first statement.
  static util::Result<Database> Open(const std::string& path, bool read_only = false);

  bool IsOpen() const { return db_ != nullptr; }
  util::Result<Statement> Prepare(std::string_view sql);
  // A statement without parameters, run to the end.
  util::Status Exec(std::string_view sql);
  // Fails, and keeps the connection, while statements are still open.
  util::Status Close();

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Groups statements into one commit; rolls back when left without Commit().
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool Began() const { return began_; }
  util::Status Commit();

 private:
  Database& db_;
  bool began_ = false;
};

}  // namespace volara::control::sqlite
