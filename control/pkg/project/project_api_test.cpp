/*
 * Drives ProjectApi through the ProjectTest fixture and judges it from three sides: what calls
 * return, which events reach the bus, and what rows the project file holds. A test queues the next
 * file dialog's answer, makes the call, then drains the recorded events with TakeSeen or
 * TakeNotices, the latter giving notices as "type|text". Because both hand over what has gathered
 * since they were last called, an event left untaken turns up in a later expectation. Script,
 * Query and direct SQLite calls work on the file beside the object under test, which is how
 * damaged values, foreign files and outside readers are set up.
 */
#include "control/pkg/project/project_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/mqtt/test_util.h"
#include "common/util/cipher.h"
#include "control/pkg/project/project_event.h"
#include "control/pkg/project/project_test_support.h"

namespace volara::control::project {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using testing::ProjectTest;

// Compared with rows read in rowid order, so the order here pins the order in which the defaults
// are inserted as well as their values. A new setting has to be added at the matching place.
const Rows kInitialConfigs = {{"DB_SCHEMA_VERSION", "1"},
                              {"PROJECT_NAME", ""},
                              {"MQTT_PROTOCOL", "mqtt"},
                              {"MQTT_HOST", ""},
                              {"MQTT_PORT", "9883"},
                              {"MQTT_USER", ""},
                              {"MQTT_PASSWORD", ""},
                              {"MQTT_CA_FILE_PATH", ""},
                              {"MQTT_CLIENT_CERT_FILE_PATH", ""},
                              {"MQTT_CLIENT_KEY_FILE_PATH", ""}};
// One single-column row per table, in name order to match kTablesSql. The tables for finals are
// absent because a file gets them only with its first final.
const Rows kTables = {{"CONFIGS"}, {"EVENTS"}, {"RECEIVED_SHOTS"}, {"START_NUMBERS"}, {"TARGETS"}};
constexpr const char* kTablesSql = "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";

// The extension test is exact about case: "match" and "match.VOCTL" both gain ".voctl", while
// "final.voctl" is left alone.
TEST_F(ProjectTest, CreateAddsExtensionAndInitialisesTheFile) {
  struct Case {
    const char* chosen;
    const char* file;
  };
  for (const Case& c : {Case{"match", "match.voctl"}, Case{"match.VOCTL", "match.VOCTL.voctl"},
                        Case{"final.voctl", "final.voctl"}}) {
    SCOPED_TRACE(c.chosen);
    dialogs_->Next((root_ / c.chosen).string());
    const std::string path = api_->CreateDatabaseFile();
    EXPECT_EQ(path, (root_ / c.file).string());
    EXPECT_EQ(dialogs_->LastFilters().at(0).DisplayName, "プロジェクトファイル");
    EXPECT_EQ(dialogs_->LastFilters().at(0).Pattern, "*.voctl");

    // From the second case on, a project is already open when the next is created. A single event
    // each time shows that switching announces the new project without a closed event for the old
    // one.
    auto seen = TakeSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, kOpenedProjectEvent.name);
    EXPECT_EQ(seen[0].payload, path);
    EXPECT_EQ(Query(path, kTablesSql), kTables);
    EXPECT_EQ(Query(path, "SELECT KEY, VALUE FROM CONFIGS ORDER BY rowid"), kInitialConfigs);
  }
}

TEST_F(ProjectTest, DialogFailureAndCancelAreTold) {
  using Call = std::string (ProjectApi::*)();
  // The three calls share a signature, so one loop of member pointers covers them. The queued
  // dialog error serves one call only; the second call finds no answer waiting and counts as a
  // cancel, which returns empty text and stays silent.
  for (Call call :
       {&ProjectApi::CreateDatabaseFile, &ProjectApi::OpenDatabaseFile, &ProjectApi::LoadCertFilePath}) {
    dialogs_->NextError();
    EXPECT_EQ((api_.get()->*call)(), "");
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|ファイルパスを取得できません"});
    EXPECT_EQ((api_.get()->*call)(), "");  // cancelled
    EXPECT_TRUE(TakeSeen().empty());
  }
  EXPECT_FALSE(api_->IsOpen());
}

