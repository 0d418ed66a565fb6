/*
 * Drives the engine through its public calls, and in two tests over the bus, and compares what it
 * leaves in three places: the shot list in memory, the announcements recorded by the event log,
 * and the lines of the shot log on disk. The list and the log file can be read as soon as a direct
 * engine call returns, but announcements are delivered by the bus, so they are read after a flush
 * or a wait. The fixture starts without an event; a test resets the engine to one before it fires,
 * since shots are dropped until then.
 */
#include "lane/pkg/score/score_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/testing/sandbox.h"
#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/shotlog/shot_log.h"
#include "lane/pkg/target/decoder.h"
#include "lane/pkg/target/target_event.h"
#include "lane/tests/event_log.h"

namespace volara::score {
namespace {

namespace fs = std::filesystem;
using entity::ConfirmedShot;
using entity::EventScore;
using entity::ShotListInfo;

// Series lengths become series "m1", "m2" and so on, all in stage "st1", so {10, 10} gives a match
// of 20 shots. A full ring is 100 units here: under "RING" 1045 counts 1000, while "DECIMAL" keeps
// 1045. The inner ten starts at 1040, judged on the uncut score.
entity::Event MakeEvent(std::vector<uint64_t> series, const std::string& acc = "RING",
                        const std::string& face = "BP") {
  entity::Event e;
  e.ECd = "AP60M";
  e.EventName = "10m Air Pistol";
  e.Config.Stages = {{"st1", "Match"}};
  for (size_t i = 0; i < series.size(); ++i)
    e.Config.Serieses.push_back({"m" + std::to_string(i + 1), series[i], "st1"});
  e.Config.TargetType = face;
  e.Config.Acc = acc;
  e.Config.InnerTenScore = 1040;
  return e;
}

// Id and timestamp come from one CreateShotId call, so they belong together. Tests later use the
// id to find the shot again, both for flag edits and in the log lines.
entity::OriginalShot Raw(uint64_t score, const std::string& mode = "R", bool inaccurate_score = false) {
  auto [id, time] = target::CreateShotId();
  entity::OriginalShot s;
  s.SId = id;
  s.Timestamp = time;
  s.OScore = score;
  s.X = 10;
  s.Y = -20;
  s.Mode = mode;
  s.InaccurateScore = inaccurate_score;
  return s;
}

class ScoreManagerTest : public testing::SandboxedTest {
 protected:
  // InitHandler is left out on purpose of this setup: direct calls need only the context. A test
  // that sends commands or questions over the bus must call InitHandler itself before emitting
  // them.
  void SetUp() override {
    SandboxedTest::SetUp();
    engine_.SetContext(&ctx_);
    engine_.SetTargetNumber(7);
  }

