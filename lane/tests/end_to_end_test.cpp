// The whole path of a shot, with the real simulator on a pseudo-terminal:
// target-sim → TargetApi (tokenizer, decoder) → bus → ScoreManagerApi → shot log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/testing/sandbox.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/shotlog/shot_log.h"
#include "lane/pkg/target/target_api.h"
#include "lane/pkg/target/target_event.h"
#include "lane/tests/event_log.h"

// posix_spawn takes the environment as an argument; passing this gives the simulator the test's
// own.
extern char** environ;

namespace volara {
namespace {

using entity::ConfirmedShot;
using entity::TargetConInfo;

// The simulator as a child process: commands on its stdin, its device path from its first line.
class Simulator {
 public:
  // Blocks until the simulator prints its first line or ten seconds pass. If a pipe or the start
  // fails, Path() stays empty, which a test can check before it connects.
  explicit Simulator(std::vector<std::string> args) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; the copies made by
    // dup2 below do not carry the flag and survive the start.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    const std::string bin = testing::BinPath("target-sim").string();
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends still open here, stdout_ would not report end of stream after the
    // simulator exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    path_ = ReadLine();
  }
  ~Simulator() {
    // The test for a positive pid matters: kill with -1 would signal every process it may reach.
    // Waiting afterwards reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  const std::string& Path() const { return path_; }

  // Returns without waiting for the simulator to act, so tests wait on the event log for the
  // outcome.
  void Command(const std::string& line) {
    std::string l = line + "\n";
    [[maybe_unused]] auto n = write(stdin_, l.data(), l.size());
  }

  // A line of the simulator's report, or empty after the limit.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      // Slices of 100 ms let the deadline be checked again even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      // One byte at a time, so the bytes of a following line stay in the pipe for the next call.
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string path_;
};

class EndToEndTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    engine_.SetContext(&ctx_);
    engine_.SetTargetNumber(5);
    engine_.InitHandler();
    // InitHandler subscribes nothing while the link's context is null, so SetContext has to come
    // first.
    link_.SetContext(&ctx_);
    link_.InitHandler();
  }
  void TearDown() override {
    // The link stops first, so the flush deals with what is already on the bus before the sandbox
    // goes.
    link_.Disconnect();
    ctx_.bus.Flush();
    SandboxedTest::TearDown();
  }

  // Looks through all entries recorded so far, so a status that came before the call counts too;
  // status and version must match in the same event.
  bool WaitStatus(const std::string& status, const std::string& version) {
    return log_.WaitUntil([&](const auto& entries) {
      for (const auto& e : entries)
        if (e.name == target::kChangedTargetStatus.name && e.payload["status"] == status &&
            e.payload["version"] == version)
          return true;
      return false;
    });
  }

  // n counts confirmed shots since the start of the test, from 1: n = 2 returns shots[1]. On a
  // timeout the failure is recorded and a default shot returned, so the caller goes on without
  // reading past the end.
  ConfirmedShot WaitShot(size_t n) {
    EXPECT_TRUE(log_.WaitCount(score::kConfirmedLatestShot, n));
    auto shots = log_.Records<ConfirmedShot>(score::kConfirmedLatestShot);
    return shots.size() >= n ? shots[n - 1] : ConfirmedShot{};
  }

  std::vector<ConfirmedShot> LoggedShots() {
    return score::LoadShotLog(score::ShotLogFileName(engine_.SequenceCode()));
  }

  // Declared first so that it is destroyed last, after the log, engine and link that were given
  // it.
  bus::Context ctx_;
  testing::EventLog log_{ctx_};
  score::ScoreManagerApi engine_;
  target::TargetApi link_;
};

TEST_F(EndToEndTest, Bp216AimShotAndModeToTheShotLog) {
  Simulator sim({"--model", "BP216", "--aim", "0.3", "--trace-rate", "100"});
  ASSERT_FALSE(sim.Path().empty());
  engine_.ResetNoEvent("BP", "DECIMAL", true, 0);
  link_.Connect(sim.Path(), "BP216");
  ASSERT_TRUE(WaitStatus("CONNECTED", "v2.14"));
  sim.Command("shot 120 -340 10.4");
  auto shot = WaitShot(1);
  // Scores travel in hundredths, so 10.4 arrives as 1040.
  EXPECT_EQ(shot.OScore, 1040u);
  EXPECT_EQ(shot.CScore, 1040u);
  EXPECT_EQ(shot.X, 120);
  EXPECT_EQ(shot.Y, -340);
  EXPECT_EQ(shot.Mode, "S");
  EXPECT_EQ(shot.TNum, 5u);
  EXPECT_EQ(shot.SShotNum, 1u);
  EXPECT_GE(log_.Count(target::kGeneratedTrajectory), 20u);  // the aim was traced

  // The lane switches to match; the target takes it and reports it with its next shot.
  link_.ChangeTargetMode("R");
  // Without this wait the next shot could leave the target before the mode change has reached it.
  ASSERT_TRUE(log_.WaitCount(target::kChangedTargetMode, 1));
  sim.Command("shot 0 0 10.9");
  shot = WaitShot(2);
  EXPECT_EQ(shot.Mode, "R");
  // Sighting and match shots are numbered apart: this is the second shot of the test but the first
  // in match.
  EXPECT_EQ(shot.MShotNum, 1u);
  EXPECT_TRUE(shot.InnerTen);

  auto logged = LoggedShots();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].SId, shot.SId);
  EXPECT_EQ(logged[1].OScore, 1090u);
}

