/*
 * Keeps a project in one SQLite file: its settings, events, targets, start list and received
 * shots. Two locks split the state: mu_ guards the connection with its path and file ids,
 * pending_mu_ guards the queue of shots with its counters, and neither is taken while the other is
 * held. Settings and lists are read and written on the caller's thread, while shots pass through
 * the queue to one writer thread that stores them in batches and keeps them while the file cannot
 * be written. Switching or closing an open project first flushes that queue, and notices are sent
 * only after the locks are released.
 */
#include "control/pkg/project/project_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/util/cipher.h"
#include "common/util/log_if_failed.h"
#include "common/util/logger.h"
#include "control/pkg/project/project_event.h"
#include "control/pkg/project/project_sql.h"
#include "control/pkg/shootevent/shooting_event_manager.h"

namespace volara::control::project {

namespace fs = std::filesystem;

namespace {

// SQLite does not read a file's contents on opening it, so this first query is what exposes a file
// that is not a database. It asks for no particular table: a new, empty file passes and gets its
// tables from InitialiseLocked.
constexpr const char* kSqlCheck = "SELECT name FROM sqlite_master WHERE type='table';";
constexpr const char* kSqlReadSetting = "SELECT VALUE FROM CONFIGS WHERE KEY = ?;";
// An UPDATE of a key without a row changes nothing and is no SQL error. A new setting therefore
// needs its row in kSqlInitialRows.
constexpr const char* kSqlWriteSetting = "UPDATE CONFIGS SET VALUE = ? WHERE KEY = ?";
constexpr const char* kSqlVersion = "SELECT VALUE FROM CONFIGS WHERE KEY = 'DB_SCHEMA_VERSION';";

constexpr const char* kSqlCreateConfigs =
    "CREATE TABLE IF NOT EXISTS 'CONFIGS' ('KEY' TEXT PRIMARY KEY, 'VALUE' TEXT);";
// OR IGNORE leaves the version of an existing file alone, and that is what lets OpenProjectAt
// notice a file made with another schema.
constexpr const char* kSqlInsertVersion =
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('DB_SCHEMA_VERSION', ?);";
// These run on every open. A key that already has a row keeps its value, so the port 9883 reaches
// only files without a MQTT_PORT row.
constexpr const char* kSqlInitialRows[] = {
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('PROJECT_NAME', '');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_PROTOCOL', 'mqtt');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_HOST', '');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_PORT', '9883');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_USER', '');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_PASSWORD', '');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_CA_FILE_PATH', '');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_CLIENT_CERT_FILE_PATH', '');",
    "INSERT OR IGNORE INTO CONFIGS (KEY, VALUE) VALUES('MQTT_CLIENT_KEY_FILE_PATH', '');",
};
// IF NOT EXISTS never alters a table that is there: a column added to these texts would not reach
// existing files. START_NUMBERS allows one entry per relay and target, RECEIVED_SHOTS one row per
// SHOT_ID.
constexpr const char* kSqlCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS 'EVENTS' ('CODE' TEXT PRIMARY KEY, 'NAME' TEXT, 'CONFIG' TEXT);",
    "CREATE TABLE IF NOT EXISTS 'TARGETS' ('TARGET_NUMBER' INTEGER PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS 'START_NUMBERS' ('RELAY' TEXT, 'TARGET_NUMBER' INTEGER, 'START_NUMBER' "
    "INTEGER, "
    "'EVENT_CODE' TEXT, 'LANE_NAME' TEXT, 'SHOOTER_NAME' TEXT, 'SHOOTER_NATION' TEXT, PRIMARY KEY ('RELAY', "
    "'TARGET_NUMBER'));",
    "CREATE TABLE IF NOT EXISTS 'RECEIVED_SHOTS' ('TARGET_NUMBER' INTEGER, 'SHOT_ID' TEXT PRIMARY KEY, "
    "'C_SCORE' "
    "INTEGER, 'X' INTEGER, 'Y' INTEGER, 'MODE' TEXT, 'TARGET_TYPE' TEXT, 'TIMESTAMP' TEXT, 'DISABLED' "
    "INTEGER, "
    "'INNER_TEN' INTEGER, 'ILLEGAL' INTEGER, 'NO_COORDINATE' INTEGER, 'MANUAL' INTEGER, 'EXTRA' INTEGER, "
    "'M_SHOT_NUMBER' INTEGER, 'S_SHOT_NUMBER' INTEGER, 'M_SHOT_COUNT' INTEGER, 'S_SHOT_COUNT' INTEGER);",
};

constexpr const char* kSqlAddEvent = "INSERT INTO EVENTS (CODE, NAME, CONFIG) VALUES (?, ?, ?);";
constexpr const char* kSqlEventInUse = "SELECT * FROM START_NUMBERS WHERE EVENT_CODE = ?;";
constexpr const char* kSqlDeleteEvent = "DELETE FROM EVENTS WHERE CODE = ?;";
constexpr const char* kSqlListEvent = "SELECT CODE, NAME, CONFIG FROM EVENTS;";
constexpr const char* kSqlGetEvent = "SELECT CODE, NAME, CONFIG FROM EVENTS WHERE CODE = ?;";
constexpr const char* kSqlAddTarget = "INSERT OR IGNORE INTO TARGETS (TARGET_NUMBER) VALUES (?);";
constexpr const char* kSqlDeleteTarget = "DELETE FROM TARGETS WHERE TARGET_NUMBER = ?;";
constexpr const char* kSqlListTarget = "SELECT TARGET_NUMBER FROM TARGETS ORDER BY TARGET_NUMBER;";
// Parameters 1 to 7 are the new values and 8 and 9 the old key, so an entry can move to another
// relay or target in one statement.
constexpr const char* kSqlUpdateStartData =
    "UPDATE START_NUMBERS SET RELAY = ?, TARGET_NUMBER = ?, START_NUMBER = ?, EVENT_CODE = ?, LANE_NAME = ?, "
    "SHOOTER_NAME = ?, SHOOTER_NATION = ? WHERE RELAY = ? AND TARGET_NUMBER = ?;";
constexpr const char* kSqlDeleteStartData =
    "DELETE FROM START_NUMBERS WHERE RELAY = ? AND TARGET_NUMBER = ?;";
constexpr const char* kSqlListStartData =
    "SELECT RELAY, TARGET_NUMBER, START_NUMBER, EVENT_CODE, LANE_NAME, SHOOTER_NAME, SHOOTER_NATION FROM "
    "START_NUMBERS ORDER BY RELAY, TARGET_NUMBER;";