// No project is open here and the path comes back as chosen, so picking a certificate depends
// neither on the project nor on a settings row.
TEST_F(ProjectTest, CertificateDialogOffersCertificateFiles) {
  dialogs_->Next("/etc/ssl/ca.pem");
  EXPECT_EQ(api_->LoadCertFilePath(), "/etc/ssl/ca.pem");
  EXPECT_EQ(dialogs_->LastFilters().at(0).DisplayName, "証明書ファイル");
  EXPECT_EQ(dialogs_->LastFilters().at(0).Pattern, "*.crt;*.key;*.pem;*.jks;*.der;*.cer;*.pfx");
}

// The chosen path is that of the project open at that moment, so creation has to give up its own
// connection and replace the file instead of adding tables to it.
TEST_F(ProjectTest, CreatingOverAnExistingProjectStartsEmpty) {
  const std::string path = NewProject();
  api_->AddTargets({1, 2});
  api_->SetProjectName("old");
  dialogs_->Next(path);
  EXPECT_EQ(api_->CreateDatabaseFile(), path);
  EXPECT_TRUE(api_->ListTarget().empty());
  EXPECT_EQ(api_->GetProjectName(), "");
}

// Creation closes the current project before it touches the new path, so a failure cannot fall
// back to the old one. The front end gets the reason first and the closed event second.
TEST_F(ProjectTest, FailedCreateClosesTheOldProjectAndSaysSo) {
  struct Case {
    const char* name;
    const char* chosen;
    const char* notice;
  };
  // "taken" becomes "taken.voctl" once the extension is added, which is the name of this folder.
  // The removal of an existing file therefore fails, and the folder must survive it.
  fs::create_directories(root_ / "taken.voctl");
  for (const Case& c :
       {Case{"a folder of that name", "taken", "error|既存ファイルを削除できません"},
        Case{"a folder that does not exist", "no/such/dir/x", "error|データベースをオープンできません"}}) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, because the failed creation before it left no project to lose.
    NewProject();
    dialogs_->Next((root_ / c.chosen).string());
    EXPECT_EQ(api_->CreateDatabaseFile(), "");
    auto seen = TakeSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, bus::kNotifyEvent.name);
    EXPECT_EQ(seen[0].payload["notificationType"].get<std::string>() + "|" +
                  seen[0].payload["text"].get<std::string>(),
              c.notice);
    EXPECT_EQ(seen[1].name, kClosedProjectEvent.name);
    EXPECT_FALSE(api_->IsOpen());
  }
  EXPECT_TRUE(fs::is_directory(root_ / "taken.voctl"));

  // With no project open before, a failed create has nothing to announce.
  dialogs_->Next((root_ / "taken").string());
  EXPECT_EQ(api_->CreateDatabaseFile(), "");
  auto seen = TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, bus::kNotifyEvent.name);
}

// Opening differs from creating: the new file must connect and initialise before it takes the old
// connection's place. A refused file thus costs the user nothing, and target 5 is still listed
// afterwards.
TEST_F(ProjectTest, FileThatIsNotADatabaseIsRefusedAndTheOpenProjectStays) {
  const std::string path = NewProject();
  api_->AddTargets({5});
  const fs::path text = root_ / "notes.voctl";
  const std::string content = "Relay,TargetNumber\nnot a database at all, just text\n";
  WriteFile(text, content);

  EXPECT_EQ(api_->OpenDatabaseFileByPath(text.string()), "");
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|データベースをオープンできません"});
  // The refused file must keep its exact content; initialisation may not write tables into
  // something that is not a database.
  EXPECT_EQ(ReadFile(text), content);
  ASSERT_EQ(api_->ListTarget().size(), 1u);
  EXPECT_EQ(api_->ListTarget()[0].TNum, 5u);

  EXPECT_EQ(api_->OpenDatabaseFileByPath((root_ / "no" / "such" / "dir" / "x.voctl").string()), "");
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|データベースをオープンできません"});
  EXPECT_EQ(api_->ListTarget().size(), 1u);
  (void)path;
}

