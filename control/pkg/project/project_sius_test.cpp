/*
 * Drives the SIUS Rank import through ProjectApi, using SQLite files that the fixture fills with
 * plain SQL. SetUp writes events and phases, Entry adds shooters, Import runs the call and returns
 * its notices, and Rows renders the start list that results. Source file and start list both
 * persist within a test, so a second Import works on top of the first. Reading notices drains
 * them, which keeps the messages of one call out of the next comparison.
 */
#include <gtest/gtest.h>

#include "control/pkg/project/project_api.h"
#include "control/pkg/project/project_test_support.h"
#include "control/pkg/sius/sius_rank.h"

namespace volara::control::project {
namespace {

using testing::ProjectTest;
using Notices = std::vector<std::string>;

// The tables and columns a SIUS Rank ".srkl" file has for the two queries, and nothing more.
constexpr const char* kSiusSchema = R"(
CREATE TABLE XpoNode (UniqueIdentifier TEXT PRIMARY KEY, Name TEXT, DeleteDate TEXT);
CREATE TABLE ShootEvent (UniqueIdentifier TEXT PRIMARY KEY, EventCode TEXT, "Index" INTEGER);
CREATE TABLE Phase (UniqueIdentifier TEXT PRIMARY KEY, xpoShootEvent TEXT, "Index" INTEGER,
                    StartDateTime TEXT, RelayIndexOffset INTEGER);
CREATE TABLE Entry (UniqueIdentifier TEXT PRIMARY KEY, StartNumber INTEGER, FirstName TEXT, Nation TEXT);
CREATE TABLE EntryAssignment (UniqueIdentifier TEXT PRIMARY KEY, xpoPhase TEXT, xpoEntry TEXT,
                              RelayIndexDraft INTEGER, TargetNumber INTEGER);
)";

// Carries its own SQL quotes because it is spliced straight into statements. Records with this
// DeleteDate count as not deleted.
constexpr const char* kLive = "'1753-01-01 00:00:00'";

class SiusImportTest : public ProjectTest {
 protected:
  // The base SetUp has to run first: it creates the api_ and dialogs_ that NewProject uses.
  void SetUp() override {
    ProjectTest::SetUp();
    NewProject();
    api_->AddEvent("AR60.json", "AR60M", "AR");
    // Drops what the setup sent to the front end, so a test's first notices are its own.
    TakeSeen();
    srkl_ = (root_ / "match.srkl").string();
    Script(srkl_, kSiusSchema);
    // Two events; the pistol event comes first by its index. The rifle qualification has a relay
    // offset of 1, so its first relay is relay 2.
    Script(srkl_, std::string(R"(
      INSERT INTO ShootEvent VALUES ('ev-ar', 'AR60', 2), ('ev-ap', 'AP60', 1);
      INSERT INTO Phase VALUES ('ph-arq', 'ev-ar', 1, '2024-05-18 09:00', 1), ('ph-arf', 'ev-ar', 2, '2024-05-18 15:00', 0),
                               ('ph-apq', 'ev-ap', 1, '2024-05-18 08:00', 0);
      INSERT INTO XpoNode VALUES ('ph-arq', 'Qualification', )") +
                      kLive + R"(), ('ph-arf', 'Final', )" + kLive + R"(), ('ph-apq', 'Qualification', )" +
                      kLive + ");");
  }

  // One entry and its assignment; deleted marks the shooter's record as deleted.
  void Entry(const std::string& id, const std::string& start, const std::string& family,
             const std::string& first, const std::string& nation, int relay_draft, int target,
             bool deleted = false, const std::string& phase = "ph-arq") {
    // start, family, first and nation are spliced in as SQL, so text brings its own quotes and
    // NULL can be passed bare; id and phase are quoted here. The family name is stored in XpoNode
    // under the entry's id, the first name in Entry. The assignment gets a live node of its own,
    // so deleted touches the shooter alone. Ids are primary keys and must not repeat within a
    // test.
    Script(srkl_, "INSERT INTO Entry VALUES ('" + id + "', " + start + ", " + first + ", " + nation + ");" +
                      "INSERT INTO XpoNode VALUES ('" + id + "', " + family + ", " +
                      (deleted ? "'2024-01-02 00:00:00'" : kLive) + ");" +
                      "INSERT INTO EntryAssignment VALUES ('as-" + id + "', '" + phase + "', '" + id + "', " +
                      std::to_string(relay_draft) + ", " + std::to_string(target) + ");" +
                      "INSERT INTO XpoNode VALUES ('as-" + id + "', NULL, " + kLive + ");");
  }

  // The phase and event code come last here so that they can default, unlike in ImportSiusRank. An
  // empty event code imports rows without an event.
  Notices Import(const std::string& prefix, bool overwrite, int64_t diff, bool letters,
                 const std::string& event_code = "", const std::string& phase = "ph-arq") {
    api_->ImportSiusRank(srkl_, phase, event_code, prefix, overwrite, diff, letters);
    return TakeNotices();
  }

  // Empty fields leave adjacent slashes: "2/5/5///Fine Row/JPN" is relay 2, target 5, start number
  // 5, with no event code and no lane name.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (const auto& d : api_->ListStartData())
      out.push_back(d.Relay + "/" + std::to_string(d.TNum) + "/" + std::to_string(d.StartNum) + "/" + d.ECd +
                    "/" + d.LName + "/" + d.ShooterName + "/" + d.ShooterNation);
    return out;
  }

