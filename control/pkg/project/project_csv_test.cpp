/*
 * Runs the CSV import and export of ProjectApi against real files and an open project, with a
 * scripted dialog in place of the user. A test queues a path or an error in dialogs_, calls the
 * API, then compares the notices taken and the stored start list. Import and Names wrap the two
 * halves of that cycle for the import tests. The cases cover the order of the row checks, limits,
 * missing values, files refused as a whole, and a round trip from export back to import.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "control/pkg/project/project_api.h"
#include "control/pkg/project/project_test_support.h"

namespace volara::control::project {
namespace {

using testing::ProjectTest;
using Notices = std::vector<std::string>;

// Fixture whose project holds the single event AR60M, so the event check has one code to accept
// and treats others as unknown.
class CsvImportTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    path_ = NewProject();
    api_->AddEvent("AR60.json", "AR60M", "AR");
  }

  // Imports the text as a file and returns the notifications it caused.
  Notices Import(std::string_view text) {
    const auto file = root_ / "import.csv";
    WriteFile(file, text);
    // Must be queued before the call, because ImportCsv asks the dialog for its path at once.
    dialogs_->Next(file.string());
    api_->ImportCsv();
    return TakeNotices();
  }

  // Joins the seven fields of each row with slashes. An empty text leaves nothing between two
  // slashes and a missing start number shows as 0, so relay 1, target 1, name 佐藤 gives
  // "1/1/0///佐藤/".
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& d : api_->ListStartData())
      out.push_back(d.Relay + "/" + std::to_string(d.TNum) + "/" + std::to_string(d.StartNum) + "/" + d.ECd +
                    "/" + d.LName + "/" + d.ShooterName + "/" + d.ShooterNation);
    return out;
  }

  std::string path_;
};

// Builds a notice the way ImportCsv does, with the severity and a bar in front, as TakeNotices
// returns it.
std::string Refused(const char* reason, int line) {
  return std::string("warn|") + reason + std::to_string(line) + "行目をインポートできません";
}

TEST_F(CsvImportTest, ChecksEveryLineInOrderAndInsertsTheRest) {
  // Occupies relay 本射, target 9 before the import, so that row 5 of the file collides with it.
  api_->AddStartData({"本射", 9, 0, "", "", "既存", ""});
  // The columns are in another order than in an export and there is an unknown one, Memo, which
  // shows that columns are found by name and extra ones ignored. Each bad row breaks one rule.
  const Notices notices = Import(
      "ShooterNation,Relay,TargetNumber,StartNumber,EventCode,LaneName,ShooterName,Memo\n"
      "東京,本射,1,101,AR60M,A,\"山田, \"\"タロウ\"\"\",ignored\n"                       // 1 ok
      ",,2,102,,,,\n"                                                                    // 2 no relay
      ",射群一二三四五六七八九,3,103,,,,\n"                                              // 3 relay of 11
      ",本射,1000,104,,,,\n"                                                             // 4 target
      ",本射,9,105,,,,\n"                                                                // 5 existing entry
      ",本射,4,1000000,,,,\n"                                                            // 6 start number
      ",本射,5,106,AP60,,,\n"                                                            // 7 unknown event
      ",本射,6,107,,ABCD,,\n"                                                            // 8 lane name
      ",本射,7,108,,,一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一,\n"  // 9 name of
                                                                                         // 31
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一,本射,8,109,,,,\n"  // 10 nation
                                                                                         // of 31
      ",射群一二三四五六七,10,-3,,,,\n"  // 11 negative start number
      ",射群一二三四五六七,11,0,,射座1,一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十,"
      "\n");  // 12 ok, limits
  // One notice for each refused row, in file order. Rows 1 and 12 are accepted and leave none.
  EXPECT_EQ(notices, (Notices{
                         Refused("射群が入力されていないか10文字を超えているため、", 2),
                         Refused("射群が入力されていないか10文字を超えているため、", 3),
                         Refused("標的番号が1～999の範囲ではないため、", 4),
                         Refused("同じ射群および標的番号のデータが存在するため、", 5),
                         Refused("スタート番号が1～999999の範囲ではないため、", 6),
                         Refused("存在しない種目が指定されているため、", 7),
                         Refused("射座名が3文字を超えているため、", 8),
                         Refused("名前が30文字を超えているため、", 9),
                         Refused("所属が30文字を超えているため、", 10),
                         Refused("スタート番号が1～999999の範囲ではないため、", 11),
                     }));
  // The earlier entry is unchanged next to the two accepted rows. Row 12 has a lane name of
  // exactly 3 characters and a name of exactly 30, which are still allowed.
  EXPECT_EQ(
      Names(),
      (std::vector<std::string>{
          "射群一二三四五六七/11/0//射座1/一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十/",
          "本射/1/101/AR60M/A/山田, \"タロウ\"/東京",
          "本射/9/0///既存/",
      }));
  EXPECT_EQ(dialogs_->LastFilters().at(0).DisplayName, "CSVファイル(UTF-8のみ)");
  EXPECT_EQ(dialogs_->LastFilters().at(0).Pattern, "*.csv");
}

TEST_F(CsvImportTest, ByteOrderMarkMakesNoDifference) {
  const std::string body = "Relay,TargetNumber,ShooterName\n1,1,佐藤\n1,2,鈴木\n";
  EXPECT_TRUE(Import("\xEF\xBB\xBF" + body).empty());
  const auto with_bom = Names();
  // The rows must go before the second import. Otherwise both would be refused as existing, and
  // the comparison would see the first import's rows.
  api_->DeleteStartData("1", 1);
  api_->DeleteStartData("1", 2);
  EXPECT_TRUE(Import(body).empty());
  EXPECT_EQ(Names(), with_bom);
  EXPECT_EQ(with_bom, (std::vector<std::string>{"1/1/0///佐藤/", "1/2/0///鈴木/"}));
}

TEST_F(CsvImportTest, CellsWithoutValuesAndNumbers) {
  struct Case {
    const char* line;
    const char* stored;   // the row as stored, when accepted
    const char* refusal;  // the reason, when refused
  };
  // All cases share one project, so each accepted row needs its own relay. The refused ones can
  // all use relay 6 because none of them is stored.
  const Case cases[] = {
      // Text keeps "NA"; only numbers read it as missing.
      {"1,1,NA,,NA,NA,NA", "1/1/0//NA/NA/NA", nullptr},
      {"2,1,,,,NaN,<nil>", "2/1/0///NaN/<nil>", nullptr},
      {"3,999,0,,,,", "3/999/0////", nullptr},
      {"4,+5,999999,,,,", "4/5/999999////", nullptr},
      {"5,1,12x,,,,", "5/1/0////", nullptr},
      {"一二三四五六七八九十,1,,,,,", "一二三四五六七八九十/1/0////",
       nullptr},  // ten characters, thirty bytes
      {"6,0,,,,,", nullptr, "標的番号が1～999の範囲ではないため、"},
      {"6,1000,,,,,", nullptr, "標的番号が1～999の範囲ではないため、"},
      {"6,abc,,,,,", nullptr, "標的番号が1～999の範囲ではないため、"},
      {"6,NA,,,,,", nullptr, "標的番号が1～999の範囲ではないため、"},
      {"6,1,,NA,,,", nullptr, "存在しない種目が指定されているため、"},  // the code "NA" is no event
  };
  for (const Case& c : cases) {
    // Names the row in the output when a check in this round fails.
    SCOPED_TRACE(c.line);
    const Notices notices =
        Import(std::string("Relay,TargetNumber,StartNumber,EventCode,LaneName,ShooterName,ShooterNation\n") +
               c.line + "\n");
    if (c.refusal != nullptr) {
      // Each file has one data row, so the row number in the notice is 1.
      EXPECT_EQ(notices, Notices{Refused(c.refusal, 1)});
      continue;
    }
    EXPECT_TRUE(notices.empty());
    const auto names = Names();
    // Looks for the row instead of comparing the whole list, which still holds the rows of earlier
    // rounds.
    EXPECT_NE(std::find(names.begin(), names.end(), c.stored), names.end()) << c.stored;
  }
  // Six of the cases are accepted, so a refused row that was stored after all would show up here.
  EXPECT_EQ(api_->ListStartData().size(), 6u);
}

TEST_F(CsvImportTest, OnlyTheTwoRequiredColumns) {
  // Also covers CRLF line ends and the two columns in reverse order. The absent columns are stored
  // as 0 and empty texts.
  EXPECT_TRUE(Import("TargetNumber,Relay\r\n12,予選\r\n").empty());
  EXPECT_EQ(Names(), std::vector<std::string>{"予選/12/0////"});
}

TEST_F(CsvImportTest, SameKeyTwiceInOneFileKeepsTheFirst) {
  // The second row is not refused, since the import compares with the entries stored before it
  // began. It is dropped without a notice and the first name stays.
  EXPECT_TRUE(Import("Relay,TargetNumber,ShooterName\n1,1,first\n1,1,second\n").empty());
  EXPECT_EQ(Names(), std::vector<std::string>{"1/1/0///first/"});
}

TEST_F(CsvImportTest, UnusableFilesAreRefusedWholeAndNothingIsWritten) {
  const std::string relay = "error|CSVファイル内に'Relay'列が存在しないか、複数存在します";
  const std::string target = "error|CSVファイル内に'TargetNumber'列が存在しないか、複数存在します";
  // Names must match exactly, so "relay" and "Target Number" count as absent. The files with parse
  // errors report the Relay column, although their header has one, because a failed parse yields
  // no columns.
  const std::pair<const char*, std::string> cases[] = {
      {"Relay,TargetNumber,Relay\n1,1,2\n", relay},
      {"relay,TargetNumber\n1,1\n", relay},
      {"Relay,Target Number\n1,1\n", target},
      {"Relay,TargetNumber,TargetNumber\n1,1,1\n", target},
      {"Relay,TargetNumber\n1,1\n2,2,2\n", relay},  // wrong field count
      {"Relay,TargetNumber\n1,1\n2,\"2\n", relay},  // quote left open
      {"Relay,TargetNumber\n1,x\"1\n", relay},      // stray quote
      {"", relay},
      {"\xEF\xBB\xBF", relay},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Import(text), Notices{message});
    // In several cases a well-formed row comes before the fault. It must not be stored either.
    EXPECT_TRUE(api_->ListStartData().empty());
  }
  dialogs_->Next((root_ / "missing.csv").string());
  api_->ImportCsv();
  EXPECT_EQ(TakeNotices(), Notices{"error|ファイルをオープンできません"});
  dialogs_->NextError();
  api_->ImportCsv();
  EXPECT_EQ(TakeNotices(), Notices{"error|ファイルパスを取得できません"});
  // Nothing is queued in the dialog at this point, which acts as a cancel.
  api_->ImportCsv();  // cancelled
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_TRUE(api_->IsOpen());
}

TEST_F(CsvImportTest, ExportWritesTheFixedLayout) {
  // Added out of order on purpose: the expected file lists 予選 1 before 予選 2, and target 3 before
  // target 4.
  api_->AddStartData({"予選 2", 3, 0, "", "", "", ""});
  api_->AddStartData({"予選 1", 12, 101, "AR60M", "A", "山田 \"タロウ\", 太郎", "東京\n本社"});
  api_->AddStartData({"予選 2", 4, 0, "", "NA", "NaN", "<nil>"});  // texts a spreadsheet uses for nothing
  const auto out = root_ / "out.csv";
  WriteFile(out, std::string(4096, 'x'));  // an older, longer file
  dialogs_->Next(out.string());
  api_->ExportCsv();
  EXPECT_TRUE(TakeNotices().empty());
  // Numbers stand bare and texts are quoted even when empty. Inner quotes are doubled, and the
  // line break in the nation stays inside its quotes.
  EXPECT_EQ(ReadFile(out),
            "\xEF\xBB\xBF"
            "Relay,TargetNumber,StartNumber,EventCode,LaneName,ShooterName,ShooterNation\n"
            "\"予選 1\",12,101,\"AR60M\",\"A\",\"山田 \"\"タロウ\"\", 太郎\",\"東京\n本社\"\n"
            "\"予選 2\",3,0,\"\",\"\",\"\",\"\"\n"
            "\"予選 2\",4,0,\"\",\"NA\",\"NaN\",\"<nil>\"\n");
  EXPECT_EQ(dialogs_->LastFilters().at(0).DisplayName, "CSVファイル");

  // The exported file imports into a fresh project as the same start list.
  const auto before = Names();
  NewProject("second");
  // The new project needs this event before the import, or the row with AR60M would be refused as
  // naming an unknown event.
  api_->AddEvent("AR60.json", "AR60M", "AR");
  dialogs_->Next(out.string());
  api_->ImportCsv();
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_EQ(Names(), before);
}

TEST_F(CsvImportTest, ExportFailuresAreTold) {
  dialogs_->Next(root_.string());  // a folder cannot be written as a file
  api_->ExportCsv();
  EXPECT_EQ(TakeNotices(), Notices{"error|ファイルへの書込みができません"});
  dialogs_->NextError();
  api_->ExportCsv();
  EXPECT_EQ(TakeNotices(), Notices{"error|ファイルパスを取得できません"});
  // With nothing queued the dialog counts as cancelled, so no notice is expected.
  api_->ExportCsv();
  EXPECT_TRUE(TakeNotices().empty());
}

}  // namespace
}  // namespace volara::control::project
