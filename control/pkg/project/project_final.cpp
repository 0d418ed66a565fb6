/*
 * Stores finals in the project database and reads them back. SaveFinal writes a complete final in
 * one transaction: the head row in FINALS, then shots, standings, eliminations and shoot-offs
 * under the same event code. LoadFinal rebuilds the record from these tables without the
 * standings, which ListFinalStanding reads separately. Nested data is kept as JSON text, and each
 * access to the database runs under mu_.
 */
#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "control/pkg/project/project_api.h"

namespace volara::control::project {

namespace {

// Run at the start of each save, so a project file without these tables gets them with its first
// final. IF NOT EXISTS leaves existing tables as they are, which means a column added here does
// not reach them.
constexpr const char* kSqlCreateFinalTables[] = {
    "CREATE TABLE IF NOT EXISTS 'FINALS' ('EVENT_CODE' TEXT PRIMARY KEY, 'EVENT_NAME' TEXT, 'STATUS' TEXT, "
    "'STARTED' TEXT, 'FORMAT' TEXT, 'FINALISTS' TEXT, 'SHOOT_OFF_ARMED' TEXT);",
    "CREATE TABLE IF NOT EXISTS 'FINAL_SHOTS' ('EVENT_CODE' TEXT, 'SEQ' INTEGER, 'TARGET_NUMBER' INTEGER, "
    "'SHOT_ID' TEXT, 'O_SCORE' INTEGER, 'MODE' TEXT, 'DISABLED' INTEGER, 'MANUAL' INTEGER, 'EXTRA' INTEGER, "
    "'SHOT' TEXT, PRIMARY KEY ('EVENT_CODE', 'SEQ'));",
    "CREATE TABLE IF NOT EXISTS 'FINAL_STANDINGS' ('EVENT_CODE' TEXT, 'SHOT' INTEGER, 'ROWS' TEXT, "
    "PRIMARY KEY ('EVENT_CODE', 'SHOT'));",
    "CREATE TABLE IF NOT EXISTS 'FINAL_ELIMINATIONS' ('EVENT_CODE' TEXT, 'TARGET_NUMBER' INTEGER, "
    "'AFTER_SHOT' INTEGER, 'PLACE' INTEGER);",
    "CREATE TABLE IF NOT EXISTS 'FINAL_SHOOT_OFFS' ('EVENT_CODE' TEXT, 'TARGET_NUMBER' INTEGER, "
    "'AFTER_SHOT' INTEGER, 'ROUND' INTEGER, 'O_SCORE' INTEGER, 'SHOT_ID' TEXT);",
};
constexpr const char* kSqlFinalExists = "SELECT 1 FROM FINALS WHERE EVENT_CODE = ?;";
// EVENT_CODE is the primary key, so saving the same event again replaces its head row.
constexpr const char* kSqlSaveFinal =
    "INSERT OR REPLACE INTO FINALS (EVENT_CODE, EVENT_NAME, STATUS, STARTED, FORMAT, FINALISTS, "
    "SHOOT_OFF_ARMED) "
    "VALUES (?,?,?,?,?,?,?);";
// The tables are not linked by foreign keys, so replacing the row in FINALS leaves the dependent
// rows alone and they are deleted here by event code.
constexpr const char* kSqlDeleteFinalRows[] = {
    "DELETE FROM FINAL_SHOTS WHERE EVENT_CODE = ?;",
    "DELETE FROM FINAL_STANDINGS WHERE EVENT_CODE = ?;",
    "DELETE FROM FINAL_ELIMINATIONS WHERE EVENT_CODE = ?;",
    "DELETE FROM FINAL_SHOOT_OFFS WHERE EVENT_CODE = ?;",
};
constexpr const char* kSqlAddFinalShot =
    "INSERT INTO FINAL_SHOTS (EVENT_CODE, SEQ, TARGET_NUMBER, SHOT_ID, O_SCORE, MODE, DISABLED, MANUAL, "
    "EXTRA, SHOT) "
    "VALUES (?,?,?,?,?,?,?,?,?,?);";
constexpr const char* kSqlAddFinalStanding =
    "INSERT INTO FINAL_STANDINGS (EVENT_CODE, SHOT, ROWS) VALUES (?,?,?);";
constexpr const char* kSqlAddElimination =
    "INSERT INTO FINAL_ELIMINATIONS (EVENT_CODE, TARGET_NUMBER, AFTER_SHOT, PLACE) VALUES (?,?,?,?);";
constexpr const char* kSqlAddShootOff =
    "INSERT INTO FINAL_SHOOT_OFFS (EVENT_CODE, TARGET_NUMBER, AFTER_SHOT, ROUND, O_SCORE, SHOT_ID) "
    "VALUES (?,?,?,?,?,?);";
constexpr const char* kSqlLoadFinal =
    "SELECT EVENT_CODE, EVENT_NAME, STATUS, STARTED, FORMAT, FINALISTS, SHOOT_OFF_ARMED FROM FINALS "
    "WHERE EVENT_CODE = ?;";
// STARTED is a text column, so the latest final is the one whose formatted time sorts last.
constexpr const char* kSqlRunningFinal =
    "SELECT EVENT_CODE FROM FINALS WHERE STATUS = 'running' ORDER BY STARTED DESC LIMIT 1;";
constexpr const char* kSqlLoadFinalShots = "SELECT SHOT FROM FINAL_SHOTS WHERE EVENT_CODE = ? ORDER BY SEQ;";
// The table has no sequence column. SaveFinal inserts in record order, and rowid brings that order
// back.
constexpr const char* kSqlLoadEliminations =
    "SELECT TARGET_NUMBER, AFTER_SHOT, PLACE FROM FINAL_ELIMINATIONS WHERE EVENT_CODE = ? ORDER BY rowid;";
constexpr const char* kSqlLoadShootOffs =
    "SELECT TARGET_NUMBER, AFTER_SHOT, ROUND, O_SCORE, SHOT_ID FROM FINAL_SHOOT_OFFS WHERE EVENT_CODE = ? "
    "ORDER BY rowid;";
constexpr const char* kSqlLoadStandings =
    "SELECT ROWS, SHOT FROM FINAL_STANDINGS WHERE EVENT_CODE = ? ORDER BY SHOT;";

// SQLite integers are signed 64-bit. A larger value is capped at INT64_MAX instead of turning
// negative.
int64_t Int(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }
// Counterpart for reading: a negative stored value becomes 0 rather than a huge unsigned number.
uint64_t UInt(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

template <class T>
T FromText(const std::string& text) {
  // The last argument turns parse exceptions off, so malformed text reaches FromJson as a
  // discarded value instead of throwing.
  return entity::FromJson<T>(entity::Json::parse(text, nullptr, false));
}

util::Status RunAll(sqlite::Database& db, const char* sql, const std::string& code) {
  auto s = db.Prepare(sql);
  if (!s) return util::Fail(s.error());
  s->Bind(1, code);
  return s->Run();
}

}  // namespace

// Replaces everything stored for the event with the given state, so callers pass the full record
// and all standings, not just what changed. With create set, an event that already has a final is
// refused with kAlreadyExists. An error on the way returns before the commit.
util::Status ProjectApi::SaveFinal(const finals::FinalRecord& record,
                                   const std::vector<finals::FinalStanding>& standings, bool create) {
  util::MutexLock lock(mu_);
  if (!db_.IsOpen()) return util::Fail(util::ErrorKind::kFailedPrecondition, "no project is open");
  // Runs before the transaction begins, so the tables remain even when the save itself is refused
  // or fails.
  for (const char* sql : kSqlCreateFinalTables) {
    if (auto r = db_.Exec(sql); !r) return util::Fail(r.error());
  }
  sqlite::Transaction tx(db_);
  if (!tx.Began()) return util::Fail(util::ErrorKind::kIo, "cannot begin a transaction");
  // Checked inside the transaction and under mu_, so no other save through this object can come
  // between the check and the insert.
  if (create) {
    auto s = db_.Prepare(kSqlFinalExists);
    if (!s) return util::Fail(s.error());
    s->Bind(1, record.ECd);
    auto row = s->Step();
    if (!row) return util::Fail(row.error());
    if (*row) return util::Fail(util::ErrorKind::kAlreadyExists, "a final of this event is stored already");
  }
  {
    auto s = db_.Prepare(kSqlSaveFinal);
    if (!s) return util::Fail(s.error());
    s->Bind(1, record.ECd);
    s->Bind(2, record.EventName);
    s->Bind(3, record.Status);
    s->Bind(4, record.Started.Format());
    s->Bind(5, entity::Encode(record.Format));
    s->Bind(6, entity::Encode(record.Finalists));
    s->Bind(7, entity::Encode(record.ShootOffArmed));
    if (auto r = s->Run(); !r) return util::Fail(r.error());
  }
  // The old rows must go before the inserts below. Shots are numbered from 1 on each save, so the
  // first one would otherwise clash with the stored key of event code and SEQ 1.
  for (const char* sql : kSqlDeleteFinalRows) {
    if (auto r = RunAll(db_, sql, record.ECd); !r) return util::Fail(r.error());
  }
  // Each statement is prepared once and reused for all its rows, which is why the loops below call
  // Reset after a run.
  auto shot = db_.Prepare(kSqlAddFinalShot);
  auto standing = db_.Prepare(kSqlAddFinalStanding);
  auto elimination = db_.Prepare(kSqlAddElimination);
  auto shoot_off = db_.Prepare(kSqlAddShootOff);
  if (!shot || !standing || !elimination || !shoot_off)
    return util::Fail(util::ErrorKind::kIo, "cannot prepare the final's statements");
  int64_t seq = 0;
  for (const auto& s : record.Shots) {
    shot->Bind(1, record.ECd);
    // Numbers the shots 1, 2, 3 in record order, and LoadFinal sorts by it.
    shot->Bind(2, ++seq);
    shot->Bind(3, Int(s.TNum));
    shot->Bind(4, s.SId);
    shot->Bind(5, Int(s.OScore));
    shot->Bind(6, s.Mode);
    shot->Bind(7, int64_t{s.Disabled});
    shot->Bind(8, int64_t{s.Manual});
    shot->Bind(9, int64_t{s.Extra});
    // LoadFinal restores a shot from this JSON alone and does not read the single columns bound
    // above.
    shot->Bind(10, entity::Encode(s));
    if (auto r = shot->Run(); !r) return util::Fail(r.error());
    shot->Reset();
  }
  for (const auto& st : standings) {
    standing->Bind(1, record.ECd);
    // Part of the primary key: two standings with the same Shot make the insert fail, and the
    // whole save with it.
    standing->Bind(2, Int(st.Shot));
    standing->Bind(3, entity::Encode(st.Rows));
    if (auto r = standing->Run(); !r) return util::Fail(r.error());
    standing->Reset();
  }
  for (const auto& e : record.Eliminations) {
    elimination->Bind(1, record.ECd);
    elimination->Bind(2, Int(e.TNum));
    elimination->Bind(3, Int(e.AfterShot));
    elimination->Bind(4, Int(e.Place));
    if (auto r = elimination->Run(); !r) return util::Fail(r.error());
    elimination->Reset();
  }
  for (const auto& so : record.ShootOffs) {
    shoot_off->Bind(1, record.ECd);
    shoot_off->Bind(2, Int(so.TNum));
    shoot_off->Bind(3, Int(so.AfterShot));
    shoot_off->Bind(4, Int(so.Round));
    shoot_off->Bind(5, Int(so.OScore));
    shoot_off->Bind(6, so.SId);
    if (auto r = shoot_off->Run(); !r) return util::Fail(r.error());
    shoot_off->Reset();
  }
  if (auto r = tx.Commit(); !r) return util::Fail(r.error());
  return {};
}

// Gives nullopt when the head row is absent or cannot be read.
std::optional<finals::FinalRecord> ProjectApi::LoadFinal(const std::string& event_code) {
  util::MutexLock lock(mu_);
  finals::FinalRecord record;
  {
    // A project file without finals has no FINALS table: preparing fails and there is no final.
    auto s = db_.Prepare(kSqlLoadFinal);
    if (!s) return std::nullopt;
    s->Bind(1, event_code);
    auto row = s->Step();
    if (!row || !*row) return std::nullopt;
    record.ECd = s->Text(0);
    record.EventName = s->Text(1);
    record.Status = s->Text(2);
    // A time that does not parse becomes a default Time, and the rest of the final still loads.
    record.Started = entity::Time::Parse(s->Text(3)).value_or(entity::Time());
    record.Format = FromText<finals::FinalFormat>(s->Text(4));
    record.Finalists = FromText<std::vector<finals::Finalist>>(s->Text(5));
    record.ShootOffArmed = FromText<std::vector<uint64_t>>(s->Text(6));
  }
  if (auto s = db_.Prepare(kSqlLoadFinalShots)) {
    s->Bind(1, event_code);
    // Step has two layers: the outer one is false on an error, the inner one when the rows run
    // out. Either ends the loop, so the list keeps what was read up to then.
    while (auto row = s->Step()) {
      if (!*row) break;
      record.Shots.push_back(FromText<entity::ConfirmedShot>(s->Text(0)));
    }
  }
  if (auto s = db_.Prepare(kSqlLoadEliminations)) {
    s->Bind(1, event_code);
    while (auto row = s->Step()) {
      if (!*row) break;
      record.Eliminations.push_back({UInt(s->Int(0)), UInt(s->Int(1)), UInt(s->Int(2))});
    }
  }
  if (auto s = db_.Prepare(kSqlLoadShootOffs)) {
    s->Bind(1, event_code);
    while (auto row = s->Step()) {
      if (!*row) break;
      record.ShootOffs.push_back(
          {UInt(s->Int(0)), UInt(s->Int(1)), UInt(s->Int(2)), UInt(s->Int(3)), s->Text(4)});
    }
  }
  return record;
}

// Looks up the event code of the latest running final, then loads it like any other.
std::optional<finals::FinalRecord> ProjectApi::LoadRunningFinal() {
  std::string code;
  {
    // The lock covers just the lookup. LoadFinal takes mu_ itself, so it has to be released by the
    // end of this block.
    util::MutexLock lock(mu_);
    auto s = db_.Prepare(kSqlRunningFinal);
    if (!s) return std::nullopt;
    auto row = s->Step();
    if (!row || !*row) return std::nullopt;
    code = s->Text(0);
  }
  return LoadFinal(code);
}

// The result is empty when the event has no standings, and also when the table does not exist yet.
std::vector<finals::FinalStanding> ProjectApi::ListFinalStanding(const std::string& event_code) {
  util::MutexLock lock(mu_);
  std::vector<finals::FinalStanding> standings;
  auto s = db_.Prepare(kSqlLoadStandings);
  if (!s) return standings;
  s->Bind(1, event_code);
  while (auto row = s->Step()) {
    if (!*row) break;
    // The query returns ROWS first and SHOT second, the reverse of the order needed here.
    standings.push_back({UInt(s->Int(1)), FromText<std::vector<finals::FinalRow>>(s->Text(0))});
  }
  return standings;
}

}  // namespace volara::control::project