  std::string srkl_;
};

// The AP60 phase was inserted last but its event has index 1, so it leads; within AR60 the phase
// index puts the qualification before the final.
TEST_F(SiusImportTest, ListsPhasesInEventAndPhaseOrder) {
  auto phases = api_->GetSiusRankPhaseList(srkl_);
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_EQ(entity::Encode(phases[0]),
            R"({"id":"ph-apq","eCd":"AP60","name":"Qualification","fullName":"AP60 Qualification"})");
  EXPECT_EQ(phases[1].Id, "ph-arq");
  EXPECT_EQ(phases[2].FullName, "AR60 Final");
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(SiusImportTest, FilesThatCannotBeReadAreTold) {
  const std::string no_tables = (root_ / "empty.srkl").string();
  // A valid database without the expected tables, so the query fails and SQLite's text ends up in
  // the notice.
  Script(no_tables, "CREATE TABLE Something (x INTEGER);");
  const std::string no_phases = (root_ / "nophase.srkl").string();
  Script(no_phases, kSiusSchema);
  const std::string text = (root_ / "text.srkl").string();
  // The name passes the extension check and SQLite opens the file without reading it, so the bad
  // content shows up as a failed phase query, not as an unreadable file.
  WriteFile(text, "SIUS? no.");
  WriteFile(root_ / "old.srk", "Standard Jet DB");

  // The extension match is case-sensitive, looks at the end of the name, and ignores a directory
  // that happens to end in .srkl.
  const std::pair<std::string, std::string> cases[] = {
      {(root_ / "old.srk").string(), "error|ファイルを読み込めません"},
      {(root_ / "MATCH.SRKL").string(), "error|不明なファイルフォーマットです"},
      {(root_ / "match.srkl.bak").string(), "error|不明なファイルフォーマットです"},
      {(root_ / "dir.srkl" / "file").string(), "error|不明なファイルフォーマットです"},
      {(root_ / "missing.srkl").string(), "error|ファイルを読み込めません"},
      {no_tables, "error|フェーズ一覧を取得できません(no such table: Phase)"},
      {text, "error|フェーズ一覧を取得できません(file is not a database)"},
      {no_phases, "warn|フェーズが1つもありません"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(api_->GetSiusRankPhaseList(path).empty());
    EXPECT_EQ(TakeNotices(), Notices{message});
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "missing.srkl"));  // only ever read
  EXPECT_EQ(ReadFile(text), "SIUS? no.");
}

TEST_F(SiusImportTest, ImportsLiveEntriesWithPrefixShiftAndLetters) {
  Entry("e1", "1001", "'山田'", "'太郎'", "'JPN'", 0, 1);
  Entry("e2", "1002", "'Smith'", "'Anna'", "'USA'", 0, 2);
  Entry("e3", "NULL", "'鈴木'", "'花子'", "'東京'", 1, 5);       // no start number
  Entry("e4", "1004", "'Gone'", "'Away'", "'GER'", 1, 6, true);  // deleted
  Entry("e5", "1005", "'佐藤'", "NULL", "NULL", 1, 27);          // beyond the letters
  Entry("e6", "2001", "'Other'", "'Phase'", "'FRA'", 0, 1, false, "ph-arf");

  // The relay is the draft index plus the phase offset plus 1, so e1 gets 0 + 1 + 1 = 2 and e3
  // gets 3. The deleted e4 and the other phase's e6 are skipped without a notice.
  EXPECT_TRUE(Import("予選", true, 10, true, "AR60M").empty());
  // Letters follow the target number before the shift: target 5 becomes 15 but keeps E, and 27 has
  // no letter. A missing start number is stored as 0, and a missing first name leaves no trailing
  // space.
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "予選 2/11/1001/AR60M/A/山田 太郎/JPN",
                        "予選 2/12/1002/AR60M/B/Smith Anna/USA",
                        "予選 3/15/0/AR60M/E/鈴木 花子/東京",
                        "予選 3/37/1005/AR60M//佐藤/",
                    }));
}