  // Waits until the bus has delivered what was emitted so far. Without it a count or a record list
  // read from log_ could miss announcements still on their way.
  void Flush() { ctx_.bus.Flush(); }
  std::vector<ConfirmedShot> Shots() { return engine_.GetShotList(); }
  // Yields a default score when none was announced, with no series in it, so a test may index
  // Series only after an event with series was reset or shot at.
  EventScore LastScore() {
    Flush();
    auto all = log_.Records<EventScore>(kConfirmedLatestEventScore);
    return all.empty() ? EventScore{} : all.back();
  }
  ShotListInfo LastList() {
    Flush();
    auto all = log_.Records<ShotListInfo>(kConfirmedLatestShotList);
    return all.empty() ? ShotListInfo{} : all.back();
  }
  // Reads the current event's log, whose name comes from the sequence code, so after a reset it
  // looks at the new file. A missing file gives no lines. No flush is needed, because an engine
  // call returns only after its records are written.
  std::vector<std::string> LogLines() {
    std::ifstream in(ShotLogDir() / ShotLogFileName(engine_.SequenceCode()));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The default 1045 counts as 1000 with an inner ten under "RING", which keeps expected totals
  // easy: n counted shots give n * 1000.
  void Fire(int n, uint64_t score = 1045, const std::string& mode = "R") {
    for (int i = 0; i < n; ++i) engine_.ConfirmShot(Raw(score, mode));
  }

  // ctx_ has to stay the first member: log_ is built from it, and members are initialised in the
  // order they are declared.
  bus::Context ctx_;
  testing::EventLog log_{ctx_};
  ScoreManagerApi engine_;
};

TEST_F(ScoreManagerTest, SeriesFillAndShotsBeyondTheTotalAreExtra) {
  engine_.ResetEvent(MakeEvent({10, 10}));
  Fire(19);
  auto score = LastScore();
  EXPECT_EQ(score.Series[0].Status, "Finished");
  EXPECT_EQ(score.Series[1].Status, "InCompetition");
  EXPECT_EQ(score.Total.Status, "InCompetition");
  // The 20th shot fills the second series and with it the total: 20 * 1000 = 20000, all inner
  // tens.
  Fire(1);
  score = LastScore();
  EXPECT_EQ(score.Series[1].Status, "Finished");
  EXPECT_EQ(score.Total.Status, "Finished");
  EXPECT_EQ(score.Total.CScore, 20000u);
  EXPECT_EQ(score.Total.InnerTen, 20u);
  Fire(1);
  auto shots = Shots();
  ASSERT_EQ(shots.size(), 21u);
  EXPECT_TRUE(shots[20].Extra);
  // The two numbers differ here: MShotNum is the place among counted shots, 0 for one that doesn't
  // count, while MShotCount is the place among all match shots, so the 21st shot has 0 and 21.
  EXPECT_EQ(shots[20].MShotNum, 0u);
  EXPECT_EQ(shots[20].MShotCount, 21u);
  EXPECT_EQ(shots[20].TNum, 7u);
  EXPECT_EQ(LastScore().Total.CScore, 20000u);
  auto list = LastList();
  EXPECT_EQ(list.AllShots, 21u);
  EXPECT_EQ(list.MShots, 20u);
  // The extra shot is in AllShots but in neither MShots nor EnabledShots, though it is not
  // disabled.
  EXPECT_EQ(list.EnabledShots, 20u);
  EXPECT_EQ(LogLines().size(), 21u);
  auto latest = log_.Records<ConfirmedShot>(kConfirmedLatestShot);
  ASSERT_EQ(latest.size(), 21u);
  EXPECT_EQ(latest.back().SId, shots[20].SId);
}

TEST_F(ScoreManagerTest, CountedScoreAndInnerTenByAccuracy) {
  struct Case {
    const char* acc;
    uint64_t o_score, c_score;
    bool inner_ten;
  };
  // 1039 lies one unit below the inner ten limit of 1040. With an empty accuracy the counted score
  // is 0, yet the inner ten is still marked, as it depends on the raw score alone.
  for (const auto& c :
       {Case{"RING", 1045, 1000, true}, Case{"RING", 1039, 1000, false}, Case{"DECIMAL", 1045, 1045, true},
        Case{"DECIMAL", 1039, 1039, false}, Case{"", 1045, 0, true}}) {
    // Resetting on each pass empties the list, so at(0) is this case's shot and not the first
    // case's.
    engine_.ResetEvent(MakeEvent({10}, c.acc));
    engine_.ConfirmShot(Raw(c.o_score));
    auto s = Shots().at(0);
    EXPECT_EQ(s.CScore, c.c_score) << c.acc << " " << c.o_score;
    EXPECT_EQ(s.InnerTen, c.inner_ten) << c.acc << " " << c.o_score;
  }
}

TEST_F(ScoreManagerTest, InaccurateScoreIsConfirmedDisabled) {
  engine_.ResetEvent(MakeEvent({10}));
  Fire(1);
  engine_.ConfirmShot(Raw(0, "R", true));
  Fire(1, 900);
  auto shots = Shots();
  EXPECT_TRUE(shots[1].Disabled);
  EXPECT_EQ(shots[1].MShotNum, 0u);
  // The disabled shot keeps its place in the count but takes no match number, so the next one is
  // number 2 and the series adds up to 1000 + 900.
  EXPECT_EQ(shots[1].MShotCount, 2u);
  EXPECT_EQ(shots[2].MShotNum, 2u);
  EXPECT_EQ(LastScore().Series[0].CScore, 1900u);
}

TEST_F(ScoreManagerTest, ImpossibleScoreIsKeptButNeverCounted) {
  for (const char* acc : {"RING", "DECIMAL"}) {
    engine_.ResetEvent(MakeEvent({10}, acc));
    Fire(1, 1000);
    // The raw value doesn't fit in 32 bits and lies far above the inner ten limit, so the checks
    // below also show that the impossible mark, not the size of the score, decides the inner ten.
    engine_.ConfirmShot(Raw(1049999999999), true);
    auto shots = Shots();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[1].OScore, 1049999999999u);  // what the target sent stays visible
    EXPECT_EQ(shots[1].CScore, 0u);
    EXPECT_TRUE(shots[1].Disabled && shots[1].Illegal);
    EXPECT_FALSE(shots[1].InnerTen);
    EXPECT_EQ(LastScore().Total.CScore, 1000u);
    // Logged with its marks, so a restored log shows it the same way.
    auto logged = LoadShotLog(ShotLogFileName(engine_.SequenceCode()));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[1].Disabled && logged[1].Illegal);
    // Enabled by the range officer after checking the hit, it still adds nothing of the noise.
    engine_.ChangeShotDisabledStatus(shots[1].SId, false);
    EXPECT_EQ(LastScore().Total.CScore, 1000u);
  }
}

TEST_F(ScoreManagerTest, SightingShotsAreNumberedApartAndDoNotFillSeries) {
  engine_.ResetEvent(MakeEvent({2, 2}));
  engine_.ConfirmShot(Raw(1000, "S"));
  Fire(1);
  engine_.ConfirmShot(Raw(800, "S"));
  Fire(1);
  auto shots = Shots();
  EXPECT_EQ(shots[0].SShotNum, 1u);
  EXPECT_EQ(shots[0].SShotCount, 1u);
  EXPECT_EQ(shots[0].MShotCount, 0u);
  EXPECT_EQ(shots[2].SShotNum, 2u);
  EXPECT_EQ(shots[3].MShotNum, 2u);
  auto score = LastScore();
  // Of the four shots only the two match shots fill a series: 2 * 1000 finishes the first one. The
  // sighting 800 is in no sum, and the second series has nothing yet.
  EXPECT_EQ(score.Series[0].Status, "Finished");
  EXPECT_EQ(score.Series[0].CScore, 2000u);
  EXPECT_EQ(score.Series[1].Status, "NotYetStarted");
  EXPECT_EQ(score.Total.Status, "InCompetition");  // one finished, one not started
  EXPECT_EQ(LastList().SShots, 2u);
}

TEST_F(ScoreManagerTest, FreePracticeHasNoLimitAndNoSeries) {
  engine_.ResetNoEvent("BR", "DECIMAL", true, 0);
  auto ev = engine_.GetEvent();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->EventName, "No Event");
  EXPECT_EQ(ev->Config.InnerTenScore, 1040u);
  EXPECT_TRUE(engine_.SequenceCode().ends_with("_NoEvent"));
  EXPECT_EQ(LastScore().Total.Status, "NotYetStarted");
  // With no series the planned total is 0. That has to mean "no limit"; read as a total, it would
  // make the very first shot an extra one.
  Fire(70);
  for (const auto& s : Shots()) EXPECT_FALSE(s.Extra);
  auto score = LastScore();
  EXPECT_TRUE(score.Series.empty());
  EXPECT_EQ(score.Total.Status, "InCompetition");

