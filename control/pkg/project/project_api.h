#pragma once

// The open competition project: one SQLite file (".voctl") with the project's settings, events,
// targets, start list and every shot received from the lanes. Every public method is a bound method
// of the front end; user-facing failures become "Notify" events and English log lines.
//
// Calls may come from several front-end requests at once. One mutex serialises all use of the
// connection, so a batch (shots, targets, an import) is one transaction that no other call can
// interleave with. Notifications are collected under the lock and emitted after it is released.
//
// Received shots never wait for the disk in their caller's place and are never dropped: they join
// one queue, in arrival order, that a writer thread of this object stores in one transaction per
// round. A round that fails (disk full, file locked, removed or replaced, no project open) keeps the
// shots queued and is tried again every second; the failure is logged and notified once per outage,
// and the recovery once more. Closing or switching the project stores what is queued first.
//
// While open, the file runs with a write-ahead log and full sync: a round costs one fsync of the
// log, a shot whose round committed survives a power cut, and programs reading the file never hold
// a round up. The log is folded into the file within a second of the last round, so a copy of the
// file alone lags by at most that, and closing turns the file back into a rollback-journal file, so
// at rest it is the same format as ever.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/confirmed_shot.h"
#include "common/entity/event_config.h"
#include "common/entity/target.h"
#include "common/util/mutex.h"
#include "common/util/result.h"
#include "control/pkg/finals/final_record.h"
#include "control/pkg/project/file_dialogs.h"
#include "control/pkg/project/sqlite_db.h"
#include "control/pkg/shootevent/event_clock.h"
#include "control/pkg/sius/sius_rank.h"

namespace volara::control::project {

inline constexpr const char* kProjectExtension = ".voctl";
inline constexpr const char* kSchemaVersion = "1";

// Keys of the CONFIGS table.
inline constexpr const char* kKeySchemaVersion = "DB_SCHEMA_VERSION";
inline constexpr const char* kKeyProjectName = "PROJECT_NAME";
inline constexpr const char* kKeyMqttProtocol = "MQTT_PROTOCOL";
inline constexpr const char* kKeyMqttHost = "MQTT_HOST";
inline constexpr const char* kKeyMqttPort = "MQTT_PORT";
inline constexpr const char* kKeyMqttUser = "MQTT_USER";
inline constexpr const char* kKeyMqttPassword = "MQTT_PASSWORD";
inline constexpr const char* kKeyMqttCaFilePath = "MQTT_CA_FILE_PATH";
inline constexpr const char* kKeyMqttClientCertFilePath = "MQTT_CLIENT_CERT_FILE_PATH";
inline constexpr const char* kKeyMqttClientKeyFilePath = "MQTT_CLIENT_KEY_FILE_PATH";

inline constexpr const char* kMsgShotsNotStored =
    "プロジェクトファイルに書き込めません 受信したショットは書き込めるようになるまで保持されます";
inline constexpr const char* kMsgShotsStoredAgain =
    "保持していたショットをプロジェクトファイルに書き込みました";

// How the queue of received shots stands, for the recorder's state and its page.
struct ShotStoreStatus {
  static constexpr bool kIsRecord = true;
  uint64_t Pending = 0;  // shots waiting to be written
  std::string Error;     // why the last round failed; empty while writes succeed

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Pending", "pending", s.Pending);
    v("Error", "error", s.Error);
  }
};

// How received shots are written. The defaults are what control runs with; the others exist so that a
// benchmark can set the alternatives beside them.
struct ShotStoreOptions {
  bool write_ahead_log = true;  // false: the rollback journal SQLite uses by default
  size_t max_round = 0;         // shots per transaction at most; 0: everything queued
};

class ProjectApi {
 public:
  // Event templates are read from template_dir ("event" beside the executable in the program).
  ProjectApi(std::shared_ptr<FileDialogs> dialogs, std::filesystem::path template_dir,
             ShotStoreOptions store = {});
  ~ProjectApi();
  ProjectApi(const ProjectApi&) = delete;
  ProjectApi& operator=(const ProjectApi&) = delete;

  void SetContext(bus::Context* ctx) { ctx_.store(ctx); }