// A database without a CONFIGS table receives the full set of defaults, including the current
// schema version, so it opens without the version warning.
TEST_F(ProjectTest, ForeignDatabaseGainsTheTablesAndKeepsItsOwn) {
  const std::string foreign = (root_ / "foreign.db").string();
  Script(foreign, "CREATE TABLE PEOPLE (NAME TEXT); INSERT INTO PEOPLE VALUES ('山田');");
  dialogs_->Next(foreign);
  EXPECT_EQ(api_->OpenDatabaseFile(), foreign);
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_EQ(Query(foreign, "SELECT NAME FROM PEOPLE"), Rows{{"山田"}});
  EXPECT_EQ(Query(foreign, "SELECT KEY, VALUE FROM CONFIGS ORDER BY rowid"), kInitialConfigs);
}

// A version other than "1" and a CONFIGS table without the KEY and VALUE columns lead to the same
// result: one warning, an open project, and the missing tables added.
TEST_F(ProjectTest, OtherSchemaVersionWarnsAndStaysOpen) {
  struct Case {
    const char* name;
    const char* setup;
  };
  const Case cases[] = {
      {"version 2",
       "CREATE TABLE CONFIGS (KEY TEXT PRIMARY KEY, VALUE TEXT); "
       "INSERT INTO CONFIGS VALUES ('DB_SCHEMA_VERSION', '2'); INSERT INTO CONFIGS VALUES ('MQTT_PORT', "
       "'1883');"},
      {"CONFIGS of another shape", "CREATE TABLE CONFIGS (NAME TEXT, SETTING TEXT);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (root_ / (std::string(c.name) + ".voctl")).string();
    Script(path, c.setup);
    EXPECT_EQ(api_->OpenDatabaseFileByPath(path), path);
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{"warn|"
                                                      "別のアプリバージョンで作成されたプロジェクトファイルの"
                                                      "ため、アプリ動作に不具合が発生する場合があります"});
    EXPECT_TRUE(api_->IsOpen());
    EXPECT_EQ(Query(path, kTablesSql), kTables);
  }
  // Existing values are never overwritten by the defaults.
  EXPECT_EQ(Query((root_ / "version 2.voctl").string(), "SELECT VALUE FROM CONFIGS WHERE KEY='MQTT_PORT'"),
            Rows{{"1883"}});
}

// The second close finds nothing open and still emits its event, so a page can rely on an answer
// to each close request. Listing without a project gives empty results.
TEST_F(ProjectTest, CloseAlwaysAnnouncesAndLeavesNoProject) {
  NewProject();
  api_->CloseDatabaseFile();
  EXPECT_FALSE(api_->IsOpen());
  api_->CloseDatabaseFile();
  auto seen = TakeSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, kClosedProjectEvent.name);
  EXPECT_EQ(seen[1].name, kClosedProjectEvent.name);
  EXPECT_TRUE(api_->ListStartData().empty());
  EXPECT_TRUE(api_->ListShotLog().empty());
}

TEST_F(ProjectTest, OpenedProjectReachesBackendSubscribers) {
  std::mutex mu;
  std::vector<std::string> paths;
  // Subscribed before the project is created, since the event is emitted during that call. The
  // check after NewProject does not wait, so it expects delivery to be finished by the time the
  // call returns.
  HandleOpenedProject(ctx_.get(), [&](const std::string& p) {
    std::lock_guard lock(mu);
    paths.push_back(p);
  });
  const std::string path = NewProject();
  EXPECT_EQ(paths, std::vector<std::string>{path});
}

