#include "control/pkg/recorder/recorder_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "common/mqtt/test_util.h"
#include "common/testing/broker_fixture.h"
#include "control/pkg/project/project_test_support.h"
#include "control/pkg/recorder/fake_lane.h"

namespace volara::control::recorder {
namespace {

using namespace std::chrono_literals;
using testing::FakeLane;
using volara::mqtt::testing::WaitUntil;
namespace fs = std::filesystem;

// A ranking client on the data link: every line it is sent.
class RankClient {
 public:
  explicit RankClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    reader_ = std::thread([this] {
      char buffer[4096];
      std::string partial;
      ssize_t got;
      while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
        partial.append(buffer, static_cast<size_t>(got));
        size_t end;
        while ((end = partial.find("\r\n")) != std::string::npos) {
          std::lock_guard lock(mu_);
          lines_.push_back(partial.substr(0, end));
          partial.erase(0, end + 2);
        }
      }
    });
  }
  ~RankClient() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  bool Connected() const { return connected_; }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Target number and shot count of every "_SHOT" line (fields 3 and 14), each once.
  std::set<std::pair<std::string, std::string>> Shots() {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& line : Lines()) {
      std::vector<std::string> f;
      size_t start = 0, semi;
      while ((semi = line.find(';', start)) != std::string::npos) {
        f.push_back(line.substr(start, semi - start));
        start = semi + 1;
      }
      f.push_back(line.substr(start));
      if (f.size() == 24 && f[0] == "_SHOT") out.insert({f[2], f[13]});
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
  std::thread reader_;
};

// `control --serve PROJECT` as a range server runs it: a process group of its own, its own data and
// temporary folders.
class ServedControl {
 public:
  ServedControl(const fs::path& root, const std::string& project) {
    const std::string exe = volara::testing::BinPath("control").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("PROGRAMDATA=") && !v.starts_with("TMPDIR=") && !v.starts_with("DISPLAY="))
        env_text.emplace_back(v);
    }
    fs::create_directories(root / "control-data");
    fs::create_directories(root / "control-tmp");
    env_text.push_back("PROGRAMDATA=" + (root / "control-data").string());
    env_text.push_back("TMPDIR=" + (root / "control-tmp").string());
    env_text.push_back("VOLARA_RELEASE_ENDPOINT=http://127.0.0.1:9/");
    log_ = (root / "control.log").string();
    std::vector<std::string> args = {exe, "--serve", project};
    // Everything the child needs is made before fork: only async-signal-safe calls may follow it.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* log = log_.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  ~ServedControl() {
    if (pid_ > 0) Kill();
  }
  // As a crash or a pulled plug would end it: nothing is flushed or closed.
  void Kill() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // As systemd stops it; the exit status.
  int Terminate() {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// Control's back end without a page: the real broker, project file, messaging, data link and
// printing, with lanes played by FakeLane.
class RecorderTest : public volara::testing::BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
    unsetenv("DISPLAY");
    printed_ = root_ / "printed";
    setenv("VOLARA_PRINT_DIR", printed_.c_str(), 1);
    ctx_ = std::make_unique<bus::Context>();
    ctx_->bus.Subscribe(bus::kNotifyEvent, [this](const bus::NotificationData& n) {
      std::lock_guard lock(mu_);
      notices_.push_back(n.NotificationType + "|" + n.Text);
    });
    ctx_->bus.Subscribe(kRecorderLaneChangedEvent, [this](const LaneState& state) {
      std::lock_guard lock(mu_);
      lane_changes_.emplace_back(state.TNum, state.Known);
    });
    project_ =
        std::make_unique<project::ProjectApi>(std::make_shared<testing::ScriptedDialogs>(), root_ / "event");
    print::PrintOptions po;
    po.converter = volara::testing::BinPath("wkhtmltox/wkhtmltopdf");
    po.print_program = volara::testing::BinPath("win-print/PaperPilot");
    po.tick = 100ms;
    print_ = std::make_unique<print::PrintApi>(po);
    project_->SetContext(ctx_.get());
    mqtt_.SetContext(ctx_.get());
    mqtt_.InitHandler();
    link_.SetContext(ctx_.get());
    print_->SetContext(ctx_.get());
    print_->StartPrintQueue();
    path_ = (root_ / "match.voctl").string();
    ASSERT_EQ(project_->OpenDatabaseFileByPath(path_), path_);
  }

  void TearDown() override {
    lanes_.clear();
    if (recorder_) recorder_->Stop();
    mqtt_.Disconnect();
    link_.Stop();
    print_->StopPrintQueue();
    ctx_->bus.Close();
    recorder_.reset();
    project_.reset();
    unsetenv("VOLARA_PRINT_DIR");
    if (!old_display_.empty()) setenv("DISPLAY", old_display_.c_str(), 1);
    BrokerTest::TearDown();
  }

  void StartRecorder(RecorderOptions options = {}) {
    recorder_ = std::make_unique<RecorderApi>(
        RecorderApi::Services{project_.get(), &mqtt_, &link_, &config_, print_.get(),
                              [this](uint64_t t, const std::vector<entity::ConfirmedShot>& shots) {
                                std::lock_guard lock(mu_);
                                for (const auto& s : shots) handed_on_.insert({t, s.SId});
                              }},
        options);
    recorder_->SetContext(ctx_.get());
    recorder_->Start();
  }

  void ConnectControl(const std::vector<uint64_t>& targets) {
    mqtt_.Connect("mqtt", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "", "", "", targets);
  }

  FakeLane& AddLane(uint64_t t, FakeLane::Options options = {}) {
    lanes_.push_back(std::make_unique<FakeLane>(broker_.Port(), t, std::move(options)));
    EXPECT_TRUE(WaitUntil([&] { return lanes_.back()->Connected(); }));
    return *lanes_.back();
  }

  // Shot id → disabled flag, as stored.
  std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> out;
    auto db = sqlite::Database::Open(path_, /*read_only=*/true);
    if (!db) return out;
    auto s = db->Prepare("SELECT SHOT_ID, DISABLED FROM RECEIVED_SHOTS;");
    if (!s) return out;
    while (auto row = s->Step()) {
      if (!*row) break;
      out[s->Text(0)] = s->Text(1);
    }
    return out;
  }
  bool AllStored(const std::vector<std::unique_ptr<FakeLane>>& lanes) {
    auto stored = Stored();
    for (const auto& lane : lanes)
      for (const auto& shot : lane->Shots())
        if (!stored.contains(shot.SId)) return false;
    return true;
  }
  std::vector<std::string> Notices() {
    ctx_->bus.Flush();
    std::lock_guard lock(mu_);
    return notices_;
  }
  // Whether the recorder announced the lane as known (or as forgotten) at some point: a state that lasts only
  // a moment is seen as well.
  bool Announced(uint64_t t_num, bool known) {
    std::lock_guard lock(mu_);
    return std::find(lane_changes_.begin(), lane_changes_.end(), std::pair{t_num, known}) !=
           lane_changes_.end();
  }
  size_t Printed() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(printed_, ec); !ec && it != fs::directory_iterator(); ++it)
      if (it->path().extension() == ".pdf") ++n;
    return n;
  }

  std::unique_ptr<bus::Context> ctx_;
  std::unique_ptr<project::ProjectApi> project_;
  mqtt::MqttApi mqtt_;
  datalink::SiusRankLinkApi link_;
  config::ConfigApi config_;
  std::unique_ptr<print::PrintApi> print_;
  std::unique_ptr<RecorderApi> recorder_;
  std::vector<std::unique_ptr<FakeLane>> lanes_;
  std::string path_;
  fs::path printed_;
  std::string old_display_;
  std::mutex mu_;  // guards notices_, handed_on_
  std::vector<std::string> notices_;
  std::set<std::pair<uint64_t, std::string>> handed_on_;  // lane and shot id of every fetched shot handed on
  std::vector<std::pair<uint64_t, bool>> lane_changes_;   // lane and Known of every state announced
};