TEST_F(EndToEndTest, Mt201IdentifiesAndDamagedLinesAreRepaired) {
  Simulator sim({"--model", "MT201"});
  engine_.ResetNoEvent("BR", "RING", false, 1);
  link_.Connect(sim.Path(), "MT201");
  ASSERT_TRUE(WaitStatus("CONNECTED", "MT-201 V1.05"));
  sim.Command("shot 256 -32 9.8");
  auto shot = WaitShot(1);
  EXPECT_EQ(shot.OScore, 980u);
  // Ring scoring drops the decimals of the counted score, 980 to 900, while OScore keeps the
  // measured value.
  EXPECT_EQ(shot.CScore, 900u);
  EXPECT_EQ(shot.X, 256);
  EXPECT_EQ(shot.Y, -32);
  EXPECT_FALSE(shot.NoCoordinate);

  sim.Command("damage 2");  // the "1" of the ten is lost on the line
  sim.Command("shot 10 20 10.4");
  shot = WaitShot(2);
  EXPECT_EQ(shot.OScore, 1040u);
  EXPECT_EQ(shot.X, 10);

  sim.Command("damage 8");  // a digit of y is lost: the position cannot be trusted
  sim.Command("shot 10 20 10.4");
  shot = WaitShot(3);
  EXPECT_EQ(shot.OScore, 1040u);
  EXPECT_TRUE(shot.NoCoordinate);
  EXPECT_FALSE(shot.Disabled);

  sim.Command("damage 13");  // the score is lost: the shot is kept, disabled
  sim.Command("shot 10 20 9.8");
  shot = WaitShot(4);
  EXPECT_TRUE(shot.Disabled);
  EXPECT_EQ(LoggedShots().size(), 4u);
  auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
  // Three damaged lines give only two notices, since a line that can be fully repaired raises
  // none.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].NotificationType, "warn");
  EXPECT_EQ(notes[1].NotificationType, "error");
}

// Every way the simulator damages a line lands on the repair the lane makes for it: the shot is kept,
// with the score and position the damaged line still tells.
TEST_F(EndToEndTest, Mt201EveryDamageWayIsRepairedOrMarked) {
  struct Way {
    int how;
    uint64_t score;  // 0 when the score is lost
    bool position_lost;
  };
  const Way ways[] = {{1, 1040, false}, {2, 1040, false},  {3, 1040, false}, {4, 1040, false},
                      {5, 1040, false}, {6, 1040, true},   {7, 1040, false}, {8, 1040, true},
                      {9, 1040, false}, {10, 1040, false}, {11, 0, true},    {12, 1040, false},
                      {13, 0, false},   {14, 0, false}};
  Simulator sim({"--model", "MT201"});
  engine_.ResetNoEvent("BR", "DECIMAL", false, 0);
  link_.Connect(sim.Path(), "MT201");
  ASSERT_TRUE(WaitStatus("CONNECTED", "MT-201 V1.05"));
  size_t n = 0;
  for (const auto& w : ways) {
    sim.Command("damage " + std::to_string(w.how));
    sim.Command("shot 10 20 10.4");
    const auto shot = WaitShot(++n);
    EXPECT_EQ(shot.OScore, w.score) << "way " << w.how;
    // A score of 0 in the table doubles as the mark for a disabled shot; ways 11, 13 and 14 have
    // it.
    EXPECT_EQ(shot.Disabled, w.score == 0) << "way " << w.how;
    EXPECT_EQ(shot.NoCoordinate, w.position_lost) << "way " << w.how;
    if (!w.position_lost) {
      EXPECT_EQ(std::pair(shot.X, shot.Y), std::pair(int64_t{10}, int64_t{20})) << "way " << w.how;
    }
  }
  // Expects all 14 rows, so the disabled shots must be in the log as well.
  EXPECT_EQ(LoggedShots().size(), std::size(ways));
}

TEST_F(EndToEndTest, Mt201ThatNeverAnswersStillDeliversShots) {
  Simulator sim({"--model", "MT201", "--no-ident"});
  engine_.ResetNoEvent("BR", "DECIMAL", false, 0);
  link_.Connect(sim.Path(), "MT201");
  ASSERT_TRUE(log_.WaitCount(target::kChangedTargetStatus, 4));  // CONNECTING, then three ticks
  sim.Command("shot 100 100 10.1");
  auto shot = WaitShot(1);
  EXPECT_EQ(shot.OScore, 1010u);
  // Goes over the whole record, so the arriving shot must not have turned the status to CONNECTED
  // either.
  for (const auto& s : log_.Records<TargetConInfo>(target::kChangedTargetStatus))
    EXPECT_EQ(s.Status, "CONNECTING");
}

TEST_F(EndToEndTest, RdtZie1SetsUpAndKeepsOneOfATwiceReportedHit) {
  Simulator sim({"--model", "RDTZIE1_Rifle", "--double-report"});
  engine_.ResetNoEvent("Rifle_10m", "DECIMAL", false, 0);
  link_.Connect(sim.Path(), "RDTZIE1_Rifle");
  ASSERT_TRUE(WaitStatus("CONNECTED", "v300/rev12"));
  sim.Command("shot -123 456 10.2");
  auto shot = WaitShot(1);
  EXPECT_EQ(shot.OScore, 1020u);
  EXPECT_EQ(shot.X, -123);
  EXPECT_EQ(shot.Y, 456);
  // The repeat arrives 0.4 s later and is dropped; the next real hit counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the target's own pace between hits
  sim.Command("shot 5 5 10.9");
  shot = WaitShot(2);
  // Had the repeat been confirmed, it would be shot 2 here, with 1020.
  EXPECT_EQ(shot.OScore, 1090u);
  ctx_.bus.Flush();
  // Counts the event that feeds the engine, so the repeat has to be dropped on the link's side,
  // before the bus.
  EXPECT_EQ(log_.Count(target::kGeneratedShot), 2u);
  EXPECT_EQ(LoggedShots().size(), 2u);
}

}  // namespace
}  // namespace volara