  // The 70 shots are still in the list at this point, so the empty list checked at the end shows
  // that a practice reset clears them.
  engine_.ResetNoEvent("BP", "RING", false, 3);
  ev = engine_.GetEvent();
  ASSERT_EQ(ev->Config.Serieses.size(), 3u);
  EXPECT_EQ(ev->Config.Serieses[2].Id, "s3");
  EXPECT_EQ(ev->Config.Serieses[2].Shots, 10u);
  EXPECT_EQ(ev->Config.Serieses[2].StageId, "practice");
  EXPECT_TRUE(Shots().empty());
}

TEST_F(ScoreManagerTest, ArmedExtraIsConsumedByTheNextShotOfEitherMode) {
  engine_.ResetEvent(MakeEvent({10}));
  engine_.ChangeReadyExtrashot(true);
  EXPECT_TRUE(engine_.ReadyExtra());
  Flush();
  // Drops the announcement made by arming, so that the only kChangedReadyExtrashot left to find is
  // the one sent when the shot uses up the mark.
  log_.Clear();
  engine_.ConfirmShot(Raw(1000, "S"));
  Flush();
  EXPECT_TRUE(Shots()[0].Extra);
  EXPECT_FALSE(engine_.ReadyExtra());
  auto names = log_.Names({kChangedReadyExtrashot, kConfirmedLatestShot});
  // The disarming is announced before the shot that took the mark, with the value false.
  EXPECT_EQ(names, testing::EventLog::NamesOf({kChangedReadyExtrashot, kConfirmedLatestShot}));
  EXPECT_EQ(log_.Of(kChangedReadyExtrashot).at(0), false);
  // The arm survives a reset.
  engine_.ChangeReadyExtrashot(true);
  engine_.ResetEvent(MakeEvent({10}));
  EXPECT_TRUE(engine_.ReadyExtra());
}