TEST_F(ProjectTest, SettingsRoundTripThroughTheirRows) {
  const std::string path = NewProject();
  using Get = std::string (ProjectApi::*)();
  using Set = void (ProjectApi::*)(const std::string&);
  struct Case {
    const char* key;
    Get get;
    Set set;
  };
  const Case cases[] = {
      {kKeyProjectName, &ProjectApi::GetProjectName, &ProjectApi::SetProjectName},
      {kKeyMqttProtocol, &ProjectApi::GetMqttProtocol, &ProjectApi::SetMqttProtocol},
      {kKeyMqttHost, &ProjectApi::GetMqttHost, &ProjectApi::SetMqttHost},
      {kKeyMqttUser, &ProjectApi::GetMqttUser, &ProjectApi::SetMqttUser},
      {kKeyMqttCaFilePath, &ProjectApi::GetMqttCAFilePath, &ProjectApi::SetMqttCAFilePath},
      {kKeyMqttClientCertFilePath, &ProjectApi::GetMqttClientCertFilePath,
       &ProjectApi::SetMqttClientCertFilePath},
      {kKeyMqttClientKeyFilePath, &ProjectApi::GetMqttClientKeyFilePath,
       &ProjectApi::SetMqttClientKeyFilePath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The quote, semicolon and comment marker would break a statement built by joining text. For
    // PROJECT_NAME the value holds 'PROJECT_NAME' in quotes followed by a DROP TABLE, and it must
    // come back character for character.
    const std::string value = std::string("値 '") + c.key + "'; DROP TABLE CONFIGS;--";
    (api_.get()->*c.set)(value);
    EXPECT_EQ((api_.get()->*c.get)(), value);
    // Read from the file as well as through the getter, so a setter that wrote to another key's
    // row, or a value kept only in memory, would fail.
    EXPECT_EQ(Query(path, std::string("SELECT VALUE FROM CONFIGS WHERE KEY='") + c.key + "'"), Rows{{value}});
  }
  // The port is handled apart from the table because its accessors use a number, while the row
  // holds text: 1883 is stored as "1883" and parsed again on reading.
  EXPECT_EQ(api_->GetMqttPort(), 9883);
  api_->SetMqttPort(1883);
  EXPECT_EQ(api_->GetMqttPort(), 1883);
  EXPECT_EQ(Query(path, "SELECT VALUE FROM CONFIGS WHERE KEY='MQTT_PORT'"), Rows{{"1883"}});
  api_->SetMqttHost("x");
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(ProjectTest, BrokerPasswordIsStoredEncrypted) {
  const std::string path = NewProject();
  EXPECT_EQ(api_->GetMqttPassword(), "");
  api_->SetMqttPassword("s3cret-パス");
  const Rows stored = Query(path, "SELECT VALUE FROM CONFIGS WHERE KEY='MQTT_PASSWORD'");
  ASSERT_EQ(stored.size(), 1u);
  // Searches for the ASCII part only, which is enough to show that the clear text is not in the
  // row. The next check decrypts the stored text with the process-wide key, tying the row to
  // util::Decrypt and not just to the getter.
  EXPECT_EQ(stored[0][0].find("s3cret"), std::string::npos);
  EXPECT_EQ(util::Decrypt(stored[0][0]), "s3cret-パス");
  EXPECT_EQ(api_->GetMqttPassword(), "s3cret-パス");

  // A damaged value reads as no password.
  Script(path, "UPDATE CONFIGS SET VALUE='zz-not-hex' WHERE KEY='MQTT_PASSWORD'");
  // A value that cannot be decrypted yields empty text without a notice, the same result as a
  // password that was never set.
  EXPECT_EQ(api_->GetMqttPassword(), "");
  EXPECT_TRUE(TakeNotices().empty());
}

// Covers three failures that are treated differently: a missing row is reported on reading but not
// on writing, a malformed port silently becomes 0, and writing with no project open is reported
// with the key.
TEST_F(ProjectTest, MissingSettingIsToldAndPortWithoutNumberIsZero) {
  const std::string path = NewProject();
  Script(path, "DELETE FROM CONFIGS WHERE KEY='PROJECT_NAME'");
  // Begins with digits on purpose: a parser that stops at the first other character would return
  // 18, whereas the whole text must be a number or the port is 0.
  Script(path, "UPDATE CONFIGS SET VALUE='18x3' WHERE KEY='MQTT_PORT'");
  EXPECT_EQ(api_->GetProjectName(), "");
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|構成値を読み込めません:PROJECT_NAME"});
  api_->SetProjectName("ignored");  // a missing row is not an error
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_EQ(api_->GetMqttPort(), 0);

  api_->CloseDatabaseFile();
  TakeSeen();
  // With the connection gone the statement itself cannot run, unlike the update above that merely
  // matched no row, so this write does produce a notice.
  api_->SetMqttHost("h");
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|構成値を適用できません:MQTT_HOST"});
}

TEST_F(ProjectTest, EventsComeFromTemplates) {
  const std::string path = NewProject();
  api_->AddEvent("AR60.json", "AR60M", "エアライフル60発 男子");
  api_->AddEvent("AR60.json", "AR60M", "duplicate code is not added");
  // A missing file, a relative path with a directory part, an absolute path and an empty name all
  // get the same notice. None of them may add event "X", which the count of one below confirms.
  for (const char* bad : {"missing.json", "../event/AR60.json", "/etc/passwd", ""}) {
    SCOPED_TRACE(bad);
    api_->AddEvent(bad, "X", "x");
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|種目テンプレートファイルを読み込めません"});
  }
  auto events = api_->ListEvent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ECd, "AR60M");
  EXPECT_EQ(events[0].EventName, "エアライフル60発 男子");
  EXPECT_EQ(events[0].Config.Acc, "DECIMAL");
  // The total comes from the template's single series of 10 shots, not from the 60 in the event's
  // name.
  EXPECT_EQ(events[0].Config.GetTotalShots(), 10u);
  // Pins the stored JSON to the byte, so a change in key order or a dropped field fails here. The
  // clock's minutes are part of this text, which is where GetEventClock can find them later.
  EXPECT_EQ(Query(path, "SELECT CONFIG FROM EVENTS"),
            Rows{{R"({"stages":[{"id":"1","name":"本射"}],"serieses":[{"id":"1","shots":10,"stageId":"1"}],)"
                  R"("targetType":"Rifle_10m","acc":"DECIMAL","innerTenScore":1040,"trajectory":false,)"
                  R"("sightingMinutes":15,"matchMinutes":75})"}});
  // The clock's lengths come with the template; an event that is not there names none, and says nothing
  // more than GetEvent does.
  EXPECT_EQ(api_->GetEventClock("AR60M").SightingMinutes, 15u);
  EXPECT_EQ(api_->GetEventClock("AR60M").MatchMinutes, 75u);
  EXPECT_FALSE(api_->GetEventClock("NOPE").Named());
  EXPECT_TRUE(TakeNotices().empty());

  EXPECT_EQ(api_->GetEvent("AR60M").Config.InnerTenScore, 1040u);
  EXPECT_EQ(api_->GetEvent("NOPE").ECd, "");
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|種目を読み込めません:NOPE"});

  // A configuration that does not decode leaves the configuration empty.
  Script(path, "INSERT INTO EVENTS VALUES ('BAD', 'bad', '{not json')");
  // The row is still returned with its code and name; only the configuration is lost. Callers must
  // therefore be ready for an event without any series.
  EXPECT_EQ(api_->GetEvent("BAD").EventName, "bad");
  EXPECT_TRUE(api_->GetEvent("BAD").Config.Serieses.empty());
}

TEST_F(ProjectTest, EventInUseByTheStartListCannotBeDeleted) {
  NewProject();
  api_->AddEvent("AR60.json", "AR60M", "AR");
  // The braces fill StartData by position: relay, target number, start number, event code, LName,
  // ShooterName and one more text. The fourth value is what ties this row to the event and blocks
  // its deletion until the row is gone.
  api_->AddStartData({"1", 3, 100, "AR60M", "", "山田 太郎", "東京"});
  api_->DeleteEvent("AR60M");
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|スタートリストに存在する種目は削除できません"});
  EXPECT_EQ(api_->ListEvent().size(), 1u);
  api_->DeleteStartData("1", 3);
  api_->DeleteEvent("AR60M");
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_TRUE(api_->ListEvent().empty());
}

TEST_F(ProjectTest, TargetsAreASortedSet) {
  NewProject();
  // The repeated 3 is stored once and deleting the absent 99 is no error, leaving 3 and 12. The
  // order is numeric; sorted as text, 12 would come before 3.
  api_->AddTargets({12, 3, 7, 3});
  api_->DeleteTargets({7, 99});
  auto targets = api_->ListTarget();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].TNum, 3u);
  EXPECT_EQ(targets[1].TNum, 12u);
}