TEST_F(RecorderTest, WithNoPageEveryShotIsStoredForwardedAndTheFinishedLanesPrintOnce) {
  config_.SetPrintConfig({config::kReportScore});
  link_.Listen(0);
  ASSERT_NE(link_.ListeningPort(), 0);
  RankClient rank(link_.ListeningPort());
  ASSERT_TRUE(rank.Connected());
  StartRecorder();

  // Two shots each before control follows the lanes: only their shot lists hold them.
  for (uint64_t t : {1, 2, 3}) {
    auto& lane = AddLane(t, {.shots_to_finish = 5});
    lane.Fire();
    lane.Fire();
  }
  ConnectControl({1, 2, 3});
  ASSERT_TRUE(WaitUntil([&] { return mqtt_.SubscribedTargets().size() == 3; }));
  for (auto& lane : lanes_) lane->PublishInfo();
  ASSERT_TRUE(WaitUntil([&] { return recorder_->GetRangeState().Lanes.size() == 3; }));
  recorder_->Drain();  // first contact done: the totals held are "InCompetition"

  for (int i = 0; i < 3; ++i)
    for (auto& lane : lanes_) lane->Fire();
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 20s));
  EXPECT_EQ(Stored().size(), 15u);

  std::set<std::pair<std::string, std::string>> expected;
  for (auto& lane : lanes_)
    for (const auto& shot : lane->Shots())
      expected.insert({std::to_string(shot.TNum), std::to_string(shot.MShotCount)});
  ASSERT_TRUE(WaitUntil([&] { return rank.Shots() == expected; }, 20s)) << rank.Lines().size() << " lines";

  ASSERT_TRUE(WaitUntil([&] { return Printed() == 3; }, 90s));
  // A lane already finished stays printed once, whatever it sends.
  lanes_[0]->Fire();
  recorder_->Drain();
  ASSERT_TRUE(WaitUntil([&] { return print_->QueuedFiles().empty(); }));
  EXPECT_EQ(Printed(), 3u);
  auto state = recorder_->GetRangeState();
  ASSERT_EQ(state.Lanes.size(), 3u);
  EXPECT_EQ(state.BrokerStatus, "CONNECTED");
  for (const auto& lane : state.Lanes) {
    EXPECT_TRUE(lane.HasScore);
    EXPECT_EQ(lane.EventScore.Total.Status, "Finished");
    EXPECT_EQ(lane.TargetInfo.StartNum, 1000 + lane.TNum);
  }
}