TEST_F(ScoreManagerTest, ShotWithoutEventIsDropped) {
  // No reset came before, so the engine has no event; a decoded shot and an inserted zero are both
  // dropped without being listed or announced.
  engine_.ConfirmShot(Raw(1000));
  engine_.InsertZero("R");
  Flush();
  EXPECT_TRUE(Shots().empty());
  EXPECT_EQ(log_.Count(kConfirmedLatestShot), 0u);
  EXPECT_FALSE(engine_.GetEvent());
}

TEST_F(ScoreManagerTest, DisablingAndEnablingRenumbers) {
  engine_.ResetEvent(MakeEvent({10}));
  for (uint64_t v : {1000, 900, 800, 700, 600}) engine_.ConfirmShot(Raw(v));
  const auto third = Shots()[2].SId;
  engine_.ChangeShotDisabledStatus(third, true);
  Flush();
  auto changed = log_.Records<ConfirmedShot>(kChangedShotDisabledStatus);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(changed[0].Disabled);
  // The announced shot was copied before the list was renumbered: it already says disabled but
  // still has its old number 3. The list read below has 0 for it, and the shots after it move up
  // by one.
  EXPECT_EQ(changed[0].MShotNum, 3u);
  auto shots = Shots();
  EXPECT_EQ(shots[2].MShotNum, 0u);
  EXPECT_EQ(shots[2].MShotCount, 3u);
  EXPECT_EQ(shots[3].MShotNum, 3u);
  EXPECT_EQ(shots[4].MShotNum, 4u);
  // 1000 + 900 + 700 + 600, without the disabled 800. Enabling it again brings the sum back to
  // 4000.
  EXPECT_EQ(LastScore().Series[0].CScore, 3200u);
  EXPECT_EQ(engine_.GetCurrentMShotNum(), 4u);
  engine_.ChangeShotDisabledStatus(third, false);
  shots = Shots();
  EXPECT_EQ(shots[2].MShotNum, 3u);
  EXPECT_EQ(shots[4].MShotNum, 5u);
  EXPECT_EQ(LastScore().Series[0].CScore, 4000u);
  auto lines = LogLines();
  // Five shot records and one record for each of the two flag changes. The log is only added to;
  // the line of the shot itself stays as it was written.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[5].starts_with("DSA\t"));
  EXPECT_TRUE(lines[5].ends_with("\t" + third + "\ttrue"));
  EXPECT_TRUE(lines[6].ends_with("\tfalse"));
}

TEST_F(ScoreManagerTest, CurrentMatchShotNumberSkipsADisabledLastShot) {
  engine_.ResetEvent(MakeEvent({10}));
  Fire(6);
  // The last shot now has match number 0, so the answer has to come from the shot before it,
  // number 5 of 6.
  engine_.ChangeShotDisabledStatus(Shots()[5].SId, true);
  EXPECT_EQ(engine_.GetCurrentMShotNum(), 5u);
}