TEST_F(ProjectTest, StartListKeyedByRelayAndTarget) {
  NewProject();
  EXPECT_TRUE(api_->ListRelay().empty());
  api_->AddStartData({"2", 1, 201, "", "A", "鈴木", "大阪"});
  api_->AddStartData({"1", 2, 102, "", "B", "佐藤", "東京"});
  api_->AddStartData({"1", 1, 101, "", "A", "田中", "東京"});
  api_->AddStartData({"1", 1, 999, "", "Z", "ignored", ""});  // same key: ignored

  // Rows were added in the order 2/1, 1/2, 1/1 and are listed as 1/1, 1/2, 2/1: by relay first,
  // then by target number.
  auto list = api_->ListStartData();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ShooterName, "田中");
  EXPECT_EQ(list[1].ShooterName, "佐藤");
  EXPECT_EQ(list[2].ShooterName, "鈴木");
  EXPECT_EQ(api_->ListRelay(), (std::vector<std::string>{"1", "2"}));

  // A key change moves the row; a change onto another row's key changes nothing.
  api_->UpdateStartData("1", 2, {"3", 5, 102, "", "C", "佐藤", "東京"});
  EXPECT_EQ(api_->GetStartData("3", 5).LName, "C");
  EXPECT_EQ(api_->GetStartData("1", 2).ShooterName, "");
  // Relay 1, target 1 is already taken, so moving 3/5 there must leave both rows as they were,
  // neither overwriting the one nor losing the other.
  api_->UpdateStartData("3", 5, {"1", 1, 1, "", "", "x", ""});
  EXPECT_EQ(api_->GetStartData("1", 1).ShooterName, "田中");
  EXPECT_EQ(api_->GetStartData("3", 5).ShooterName, "佐藤");

  // A start number is not a key: one shooter may appear in several relays, so the lookup returns a
  // list, here for relays 1 and 4.
  api_->AddStartData({"4", 9, 101, "", "", "田中", "東京"});
  auto same = api_->GetStartDataByStartNum(101);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].Relay, "1");
  EXPECT_EQ(same[1].Relay, "4");
  EXPECT_TRUE(api_->GetStartDataByStartNum(5).empty());
}

