/*
 * Runs finals end to end against a real project file, with shots sent over the bus and lane
 * commands captured as text. The fixture wires the links of FinalApi to the project API and to
 * in-memory lists, and the tests then check the board, the commands, the notices and the stored
 * tables. Bus events are handled asynchronously, so the tests flush the bus, mostly through Board
 * or TakeCommands, before they look at the outcome.
 */
#include "control/pkg/finals/final_api.h"

#include <gtest/gtest.h>

#include <atomic>

#include "control/pkg/mqtt/mqtt_event.h"
#include "control/pkg/project/project_test_support.h"

namespace volara::control::finals {
namespace {

class FinalApiTest : public volara::control::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    std::string series;
    // Two series of 5 shots and seven of 2 make 24, the same number as the format's shots.
    for (int i = 1; i <= 9; ++i) {
      series += std::string(i == 1 ? "" : ",") + R"({"id":")" + std::to_string(i) + R"(","shots":)" +
                (i <= 2 ? "5" : "2") + R"(,"stageId":"1"})";
    }
    // The template counts in RING while the format below says DECIMAL, so the event command shows
    // which of the two reaches the lanes.
    WriteFile(template_dir_ / "F.json",
              R"({"name":"Final","template":{"stages":[{"id":"1","name":"決勝"}],)"
              R"("serieses":[)" +
                  series + R"(],"targetType":"Rifle_10m","acc":"RING","innerTenScore":1040}})");
    std::filesystem::create_directories(template_dir_ / "final");
    // Six single eliminations after shots 12 to 22 reduce eight finalists to two, who fire shots
    // 23 and 24 for first place.
    WriteFile(
        template_dir_ / "final" / "F.json",
        R"({"name":"ISSF","eventTemplate":"F.json","finalists":8,"shots":24,"acc":"DECIMAL",)"
        R"("eliminations":[{"afterShot":12,"count":1},{"afterShot":14,"count":1},{"afterShot":16,"count":1},)"
        R"({"afterShot":18,"count":1},{"afterShot":20,"count":1},{"afterShot":22,"count":1}]})");
    final_ = std::make_unique<FinalApi>(template_dir_);
    final_->SetContext(ctx_.get());
    FinalLinks links;
    links.change_event = [this](uint64_t t, const entity::Event& e) {
      Command("event " + std::to_string(t) + " " + e.ECd + " " + e.Config.Acc);
    };
    links.change_lane_config = [this](uint64_t t, const std::string&, uint64_t n, const std::string& name,
                                      const std::string&) {
      Command("lane " + std::to_string(t) + " " + std::to_string(n) + " " + name);
    };
    links.change_target_mode = [this](uint64_t t, const std::string& m) {
      Command("mode " + std::to_string(t) + m);
    };
    links.change_extrashot_status = [this](uint64_t t, const std::string& s_id, bool extra) {
      Command("extra " + std::to_string(t) + " " + s_id + (extra ? " on" : " off"));
    };
    links.ready_extrashot = [this](uint64_t t, bool ready) {
      Command("ready " + std::to_string(t) + (ready ? "" : " off"));
    };
    links.publish = [this](const FinalBoard& b) {
      std::lock_guard lock(mu_);
      published_.push_back(b);
    };
    links.store = [this](const FinalRecord& r, const std::vector<FinalStanding>& st,
                         bool create) -> util::Status {
      // Fails before reaching the project file, so the file keeps its last good state while the
      // final goes on in memory.
      if (store_fails_) return util::Fail(util::ErrorKind::kIo, "disk full");
      return api_->SaveFinal(r, st, create);
    };
    links.load_running = [this] { return api_->LoadRunningFinal(); };
    links.print = [this](const std::string& html) { Command("print " + html); };
    final_->SetLinks(std::move(links));
    final_->InitHandler();
  }
  void TearDown() override {
    // Pending events are delivered first because their handlers point into final_. The final goes
    // before the base fixture, whose bus and project API it uses.
    ctx_->bus.Flush();
    final_.reset();
    ProjectTest::TearDown();
  }

