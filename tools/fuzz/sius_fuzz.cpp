/*
 * Builds a throwaway SQLite competition file from the input, imports its phases into a project and
 * checks the start rows that come out. One Reader runs through the whole input, so the order of
 * the reads decides what each byte means: options first, then table after table. The project is
 * created once and shared by all inputs, so each run deletes the start rows it has checked.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/bus/bus.h"
#include "common/util/logger.h"
#include "control/pkg/project/project_api.h"
#include "tools/fuzz/fuzz_check.h"
#include "tools/fuzz/fuzz_reader.h"

namespace fs = std::filesystem;

namespace {

using volara::fuzz::Reader;

// A SIUS Rank ".srkl" file is written by another program: any column may hold any SQLite value (NULL,
// numbers past 32 bits, reals, texts that are not UTF-8, blobs). The input fills the tables the
// import reads, with identifiers drawn from a few so the joins meet.
void BindValue(sqlite3_stmt* stmt, int index, Reader& in) {
  // Integers take two of the six cases; an input that has run out reads 0 and binds NULL.
  switch (in.Byte() % 6) {
    case 0:
      sqlite3_bind_null(stmt, index);
      break;
    case 1:
    case 2:
      sqlite3_bind_int64(stmt, index, in.Number());
      break;
    case 3: {
      int64_t bits = in.Int64();
      double d = 0;
      static_assert(sizeof d == sizeof bits);
      // Copies the bit pattern, so infinities, NaN and denormals come up too; SQLite stores a NaN
      // as NULL.
      std::memcpy(&d, &bits, sizeof d);
      sqlite3_bind_double(stmt, index, d);
      break;
    }
    case 4: {
      std::string t = in.Text();
      // The length is passed, so a zero byte inside the text does not cut it short, and
      // SQLITE_TRANSIENT makes SQLite copy the bytes before t goes out of scope.
      sqlite3_bind_text(stmt, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      std::string b = in.Text(16);
      sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
  }
}

void BindId(sqlite3_stmt* stmt, int index, Reader& in) {
  // Only id0 to id3 exist: a byte of 6 gives id2. Nothing stops two rows of a table from drawing
  // the same one.
  std::string id = "id" + std::to_string(in.Byte() % 4);
  sqlite3_bind_text(stmt, index, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

void BindDeleteDate(sqlite3_stmt* stmt, int index, Reader& in) {
  // Three byte values in four give the same fixed date, the rest any value; the literal outlives
  // the statement, so SQLITE_STATIC will do.
  if (in.Byte() % 4 != 0) {
    sqlite3_bind_text(stmt, index, "1753-01-01 00:00:00", -1, SQLITE_STATIC);
  } else {
    BindValue(stmt, index, in);
  }
}

struct Table {
  const char* insert;
  // For each column: 'i' an identifier, 'd' a deletion date, 'v' any value.
  const char* columns;
};

// Each string of letters must be as long as its list of question marks and follow the column order
// of the CREATE TABLE below.
constexpr Table kTables[] = {
    {"INSERT INTO ShootEvent VALUES (?,?,?)", "ivv"},
    {"INSERT INTO Phase VALUES (?,?,?,?,?)", "iivvv"},
    {"INSERT INTO XpoNode VALUES (?,?,?)", "ivd"},
    {"INSERT INTO Entry VALUES (?,?,?,?)", "ivvv"},
    {"INSERT INTO EntryAssignment VALUES (?,?,?,?,?)", "iiivv"},
};

bool WriteCompetition(const std::string& path, Reader& in) {
  std::error_code ec;
  // Tables left from the previous input would make CREATE TABLE fail.
  fs::remove(path, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // The columns have no declared type, so SQLite keeps each value in the class it was bound with
  // instead of converting it.
  sqlite3_exec(
      db,
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
      "CREATE TABLE ShootEvent (UniqueIdentifier, EventCode, 'Index');"
      "CREATE TABLE Phase (UniqueIdentifier, xpoShootEvent, 'Index', StartDateTime, RelayIndexOffset);"
      "CREATE TABLE XpoNode (UniqueIdentifier, Name, DeleteDate);"
      "CREATE TABLE Entry (UniqueIdentifier, StartNumber, FirstName, Nation);"
      "CREATE TABLE EntryAssignment (UniqueIdentifier, xpoPhase, xpoEntry, RelayIndexDraft, TargetNumber);",
      nullptr, nullptr, nullptr);
  for (const Table& table : kTables) {
    sqlite3_stmt* stmt = nullptr;
    // Also catches a table that was not created above, as its INSERT then fails to compile.
    if (sqlite3_prepare_v2(db, table.insert, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    for (int rows = in.Byte() % 6; rows > 0; --rows) {
      int index = 1;
      for (const char* c = table.columns; *c != '\0'; ++c, ++index) {
        if (*c == 'i')
          BindId(stmt, index, in);
        else if (*c == 'd')
          BindDeleteDate(stmt, index, in);
        else
          BindValue(stmt, index, in);
      }
      sqlite3_step(stmt);
      // A stepped statement refuses new bindings until it is reset.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  return sqlite3_close(db) == SQLITE_OK;
}

class NoDialogs : public volara::control::FileDialogs {
 public:
  volara::util::Result<std::string> OpenFile(const std::string&,
                                             const std::vector<volara::control::FileFilter>&) override {
    return next;
  }
  volara::util::Result<std::string> SaveFile(const std::string&,
                                             const std::vector<volara::control::FileFilter>&) override {
    return next;
  }
  std::string next;
};

struct World {
  fs::path dir;
  volara::bus::Context ctx;
  std::shared_ptr<NoDialogs> dialogs = std::make_shared<NoDialogs>();
  std::unique_ptr<volara::control::project::ProjectApi> api;
};

World& TheWorld() {
  static World* world = [] {
    volara::util::SetConsoleLogging(false);
    auto* w = new World();
    char pattern[] = "/tmp/volara-sius-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    w->dir = pattern;
    fs::create_directories(w->dir / "event");
    w->api = std::make_unique<volara::control::project::ProjectApi>(w->dialogs, w->dir / "event");
    w->api->SetContext(&w->ctx);
    w->dialogs->next = (w->dir / "project").string();
    if (w->api->CreateDatabaseFile().empty()) std::abort();
    return w;
  }();
  return *world;
}

}  // namespace

// Options of the import dialog first, then the competition's tables. Every phase the file lists is
// imported; whatever comes in must satisfy the start list's own rules.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  Reader in(data, size);
  const uint8_t flags = in.Byte();
  const bool overwrite = flags & 1;
  const bool letters = flags & 2;
  const int64_t shift = in.Number();
  const std::string prefix = in.Text(16);
  const std::string file = (w.dir / "competition.srkl").string();
  // A file that could not be written says nothing about the import, so the input is skipped.
  if (!WriteCompetition(file, in)) return 0;

  auto phases = w.api->GetSiusRankPhaseList(file);
  for (const auto& phase : phases) {
    w.api->ImportSiusRank(file, phase.Id, "", prefix, overwrite, shift, letters);
  }
  for (const auto& row : w.api->ListStartData()) {
    FUZZ_CHECK(row.TNum >= 1 && row.TNum <= 999);
    FUZZ_CHECK(row.StartNum <= 999999);
    FUZZ_CHECK(!row.Relay.empty());
    FUZZ_CHECK(row.LName.empty() || (row.LName.size() == 1 && row.LName[0] >= 'A' && row.LName[0] <= 'Z'));
    // Relay and target number together name the row to delete; a row left here could turn up in
    // the checks of a later input.
    w.api->DeleteStartData(row.Relay, static_cast<int64_t>(row.TNum));
  }
  return 0;
}