entity::ConfirmedShot Shot(const std::string& id, const std::string& when, uint64_t score) {
  entity::ConfirmedShot s;
  // Most fields get a value other than their zero, and OScore differs from CScore by 3, so a field
  // that is lost or swapped in storage shows up in a comparison.
  s.TNum = 7;
  s.SId = id;
  s.CScore = score;
  s.OScore = score + 3;
  s.X = -1234;
  s.Y = 567;
  s.Mode = "R";
  s.TargetType = "Rifle_10m";
  // The result of Parse is dereferenced unchecked, so callers must pass a well-formed time.
  s.Timestamp = *entity::Time::Parse(when);
  s.InnerTen = true;
  s.Manual = true;
  s.MShotNum = 4;
  s.MShotCount = 5;
  return s;
}

TEST_F(ProjectTest, ReceivedShotsKeepTheirNewestState) {
  const std::string path = NewProject();
  auto first = Shot("01HZAAAAAAAAAAAAAAAAAAAAA1", "2024-05-18T10:21:07.0513+09:00", 1040);
  auto second = Shot("01HZAAAAAAAAAAAAAAAAAAAAA2", "2024-05-18T10:22:00+09:00", 990);
  EXPECT_EQ(util::ErrorText(api_->AddShotLog({first, second})), "");
  // Sends the same shot id again with other values. The row has to be replaced as a whole, with no
  // second row added: two shots remain, and the first now reads as disabled.
  first.Disabled = true;
  first.MShotNum = 0;
  EXPECT_EQ(util::ErrorText(api_->AddShotLog({first})), "");

  // The time is kept as text with its fraction and offset, so 10:21:07.0513+09:00 is neither
  // rounded nor converted to another zone.
  EXPECT_EQ(Query(path, "SELECT SHOT_ID, TIMESTAMP, DISABLED, X, Y FROM RECEIVED_SHOTS ORDER BY SHOT_ID"),
            (Rows{{first.SId, "2024-05-18T10:21:07.0513+09:00", "1", "-1234", "567"},
                  {second.SId, "2024-05-18T10:22:00+09:00", "0", "-1234", "567"}}));

  auto shots = api_->ListShotLog();
  ASSERT_EQ(shots.size(), 2u);
  // The first shot was written last but fired earlier, at 10:21:07 against 10:22:00, so this order
  // follows the shot's time and not the time of writing.
  EXPECT_EQ(shots[0].SId, second.SId);  // newest first
  auto expected = first;
  expected.OScore = 0;  // not stored
  // Comparing the encoded forms covers the encoded fields at once, including the MShotNum that was
  // reset to 0 by the second write.
  EXPECT_EQ(entity::Encode(shots[1]), entity::Encode(expected));

  Script(path, "UPDATE RECEIVED_SHOTS SET TIMESTAMP='yesterday' WHERE SHOT_ID='01HZAAAAAAAAAAAAAAAAAAAAA2'");
  shots = api_->ListShotLog();
  ASSERT_EQ(shots.size(), 2u);
  // An unreadable time does not hide the shot: it stays in the list, with a zero timestamp.
  EXPECT_TRUE(shots[0].Timestamp.IsZero());
}