TEST_F(SiusImportTest, RowChecksRefuseSingleRows) {
  // One character over the limit of 30. With a NULL first name in e3, the full name is exactly
  // this text.
  const std::string long31 = "'一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一'";
  Entry("e1", "1000000", "'Big'", "'Number'", "'JPN'", 0, 1);
  Entry("e2", "-1", "'Neg'", "'Number'", "'JPN'", 0, 2);
  Entry("e3", "3", long31, "NULL", "'JPN'", 0, 3);
  Entry("e4", "4", "'Long'", "'Nation'", long31, 0, 4);
  // A valid row among the refused ones shows that each check drops its own row and lets the import
  // go on.
  Entry("e5", "5", "'Fine'", "'Row'", "'JPN'", 0, 5);
  EXPECT_EQ(
      Import("", true, 0, false),
      (Notices{"warn|スタート番号が1～999999の範囲ではないため、1000000:Big Numberをインポートできません",
               "warn|スタート番号が1～999999の範囲ではないため、-1:Neg Numberをインポートできません",
               "warn|名前が30文字を超えているため、3:"
               "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一をインポートできません",
               "warn|所属が30文字を超えているため、4:Long Nationをインポートできません"}));
  EXPECT_EQ(Rows(), std::vector<std::string>{"2/5/5///Fine Row/JPN"});
}

TEST_F(SiusImportTest, TargetShiftOutOfRangeAndLongPrefixAreRefused) {
  for (int t = 1; t <= 6; ++t) Entry("e" + std::to_string(t), std::to_string(t), "'S'", "'T'", "'N'", 0, t);
  Notices want;
  for (int t = 1; t <= 5; ++t)
    want.push_back("warn|標的番号が1～999の範囲ではないため、2射群" + std::to_string(t - 5) +
                   "的をインポートできません");
  // The range check sees the shifted number: targets 1 to 5 become -4 to 0 and are refused, while
  // 6 becomes 1 and is stored.
  EXPECT_EQ(Import("", true, -5, false), want);
  EXPECT_EQ(Rows(), std::vector<std::string>{"2/1/6///S T/N"});

  // Thirteen characters plus a space and "2" make 15. The notice names the relay without its
  // prefix, and the row from the import above stays.
  const Notices refused = Import("一二三四五六七八九十一二三", true, 0, false);
  ASSERT_EQ(refused.size(), 6u);
  EXPECT_EQ(refused[0], "warn|接頭辞を含めて射群名が10文字を超えているため、2射群1的をインポートできません");
  EXPECT_EQ(Rows().size(), 1u);

  // Prefix, space and relay number make exactly ten characters: accepted.
  EXPECT_EQ(Import("一二三四五六七八", true, 0, false).size(), 0u);
  EXPECT_EQ(Rows().size(), 7u);
  // Overwriting replaces rows with the same relay and target, not the whole list. The prefixed
  // relay is a different key, so the old row survives next to the six new ones.
  EXPECT_EQ(Rows().front(), "2/1/6///S T/N");
  EXPECT_EQ(Rows().back(), "一二三四五六七八 2/6/6///S T/N");
}

TEST_F(SiusImportTest, OverwriteDecidesAboutExistingEntries) {
  Entry("e1", "11", "'New'", "'Shooter'", "'JPN'", 0, 3);
  // Takes relay 2, target 3, which is where e1 lands with its draft index 0 and the phase offset
  // of 1.
  api_->AddStartData({"2", 3, 7, "", "", "Old", ""});

  EXPECT_EQ(Import("", false, 0, false),
            Notices{"warn|同じ射群名および標的番号のデータが存在するため、2射群3的をインポートできません"});
  EXPECT_EQ(Rows(), std::vector<std::string>{"2/3/7///Old/"});

  // The whole row is replaced, start number and nation included, and no notice is sent.
  EXPECT_TRUE(Import("", true, 0, false).empty());
  EXPECT_EQ(Rows(), std::vector<std::string>{"2/3/11///New Shooter/JPN"});
}