TEST_F(ScoreManagerTest, UnknownIdChangesNothingButAnnounces) {
  engine_.ResetEvent(MakeEvent({10}));
  Fire(1);
  Flush();
  log_.Clear();
  engine_.ChangeShotExtraStatus("NOPE", true);
  Flush();
  EXPECT_EQ(log_.Count(kConfirmedLatestShotList), 1u);
  EXPECT_EQ(log_.Count(kConfirmedLatestEventScore), 1u);
  EXPECT_EQ(log_.Count(kChangedShotExtraStatus), 0u);
  // An id that isn't in the list leaves no record, so the single line is still the shot's. The
  // list and the score are announced all the same.
  EXPECT_EQ(LogLines().size(), 1u);
  engine_.ChangeShotExtraStatus(Shots()[0].SId, true);
  Flush();
  EXPECT_EQ(log_.Count(kChangedShotExtraStatus), 1u);
  EXPECT_TRUE(LogLines().back().starts_with("EXT\t"));
  // The only shot of the event is now extra, and an extra shot adds nothing to the total.
  EXPECT_EQ(LastScore().Total.CScore, 0u);
}

TEST_F(ScoreManagerTest, InsertedZeroCountsAndBeyondTheTotalIsExtra) {
  engine_.ResetEvent(MakeEvent({2}));
  // An inserted zero uses up a place like a fired shot: with a series of 2, this one and the next
  // shot fill the match, and the second zero comes in as extra.
  engine_.InsertZero("R");
  auto s = Shots().at(0);
  EXPECT_TRUE(s.Manual);
  EXPECT_TRUE(s.NoCoordinate);
  EXPECT_EQ(s.OScore, 0u);
  EXPECT_EQ(s.MShotNum, 1u);
  EXPECT_FALSE(s.Extra);
  Fire(1);
  engine_.InsertZero("R");
  Flush();
  EXPECT_TRUE(Shots().at(2).Extra);
  auto latest = log_.Records<ConfirmedShot>(kConfirmedLatestShot);
  EXPECT_EQ(latest.back().SId, Shots().at(2).SId);
  EXPECT_EQ(LastScore().Total.Status, "Finished");
}

TEST_F(ScoreManagerTest, MergeChecksTheFaceAndCutsToRings) {
  engine_.ResetEvent(MakeEvent({10}, "RING", "BR"));
  std::vector<ConfirmedShot> pushed(3);
  for (size_t i = 0; i < pushed.size(); ++i) {
    pushed[i].SId = "PUSHED" + std::to_string(i);
    pushed[i].TargetType = "BP";
    pushed[i].Mode = "R";
    pushed[i].CScore = 1047;
    pushed[i].OScore = 1047;
    // A number from the sender's own list, which renumbering must replace. The target number 4
    // below is kept instead of being overwritten with this lane's 7.
    pushed[i].MShotNum = 9;
    pushed[i].TNum = 4;
  }
  engine_.InsertShotList(pushed);
  Flush();
  // One wrong face refuses the whole push: nothing is added, and the user gets a single error.
  EXPECT_TRUE(Shots().empty());
  auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].NotificationType, "error");

  engine_.ResetEvent(MakeEvent({10}, "RING", "BP"));
  engine_.InsertShotList(pushed);
  engine_.InsertShotList(pushed);  // pushed twice is in the list twice
  auto shots = Shots();
  ASSERT_EQ(shots.size(), 6u);
  // The pushed counted score 1047 is cut to this event's accuracy, so under "RING" it becomes
  // 1000.
  EXPECT_EQ(shots[0].CScore, 1000u);
  EXPECT_EQ(shots[0].TNum, 4u);
  EXPECT_EQ(shots[5].MShotNum, 6u);
  EXPECT_EQ(LogLines().size(), 6u);
}