constexpr const char* kSqlGetStartData =
    "SELECT RELAY, TARGET_NUMBER, START_NUMBER, EVENT_CODE, LANE_NAME, SHOOTER_NAME, SHOOTER_NATION FROM "
    "START_NUMBERS WHERE RELAY = ? AND TARGET_NUMBER = ?;";
constexpr const char* kSqlGetStartDataByStartNum =
    "SELECT RELAY, TARGET_NUMBER, START_NUMBER, EVENT_CODE, LANE_NAME, SHOOTER_NAME, SHOOTER_NATION FROM "
    "START_NUMBERS WHERE START_NUMBER = ? ORDER BY RELAY, TARGET_NUMBER;";
constexpr const char* kSqlListRelay = "SELECT DISTINCT RELAY FROM START_NUMBERS ORDER BY RELAY;";
// REPLACE makes a shot that comes again with the same SHOT_ID overwrite its earlier row instead of
// failing or counting twice. The writer depends on this when it repeats a batch. The column order
// must match the Bind numbers in WriteShotsLocked.
constexpr const char* kSqlAddShot =
    "INSERT OR REPLACE INTO RECEIVED_SHOTS (TARGET_NUMBER, SHOT_ID, C_SCORE, X, Y, MODE, TARGET_TYPE, "
    "TIMESTAMP, "
    "DISABLED, INNER_TEN, ILLEGAL, NO_COORDINATE, MANUAL, EXTRA, M_SHOT_NUMBER, S_SHOT_NUMBER, M_SHOT_COUNT, "
    "S_SHOT_COUNT) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
// TIMESTAMP is a text column, so newest first means the descending order of the strings that
// Time::Format wrote.
constexpr const char* kSqlListShot =
    "SELECT TARGET_NUMBER, SHOT_ID, C_SCORE, X, Y, MODE, TARGET_TYPE, TIMESTAMP, DISABLED, INNER_TEN, "
    "ILLEGAL, "
    "NO_COORDINATE, MANUAL, EXTRA, M_SHOT_NUMBER, S_SHOT_NUMBER, M_SHOT_COUNT, S_SHOT_COUNT FROM "
    "RECEIVED_SHOTS "
    "ORDER BY TIMESTAMP DESC;";

const std::vector<FileFilter> kProjectFilter = {{"プロジェクトファイル", "*.voctl"}};
const std::vector<FileFilter> kCertFilter = {{"証明書ファイル", "*.crt;*.key;*.pem;*.jks;*.der;*.cer;*.pfx"}};

constexpr const char* kMsgDialogFailed = "ファイルパスを取得できません";
constexpr const char* kMsgCloseFailed = "データベースをクローズできません";