  // Project file. Each returns the project's path, or empty text when nothing was opened.
  std::string CreateDatabaseFile();
  std::string OpenDatabaseFile();
  std::string OpenDatabaseFileByPath(const std::string& path);
  void CloseDatabaseFile();
  std::string LoadCertFilePath();
  bool IsOpen() const;
  // Path of the open project file; empty when none is open. A page that attaches after the project was
  // opened (headless start with a project argument) learns of it here.
  std::string GetProjectFilePath() const;

  // Settings (CONFIGS rows).
  std::string GetProjectName();
  void SetProjectName(const std::string& value);
  std::string GetMqttProtocol();
  void SetMqttProtocol(const std::string& value);
  std::string GetMqttHost();
  void SetMqttHost(const std::string& value);
  int64_t GetMqttPort();
  void SetMqttPort(int64_t port);
  std::string GetMqttUser();
  void SetMqttUser(const std::string& value);
  // Stored encrypted under the process-wide cipher key; read back in the clear.
  std::string GetMqttPassword();
  void SetMqttPassword(const std::string& password);
  std::string GetMqttCAFilePath();
  void SetMqttCAFilePath(const std::string& value);
  std::string GetMqttClientCertFilePath();
  void SetMqttClientCertFilePath(const std::string& value);
  std::string GetMqttClientKeyFilePath();
  void SetMqttClientKeyFilePath(const std::string& value);

  // Events.
  void AddEvent(const std::string& template_file_name, const std::string& event_code,
                const std::string& event_name);
  void DeleteEvent(const std::string& event_code);
  std::vector<entity::Event> ListEvent();
  entity::Event GetEvent(const std::string& event_code);
  // The match clock's usual lengths the event names (from its template); none for an event that names
  // none or is not in the project (GetEvent tells of that).
  shootevent::EventClock GetEventClock(const std::string& event_code);

  // Targets.
  void AddTargets(const std::vector<uint64_t>& target_numbers);
  void DeleteTargets(const std::vector<uint64_t>& target_numbers);
  std::vector<entity::Target> ListTarget();

  // Start list.
  void AddStartData(const entity::StartData& data);
  void UpdateStartData(const std::string& relay, int64_t target_number, const entity::StartData& data);
  void DeleteStartData(const std::string& relay, int64_t target_number);
  std::vector<entity::StartData> ListStartData();
  entity::StartData GetStartData(const std::string& relay, int64_t target_number);
  std::vector<entity::StartData> GetStartDataByStartNum(uint64_t start_number);
  std::vector<std::string> ListRelay();

  // Received shots. Stores or replaces each shot and returns once they are written, or with why they
  // are not written yet (they stay queued and are written when the file is writable).
  util::Status AddShotLog(const std::vector<entity::ConfirmedShot>& shots);
  // The same without waiting: the shots join the queue behind everything queued before them.
  void QueueShotLog(std::vector<entity::ConfirmedShot> shots);
  // Waits for one round over everything queued so far; fails unless it is all written.
  util::Status FlushShotLog();
  ShotStoreStatus GetShotStoreStatus();
  std::vector<entity::ConfirmedShot> ListShotLog();

  // Finals, in tables of their own that a project file gets with its first final. A new final
  // (create) never replaces one stored under the same event code (kAlreadyExists).
  util::Status SaveFinal(const finals::FinalRecord& record,
                         const std::vector<finals::FinalStanding>& standings, bool create);
  // The final last started that is still running, if any.
  std::optional<finals::FinalRecord> LoadRunningFinal();
  std::optional<finals::FinalRecord> LoadFinal(const std::string& event_code);
  std::vector<finals::FinalStanding> ListFinalStanding(const std::string& event_code);

  // Start-list CSV files.
  void ImportCsv();
  void ExportCsv();

  // SIUS Rank competition files.
  std::string CheckAccessDriver();
  std::string OpenSiusRankFile();
  std::vector<sius::SiusRankPahse> GetSiusRankPhaseList(const std::string& path);
  void ImportSiusRank(const std::string& srk_file_path, const std::string& srk_phase,
                      const std::string& event_code, const std::string& relay_prefix, bool overwrite,
                      int64_t target_number_diff, bool alphabet_lane_name);

 private:
  struct Notice {
    std::string text;
    std::string type;
  };
  using Notices = std::vector<Notice>;