  void Command(const std::string& c) {
    std::lock_guard lock(mu_);
    commands_.push_back(c);
  }
  std::vector<std::string> TakeCommands() {
    // Flushed before mu_ is taken: the handlers being waited for may call Command, which needs the
    // same mutex.
    ctx_->bus.Flush();
    std::lock_guard lock(mu_);
    return std::exchange(commands_, {});
  }
  static std::vector<Finalist> Eight() {
    std::vector<Finalist> f;
    for (uint64_t t = 1; t <= 8; ++t) f.push_back({t, 200 + t, "選手" + std::to_string(t), "JPN"});
    return f;
  }
  // A lane's shot as control receives it.
  void Fire(uint64_t t, uint64_t score, bool extra = false) {
    entity::ConfirmedShot s;
    s.TNum = t;
    // The running number makes each id unique, and it also counts the shots fired, which a test
    // later compares with the stored rows.
    s.SId = "S" + std::to_string(t) + "-" + std::to_string(++sequence_);
    s.OScore = score;
    s.CScore = score;
    s.Mode = entity::kModeMatch;
    s.Extra = extra;
    last_sid_[t] = s.SId;
    mqtt::EmitReceivedLatestShot(ctx_.get(), s);
  }
  FinalBoard Board() {
    // Shots are still in the bus when Fire returns, so without the flush the board could lack the
    // latest ones.
    ctx_->bus.Flush();
    return final_->GetFinal();
  }
  void FireRound(const std::vector<uint64_t>& lanes) {
    // Lane 1 gets 1080 and lane 8 gets 1010. Each lane scores 10 less than the one before it, so
    // full rounds give no ties and the highest lane number left is last.
    for (uint64_t t : lanes) Fire(t, 1000 + (9 - t) * 10);
  }

  std::unique_ptr<FinalApi> final_;
  std::mutex mu_;  // guards commands_, published_
  std::vector<std::string> commands_;
  std::vector<FinalBoard> published_;
  std::atomic<bool> store_fails_{false};
  std::map<uint64_t, std::string> last_sid_;
  uint64_t sequence_ = 0;
};