TEST_F(SiusImportTest, TwoRowsOnOneKey) {
  // Both land on relay 2, target 8; SQLite's sorter keeps them in the order they were stored.
  Entry("e1", "1", "'First'", "'A'", "'X'", 0, 3);
  Entry("e2", "2", "'Second'", "'B'", "'Y'", 0, 3);
  // Without overwrite the first row wins and the second is dropped silently, unlike a clash with
  // an entry that was there before the import, which warns.
  EXPECT_TRUE(Import("", false, 5, false).empty());
  EXPECT_EQ(Rows(), std::vector<std::string>{"2/8/1///First A/X"});
  // With overwrite the later row replaces the earlier one, so the last stored entry wins.
  EXPECT_TRUE(Import("", true, 5, false).empty());
  EXPECT_EQ(Rows(), std::vector<std::string>{"2/8/2///Second B/Y"});
}

TEST_F(SiusImportTest, WholeImportRefusals) {
  Entry("e1", "1", "'A'", "'B'", "'C'", 0, 1);
  // An unknown event code stops the import as a whole, with one error instead of a warning for
  // each row.
  EXPECT_EQ(Import("", true, 0, false, "NOPE"),
            Notices{"error|存在しない種目が指定されているため、インポートできません。"});

  const std::string partial = (root_ / "partial.srkl").string();
  // Has a Phase table but no EntryAssignment, so it is the start-list query that fails.
  Script(partial, "CREATE TABLE Phase (UniqueIdentifier TEXT);");
  api_->ImportSiusRank(partial, "ph-arq", "", "", true, 0, false);
  EXPECT_EQ(TakeNotices(), Notices{"error|スタートリストを取得できません(no such table: EntryAssignment)"});

  api_->ImportSiusRank((root_ / "x.srk").string(), "ph-arq", "", "", true, 0, false);
  EXPECT_EQ(TakeNotices(), Notices{"error|ファイルを読み込めません"});
  // Neither x.srk nor x.txt was created; the .txt name is refused by its extension alone.
  api_->ImportSiusRank((root_ / "x.txt").string(), "ph-arq", "", "", true, 0, false);
  EXPECT_EQ(TakeNotices(), Notices{"error|不明なファイルフォーマットです"});
  // None of the failures above may leave rows behind or close the open project.
  EXPECT_TRUE(api_->ListStartData().empty());
  EXPECT_TRUE(api_->IsOpen());
}

TEST_F(SiusImportTest, DriverCheckAndFileDialog) {
  EXPECT_EQ(api_->CheckAccessDriver(), "NO-WINDOWS");
  dialogs_->Next(srkl_);
  EXPECT_EQ(api_->OpenSiusRankFile(), srkl_);
  EXPECT_EQ(dialogs_->LastFilters().at(0).DisplayName, "SIUS Rankファイル(*.srk;*.srkl)");
  EXPECT_EQ(dialogs_->LastFilters().at(0).Pattern, "*.srk;*.srkl");
  // A failing dialog returns the empty path and also sends an error notice.
  dialogs_->NextError();
  EXPECT_EQ(api_->OpenSiusRankFile(), "");
  EXPECT_EQ(TakeNotices(), Notices{"error|ファイルパスを取得できません"});
}

TEST(SiusFileKindTest, ByExactExtensionOfTheFileName) {
  using sius::FileKind;
  // Both slash and backslash end a directory part, on whatever platform the test runs. A bare
  // ".srkl" counts as SQLite, although std::filesystem would see no extension in it.
  const std::pair<const char*, FileKind> cases[] = {
      {"C:\\data\\match.srk", FileKind::kAccess},
      {"/data/match.srkl", FileKind::kSqlite},
      {"match.SRK", FileKind::kUnknown},
      {"/data.srk/match", FileKind::kUnknown},
      {"C:\\data.srkl\\match", FileKind::kUnknown},
      {"match", FileKind::kUnknown},
      {".srkl", FileKind::kSqlite},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(sius::KindOfFile(path), kind) << path;
}

}  // namespace
}  // namespace volara::control::project