TEST_F(ScoreManagerTest, RestoreAppendsTheLogToTheCurrentOneBeforeAnnouncing) {
  // An earlier run of the same event left its log behind.
  const std::string old_log = "20240501093000_AP60M.log";
  fs::create_directories(ShotLogDir());
  std::string first_id;
  for (int i = 0; i < 12; ++i) {
    ConfirmedShot s;
    s.TNum = 7;
    s.SId = target::CreateShotId().first;
    s.CScore = s.OScore = 1000;
    s.Mode = "R";
    s.TargetType = "BP";
    if (i == 0) first_id = s.SId;
    ASSERT_EQ(util::ErrorText(WriteShotLog("20240501093000_AP60M", s)), "");
  }
  // The flag goes into the old log as a record of its own after the 12 shots. Loading has to apply
  // it to the first shot.
  ASSERT_EQ(util::ErrorText(WriteDisabledLog("20240501093000_AP60M", first_id, true, entity::Time::Now())),
            "");
  engine_.ResetEvent(MakeEvent({20}));
  Flush();
  log_.Clear();
  engine_.RestoreLog(7, old_log);
  Flush();
  auto shots = Shots();
  ASSERT_EQ(shots.size(), 12u);
  EXPECT_TRUE(shots[0].Disabled);
  EXPECT_EQ(shots[1].MShotNum, 1u);
  EXPECT_EQ(LogLines().size(), 12u);  // the disabled flag travels inside the SHT record
  auto restored = log_.Records<entity::LogRestoredInfo>(kRestoredLog);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].TNum, 7u);
  // 12 restored shots less the disabled one: 11 * 1000. Numbering starts at the second shot for
  // the same reason.
  EXPECT_EQ(LastScore().Total.CScore, 11000u);

  // A lane that has shots refuses.
  log_.Clear();
  engine_.RestoreLog(7, old_log);
  Flush();
  EXPECT_EQ(Shots().size(), 12u);
  EXPECT_EQ(log_.Count(kRestoredLog), 0u);
  // Refusing is silent on the bus: neither a list nor a score is announced again.
  EXPECT_EQ(log_.All().size(), 0u);
}

TEST_F(ScoreManagerTest, UnwritableLogWarnsOncePerEventAndTheShotGoesOn) {
  engine_.ResetEvent(MakeEvent({10}));
  // The folder is replaced by a file: every record fails.
  fs::remove_all(ShotLogDir());
  std::ofstream(ShotLogDir().string()) << "in the way";
  Fire(2);
  Flush();
  // A failed write costs only the record. Both shots stay in the list and are announced, with one
  // warning for the two failures.
  EXPECT_EQ(Shots().size(), 2u);
  EXPECT_EQ(log_.Count(kConfirmedLatestShot), 2u);
  auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].NotificationType, "warn");
  // The next event warns again (once).
  fs::remove(ShotLogDir());
  // The obstacle is taken away first, so the new event starts with a folder it can write to and
  // only the two shots after it fail. The count of 2 below is one warning per event.
  engine_.ResetEvent(MakeEvent({10}));
  fs::remove_all(ShotLogDir());
  std::ofstream(ShotLogDir().string()) << "in the way";
  Fire(2);
  Flush();
  EXPECT_EQ(log_.Count(bus::kNotifyEvent), 2u);
}

TEST_F(ScoreManagerTest, EventCodeWithASlashStillLogsEveryShot) {
  auto event = MakeEvent({10});
  event.ECd = "AR/60";
  engine_.ResetEvent(event);
  Fire(5);
  Flush();
  // Left as it is, the slash would split the log's name into a folder and a file; encoded as %2F
  // it stays one file name.
  EXPECT_TRUE(engine_.SequenceCode().ends_with("_AR%2F60"));
  EXPECT_EQ(LogLines().size(), 5u);
  EXPECT_EQ(ListShotLogList().size(), 1u);
  EXPECT_EQ(log_.Count(bus::kNotifyEvent), 0u);
}