TEST_F(RecorderTest, AManualPrintOfALaneNotHeldSaysWhyAndPrintsNothing) {
  StartRecorder();
  recorder_->PrintScoreReport(9);
  recorder_->PrintShotLogReport(9);
  const std::string refused = std::string("error|") + kMsgNoTargetInfoPrint;
  EXPECT_EQ(Notices(), (std::vector<std::string>{refused, refused}));
  EXPECT_TRUE(print_->QueuedFiles().empty());
  EXPECT_EQ(Printed(), 0u);
}

TEST_F(RecorderTest, ShotsThatCannotBeWrittenAreKeptInOrderAndWrittenWithOneNoticeEachWay) {
  StartRecorder();
  auto& lane = AddLane(4);
  ConnectControl({4});
  ASSERT_TRUE(WaitUntil([&] { return mqtt_.SubscribedTargets().size() == 1; }));
  lane.PublishInfo();
  ASSERT_TRUE(WaitUntil([&] { return recorder_->GetRangeState().Lanes.size() == 1; }));
  lane.Fire();
  ASSERT_TRUE(WaitUntil([&] { return Stored().size() == 1; }));
  recorder_->Drain();  // first contact is over: only what the lane sends from now on is queued

  // The project file goes away mid-match.
  const std::string away = path_ + ".away";
  fs::rename(path_, away);
  for (int i = 0; i < 4; ++i) lane.Fire();
  lane.DisableShot(2);  // after its first state: the newer one must win
  ASSERT_TRUE(WaitUntil([&] { return project_->GetShotStoreStatus().Pending == 5; }));
  EXPECT_NE(project_->GetShotStoreStatus().Error, "");
  // A caller of the bound method hears why its shots are not written yet.
  EXPECT_NE(util::ErrorText(project_->AddShotLog({lane.Shots()[0]})), "");

  fs::rename(away, path_);
  ASSERT_TRUE(WaitUntil([&] { return project_->GetShotStoreStatus().Pending == 0; }));
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored["T4-3"], "1");
  EXPECT_EQ(stored["T4-2"], "0");
  EXPECT_EQ(util::ErrorText(project_->AddShotLog({lane.Shots()[0]})), "");
  EXPECT_EQ(Notices(), (std::vector<std::string>{std::string("error|") + project::kMsgShotsNotStored,
                                                 std::string("success|") + project::kMsgShotsStoredAgain}));
}