TEST_F(ProjectTest, ConcurrentCallsShareOneConnection) {
  NewProject();
  constexpr int kThreads = 4;
  constexpr int kBatches = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<entity::ConfirmedShot> batch;
        for (int i = 0; i < 10; ++i) {
          // Thread, batch and index make each id unique. A repeated id would replace a row and
          // make the final count of 4 * 20 * 10 = 800 wrong.
          batch.push_back(Shot("T" + std::to_string(t) + "B" + std::to_string(b) + "I" + std::to_string(i),
                               "2024-05-18T10:00:00+09:00", 1000));
        }
        EXPECT_EQ(util::ErrorText(api_->AddShotLog(batch)), "");
        // Each thread has its own range, 1 to 20 for thread 0 and 301 to 320 for thread 3, so the
        // set ends with 4 * 20 = 80 targets and no duplicates.
        api_->AddTargets({static_cast<uint64_t>(t * 100 + b + 1)});
        (void)api_->ListShotLog();
        (void)api_->GetMqttPort();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(api_->ListShotLog().size(), static_cast<size_t>(kThreads * kBatches * 10));
  EXPECT_EQ(api_->ListTarget().size(), static_cast<size_t>(kThreads * kBatches));
  EXPECT_TRUE(TakeNotices().empty());
}

// Rows of RECEIVED_SHOTS in a file, opened the way any other program opens it (read-write, so that it may
// set up what its journal needs).
Rows ShotIds(const std::string& path) {
  Rows rows;
  // Failing to open or prepare gives an empty result instead of a test failure, so a caller that
  // polls can treat a file that is not ready as "not yet" and try again.
  auto db = sqlite::Database::Open(path);
  if (!db) return rows;
  auto s = db->Prepare("SELECT SHOT_ID FROM RECEIVED_SHOTS ORDER BY SHOT_ID;");
  if (!s) return rows;
  while (auto row = s->Step()) {
    // Step reports an error through its outer result, which ends the loop, and the end of the rows
    // through the inner value, which is tested here.
    if (!*row) break;
    rows.push_back({s->Text(0)});
  }
  return rows;
}