TEST_F(ScoreManagerTest, ConcurrentOperationsAnnounceInTheirOrder) {
  engine_.ResetNoEvent("BP", "DECIMAL", false, 0);
  std::vector<std::thread> threads;
  // 4 threads * 25 shots = 100, with no shot limit. The toggling thread may turn some of them into
  // extra shots, but that changes neither the length of the list nor the number of log lines, as
  // arming writes no record.
  for (int t = 0; t < 4; ++t) threads.emplace_back([this] { Fire(25, 1000); });
  threads.emplace_back([this] {
    for (int i = 0; i < 25; ++i) engine_.ChangeReadyExtrashot(i % 2 == 0);
  });
  for (auto& t : threads) t.join();
  Flush();
  auto lists = log_.Records<ShotListInfo>(kConfirmedLatestShotList);
  // Every announced list is at least as long as the one before it, and the last is the final state.
  for (size_t i = 1; i < lists.size(); ++i) EXPECT_GE(lists[i].AllShots, lists[i - 1].AllShots);
  EXPECT_EQ(lists.back().AllShots, 100u);
  EXPECT_EQ(entity::ToJson(lists.back().SList), entity::ToJson(Shots()));
  EXPECT_EQ(LogLines().size(), 100u);
}

TEST_F(ScoreManagerTest, QuestionsAreAnsweredWhileAShotWaitsForTheDiskAndItIsAnnouncedOnlyAfter) {
  engine_.InitHandler();
  engine_.ResetEvent(MakeEvent({10}));
  Flush();
  // The reset has announced an empty list already, so the check below compares with this count and
  // not with 0.
  const size_t lists_before = log_.Count(kConfirmedLatestShotList);
  std::mutex mu;
  std::condition_variable cv;
  bool syncing = false, go_on = false;
  // Called by the writing thread just before the record is synced; it stops there until go_on is
  // set. It refers to locals of this test, so it must be removed before they go out of scope.
  SetBeforeShotLogSync([&](const fs::path&) {
    std::unique_lock lock(mu);
    syncing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go_on; });
  });
  // Needs its own thread, because ConfirmShot does not return until its record is written, and the
  // hook holds that up.
  std::thread shooter([this] { engine_.ConfirmShot(Raw(1045)); });
  {
    std::unique_lock lock(mu);
    // Waiting on the flag and not just on the signal also covers a shooter that reaches the hook
    // before this line.
    cv.wait(lock, [&] { return syncing; });
  }
  // The record is held before its sync: the questions are answered from memory all the same, on the
  // bus as from the front end, and nothing of the shot is announced yet.
  EXPECT_EQ(Shots().size(), 1u);
  EXPECT_EQ(engine_.GetEventScore(7).Total.CScore, 1000u);
  auto list = bus::NewReply<mqtt::req::ResponseShotListParameter>();
  bus::EmitQuestion(&ctx_, "Mqtt", lane::kRequestedShotList, mqtt::req::ReqestShotListParameter{7}, list);
  auto answer = list->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ShotList.size(), 1u);
  Flush();
  EXPECT_EQ(log_.Count(kConfirmedLatestShot), 0u);
  EXPECT_EQ(log_.Count(kConfirmedLatestShotList), lists_before);
  {
    std::lock_guard lock(mu);
    go_on = true;
  }
  cv.notify_all();
  // Joined before the hook is cleared, so the shot's write is over and its announcement is out
  // when the flush starts.
  shooter.join();
  SetBeforeShotLogSync({});
  Flush();
  EXPECT_EQ(log_.Count(kConfirmedLatestShot), 1u);
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(ScoreManagerTest, QuestionsGetCopies) {
  engine_.ResetEvent(MakeEvent({10}));
  Fire(2);
  auto score = engine_.GetEventScore(12);
  // The number in the answer is the one asked with, 12, not the 7 set on the engine.
  EXPECT_EQ(score.TNum, 12u);
  EXPECT_EQ(score.Total.CScore, 2000u);
  auto copy = engine_.GetShotList();
  copy[0].Disabled = true;
  EXPECT_FALSE(engine_.GetShotList()[0].Disabled);
}