  void Emit(const Notices& notices);
  // "ClosedProject" and its log line, once the connection is gone.
  void AnnounceClosed();
  // Runs `sql` once per target number, its only parameter, in one transaction.
  void RunForTargets(const char* sql, const std::vector<uint64_t>& target_numbers);
  // Connects and initialises the file; on success it becomes the project's connection.
  std::string OpenProjectAt(const std::string& path, const char* log_message);

  // The helpers below expect mu_ to be held.
  std::optional<std::string> ReadSetting(const char* key, Notices& notices) REQUIRES(mu_);
  void WriteSetting(const char* key, const std::string& value, Notices& notices) REQUIRES(mu_);
  std::vector<entity::Event> ListEventLocked() REQUIRES(mu_);
  std::vector<entity::StartData> ListStartDataLocked() REQUIRES(mu_);

  std::string GetSetting(const char* key);
  void SetSetting(const char* key, const std::string& value);

  // Adds the missing tables and rows; mu_ held. Returns the schema version the file holds.
  std::string InitialiseLocked() REQUIRES(mu_);
  // Closes the connection, leaving the file in rollback-journal form; mu_ held.
  util::Status CloseLocked() REQUIRES(mu_);
  // Folds the write-ahead log into the file; mu_ held.
  void CheckpointLocked() REQUIRES(mu_);
  // One transaction over the shots; mu_ held. Fails without writing when the file at path_ is no
  // longer the one open (removed or replaced), reopening the file that is there now if any.
  util::Status WriteShotsLocked(const std::vector<entity::ConfirmedShot>& shots) REQUIRES(mu_);
  void WriterLoop();
  // Queues and returns the ticket that is written once written_ reaches it; pending_mu_ held.
  uint64_t EnqueueLocked(std::vector<entity::ConfirmedShot> shots) REQUIRES(pending_mu_);
  // Waits until the ticket is written or a round covering it has failed; returns that round's error.
  util::Status WaitForTicket(uint64_t ticket);

  std::atomic<bus::Context*> ctx_{nullptr};
  const std::shared_ptr<FileDialogs> dialogs_;
  const std::filesystem::path template_dir_;
  const ShotStoreOptions store_;

  mutable util::Mutex mu_;  // guards db_, path_, file_id_, wal_id_ and every statement run on it
  sqlite::Database db_ GUARDED_BY(mu_);
  std::string path_ GUARDED_BY(mu_);  // of the open project, empty when none is open
  struct FileId {
    uint64_t dev = 0, ino = 0;
    bool operator==(const FileId&) const = default;
  };
  FileId file_id_ GUARDED_BY(mu_);  // of the file db_ was opened on
  FileId wal_id_ GUARDED_BY(mu_);   // of its write-ahead log, while it has one
  static FileId IdOf(const std::string& path);
  // After a close: moves away the log SQLite left behind for a file no longer at path_; mu_ held.
  void SetAsideLogOfMovedFileLocked() REQUIRES(mu_);

  // Never held while writing to the file.
  util::Mutex pending_mu_;
  util::CondVar pending_cv_;  // wakes the writer: shots queued, a flush asked, stop
  util::CondVar written_cv_;  // wakes callers waiting for their shots
  std::deque<entity::ConfirmedShot> pending_ GUARDED_BY(pending_mu_);
  uint64_t enqueued_ GUARDED_BY(pending_mu_) = 0;  // shots ever queued
  uint64_t written_ GUARDED_BY(pending_mu_) =
      0;  // shots ever written (the front of pending_ is shot number written_)
  uint64_t failed_through_ GUARDED_BY(pending_mu_) =
      0;  // the last failed round covered the shots before this number
  uint64_t failures_ GUARDED_BY(pending_mu_) = 0;  // failed rounds so far
  std::string last_error_ GUARDED_BY(pending_mu_);
  bool failing_ GUARDED_BY(pending_mu_) =
      false;  // between a failed round and the next good one: notified already
  bool kick_ GUARDED_BY(pending_mu_) =
      false;  // try at once even while failing (a flush, a newly opened project)
  bool checkpoint_owed_ GUARDED_BY(pending_mu_) =
      false;  // rounds were written since the log was last folded into the file
  bool stop_ GUARDED_BY(pending_mu_) = false;
  std::thread writer_;  // last: runs WriterLoop over the members above
};

}  // namespace volara::control::project