// Follows one final from start to stored record, with a disabled shot, a tie, a shoot-off and a
// late shot from an eliminated lane on the way.
TEST_F(FinalApiTest, RunsAFinalToTheMedalsWithATieShotOffAndStoresIt) {
  const std::string path = NewProject();
  ASSERT_TRUE(final_->StartFinal("F.json", "ARF", "エアライフル決勝", Eight()));
  auto commands = TakeCommands();
  // Two commands for each of the eight lanes: the shooter first, then the event.
  ASSERT_EQ(commands.size(), 16u);
  EXPECT_EQ(commands[0], "lane 1 201 選手1");
  EXPECT_EQ(commands[1], "event 1 ARF DECIMAL");  // the format's accuracy, not the template's
  EXPECT_EQ(Board().Call.Kind, kCallShoot);

  std::vector<uint64_t> in = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int k = 1; k <= 12; ++k) FireRound(in);
  Fire(3, 1000, false);  // shot 13 of lane 3, early: it waits for the elimination
  EXPECT_EQ(Board().Call.Kind, kCallEliminate);
  // Lane 7 loses a 10.2 to a disabled shot and fires 9.0 again: now level with lane 8.
  entity::ConfirmedShot disabled;
  disabled.TNum = 7;
  // The message carries the id and the flag but no score, so the score held in the record must
  // survive it.
  disabled.SId = last_sid_[7];
  disabled.Disabled = true;
  mqtt::EmitReceivedDisabledStatus(ctx_.get(), disabled);
  // Lane 7 is back to 11 counting shots, so the elimination has to wait for its replacement.
  EXPECT_EQ(Board().Call.Kind, kCallShoot);
  // Lane 7 had 12 x 1020 = 12240. Losing 1020 and adding 900 gives 12120, the same as lane 8 with
  // 12 x 1010.
  Fire(7, 900);
  auto board = Board();
  ASSERT_EQ(board.Call.Kind, kCallShootOff);
  EXPECT_EQ(board.Call.TNums, (std::vector<uint64_t>{7, 8}));
  // Nobody can be taken out while the tie is open, since the current call is for a shoot-off.
  EXPECT_FALSE(final_->ConfirmElimination());

  ASSERT_TRUE(final_->StartShootOff());
  EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"ready 7", "ready 8"}));
  EXPECT_EQ(Board().ShootOffArmed, (std::vector<uint64_t>{7, 8}));
  // The lanes fire in the opposite order to the call, which must not matter: 980 is below 1040, so
  // lane 8 goes.
  Fire(8, 980, true);
  Fire(7, 1040, true);
  board = Board();
  ASSERT_EQ(board.Call.Kind, kCallEliminate);
  EXPECT_EQ(board.Call.TNums, std::vector<uint64_t>{8});
  EXPECT_TRUE(board.ShootOffArmed.empty());
  ASSERT_TRUE(final_->ConfirmElimination());
  // Lane 8 is the last entry. The later eliminations can drop the last entry too, because
  // FireRound keeps the highest lane number lowest in the ranking.
  in.pop_back();

  // A shot from the eliminated lane is marked extra on the lane and never counts.
  Fire(8, 1090);
  EXPECT_EQ(TakeCommands(), std::vector<std::string>{"extra 8 " + last_sid_[8] + " on"});

  for (uint64_t k = 13; k <= 24; ++k) {
    std::vector<uint64_t> lanes = in;
    if (k == 13) std::erase(lanes, 3u);  // its shot 13 came early
    FireRound(lanes);
    // Eliminations fall after shots 14, 16, 18, 20 and 22, leaving lanes 1 and 2 for the last two
    // shots.
    if (k % 2 == 0 && k <= 22) {
      ASSERT_EQ(Board().Call.Kind, kCallEliminate) << k;
      ASSERT_TRUE(final_->ConfirmElimination());
      in.pop_back();
    }
  }
  board = Board();
  ASSERT_EQ(board.Call.Kind, kCallFinished);
  EXPECT_EQ(board.Standing.Shot, 24u);
  ASSERT_EQ(board.Standing.Rows.size(), 8u);
  EXPECT_EQ(board.Standing.Rows[0].TNum, 1u);
  EXPECT_EQ(board.Standing.Rows[0].Place, 1u);
  EXPECT_EQ(board.Standing.Rows[1].TNum, 2u);
  EXPECT_EQ(board.Standing.Rows[7].TNum, 8u);
  // The shoot-off score stays visible in the row of a finalist who went out long before the end.
  EXPECT_EQ(board.Standing.Rows[7].ShootOff, std::vector<uint64_t>{980});
  {
    std::lock_guard lock(mu_);
    ASSERT_FALSE(published_.empty());
    EXPECT_EQ(published_.back().Call.Kind, kCallFinished);
  }

  final_->PrintFinalReport();
  commands = TakeCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find("選手1"), std::string::npos);
  EXPECT_NE(commands[0].find("Shoot-offs"), std::string::npos);

  final_->CloseFinal();
  EXPECT_EQ(Query(path, "SELECT EVENT_CODE, STATUS FROM FINALS"),
            (std::vector<std::vector<std::string>>{{"ARF", "finished"}}));
  EXPECT_EQ(Query(path, "SELECT COUNT(*) FROM FINAL_STANDINGS WHERE EVENT_CODE = 'ARF'")[0][0], "24");
  // Sorted by place from the bottom, so the first row is the first elimination: lane 8 after shot
  // 12 in eighth place.
  EXPECT_EQ(
      Query(path, "SELECT TARGET_NUMBER, AFTER_SHOT, PLACE FROM FINAL_ELIMINATIONS ORDER BY PLACE DESC")[0],
      (std::vector<std::string>{"8", "12", "8"}));
  // One elimination after the shoot-off and five in the loop.
  EXPECT_EQ(Query(path, "SELECT COUNT(*) FROM FINAL_ELIMINATIONS")[0][0], "6");
  EXPECT_EQ(Query(path, "SELECT TARGET_NUMBER, ROUND, O_SCORE FROM FINAL_SHOOT_OFFS ORDER BY TARGET_NUMBER"),
            (std::vector<std::vector<std::string>>{{"7", "1", "1040"}, {"8", "1", "980"}}));
  // Every shot the finalists' lanes sent is kept, the disabled and the extra ones too.
  EXPECT_EQ(Query(path, "SELECT COUNT(*) FROM FINAL_SHOTS")[0][0], std::to_string(sequence_));
  // Fire sent this shot without the extra flag, so the stored 1 shows that the record's own copy
  // was changed too.
  EXPECT_EQ(Query(path, "SELECT EXTRA FROM FINAL_SHOTS WHERE SHOT_ID = '" + last_sid_[8] + "'")[0][0], "1");
}