// Values stored by our own statements are never negative; a foreign file may hold anything.
uint64_t Unsigned(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// SQLite integers are signed 64-bit. A value such as 2^63 is held at 2^63 - 1; a plain cast would
// make it negative, and Unsigned would read that back as 0.
int64_t Signed(uint64_t v) {
  return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

// The column numbers follow the three start list queries, which select the same seven columns in
// the same order. A change to one of them has to be made in all three and here.
entity::StartData ReadStartData(const sqlite::Statement& s) {
  entity::StartData d;
  d.Relay = s.Text(0);
  d.TNum = Unsigned(s.Int(1));
  d.StartNum = Unsigned(s.Int(2));
  d.ECd = s.Text(3);
  d.LName = s.Text(4);
  d.ShooterName = s.Text(5);
  d.ShooterNation = s.Text(6);
  return d;
}

// The outcome of Decode is not looked at: an event whose CONFIG text cannot be decoded is still
// returned with its code and name.
entity::Event ReadEvent(const sqlite::Statement& s) {
  entity::Event e;
  e.ECd = s.Text(0);
  e.EventName = s.Text(1);
  entity::Decode(s.Text(2), e.Config);
  return e;
}

// Step has three outcomes: a row, the end (false inside the result) or an error, which ends the
// while condition. After an error the rows read so far are returned, and the caller cannot tell
// that list from a complete one.
std::vector<entity::StartData> CollectStartData(sqlite::Statement& s) {
  std::vector<entity::StartData> out;
  while (auto row = s.Step()) {
    if (!*row) break;
    out.push_back(ReadStartData(s));
  }
  return out;
}

constexpr auto kRetryEvery = std::chrono::seconds(1);
// How long the last rounds may stay in the write-ahead log only, where a copy of the file alone misses them.
constexpr auto kCheckpointAfter = std::chrono::seconds(1);

// An absolute path keeps naming the same file when the working directory changes later, which
// matters because the writer looks the path up again for each batch. Normalising works on the text
// alone: "/a/b/../p.voctl" becomes "/a/p.voctl". If the path cannot be made absolute, it is used
// as given.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

// The thread starts in the body, when every member has been constructed, because WriterLoop uses
// the locks and the queue at once.
ProjectApi::ProjectApi(std::shared_ptr<FileDialogs> dialogs, fs::path template_dir, ShotStoreOptions store)
    : dialogs_(std::move(dialogs)), template_dir_(std::move(template_dir)), store_(store) {
  writer_ = std::thread([this] { WriterLoop(); });
}

// The writer is stopped and joined first, so nothing else uses the connection when it is closed.
// stop_ ends the loop without another round: shots still queued are not written here, only counted
// in the log. Flushing before destruction is up to the owner.
ProjectApi::~ProjectApi() {
  {
    util::MutexLock lock(pending_mu_);
    stop_ = true;
  }
  pending_cv_.notify_all();
  writer_.join();
  {
    util::MutexLock lock(mu_);
    util::LogIfFailed(CloseLocked(), "Cannot close project database.", {}, util::Level::kError);
  }
  util::MutexLock lock(pending_mu_);
  if (!pending_.empty()) {
    // The lanes still hold these; the next start fetches every lane's shot list again.
    VLOG_ERROR("Received shots were never stored in the project file.", {"Count", pending_.size()},
               {"Reason", last_error_});
  }
}

// Callers gather notices while they hold a lock and send them from here after releasing it, so a
// receiver that calls back into this object does not meet a lock its own thread holds.
void ProjectApi::Emit(const Notices& notices) {
  bus::Context* ctx = ctx_.load();
  for (const auto& n : notices) bus::EmitNotify(ctx, n.text, n.type);
}

bool ProjectApi::IsOpen() const {
  util::MutexLock lock(mu_);
  return db_.IsOpen();
}

// path_ alone does not mean an open project: it stays set when the writer has closed a replaced
// file and could not open the new one, so that a later round can try again.
std::string ProjectApi::GetProjectFilePath() const {
  util::MutexLock lock(mu_);
  return db_.IsOpen() ? path_ : std::string();
}

// ---- project file -------------------------------------------------------------------------------

std::string ProjectApi::CreateDatabaseFile() {
  auto chosen = dialogs_->SaveFile("", kProjectFilter);
  if (!chosen) {
    VLOG_ERROR_E("Cannot get file path from dialog.", chosen.error().message());
    Emit({{kMsgDialogFailed, bus::kNotifyError}});
    return {};
  }
  // An empty path means the user cancelled. That is no error, and the open project has not been
  // touched yet.
  if (chosen->empty()) return {};
  std::string path = *chosen;
  if (!path.ends_with(kProjectExtension)) path += kProjectExtension;

  // The queued shots belong to the project that is open now, so they are flushed before it is
  // closed. A failed flush is only logged; those shots stay queued and go into the next project
  // that can be written.
  if (IsOpen()) {
    util::LogIfFailed(FlushShotLog(), "Closing the project with received shots not stored.", {},
                      util::Level::kError);
  }
  util::Status closed;
  bool was_open = false;
  {
    util::MutexLock lock(mu_);
    was_open = db_.IsOpen();
    closed = CloseLocked();
    // Cleared only after the close, since CloseLocked needs the path to find the log file. While
    // it is empty the writer gets "no project is open" instead of opening the old file again.
    if (closed) path_.clear();
  }
  if (!closed) {
    VLOG_ERROR_E("Cannot close project database.", closed.error().message());
    Emit({{kMsgCloseFailed, bus::kNotifyError}});
    return {};
  }
  // The old project is gone from here on; when the new one cannot be made, the page must hear that it
  // was closed, or it keeps offering a project that no longer answers.
  // Only a file is replaced; a folder of that name is never removed.
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder counts as a link: it is
  // removed, and the folder behind it stays.
  const auto status = fs::symlink_status(path, ec);
  if (fs::exists(status) && (fs::is_directory(status) || !fs::remove(path, ec))) {
    VLOG_ERROR_E("Cannot remove existing project file.", ec.message(), {"Path", path});
    Emit({{"既存ファイルを削除できません", bus::kNotifyError}});
    if (was_open) AnnounceClosed();
    return {};
  }
  std::string created = OpenProjectAt(path, "Created project.");
  if (created.empty() && was_open) AnnounceClosed();
  return created;
}

std::string ProjectApi::OpenDatabaseFile() {
  auto chosen = dialogs_->OpenFile("", kProjectFilter);
  if (!chosen) {
    VLOG_ERROR_E("Cannot get file path from dialog.", chosen.error().message());
    Emit({{kMsgDialogFailed, bus::kNotifyError}});
    return {};
  }
  if (chosen->empty()) return {};
  return OpenProjectAt(*chosen, "Opened project.");
}

std::string ProjectApi::OpenDatabaseFileByPath(const std::string& path) {
  return OpenProjectAt(path, "Opened project.");
}

// The common last step of creating and opening. Returns the absolute path, or an empty text when
// the file could not be opened as a project; in that case the project that was open stays open.
std::string ProjectApi::OpenProjectAt(const std::string& given_path, const char* log_message) {
  std::string path = Absolute(given_path);
  // Shots received for the open project go into it before another one takes its place.
  if (IsOpen()) {
    util::LogIfFailed(FlushShotLog(), "Switching the project with received shots not stored.", {},
                      util::Level::kError);
  }
  Notices notices;
  bool opened = false;
  {
    // The new file is checked on a connection of its own, so a file that is not a project leaves the
    // open project as it was.
    auto db = sqlite::Database::Open(path);
    std::string error;
    if (!db) {
      error = db.error().message();
    } else if (auto check = db->Exec(kSqlCheck); !check) {
      error = check.error().message();
    }
    if (!error.empty()) {
      VLOG_ERROR_E("Cannot open project database.", error, {"Path", path});
      notices.push_back({"データベースをオープンできません", bus::kNotifyError});
    } else {
      // Closing the old connection, taking over the new one and filling in its tables happen under
      // one hold of mu_, so the writer and the readers meet either the old project or the finished
      // new one. CloseLocked comes first, while path_ and the file ids still describe the old
      // file.
      util::MutexLock lock(mu_);
      util::LogIfFailed(CloseLocked(), "Cannot close the previous project database.", {},
                        util::Level::kError);
      db_ = std::move(*db);
      path_ = path;
      // Remembers which file on disk was opened, not just its name. WriteShotsLocked compares this
      // id before each batch to notice that another file has come to the path.
      file_id_ = IdOf(path);
      const std::string version = InitialiseLocked();
      // Taken after InitialiseLocked, because the log comes into being only once that has switched
      // the journal mode and used the file. Without a log this is the empty id, and
      // SetAsideLogOfMovedFileLocked then does nothing.
      wal_id_ = IdOf(path + "-wal");
      // Another version only brings a warning; the project is opened all the same.
      if (version != kSchemaVersion) {
        VLOG_WARN("Project file has another schema version.", {"Path", path}, {"Version", version});
        notices.push_back(
            {"別のアプリバージョンで作成されたプロジェクトファイルのため、アプリ動作に不具合が発生する場合が"
             "あります",
             bus::kNotifyWarn});
      }
      opened = true;
    }
  }
  Emit(notices);
  if (!opened) return {};
  {
    // Shots kept while no project was writable go into this one now.
    util::MutexLock lock(pending_mu_);
    // After a failure the writer sleeps until its next retry and ignores newly queued shots. The
    // kick makes it try the new project at once.
    kick_ = true;
  }
  pending_cv_.notify_all();
  EmitOpenedProject(ctx_.load(), path);
  VLOG_INFO(log_message, {"Path", path});
  return path;
}

// Shots that cannot be flushed do not hold up the close. They stay in the queue, and the writer
// offers them to whichever project is opened next.
void ProjectApi::CloseDatabaseFile() {
  if (IsOpen()) {
    if (util::Status flushed = FlushShotLog(); !flushed) {
      VLOG_ERROR("Closing the project with received shots not stored.",
                 {"Reason", flushed.error().message()});
    }
  }
  util::Status closed;
  {
    util::MutexLock lock(mu_);
    closed = CloseLocked();
    if (closed) path_.clear();
  }
  if (!closed) {
    VLOG_ERROR_E("Cannot close project database.", closed.error().message());
    Emit({{kMsgCloseFailed, bus::kNotifyError}});
    return;
  }
  AnnounceClosed();
}

// Without a context there is nobody to tell, and the log line is left out too.
void ProjectApi::AnnounceClosed() {
  bus::Context* ctx = ctx_.load();
  if (ctx == nullptr) return;
  EmitClosedProject(ctx);
  VLOG_INFO("Closed project.");
}

// Only returns the chosen path, empty on cancel or error. Nothing is stored until one of the
// certificate or key path setters is called.
std::string ProjectApi::LoadCertFilePath() {
  auto chosen = dialogs_->OpenFile("", kCertFilter);
  if (!chosen) {
    VLOG_ERROR_E("Cannot get file path from dialog.", chosen.error().message());
    Emit({{kMsgDialogFailed, bus::kNotifyError}});
    return {};
  }
  return *chosen;
}

// ---- settings -----------------------------------------------------------------------------------

std::optional<std::string> ProjectApi::ReadSetting(const char* key, Notices& notices) {
  // This reason stands when the query ran but found no row; an error from the database replaces
  // it.
  std::string error = "no such row";
  if (auto s = db_.Prepare(kSqlReadSetting)) {
    s->Bind(1, std::string_view(key));
    auto row = s->Step();
    if (row && *row) return s->Text(0);
    if (!row) error = row.error().message();
  } else {
    error = s.error().message();
  }
  VLOG_ERROR_E("Cannot load config value from project file.", error, {"Key", key});
  notices.push_back({std::string("構成値を読み込めません:") + key, bus::kNotifyError});
  // nullopt keeps a failed read apart from a setting stored as an empty text. GetSetting then
  // turns both into an empty string, and only the notice tells them apart.
  return std::nullopt;
}

void ProjectApi::WriteSetting(const char* key, const std::string& value, Notices& notices) {
  auto s = db_.Prepare(kSqlWriteSetting);
  // A statement that cannot be prepared and one that fails to run end up in the same result, so
  // both reach the single report below.
  util::Status result = s ? util::Status() : util::Fail(s.error());
  if (s) {
    s->Bind(1, value);
    s->Bind(2, std::string_view(key));
    result = s->Run();
  }
  if (!result) {
    VLOG_ERROR_E("Cannot save config value to project file.", result.error().message(), {"Key", key});
    notices.push_back({std::string("構成値を適用できません:") + key, bus::kNotifyError});
  }
}

std::string ProjectApi::GetSetting(const char* key) {
  Notices notices;
  std::optional<std::string> value;
  {
    util::MutexLock lock(mu_);
    value = ReadSetting(key, notices);
  }
  Emit(notices);
  return value.value_or(std::string());
}

void ProjectApi::SetSetting(const char* key, const std::string& value) {
  Notices notices;
  {
    util::MutexLock lock(mu_);
    WriteSetting(key, value, notices);
  }
  Emit(notices);
}

std::string ProjectApi::GetProjectName() { return GetSetting(kKeyProjectName); }
void ProjectApi::SetProjectName(const std::string& value) { SetSetting(kKeyProjectName, value); }
std::string ProjectApi::GetMqttProtocol() { return GetSetting(kKeyMqttProtocol); }
void ProjectApi::SetMqttProtocol(const std::string& value) { SetSetting(kKeyMqttProtocol, value); }
std::string ProjectApi::GetMqttHost() { return GetSetting(kKeyMqttHost); }
void ProjectApi::SetMqttHost(const std::string& value) { SetSetting(kKeyMqttHost, value); }
std::string ProjectApi::GetMqttUser() { return GetSetting(kKeyMqttUser); }
void ProjectApi::SetMqttUser(const std::string& value) { SetSetting(kKeyMqttUser, value); }
std::string ProjectApi::GetMqttCAFilePath() { return GetSetting(kKeyMqttCaFilePath); }
void ProjectApi::SetMqttCAFilePath(const std::string& value) { SetSetting(kKeyMqttCaFilePath, value); }
std::string ProjectApi::GetMqttClientCertFilePath() { return GetSetting(kKeyMqttClientCertFilePath); }
void ProjectApi::SetMqttClientCertFilePath(const std::string& value) {
  SetSetting(kKeyMqttClientCertFilePath, value);
}
std::string ProjectApi::GetMqttClientKeyFilePath() { return GetSetting(kKeyMqttClientKeyFilePath); }
void ProjectApi::SetMqttClientKeyFilePath(const std::string& value) {
  SetSetting(kKeyMqttClientKeyFilePath, value);
}

// The whole text has to be a number: "9883" gives 9883, while "9883x", an empty text or a missing
// row gives 0.
int64_t ProjectApi::GetMqttPort() {
  std::string text = GetSetting(kKeyMqttPort);
  int64_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return port;
}

void ProjectApi::SetMqttPort(int64_t port) { SetSetting(kKeyMqttPort, std::to_string(port)); }

// The initial row holds an empty text, which means that no password was set, so there is nothing
// to decrypt.
std::string ProjectApi::GetMqttPassword() {
  std::string stored = GetSetting(kKeyMqttPassword);
  if (stored.empty()) return {};
  return util::Decrypt(stored);
}

void ProjectApi::SetMqttPassword(const std::string& password) {
  std::string stored = util::Encrypt(password);
  if (stored.empty()) {
    // Never fall back to keeping the password in the clear.
    VLOG_ERROR("Cannot save config value to project file.", {"Key", kKeyMqttPassword});
    // The password stored earlier stays in the file, since SetSetting is not reached.
    Emit({{std::string("構成値を適用できません:") + kKeyMqttPassword, bus::kNotifyError}});
    return;
  }
  SetSetting(kKeyMqttPassword, stored);
}

// ---- events -------------------------------------------------------------------------------------

void ProjectApi::AddEvent(const std::string& template_file_name, const std::string& event_code,
                          const std::string& event_name) {
  // The template is used twice: parsed for the event record, then read again as plain text for the
  // clock's lengths, and both are joined into the CONFIG text. ReadEvent and GetEventClock later
  // take their halves from that one column.
  auto tmpl = shootevent::LoadEventTemplate(template_dir_, template_file_name);
  if (!tmpl) {
    VLOG_ERROR_E("Cannot load event template.", tmpl.error().message(), {"Detail", template_file_name});
    Emit({{"種目テンプレートファイルを読み込めません", bus::kNotifyError}});
    return;
  }
  // The shared event record knows nothing of the clock's lengths: they are carried over from the file.
  std::string template_text;
  {
    std::ifstream in(template_dir_ / template_file_name, std::ios::binary);
    template_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string config = shootevent::WithEventClock(entity::Encode(tmpl->Template),
                                                  shootevent::ReadTemplateClock(template_text));
  // Taken only now, so reading the template files does not hold up the shot writer.
  util::MutexLock lock(mu_);
  // A plain INSERT: when the event code is already in the project, Run fails, the existing event
  // stays as it is and the error goes to the log only.
  if (auto s = db_.Prepare(kSqlAddEvent)) {
    s->Bind(1, event_code);
    s->Bind(2, event_name);
    s->Bind(3, config);
    if (auto r = s->Run(); !r)
      VLOG_ERROR_E("Cannot add event to project.", r.error().message(), {"EventName", event_code});
  }
}

void ProjectApi::DeleteEvent(const std::string& event_code) {
  Notices notices;
  {
    // The search in the start list and the delete share one hold of mu_, so no call on this object
    // can add a start entry for the event between them.
    util::MutexLock lock(mu_);
    bool in_use = false;
    if (auto s = db_.Prepare(kSqlEventInUse)) {
      s->Bind(1, event_code);
      auto row = s->Step();
      in_use = row && *row;
    }
    if (in_use) {
      notices.push_back({"スタートリストに存在する種目は削除できません", bus::kNotifyError});
    } else if (auto s = db_.Prepare(kSqlDeleteEvent)) {
      s->Bind(1, event_code);
      util::LogIfFailed(s->Run(), "Cannot delete event from project.", {{"EventName", event_code}},
                        util::Level::kError);
    } else {
      VLOG_ERROR_E("Cannot delete event from project.", s.error().message(), {"EventName", event_code});
    }
  }
  Emit(notices);
}

// The caller must hold mu_. ListEvent is the same with the lock taken, so code that already has
// the lock can list events without locking twice.
std::vector<entity::Event> ProjectApi::ListEventLocked() {
  std::vector<entity::Event> events;
  auto s = db_.Prepare(kSqlListEvent);
  if (!s) return events;
  while (auto row = s->Step()) {
    if (!*row) break;
    events.push_back(ReadEvent(*s));
  }
  return events;
}

std::vector<entity::Event> ProjectApi::ListEvent() {
  util::MutexLock lock(mu_);
  return ListEventLocked();
}

// Success returns from inside the locked block. What follows the block runs only after a failure,
// with mu_ released, so that the notice can be sent.
entity::Event ProjectApi::GetEvent(const std::string& event_code) {
  std::string error = "no such event";
  {
    util::MutexLock lock(mu_);
    if (auto s = db_.Prepare(kSqlGetEvent)) {
      s->Bind(1, event_code);
      auto row = s->Step();
      if (row && *row) return ReadEvent(*s);
      if (!row) error = row.error().message();
    } else {
      error = s.error().message();
    }
  }
  VLOG_ERROR_E("Cannot load event from project.", error, {"EventName", event_code});
  Emit({{"種目を読み込めません:" + event_code, bus::kNotifyError}});
  return {};
}

// Takes the raw CONFIG text (column 2) instead of going through GetEvent, because the decoded
// event record has no place for the clock's lengths. A missing event or a database error quietly
// gives a default EventClock.
shootevent::EventClock ProjectApi::GetEventClock(const std::string& event_code) {
  util::MutexLock lock(mu_);
  auto s = db_.Prepare(kSqlGetEvent);
  if (!s) return {};
  s->Bind(1, event_code);
  auto row = s->Step();
  if (!row || !*row) return {};
  return shootevent::ReadEventClock(s->Text(2));
}

// ---- targets ------------------------------------------------------------------------------------

void ProjectApi::AddTargets(const std::vector<uint64_t>& target_numbers) {
  RunForTargets(kSqlAddTarget, target_numbers);
}

void ProjectApi::DeleteTargets(const std::vector<uint64_t>& target_numbers) {
  RunForTargets(kSqlDeleteTarget, target_numbers);
}

// One transaction and one prepared statement serve the whole list, which saves a commit for each
// target. A number that fails is logged and skipped, and the others are still committed. Adding a
// target that exists or deleting one that does not changes nothing.
void ProjectApi::RunForTargets(const char* sql, const std::vector<uint64_t>& target_numbers) {
  util::MutexLock lock(mu_);
  sqlite::Transaction tx(db_);
  auto s = db_.Prepare(sql);
  if (!tx.Began() || !s) {
    VLOG_ERROR_E("Cannot change targets in project.",
                 s ? std::string("cannot begin a transaction") : s.error().message());
    return;
  }
  for (uint64_t n : target_numbers) {
    s->Bind(1, Signed(n));
    util::LogIfFailed(s->Run(), "Cannot change target in project.", {{"TargetNumber", n}},
                      util::Level::kError);
    // SQLite refuses new parameter values on a statement that has been stepped and not reset.
    s->Reset();
  }
  util::LogIfFailed(tx.Commit(), "Cannot commit target change to project.", {}, util::Level::kError);
}

std::vector<entity::Target> ProjectApi::ListTarget() {
  util::MutexLock lock(mu_);
  std::vector<entity::Target> targets;
  auto s = db_.Prepare(kSqlListTarget);
  if (!s) return targets;
  while (auto row = s->Step()) {
    if (!*row) break;
    targets.push_back({Unsigned(s->Int(0))});
  }
  return targets;
}

// ---- start list ---------------------------------------------------------------------------------

void ProjectApi::AddStartData(const entity::StartData& d) {
  util::MutexLock lock(mu_);
  auto s = db_.Prepare(kSqlAddStartData);
  if (!s) {
    VLOG_ERROR_E("Cannot add start data to project.", s.error().message());
    return;
  }
  BindStartData(*s, d);
  util::LogIfFailed(s->Run(), "Cannot add start data to project.", {{"Relay", d.Relay}}, util::Level::kError);
}

void ProjectApi::UpdateStartData(const std::string& relay, int64_t target_number,
                                 const entity::StartData& d) {
  util::MutexLock lock(mu_);
  auto s = db_.Prepare(kSqlUpdateStartData);
  if (!s) {
    VLOG_ERROR_E("Cannot update start data in project.", s.error().message());
    return;
  }
  BindStartData(*s, d);
  // BindStartData fills in the new values first. These two name the row as it was before the
  // change, which may differ from the relay and target in d.
  s->Bind(8, relay);
  s->Bind(9, target_number);
  util::LogIfFailed(s->Run(), "Cannot update start data in project.",
                    {{"Relay", relay}, {"TargetNumber", target_number}}, util::Level::kError);
}

void ProjectApi::DeleteStartData(const std::string& relay, int64_t target_number) {
  util::MutexLock lock(mu_);
  auto s = db_.Prepare(kSqlDeleteStartData);
  if (!s) {
    VLOG_ERROR_E("Cannot delete start data from project.", s.error().message());
    return;
  }
  s->Bind(1, relay);
  s->Bind(2, target_number);
  util::LogIfFailed(s->Run(), "Cannot delete start data from project.",
                    {{"Relay", relay}, {"TargetNumber", target_number}}, util::Level::kError);
}

// The caller must hold mu_. A statement that cannot be prepared, for instance with no project
// open, gives an empty list.
std::vector<entity::StartData> ProjectApi::ListStartDataLocked() {
  auto s = db_.Prepare(kSqlListStartData);
  if (!s) return {};
  return CollectStartData(*s);
}

std::vector<entity::StartData> ProjectApi::ListStartData() {
  util::MutexLock lock(mu_);
  return ListStartDataLocked();
}

// A missing entry and a database error both give a default StartData without a notice, so the
// caller has to recognise an entry by its contents.
entity::StartData ProjectApi::GetStartData(const std::string& relay, int64_t target_number) {
  util::MutexLock lock(mu_);
  auto s = db_.Prepare(kSqlGetStartData);
  if (!s) return {};
  s->Bind(1, relay);
  s->Bind(2, target_number);
  auto row = s->Step();
  if (!row || !*row) return {};
  return ReadStartData(*s);
}

// The table's key is relay and target, not the start number, so one number may stand in several
// relays and the result is a list.
std::vector<entity::StartData> ProjectApi::GetStartDataByStartNum(uint64_t start_number) {
  util::MutexLock lock(mu_);
  auto s = db_.Prepare(kSqlGetStartDataByStartNum);
  if (!s) return {};
  s->Bind(1, Signed(start_number));
  return CollectStartData(*s);
}

std::vector<std::string> ProjectApi::ListRelay() {
  util::MutexLock lock(mu_);
  std::vector<std::string> relays;
  auto s = db_.Prepare(kSqlListRelay);
  if (!s) return relays;
  while (auto row = s->Step()) {
    if (!*row) break;
    relays.push_back(s->Text(0));
  }
  return relays;
}

// ---- received shots -----------------------------------------------------------------------------

std::string ProjectApi::InitialiseLocked() {
  // A whole match's shot list fits in the page cache, so a batch is written once, at its commit.
  util::LogIfFailed(db_.Exec("PRAGMA cache_size = -32768;"), "Cannot set the project file's cache size.");
  // A commit is one append to the log and one fsync of it, where the rollback journal costs three
  // fsyncs and a file created and removed; full sync keeps every committed round through a power cut
  // (normal sync would not). A file system without shared memory keeps the rollback journal.
  if (store_.write_ahead_log) {
    util::LogIfFailed(db_.Exec("PRAGMA journal_mode = WAL;"),
                      "Cannot give the project file a write-ahead log.");
  }
  // Like the cache size, this belongs to the connection and is not kept in the file, so it has to
  // be set on every open. The write-ahead log mode, in contrast, is recorded in the file until
  // CloseLocked turns it back.
  util::LogIfFailed(db_.Exec("PRAGMA synchronous = FULL;"), "Cannot set full sync on the project file.");

  // Missing tables and rows are added; what the file already holds stays as it is.
  constexpr const char* kCannotInitialise = "Cannot initialise the project file.";
  // This table comes first because the version row and the initial settings go into it.
  util::LogIfFailed(db_.Exec(kSqlCreateConfigs), kCannotInitialise, {}, util::Level::kError);
  if (auto s = db_.Prepare(kSqlInsertVersion)) {
    s->Bind(1, std::string_view(kSchemaVersion));
    util::LogIfFailed(s->Run(), kCannotInitialise, {}, util::Level::kError);
  } else {
    VLOG_ERROR_E(kCannotInitialise, s.error().message());
  }
  for (const char* sql : kSqlInitialRows)
    util::LogIfFailed(db_.Exec(sql), kCannotInitialise, {}, util::Level::kError);
  for (const char* sql : kSqlCreateTables)
    util::LogIfFailed(db_.Exec(sql), kCannotInitialise, {}, util::Level::kError);

  // The version is read back, not assumed: a new file gives the one just inserted, an older file
  // its own. If it cannot be read the text stays empty, and OpenProjectAt treats that like any
  // other version that differs.
  std::string version;
  if (auto s = db_.Prepare(kSqlVersion)) {
    if (auto row = s->Step(); row && *row) version = s->Text(0);
  }
  return version;
}

// The caller must hold mu_. Closing when nothing is open succeeds, so callers need not check
// first. path_ is left alone, because the writer closes a replaced file here and then opens the
// same path again.
util::Status ProjectApi::CloseLocked() {
  if (!db_.IsOpen()) return {};
  // Older programs, read-only media and plain file copies then see the file as they always did. When
  // another program has it open, it stays as it is: every SQLite since 2010 reads it either way.
  if (store_.write_ahead_log) {
    util::LogIfFailed(db_.Exec("PRAGMA journal_mode = DELETE;"),
                      "Cannot turn the project file back to a rollback journal.");
  }
  auto closed = db_.Close();
  // Only after a successful close, since until then SQLite may still be using the log.
  if (closed) SetAsideLogOfMovedFileLocked();
  return closed;
}

// Device and inode number together name a file whatever it is called, so a file moved away and
// another put in its place have different ids. A path that cannot be looked up gives the empty id,
// which stands for no file.
ProjectApi::FileId ProjectApi::IdOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? FileId{st.st_dev, st.st_ino} : FileId{};
}

void ProjectApi::SetAsideLogOfMovedFileLocked() {
  // SQLite leaves the log of a file that was moved or removed under it where it was, and a file that
  // comes to that path later would take the log for its own and read the old file's pages from it.
  // The log goes aside (it may hold the last rounds of the old file), its index with it.
  if (path_.empty() || wal_id_ == FileId{} || IdOf(path_) == file_id_) return;
  const std::string wal = path_ + "-wal";
  // The log now at this path may already belong to the file that replaced ours. Only the very log
  // that was seen when the project was opened may be moved.
  if (IdOf(wal) != wal_id_) return;
  // With inode 4711, "match.voctl-wal" becomes "match.voctl-wal.moved-4711". The number keeps the
  // logs of different old files apart.
  const std::string aside = wal + ".moved-" + std::to_string(file_id_.ino);
  std::error_code ec;
  fs::rename(wal, aside, ec);
  // The index goes only once the log has been moved. It describes that log and would mislead
  // SQLite beside another one.
  if (!ec) fs::remove(path_ + "-shm", ec);
  if (ec) {
    VLOG_ERROR_E("Cannot set aside the log of a project file that was moved.", ec.message(), {"Path", wal});
  } else {
    VLOG_WARN("Set aside the log of a project file that was moved or replaced.", {"Path", aside});
  }
  // Forgets the log in either case, so a later call stops at its first check.
  wal_id_ = FileId{};
}

// PASSIVE copies what it can into the project file without waiting for other readers or writers;
// what is left over stays in the log for a later checkpoint.
void ProjectApi::CheckpointLocked() {
  if (db_.IsOpen()) {
    util::LogIfFailed(db_.Exec("PRAGMA wal_checkpoint(PASSIVE);"),
                      "Cannot fold the log into the project file.");
  }
}

// Stores one batch in one transaction; the caller must hold mu_. Any failure counts as the whole
// batch not stored, and the writer offers the same shots again. Offering a shot twice does no
// harm, since kSqlAddShot replaces by SHOT_ID.
util::Status ProjectApi::WriteShotsLocked(const std::vector<entity::ConfirmedShot>& shots) {
  if (path_.empty()) return util::Fail(util::ErrorKind::kFailedPrecondition, "no project is open");
  // SQLite goes on writing into a file that was deleted or replaced under it, and nobody would ever
  // read those rows: the file at the project's path must be the one that is open.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0)
    return util::Fail(util::ErrorKind::kNotFound, "the project file is gone: " + path_);
  // The connection may also be closed here without the file having changed hands just now: an
  // earlier round closed it and then could not open the file at the path. Each later round comes
  // back through this branch until it works.
  if (!db_.IsOpen() || FileId{st.st_dev, st.st_ino} != file_id_) {
    // The old connection goes first (and its log aside): two files of one name share the log's name.
    if (util::Status closed = CloseLocked(); !closed) {
      VLOG_WARN_E("Dropping the connection to the project file that was replaced.", closed.error().message());
      // A connection that refuses to close would block every later round, so it is given up and an
      // empty one takes its place.
      db_ = sqlite::Database();
    }
    // The new connection stays local until it has passed the check. On failure db_ remains closed
    // and path_ set, which brings the next round back here.
    auto db = sqlite::Database::Open(path_);
    if (!db) return util::Fail(db.error().Within("the project file was replaced and cannot be opened"));
    if (auto check = db->Exec(kSqlCheck); !check) {
      return util::Fail(check.error().Within("the project file was replaced by one that is not a project"));
    }
    VLOG_WARN("The project file was replaced; writing into the file now at its path.", {"Path", path_});
    db_ = std::move(*db);
    file_id_ = FileId{st.st_dev, st.st_ino};
    (void)InitialiseLocked();
    wal_id_ = IdOf(path_ + "-wal");
  }
  sqlite::Transaction tx(db_);
  if (!tx.Began()) return util::Fail(util::ErrorKind::kIo, "cannot begin a transaction");
  auto s = db_.Prepare(kSqlAddShot);
  if (!s) return util::Fail(s.error());
  // The Bind numbers follow the column list of kSqlAddShot, and ListShotLog reads the same columns
  // counted from 0. A new column has to be added in all three places.
  for (const auto& shot : shots) {
    s->Bind(1, Signed(shot.TNum));
    s->Bind(2, shot.SId);
    s->Bind(3, Signed(shot.CScore));
    s->Bind(4, shot.X);
    s->Bind(5, shot.Y);
    s->Bind(6, shot.Mode);
    s->Bind(7, shot.TargetType);
    s->Bind(8, shot.Timestamp.Format());
    // Flags are stored as 0 or 1; reading them back takes any value other than 0 as true.
    s->Bind(9, int64_t{shot.Disabled});
    s->Bind(10, int64_t{shot.InnerTen});
    s->Bind(11, int64_t{shot.Illegal});
    s->Bind(12, int64_t{shot.NoCoordinate});
    s->Bind(13, int64_t{shot.Manual});
    s->Bind(14, int64_t{shot.Extra});
    s->Bind(15, Signed(shot.MShotNum));
    s->Bind(16, Signed(shot.SShotNum));
    s->Bind(17, Signed(shot.MShotCount));
    s->Bind(18, Signed(shot.SShotCount));
    if (auto r = s->Run(); !r) return util::Fail(r.error());
    s->Reset();
  }
  *s = sqlite::Statement();  // finalised before the commit, so a close right after it succeeds
  return tx.Commit();
}

// The caller must hold pending_mu_. enqueued_ counts every shot ever queued, so its new value
// serves as a ticket: with 10 queued before and 3 added the ticket is 13, and the shots are stored
// once written_ reaches 13. Moving the elements out leaves the size of the vector as it was, so
// the count is right.
uint64_t ProjectApi::EnqueueLocked(std::vector<entity::ConfirmedShot> shots) {
  for (auto& shot : shots) pending_.push_back(std::move(shot));
  enqueued_ += shots.size();
  return enqueued_;
}

util::Status ProjectApi::WaitForTicket(uint64_t ticket) {
  util::UniqueMutexLock lock(pending_mu_);
  // Failures from before this call do not count. A later one ends the wait only if its batch
  // reached as far as the ticket, which failed_through_ tells.
  const uint64_t failures_before = failures_;
  // A writer that is waiting out a failure tries again at once, so the caller need not sit through
  // the retry interval.
  kick_ = true;
  pending_cv_.notify_all();
  written_cv_.wait(lock, [&]() REQUIRES(pending_mu_) {
    return written_ >= ticket || (failures_ > failures_before && failed_through_ >= ticket) || stop_;
  });
  // Checked first, so shots that were stored count as a success even when the program is stopping.
  if (written_ >= ticket) return {};
  if (last_error_.empty()) return util::Fail(util::ErrorKind::kFailedPrecondition, "the program is closing");
  return util::Fail(util::ErrorKind::kIo, last_error_);
}

// Blocks until the shots are in the file or an attempt with them has failed. After an error they
// are still queued and the writer goes on trying, so the caller need not hand them in again. Must
// not be called with mu_ held, because the writer needs that lock.
util::Status ProjectApi::AddShotLog(const std::vector<entity::ConfirmedShot>& shots) {
  uint64_t ticket = 0;
  {
    util::MutexLock lock(pending_mu_);
    ticket = EnqueueLocked(shots);
  }
  return WaitForTicket(ticket);
}

// Returns without waiting for the disk. A failure shows only in the notices and in
// GetShotStoreStatus.
void ProjectApi::QueueShotLog(std::vector<entity::ConfirmedShot> shots) {
  if (shots.empty()) return;
  {
    util::MutexLock lock(pending_mu_);
    EnqueueLocked(std::move(shots));
  }
  pending_cv_.notify_all();
}

// Waits for what is queued at this moment. Shots that arrive during the wait get higher numbers
// and do not prolong it.
util::Status ProjectApi::FlushShotLog() {
  uint64_t ticket = 0;
  {
    util::MutexLock lock(pending_mu_);
    ticket = enqueued_;
  }
  return WaitForTicket(ticket);
}

ShotStoreStatus ProjectApi::GetShotStoreStatus() {
  util::MutexLock lock(pending_mu_);
  // last_error_ keeps its text after a recovery, so it is handed out only while storing is
  // failing.
  return {pending_.size(), failing_ ? last_error_ : std::string()};
}

// The one place that takes shots out of the queue. pending_mu_ is held except around database work
// and notices, so new shots can be queued while the disk is busy.
void ProjectApi::WriterLoop() {
  util::UniqueMutexLock lock(pending_mu_);
  auto last_checkpoint = std::chrono::steady_clock::now();
  while (true) {
    // Normally any queued shot wakes the writer. While storing fails, only a kick or the stop
    // does, and otherwise the timeout below leads to the next attempt.
    auto ready = [&]() REQUIRES(pending_mu_) { return stop_ || (!pending_.empty() && (!failing_ || kick_)); };
    if (failing_) {
      // A failed file is tried again once a second, not once per arriving shot.
      pending_cv_.wait_for(lock, kRetryEvery, ready);
    } else if (checkpoint_owed_) {
      // At most once a second, and never in front of a waiting shot.
      if (!pending_cv_.wait_until(lock, last_checkpoint + kCheckpointAfter, ready)) {
        // Reached when the time ran out with no shot waiting. If a round commits 0.4 s after the
        // last checkpoint, the wait is about 0.6 s; if the last one is longer ago than a second,
        // the checkpoint follows at once.
        checkpoint_owed_ = false;
        lock.unlock();
        {
          util::MutexLock db_lock(mu_);
          CheckpointLocked();
        }
        lock.lock();
        last_checkpoint = std::chrono::steady_clock::now();
        continue;
      }
    } else {
      pending_cv_.wait(lock, ready);
    }
    if (stop_) break;
    // Reset before the write, so a kick that comes during it still counts for the next round.
    kick_ = false;
    if (pending_.empty()) {
      written_cv_.notify_all();
      continue;
    }
    // Everything queued so far goes in one transaction; shots queued meanwhile wait for the next round.
    const size_t round =
        store_.max_round == 0 ? pending_.size() : std::min(pending_.size(), store_.max_round);
    // The batch is a copy: the shots stay in the queue until the commit has succeeded, so a
    // failure loses nothing. With max_round at 100 and 250 shots waiting, the rounds are 100, 100
    // and 50; 0 means no limit.
    std::vector<entity::ConfirmedShot> batch(pending_.begin(),
                                             pending_.begin() + static_cast<std::ptrdiff_t>(round));
    // The ticket number of the batch's last shot: with 40 written and 10 in the batch it is 50.
    const uint64_t through = written_ + batch.size();
    lock.unlock();
    util::Status result;
    {
      util::MutexLock db_lock(mu_);
      result = WriteShotsLocked(batch);
    }
    lock.lock();
    bool notify_failure = false, notify_recovery = false;
    if (result) {
      // While the lock was released, shots were only added at the back and no other thread removes
      // any, so the first batch.size() entries are still the ones just written.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
      written_ = through;
      checkpoint_owed_ = store_.write_ahead_log;
      if (failing_) {
        failing_ = false;
        notify_recovery = true;
        VLOG_INFO("Stored the received shots that were kept.", {"Count", batch.size()});
      }
    } else {
      last_error_ = result.error().message();
      failed_through_ = through;
      ++failures_;
      // Only the first failure in a row is logged and announced; the retries would otherwise
      // repeat the message every second.
      if (!failing_) {
        failing_ = true;
        notify_failure = true;
        VLOG_ERROR_E("Cannot store received shots; they are kept until the project file is writable.",
                     result.error().message(), {"Count", pending_.size()});
      }
    }
    // Wakes waiting callers after a failure as well as a success; each of them checks its own
    // ticket.
    written_cv_.notify_all();
    if (notify_failure || notify_recovery) {
      lock.unlock();
      if (notify_failure) Emit({{kMsgShotsNotStored, bus::kNotifyError}});
      if (notify_recovery) Emit({{kMsgShotsStoredAgain, bus::kNotifySuccess}});
      lock.lock();
    }
  }
  // Callers still in WaitForTicket see stop_ now and return.
  written_cv_.notify_all();
}

// Lists what is in the project file. Shots still waiting in the queue are missing here until the
// writer has stored them.
std::vector<entity::ConfirmedShot> ProjectApi::ListShotLog() {
  util::MutexLock lock(mu_);
  std::vector<entity::ConfirmedShot> shots;
  auto s = db_.Prepare(kSqlListShot);
  if (!s) return shots;
  while (auto row = s->Step()) {
    if (!*row) break;
    entity::ConfirmedShot c;
    c.TNum = Unsigned(s->Int(0));
    c.SId = s->Text(1);
    c.CScore = Unsigned(s->Int(2));
    c.X = s->Int(3);
    c.Y = s->Int(4);
    c.Mode = s->Text(5);
    c.TargetType = s->Text(6);
    // A time that cannot be parsed leaves the default in place, and the shot is still listed.
    if (auto t = entity::Time::Parse(s->Text(7))) c.Timestamp = *t;
    c.Disabled = s->Int(8) != 0;
    c.InnerTen = s->Int(9) != 0;
    c.Illegal = s->Int(10) != 0;
    c.NoCoordinate = s->Int(11) != 0;
    c.Manual = s->Int(12) != 0;
    c.Extra = s->Int(13) != 0;
    c.MShotNum = Unsigned(s->Int(14));
    c.SShotNum = Unsigned(s->Int(15));
    c.MShotCount = Unsigned(s->Int(16));
    c.SShotCount = Unsigned(s->Int(17));
    shots.push_back(std::move(c));
  }
  return shots;
}

}  // namespace volara::control::project