TEST_F(ProjectTest, ShotsAreWrittenBesideReadersAndTheClosedFileHasItsFormerForm) {
  const std::string path = NewProject();
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  EXPECT_EQ(util::ErrorText(api_->AddShotLog({Shot("A1", "2024-05-18T10:00:00+09:00", 1000)})), "");

  // Another program in the middle of reading the file holds no round up.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN alone takes no lock; the SELECT starts the read, and the open transaction then holds it
  // through the next write. With a rollback journal that read would keep the writer from
  // committing.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM RECEIVED_SHOTS;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(util::ErrorText(api_->AddShotLog({Shot("A2", "2024-05-18T10:00:01+09:00", 1000)})), "");
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);

  // A copy of the file alone (its log left behind) soon holds every written shot.
  const std::string copy = (root_ / "copy.voctl").string();
  // Polls because the writer thread folds the log into the file some time after the round, not
  // within AddShotLog.
  EXPECT_TRUE(volara::mqtt::testing::WaitUntil([&] {
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    // Opening the copy in ShotIds can leave a log and its index beside it. They belong to the
    // previous copy and must not be applied to the next one.
    fs::remove(copy + "-wal");
    fs::remove(copy + "-shm");
    return ShotIds(copy) == Rows{{"A1"}, {"A2"}};
  }));

  // At rest the file is a rollback-journal file (header bytes 18 and 19), as every earlier control wrote.
  api_->CloseDatabaseFile();
  const std::string bytes = ReadFile(path);
  // A SQLite file starts with a 100-byte header, so this guards the two reads below. There 1
  // stands for a rollback journal, while 2 would mean a write-ahead log.
  ASSERT_GE(bytes.size(), 100u);
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(bytes[19], 1);
  EXPECT_FALSE(fs::exists(path + "-wal"));
  EXPECT_EQ(Query(path, "SELECT SHOT_ID FROM RECEIVED_SHOTS ORDER BY SHOT_ID"), (Rows{{"A1"}, {"A2"}}));
}

TEST_F(ProjectTest, AProjectFileReplacedUnderTheProgramIsWrittenIntoAsItIs) {
  const std::string path = NewProject();
  EXPECT_EQ(util::ErrorText(api_->AddShotLog({Shot("OLD", "2024-05-18T10:00:00+09:00", 1000)})), "");
  // A backup put back at the project's path while the program runs.
  const std::string backup = (root_ / "backup.voctl").string();
  Script(backup, "CREATE TABLE KEPT (X); INSERT INTO KEPT VALUES (7);");
  // The rename puts a different file at the path, while the open connection still refers to the
  // old one. Writing on without noticing would store shots in a file that no longer has a name.
  fs::rename(backup, path);

  // The write has to notice the changed file identity, reopen what is at the path and add the
  // missing tables before storing, all within this call. "OLD" went with the replaced file and is
  // not carried over.
  EXPECT_EQ(util::ErrorText(api_->AddShotLog({Shot("NEW", "2024-05-18T10:00:01+09:00", 1000)})), "");
  // Nothing of the replaced file's log reaches the one now there.
  EXPECT_EQ(ShotIds(path), (Rows{{"NEW"}}));
  EXPECT_EQ(Query(path, "SELECT X FROM KEPT"), (Rows{{"7"}}));
  // Pages from the old file's log applied to the new file would damage it, which the row checks
  // alone might not reveal.
  EXPECT_EQ(Query(path, "PRAGMA integrity_check"), (Rows{{"ok"}}));
}

TEST_F(ProjectTest, WithoutContextNothingIsEmitted) {
  // Without a context the calls must still do their work; only the events fall away. GetEvent with
  // an unknown code is included because it would otherwise raise a notice.
  api_->SetContext(nullptr);
  dialogs_->Next((root_ / "quiet").string());
  EXPECT_FALSE(api_->CreateDatabaseFile().empty());
  api_->GetEvent("none");
  api_->CloseDatabaseFile();
  EXPECT_TRUE(TakeSeen().empty());
}

}  // namespace
}  // namespace volara::control::project