TEST_F(ScoreManagerTest, BusCommandsReachTheEngine) {
  engine_.InitHandler();
  engine_.ResetEvent(MakeEvent({10}, "DECIMAL", "BR"));
  entity::OriginalShot raw = Raw(1031);
  target::EmitGeneratedShot(&ctx_, target::DecodedShot{raw});
  // The shot is confirmed by a bus handler, so the test waits for its announcement before sending
  // commands that refer to it.
  ASSERT_TRUE(log_.WaitCount(kConfirmedLatestShot, 1));
  // Commands of different kinds sent back to back are applied in the order they came: the zero is the
  // extra shot that was armed just before it.
  ctx_.bus.Emit(lane::kRequestedReadyExtrashot, mqtt::ope::ReadyExtrashotParameter{7, true});
  ctx_.bus.Emit(lane::kRequestedInsertZero, mqtt::ope::InsertZeroParameter{7, "S"});
  ctx_.bus.Emit(lane::kRequestedChangeDisabledStatus,
                mqtt::ope::ChangeDisabledStatusParameter{7, raw.SId, true});
  // The disable command was sent last and commands are applied in order, so once it is announced
  // the arming and the inserted zero are done too.
  ASSERT_TRUE(log_.WaitCount(kChangedShotDisabledStatus, 1));
  auto shots = Shots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Disabled);
  EXPECT_TRUE(shots[1].Extra);  // the armed extra took the inserted zero

  // Questions are answered once, with the asked number and copies.
  auto list = bus::NewReply<mqtt::req::ResponseShotListParameter>();
  bus::EmitQuestion(&ctx_, "Mqtt", lane::kRequestedShotList, mqtt::req::ReqestShotListParameter{9}, list);
  auto answer = list->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->TNum, 9u);
  EXPECT_EQ(answer->ShotList.size(), 2u);
  auto score = bus::NewReply<mqtt::req::ResponseEventScoreParameter>();
  bus::EmitQuestion(&ctx_, "Mqtt", lane::kRequestedEventScore, mqtt::req::ReqestEventScoreParameter{9},
                    score);
  ASSERT_TRUE(score->Wait(std::chrono::seconds(5)));
  auto log = bus::NewReply<mqtt::req::ResponseShotLogParameter>();
  // A name that points out of the log folder gets a reply with no lines in it.
  bus::EmitQuestion(&ctx_, "Mqtt", lane::kRequestedShotLog, mqtt::req::ReqestShotLogParameter{9, "../x.log"},
                    log);
  auto log_answer = log->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(log_answer);  // answered, not left to time out
  EXPECT_TRUE(log_answer->ShotLog.empty());
  auto names = bus::NewReply<mqtt::req::ResponseShotLogListParameter>();
  bus::EmitQuestion(&ctx_, "Mqtt", lane::kRequestedShotLogList, mqtt::req::ReqestShotLogListParameter{9},
                    names);
  auto names_answer = names->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(names_answer);
  EXPECT_EQ(names_answer->ShotLogList, std::vector<std::string>{ShotLogFileName(engine_.SequenceCode())});

  // An empty event code returns to free practice on the same face and accuracy.
  entity::Event none;
  ctx_.bus.Emit(lane::kRequestedChangeEvent, mqtt::ope::ChangeEventParameter{7, none});
  // The second reset is the one from the command; the first came from the direct ResetEvent call
  // at the start of the test.
  ASSERT_TRUE(log_.WaitCount(kResetEvent, 2));
  auto ev = engine_.GetEvent();
  EXPECT_EQ(ev->Config.TargetType, "BR");
  EXPECT_EQ(ev->Config.Acc, "DECIMAL");
  EXPECT_TRUE(ev->Config.Serieses.empty());
  EXPECT_TRUE(Shots().empty());
  auto event = bus::NewReply<mqtt::req::ResponseEventParameter>();
  bus::EmitQuestion(&ctx_, "Mqtt", lane::kRequestedEvent, mqtt::req::ReqestEventParameter{9}, event);
  auto event_answer = event->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(event_answer);
  EXPECT_EQ(event_answer->Event.EventName, "No Event");
}

}  // namespace
}  // namespace volara::score
