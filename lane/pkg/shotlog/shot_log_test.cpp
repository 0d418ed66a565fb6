/*
 * Checks the shot log against real files in a sandboxed data folder: the exact bytes written, what
 * reading gives back, which damaged or foreign lines are skipped, and which names are accepted.
 * Most tests write through the public writers or place raw text with Put, then compare the loaded
 * shots or the file's bytes. An empty ErrorText stands for success throughout.
 */
#include "lane/pkg/shotlog/shot_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/testing/sandbox.h"
#include "lane/pkg/shotlog/late_log.h"

namespace volara::score {
namespace {

namespace fs = std::filesystem;

// Each test gets the sandbox's setup first and then a ShotLog folder, which must exist because
// WriteLog does not create it.
class ShotLogTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    fs::create_directories(ShotLogDir());
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Replaces the whole file and bypasses WriteLog, so tests can store lines the writers would not
  // produce. It also renews the modification time, which matters to the listing test.
  static void Put(const std::string& name, const std::string& text) {
    std::ofstream(ShotLogDir() / name, std::ios::binary) << text;
  }

  // A shot with a negative X, a fractional second, a zone offset and one flag set, so that a
  // swapped field or a lost sign shows up in the comparison.
  static entity::ConfirmedShot Shot() {
    entity::ConfirmedShot s;
    s.TNum = 3;
    s.SId = "01HX0000000000000000000001";
    s.CScore = 1000;
    s.OScore = 1045;
    s.X = -123;
    s.Y = 456;
    s.Mode = "R";
    s.TargetType = "BP";
    s.Timestamp = *entity::Time::Parse("2024-05-01T09:31:12.5+09:00");
    s.InnerTen = true;
    return s;
  }
};

// Fixes the file format itself. A changed order, separator or flag word fails here even if writer
// and parser were changed alike and still agreed with each other.
TEST_F(ShotLogTest, WritesTheDocumentedRecordsByteForByte) {
  const auto s = Shot();
  ASSERT_EQ(util::ErrorText(WriteShotLog("20240501093000_AP60M", s)), "");
  ASSERT_EQ(util::ErrorText(WriteDisabledLog("20240501093000_AP60M", s.SId, true,
                                             *entity::Time::Parse("2024-05-01T09:40:02.25+09:00"))),
            "");
  ASSERT_EQ(util::ErrorText(WriteExtraLog("20240501093000_AP60M", s.SId, false,
                                          *entity::Time::Parse("2024-05-01T09:41:00+09:00"))),
            "");
  EXPECT_EQ(Read(ShotLogDir() / "20240501093000_AP60M.log"),
            "SHT\t2024-05-01T09:31:12.5+09:00\t01HX0000000000000000000001\t1000\t1045\t-"
            "123\t456\tR\tBP\tfalse\ttrue\t"
            "false\tfalse\tfalse\tfalse\t3\n"
            "DSA\t2024-05-01T09:40:02.25+09:00\t01HX0000000000000000000001\ttrue\n"
            "EXT\t2024-05-01T09:41:00+09:00\t01HX0000000000000000000001\tfalse\n");
}

TEST_F(ShotLogTest, ReadsBackExactlyWhatWasWritten) {
  auto a = Shot();
  auto b = Shot();
  b.SId = "01HX0000000000000000000002";
  b.Mode = "S";
  b.X = 0;
  // Three flags differ from those of the first shot, so values mixed up between the two records
  // would be noticed.
  b.NoCoordinate = b.Manual = b.Illegal = true;
  b.Timestamp = *entity::Time::Parse("2024-05-01T00:31:12.123456789Z");
  ASSERT_EQ(util::ErrorText(WriteShotLog("seq", a)), "");
  ASSERT_EQ(util::ErrorText(WriteShotLog("seq", b)), "");
  ASSERT_EQ(util::ErrorText(WriteDisabledLog("seq", a.SId, true, entity::Time::Now())), "");
  // Takes back the mark of the line before; the last record wins, so the shot must read as not
  // disabled.
  ASSERT_EQ(util::ErrorText(WriteDisabledLog("seq", a.SId, false, entity::Time::Now())), "");
  ASSERT_EQ(util::ErrorText(WriteExtraLog("seq", b.SId, true, entity::Time::Now())), "");
  auto shots = LoadShotLog("seq.log");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_FALSE(shots[0].Disabled);
  // The EXT record changed the stored shot, not the local copy, so the expected value is brought
  // into line before comparing.
  b.Extra = true;
  EXPECT_EQ(entity::ToJson(shots[0]), entity::ToJson(a));
  EXPECT_EQ(entity::ToJson(shots[1]), entity::ToJson(b));
  // Writing the read shots again gives the same bytes.
  ASSERT_EQ(util::ErrorText(WriteShotLog("again", shots[0])), "");
  // Forty bytes cover "SHT", the 27-character time, both TABs and the first eight characters of
  // the id. This shows that the time is written again in the form it was read.
  EXPECT_EQ(Read(ShotLogDir() / "again.log").substr(0, 40), Read(ShotLogDir() / "seq.log").substr(0, 40));
}

TEST_F(ShotLogTest, ReadingSkipsWhatItDoesNotKnow) {
  // A well-formed count of 16 fields with two unreadable values: the time must become zero and the
  // score "x" 0, while 1045 beside it is still read.
  const std::string sht =
      "SHT\tnot-a-time\tID1\tx\t1045\t-1\t2\tR\tBP\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\t7";
  Put("mixed.log",
      "EXT\t2024-05-01T09:00:00Z\tID1\ttrue\n"             // id not read yet: ignored
          + sht + "\r\n" +                                 // CR before LF dropped
          "SHT\ttoo\tfew\tfields\n"                        // 4 fields: ignored
          "SHOT\t1\t2\t3\n"                                // four-character type: ignored
          "DSA\t2024-05-01T09:00:00Z\tID1\ttrue\textra\n"  // 5 fields: ignored
          "DSA\t2024-05-01T09:00:00Z\tID1\tTRUE\n"         // not exactly "true"
          "\n");
  auto shots = LoadShotLog("mixed.log");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].SId, "ID1");
  EXPECT_TRUE(shots[0].Timestamp.IsZero());
  EXPECT_EQ(shots[0].CScore, 0u);
  EXPECT_EQ(shots[0].OScore, 1045u);
  EXPECT_EQ(shots[0].TNum, 7u);
  // Stays false for two reasons: the five-field DSA is ignored, and the one with "TRUE" counts as
  // false.
  EXPECT_FALSE(shots[0].Disabled);
  EXPECT_FALSE(shots[0].Extra);
  // A 15-field SHT is not a shot.
  Put("short.log", sht.substr(0, sht.rfind('\t')) + "\n");
  // Cutting at the last TAB removes TNum, which leaves one field too few.
  EXPECT_TRUE(LoadShotLog("short.log").empty());
}