TEST_F(FinalApiTest, AReopenedProjectCarriesOnWithItsRunningFinal) {
  const std::string path = NewProject();
  ASSERT_TRUE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));
  for (int k = 1; k <= 3; ++k) FireRound({1, 2, 3, 4, 5, 6, 7, 8});
  const auto before = Board();
  ASSERT_EQ(before.Standing.Shot, 3u);

  api_->CloseDatabaseFile();
  // Closing the project must clear the final from memory, otherwise the comparison after reopening
  // would prove nothing.
  EXPECT_TRUE(Board().Status.empty());
  ASSERT_FALSE(api_->OpenDatabaseFileByPath(path).empty());
  const auto after = Board();
  // The whole board is compared as JSON, so standing, call and status all have to come back from
  // the file.
  EXPECT_EQ(entity::ToJson(after), entity::ToJson(before));
  // A fourth round counts as shot 4 only if the three rounds before the close were loaded as well.
  FireRound({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(Board().Standing.Shot, 4u);
}

TEST_F(FinalApiTest, AShotListFetchedAtFirstContactFillsInWhatTheFinalMissed) {
  NewProject();
  ASSERT_TRUE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));
  for (int k = 1; k <= 2; ++k) FireRound({1, 2, 3, 4, 5, 6, 7, 8});
  // Lane 5 fires shots 3 and 4 while control is away; its shot 5 arrives live, before the list.
  auto shot = [](uint64_t t, const std::string& s_id, uint64_t score) {
    entity::ConfirmedShot s;
    s.TNum = t;
    s.SId = s_id;
    s.OScore = score;
    s.Mode = entity::kModeMatch;
    return s;
  };
  std::vector<entity::ConfirmedShot> list;
  ctx_->bus.Flush();
  // The first part of the list comes from the record itself, so those ids are already known and
  // must not be added twice.
  for (const auto& s : final_->Record().Shots) {
    if (s.TNum == 5) list.push_back(s);
  }
  list.push_back(shot(5, "missed-3", 1000));
  list.push_back(shot(5, "missed-4", 1010));
  list.push_back(shot(5, "live-5", 1020));
  // Control heard that shot 5 was disabled after the lane answered the list.
  entity::ConfirmedShot live = list.back();
  // For control this is lane 5's third shot, although the lane fired it fifth. The list has to put
  // the two missed shots in front of it.
  mqtt::EmitReceivedLatestShot(ctx_.get(), live);
  live.Disabled = true;
  mqtt::EmitReceivedDisabledStatus(ctx_.get(), live);
  // The other lanes reach four shots while lane 5 has two that count, so the board waits for lane
  // 5 alone.
  for (uint64_t t : {1, 2, 3, 4, 6, 7, 8}) {
    for (int k = 3; k <= 4; ++k) Fire(t, 1000);
  }
  EXPECT_EQ(Board().Call.TNums, std::vector<uint64_t>{5});

  final_->OnShotList(5, list);
  // Lane 9 is not in the final, so its list must leave the record alone.
  final_->OnShotList(9, {shot(9, "not-a-finalist", 1090)});
  const auto board = Board();
  EXPECT_EQ(board.Call.Kind, kCallShoot);
  EXPECT_EQ(board.Call.AfterShot, 5u);
  const auto row = std::find_if(board.Standing.Rows.begin(), board.Standing.Rows.end(),
                                [](const FinalRow& r) { return r.TNum == 5; });
  ASSERT_NE(row, board.Standing.Rows.end());
  EXPECT_EQ(row->Shots, 4u);
  EXPECT_EQ(row->Fired, 4u);  // the disabled shot 5 stays disabled
  // The last counting shot is missed-4 with 1010; a lost disabled flag would show 1020 here.
  EXPECT_EQ(row->LastShot, 1010u);
  std::vector<std::string> order;
  for (const auto& s : final_->Record().Shots) {
    // Ids made by Fire for lane 5 contain S5, so this leaves just the three shots created in this
    // test.
    if (s.TNum == 5 && s.SId.find("S5") == std::string::npos) order.push_back(s.SId);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"missed-3", "missed-4", "live-5"}));
  // The same list again changes nothing.
  size_t published = 0;
  {
    std::lock_guard lock(mu_);
    published = published_.size();
  }
  // The list still has live-5 as not disabled. With no unknown id in it, the list is ignored, and
  // the number of published boards stays the same.
  final_->OnShotList(5, list);
  EXPECT_EQ(Board().Standing.Shot, 4u);
  std::lock_guard lock(mu_);
  EXPECT_EQ(published_.size(), published);
}