TEST_F(RecorderTest, ShotsFiredWhileALaneOrTheBrokerWasAwayReachTheProjectFile) {
  StartRecorder();
  auto& lane = AddLane(5);
  ConnectControl({5});
  ASSERT_TRUE(WaitUntil([&] { return mqtt_.SubscribedTargets().size() == 1; }));
  lane.PublishInfo();
  ASSERT_TRUE(WaitUntil([&] { return recorder_->GetRangeState().Lanes.size() == 1; }));

  // The lane leaves and comes back within the 3 seconds that would forget it.
  lane.Disconnect();
  lane.Fire();
  lane.Fire();
  lane.Connect();
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 10s));

  // The broker goes down: neither side hears the other while the lane shoots on.
  broker_.Kill();
  ASSERT_TRUE(WaitUntil([&] { return recorder_->GetRangeState().Lanes.empty(); }, 10s));
  lane.Fire();
  lane.Fire();
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 60s));
  EXPECT_EQ(Stored().size(), 4u);
  // The fetched lists are handed on too (the final takes what it missed from them).
  recorder_->Drain();
  std::lock_guard lock(mu_);
  for (const auto& shot : lane.Shots()) EXPECT_TRUE(handed_on_.contains({5, shot.SId})) << shot.SId;
}

TEST_F(RecorderTest, ASilentLaneIsForgottenAndItsNextInformationIsFirstContactAgain) {
  StartRecorder({.stale_after = 300ms, .sweep_every = 100ms});
  auto& lane = AddLane(6, {.info_every = 1h});
  ConnectControl({6});
  ASSERT_TRUE(WaitUntil([&] { return mqtt_.SubscribedTargets().size() == 1; }));
  // Known for 300 ms only, so the announcements say it, not a look at the state. The first information may
  // pass the broker before control's subscription does: it is sent again until heard.
  ASSERT_TRUE(WaitUntil([&] {
    lane.PublishInfo();
    return Announced(6, true);
  }));
  ASSERT_TRUE(WaitUntil([&] { return Announced(6, false); }));
  // Unheard, the lane shoots; its shot reaches control only through the next first contact.
  lane.Disconnect();
  lane.Fire();
  lane.Connect();
  ASSERT_TRUE(WaitUntil([&] { return lane.Connected(); }));
  lane.PublishInfo();
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }));
}