TEST_F(ShotLogTest, LateMarkIsARecordOfItsOwnThatOlderReadersSkip) {
  auto shot = Shot();
  ASSERT_EQ(util::ErrorText(WriteShotLog("late", shot)), "");
  ASSERT_EQ(util::ErrorText(WriteLateLog("late", shot.SId, shot.Timestamp)), "");
  const std::string text = Read(ShotLogDir() / "late.log");
  // The shot line stays the 16-field SHT every reader knows; the mark follows as a 4-field line.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "LTE\t" + shot.Timestamp.Format() + "\t" + shot.SId + "\ttrue\n");
  // The LTE line must neither add a shot nor alter the one before it; only LoadLateShotIds picks
  // it up.
  const auto shots = LoadShotLog("late.log");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(entity::ToJson(shots[0]), entity::ToJson(shot));
  EXPECT_EQ(LoadLateShotIds("late.log"), std::vector<std::string>{shot.SId});
  // Only well-formed "true" marks count, each id once.
  EXPECT_EQ(
      ParseLateShotIds("LTE\tt\tA\ttrue\nLTE\tt\tB\tfalse\nLTE\tt\tC\ttrue\textra\nLTE\tt\tA\ttrue\r\n"),
      std::vector<std::string>{"A"});
  // The name is refused for its separator before any file is opened.
  EXPECT_TRUE(LoadLateShotIds("../late.log").empty());
}

TEST_F(ShotLogTest, OverlongLineEndsTheReading) {
  ASSERT_EQ(util::ErrorText(WriteShotLog("long", Shot())), "");
  // 70000 characters exceed the limit of 65536. A shorter unknown line would merely be skipped,
  // but this one stops the reading, so the valid shot written after it must not appear.
  std::ofstream(ShotLogDir() / "long.log", std::ios::app) << std::string(70000, 'x') << "\n";
  auto later = Shot();
  later.SId = "LATER";
  ASSERT_EQ(util::ErrorText(WriteShotLog("long", later)), "");
  auto shots = LoadShotLog("long.log");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].SId, Shot().SId);
}

TEST_F(ShotLogTest, NamesFromOutsideMustBePlainFileNames) {
  // A log outside the folder that a crafted name would reach.
  std::ofstream(program_data_ / "secret.log")
      << "SHT\t2024-05-01T09:31:12Z\tX\t1\t1\t0\t0\tR\tBP\tfalse\tfalse\tfalse\t"
         "false\tfalse\tfalse\t1\n";
  // The file above holds a valid 16-field record, so a name that slipped through and reached it
  // would give one shot instead of none. The backslash is refused too, although Linux allows it in
  // file names.
  for (const char* name : {"../../../secret.log", "/etc/passwd", "", ".", "..", "a/b.log", "a\\b.log"}) {
    EXPECT_FALSE(IsPlainLogName(name)) << name;
    EXPECT_TRUE(LoadShotLog(name).empty()) << name;
  }
  // A plain name without a file behind it also reads as empty, not as an error.
  EXPECT_TRUE(LoadShotLog("missing.log").empty());
  EXPECT_TRUE(IsPlainLogName("20240501093000_NoEvent.log"));
}