TEST_F(FinalApiTest, AShotTheProjectFileCannotTakeStillCountsAndTheOfficerIsTold) {
  NewProject();
  ASSERT_TRUE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));
  FireRound({1, 2, 3, 4, 5, 6, 7, 8});
  // Drops the notice of the successful start, so the next check sees the failed store alone.
  TakeNotices();
  store_fails_ = true;
  Fire(1, 1050);
  // Lane 1 has two shots but the others have one, so the standing stays at shot 1 even though the
  // new shot was accepted.
  EXPECT_EQ(Board().Standing.Shot, 1u);
  EXPECT_EQ(TakeNotices(),
            std::vector<std::string>{"error|決勝の記録をプロジェクトファイルに保存できません"});
  // Once the file takes writes again, the next shot stores the whole record, the missed one with it.
  store_fails_ = false;
  for (uint64_t t = 2; t <= 8; ++t) Fire(t, 1000);
  EXPECT_EQ(Board().Standing.Shot, 2u);
  EXPECT_TRUE(TakeNotices().empty());
  auto stored = api_->LoadRunningFinal();
  ASSERT_TRUE(stored);
  // Two rounds of eight make 16, including lane 1's shot whose own store failed.
  EXPECT_EQ(stored->Shots.size(), 16u);
}

TEST_F(FinalApiTest, StartRefusesWhatCannotRun) {
  // Without an open project the store fails, and a final that cannot be stored must not start.
  EXPECT_FALSE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));  // no project open
  NewProject();
  auto nine = Eight();
  nine.push_back({9, 209, "選手9", "JPN"});
  auto twice = Eight();
  // The second finalist now shares lane 1 with the first, while the count of eight stays valid.
  twice[1].TNum = 1;
  struct Bad {
    const char* format;
    const char* code;
    std::vector<Finalist> finalists;
    const char* notice;
  };
  // Each row breaks one rule. The file behind ../F.json exists, but as an event template outside
  // the format folder, and a single finalist is below the minimum of two.
  const Bad bad[] = {
      {"missing.json", "ARF", Eight(), "error|決勝フォーマットを読み込めません"},
      {"../F.json", "ARF", Eight(), "error|決勝フォーマットを読み込めません"},
      {"F.json", "", Eight(), "error|決勝の種目コードを入力してください"},
      {"F.json", "ARF", nine, "error|決勝進出者の射座と人数を確認してください"},
      {"F.json", "ARF", twice, "error|決勝進出者の射座と人数を確認してください"},
      {"F.json", "ARF", {{1, 1, "a", ""}}, "error|決勝進出者の射座と人数を確認してください"},
  };
  TakeNotices();
  for (const auto& b : bad) {
    SCOPED_TRACE(b.notice);
    EXPECT_FALSE(final_->StartFinal(b.format, b.code, "決勝", b.finalists));
    // Exactly one notice is expected for each refusal, so the checks must stop at the first
    // failure.
    EXPECT_EQ(TakeNotices(), std::vector<std::string>{b.notice});
  }
  EXPECT_TRUE(TakeCommands().empty());
  ASSERT_TRUE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));
  TakeNotices();
  // A different event code is used, so the refusal comes from the running final and not from a
  // code already stored.
  EXPECT_FALSE(final_->StartFinal("F.json", "ARF2", "決勝", Eight()));
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|実施中の決勝を終了してから開始してください"});
  final_->CloseFinal();
  // A second final under the same code would replace the record of the first.
  EXPECT_FALSE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));
  EXPECT_EQ(TakeNotices(), std::vector<std::string>{"error|この種目コードの決勝は既に記録されています"});
}

TEST_F(FinalApiTest, AnOlderProjectFileWithoutFinalsOpensAndTakesOne) {
  const std::string path = (root_ / "old.voctl").string();
  // The file has just a settings table and an old schema version, so the tables for finals have to
  // be created on the way.
  Script(path,
         "CREATE TABLE CONFIGS (KEY TEXT PRIMARY KEY, VALUE TEXT);"
         "INSERT INTO CONFIGS VALUES ('DB_SCHEMA_VERSION', '1');");
  ASSERT_FALSE(api_->OpenDatabaseFileByPath(path).empty());
  EXPECT_FALSE(api_->LoadRunningFinal());
  EXPECT_TRUE(Board().Status.empty());
  ASSERT_TRUE(final_->StartFinal("F.json", "ARF", "決勝", Eight()));
  EXPECT_EQ(Query(path, "SELECT STATUS FROM FINALS")[0][0], "running");
  // No shot has been fired yet, so a final that has only started has no standing to list.
  EXPECT_EQ(api_->ListFinalStanding("ARF").size(), 0u);
  EXPECT_EQ(final_->ListFinalFormat().size(), 1u);
}

}  // namespace
}  // namespace volara::control::finals