TEST_F(RecorderTest, ALanesClockIsHeldForThePageUntilStoppedOrNoLongerReportedAndItsLateShotsOutliveIt) {
  // Lane 5's changes as the page hears them; shared, as the bus may still deliver after the test.
  struct Changes {
    std::mutex mu;  // guards states
    std::vector<LaneState> states;
  };
  auto seen = std::make_shared<Changes>();
  ctx_->bus.Subscribe(kRecorderLaneChangedEvent, [seen](const LaneState& s) {
    std::lock_guard lock(seen->mu);
    if (s.TNum == 5) seen->states.push_back(s);
  });
  auto changed = [seen](auto pred) {
    std::lock_guard lock(seen->mu);
    return std::count_if(seen->states.begin(), seen->states.end(), pred);
  };
  auto last = [seen] {
    std::lock_guard lock(seen->mu);
    return seen->states.empty() ? LaneState{} : seen->states.back();
  };
  StartRecorder();
  // Lane 5 speaks only when told to, so once first contact is over its changes are its clock's.
  auto& lane = AddLane(5, {.info_every = 1h});
  auto& ticking = AddLane(6, {.info_every = 200ms});
  ConnectControl({5, 6});
  ASSERT_TRUE(WaitUntil([&] { return mqtt_.SubscribedTargets().size() == 2; }));
  lane.PublishInfo();
  ASSERT_TRUE(WaitUntil([&] { return recorder_->GetRangeState().Lanes.size() == 2; }));
  recorder_->Drain();

  auto clock = [](const char* state, int64_t remaining) {
    volara::mqtt::monitor::MatchClockInfo c;
    c.Name = "本射";
    c.State = state;
    c.Length = 4500;
    const auto now = entity::Time::Now();
    if (c.State == entity::kClockRunning) {
      c.EndTime = entity::Time(now.Instant() + std::chrono::milliseconds(remaining), now.OffsetSeconds());
    }
    c.Remaining = remaining;
    c.LateShots = {"L1"};
    return c;
  };
  auto held = [&](uint64_t t) {
    for (const auto& l : recorder_->GetRangeState().Lanes)
      if (l.TNum == t) return l;
    return LaneState{};
  };
  const auto with_clock = [](const LaneState& s) { return s.HasClock; };
  const auto paused = [](const LaneState& s) { return s.Clock.State == "PAUSED"; };

  // A renewal only moves the time on, which the page counts itself: it hears of the start and the pause.
  lane.PublishInfo();
  const auto started = clock("RUNNING", 600'000);
  auto renewed = started;  // the same period a second later
  renewed.Remaining -= 1000;
  lane.PublishClock(started);
  lane.PublishClock(renewed);
  lane.PublishClock(clock("PAUSED", 598'000));
  ASSERT_TRUE(WaitUntil([&] { return changed(paused) == 1; }));
  EXPECT_EQ(changed(with_clock), 2);
  auto state = held(5);
  ASSERT_TRUE(state.HasClock);
  EXPECT_EQ(state.Clock.Name, "本射");
  EXPECT_EQ(state.Clock.Length, 4500);
  EXPECT_EQ(state.Clock.Remaining, 598'000);
  EXPECT_EQ(recorder_->LateShots(5), std::vector<std::string>{"L1"});
  lane.PublishInfo();
  lane.PublishClock(clock("STOPPED", 0));
  ASSERT_TRUE(WaitUntil([&] { return last().Known && !last().HasClock; }));
  EXPECT_FALSE(held(5).HasClock);

  // The snapshot counts a running clock on from its report: a page that attaches later shows the time
  // left then.
  ticking.PublishClock(clock("RUNNING", 600'000));
  ASSERT_TRUE(WaitUntil([&] { return held(6).HasClock; }));
  const auto first = held(6).Clock.Remaining;
  EXPECT_LE(first, 600'000);
  EXPECT_GT(first, 590'000);
  ASSERT_TRUE(WaitUntil([&] { return held(6).Clock.Remaining <= first - 200; }));
  // A lane that still speaks but no longer reports its clock (its stop was lost) shows none.
  ASSERT_TRUE(WaitUntil([&] { return held(6).Known && !held(6).HasClock; }, 10s));

  // Lane 5 went silent and is forgotten; its score report still lists its late shots.
  ASSERT_TRUE(WaitUntil([&] { return !held(5).Known; }, 10s));
  EXPECT_EQ(recorder_->LateShots(5), std::vector<std::string>{"L1"});
}

TEST_F(RecorderTest, AServedRangeLosesNoShotToAKillAndARestartAndEndsCleanlyOnSigterm) {
  // The project names the broker and the lanes, as the range officer set it up.
  project_->SetMqttHost("127.0.0.1");
  project_->SetMqttPort(broker_.Port());
  project_->AddTargets({7, 8});
  project_->CloseDatabaseFile();
  for (uint64_t t : {7, 8}) AddLane(t);

  auto control = std::make_unique<ServedControl>(root_, path_);
  auto fire_all = [&] {
    for (auto& lane : lanes_) lane->Fire();
  };

  // Shots fired before control came up arrive through first contact, later ones as they are fired;
  // nobody's page is open.
  fire_all();
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 60s)) << control->Log();
  fire_all();
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 20s));

  control->Kill();
  fire_all();
  fire_all();
  control = std::make_unique<ServedControl>(root_, path_);
  // After the lanes' next target information the restarted service holds every shot of the outage.
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 60s)) << control->Log();
  fire_all();
  ASSERT_TRUE(WaitUntil([&] { return AllStored(lanes_); }, 20s));
  EXPECT_EQ(control->Terminate(), 0);
  EXPECT_NE(control->Log().find("Closed project."), std::string::npos);
}

}  // namespace
}  // namespace volara::control::recorder