// Three entries are left out for their suffix: "notes.txt", "UPPER.LOG", because the comparison is
// case-sensitive, and the folder. The old log is left out by its modification time, not by the
// date in its name.
TEST_F(ShotLogTest, ListsLogsOfTheLastYearNewestFirst) {
  Put("20240501093000_NoEvent.log", "");
  Put("20240502080000_AP60M.log", "");
  Put("20230101000000_Old.log", "");
  Put("notes.txt", "");
  Put("UPPER.LOG", "");
  fs::create_directories(ShotLogDir() / "folder");
  // 13 months old by modification time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 395);
  fs::last_write_time(ShotLogDir() / "20230101000000_Old.log", old);
  EXPECT_EQ(ListShotLogList(),
            (std::vector<std::string>{"20240502080000_AP60M.log", "20240501093000_NoEvent.log"}));
  // Still readable by name.
  Put("20230101000000_Old.log",
      "SHT\t2023-01-01T00:00:00Z\tOLD\t1000\t1000\t0\t0\tR\tBP\tfalse\tfalse\tfalse\tfalse\t"
      "false\tfalse\t1\n");
  // Put has just made the file new again, so the old time is set once more; loading by name does
  // not look at the age.
  fs::last_write_time(ShotLogDir() / "20230101000000_Old.log", old);
  EXPECT_EQ(LoadShotLog("20230101000000_Old.log").size(), 1u);
}

// Without the folder both opens in WriteLog fail, and the caller gets an error with text.
TEST_F(ShotLogTest, MissingFolderListsEmptyAndUnwritableRecordReportsError) {
  fs::remove_all(ShotLogDir());
  EXPECT_TRUE(ListShotLogList().empty());
  util::Status written = WriteShotLog("x", Shot());
  EXPECT_FALSE(written);
  EXPECT_FALSE(util::ErrorText(written).empty());
}

TEST_F(ShotLogTest, FileNameBeforeAnythingStarted) {
  EXPECT_EQ(ShotLogFileName("20240501093000_NoEvent"), "20240501093000_NoEvent.log");
  const auto name = ShotLogFileName("");
  // Eight characters are the YYYYMMDD date. Its value depends on the day of the run, so only
  // length and ending are checked.
  EXPECT_EQ(name.size(), 8 + std::string("_UnknownEvent.log").size());
  EXPECT_TRUE(name.ends_with("_UnknownEvent.log"));
}

TEST_F(ShotLogTest, EveryEventCodeGivesASafeDistinctReadableName) {
  struct Case {
    std::string code, part;
  };
  const Case cases[] = {
      {"AP60M", "AP60M"},
      {"AR/60", "AR%2F60"},
      {"AR%2F60", "AR%252F60"},  // the escape character itself is escaped, so names stay distinct
      {"..", ".."},
      {"a\\b c\td", "a%5Cb%20c%09d"},
      {"BR40D:*?\"<>|", "BR40D%3A%2A%3F%22%3C%3E%7C"},
      {"ビームライフル", "ビームライフル"},
      {std::string("A\0B", 3), "A%00B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventCodeForFileName(c.code), c.part) << c.code;
    // With the time stamp in front even the code ".." gives an ordinary name,
    // "20240501093000_...log", which is why its dots need no escaping.
    const std::string code = "20240501093000_" + EventCodeForFileName(c.code);
    EXPECT_TRUE(IsPlainLogName(ShotLogFileName(code))) << c.code;
    ASSERT_EQ(util::ErrorText(WriteShotLog(code, Shot())), "") << c.code;
    EXPECT_EQ(LoadShotLog(ShotLogFileName(code)).size(), 1u) << c.code;
  }
  // Long codes are cut within the file-name limit, never inside a character, and still differ.
  const std::string long_a = std::string(300, '/'), long_b = long_a + "x",
                    long_j = std::string(100, 'a') +
                             "射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射"
                             "撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃射撃";
  // The two slash codes share their first 300 characters and are both cut at byte 189, so only the
  // hash tells them apart. In the third, byte 191 falls inside a three-byte character, so the cut
  // moves to 190: 100 letters and 30 whole characters, 199 bytes with the tail.
  for (const auto& code : {long_a, long_b, long_j}) {
    const std::string part = EventCodeForFileName(code);
    // With the 15-byte prefix and ".log" a part of 200 bytes makes a name of 219.
    EXPECT_LE(part.size(), 200u);
    EXPECT_EQ(util::ErrorText(WriteShotLog("20240501093000_" + part, Shot())), "");
  }
  EXPECT_NE(EventCodeForFileName(long_a), EventCodeForFileName(long_b));
}

}  // namespace
}  // namespace volara::score
