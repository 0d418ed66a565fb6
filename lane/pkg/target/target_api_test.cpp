/*
 * Drives TargetApi over a serial line whose far end the test plays through PtyTarget, and judges
 * it both by the bytes that arrive there and by the events EventLog collects from the bus. The
 * link's reading thread and status timer run for real, so the tests wait for a report or byte, or
 * flush the bus before counting. Since a status is reported at every tick, a test that expects a
 * change first notes how many reports exist and looks only past them. The port list test stands
 * apart and uses a made-up device tree.
 */
#include "lane/pkg/target/target_api.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/sandbox.h"
#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/target/target_event.h"
#include "lane/tests/event_log.h"
#include "lane/tests/pty_target.h"
#include "platform/serial/serial_port.h"

namespace volara::target {
namespace {

using namespace std::string_literals;
using entity::TargetConInfo;
using testing::EventLog;

class TargetApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    api_.SetContext(&ctx_);
  }

  std::vector<TargetConInfo> Statuses() { return log_.Records<TargetConInfo>(kChangedTargetStatus); }

  // Waits for a status report with this status (and version, when given) after the first `skip`.
  bool WaitStatus(const std::string& status, const std::string& version = "", size_t skip = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return log_.WaitUntil(
        [&](const auto& entries) {
          size_t seen = 0;
          for (const auto& e : entries) {
            // The order of the two conditions matters: seen grows on status events alone, so skip
            // counts status reports and not log entries. With skip 3, the first three reports see
            // 0, 1 and 2 and are passed over; the fourth sees 3 and is compared.
            if (e.name != kChangedTargetStatus.name || seen++ < skip) continue;
            if (e.payload["status"] == status && (version.empty() || e.payload["version"] == version))
              return true;
          }
          return false;
        },
        limit);
  }

  // A live target keeps talking; under load a single line may be judged stale by the next tick.
  bool KeepSendingUntil(testing::PtyTarget& target, const std::string& line, const std::string& status,
                        const std::string& version) {
    // At most 100 rounds of 100 ms, so about ten seconds. The wait skips nothing, so a matching
    // report from an earlier round also ends the loop.
    for (int i = 0; i < 100; ++i) {
      target.Send(line);
      if (WaitStatus(status, version, 0, std::chrono::milliseconds(100))) return true;
    }
    return false;
  }

  bus::Context ctx_;
  EventLog log_{ctx_};
  testing::PtyTarget pty_;
  // Declared last so that it is destroyed first: its destructor disconnects and reports on the
  // bus, which needs ctx_ and log_ still alive.
  TargetApi api_;
};

TEST_F(TargetApiTest, PortThatDoesNotOpenReportsDisconnected) {
  // The two cases fail at different steps: the first has valid settings but no device to open, the
  // second gets no settings for its model, so its existing port is never tried.
  for (auto [port, model] :
       {std::pair{"/dev/does-not-exist", "BP216"}, std::pair{pty_.Path().c_str(), "XYZ-9"}}) {
    log_.Clear();
    api_.Connect(port, model);
    ctx_.bus.Flush();
    auto statuses = Statuses();
    ASSERT_EQ(statuses.size(), 1u) << model;
    EXPECT_EQ(statuses[0].Status, "DISCONNECTED");
    auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Text, "通信を開始できません");
    EXPECT_EQ(notes[0].NotificationType, "error");
    EXPECT_FALSE(api_.Connected());
  }
}

TEST_F(TargetApiTest, Bp216GoesConnectedWithTrafficAndBackToConnectingInSilence) {
  api_.Connect(pty_.Path(), "BP216");
  EXPECT_EQ(pty_.Receive(1), "S");  // the lane tells the target its mode at once
  ASSERT_TRUE(KeepSendingUntil(pty_, "0.00,0,0,0,0,R,2.14\r\n", "CONNECTED", "v2.14"));
  // Counted before the wait because Connect itself already reported CONNECTING; without the skip
  // that old report would satisfy it. The new one comes from the first tick that finds the last
  // reception more than 500 ms old.
  const size_t seen = Statuses().size();
  ASSERT_TRUE(WaitStatus("CONNECTING", "", seen));
  pty_.Send("10.40,-123,456,0,0,T\r\n");
  ASSERT_TRUE(log_.WaitCount(kGeneratedShot, 1));
  auto shot = log_.Records<entity::OriginalShot>(kGeneratedShot)[0];
  // Scores are in hundredths: 10.40 becomes 1040.
  EXPECT_EQ(shot.OScore, 1040u);
  EXPECT_EQ(shot.Mode, "S");
  // The connect cleared the trace first.
  auto first_point = log_.Records<entity::Trajectory>(kGeneratedTrajectory).at(0);
  EXPECT_FALSE(first_point.Aiming);

  api_.Disconnect();
  ctx_.bus.Flush();
  EXPECT_EQ(Statuses().back().Status, "DISCONNECTED");
  EXPECT_FALSE(api_.Connected());
  // Closed BPT-216: the mode cannot be told, so it does not change.
  log_.Clear();
  // The model stays BP216 after the disconnect, so the change still tries to write first, fails
  // for want of a port and returns before the mode is stored or announced.
  api_.ToggleTargetMode();
  ctx_.bus.Flush();
  EXPECT_EQ(api_.Mode(), "S");
  EXPECT_EQ(log_.Count(kChangedTargetMode), 0u);
}

TEST_F(TargetApiTest, Mt201ThatNeverAnswersIsAskedAgainEveryTick) {
  api_.Connect(pty_.Path(), "MT201");
  EXPECT_EQ(pty_.Receive(1), "S");
  EXPECT_EQ(pty_.Receive(1), "M");
  EXPECT_EQ(pty_.Receive(1), "M");
  ASSERT_TRUE(log_.WaitUntil([](const auto& e) { return EventLog::CountIn(e, kChangedTargetStatus) >= 3; }));
  for (const auto& s : Statuses()) EXPECT_NE(s.Status, "CONNECTED");
  pty_.Send("tg MT-201 V1.05\r\n");
  ASSERT_TRUE(WaitStatus("CONNECTED", "MT-201 V1.05"));
  // Identified: no more questions, and silence does not matter.
  pty_.Drain();
  // 1200 ms spans at least two of the 500 ms ticks, so a repeated question would show up here.
  EXPECT_EQ(pty_.Receive(1, std::chrono::milliseconds(1200)), "");
  ctx_.bus.Flush();
  EXPECT_EQ(Statuses().back().Status, "CONNECTED");
  pty_.Send("R10.4 0012 034 00\r\n");  // damaged: position lost
  ASSERT_TRUE(log_.WaitCount(kGeneratedShot, 1));
  EXPECT_TRUE(log_.Records<entity::OriginalShot>(kGeneratedShot)[0].InaccurateCoordinate);
}

TEST_F(TargetApiTest, RdtStartUpExchangeByteByByte) {
  api_.Connect(pty_.Path(), "RDTZIE1_Rifle");
  EXPECT_EQ(pty_.Receive(3), "\x11\x0F\xB4"s);
  // Unanswered: nothing more is sent while the request is pending.
  EXPECT_EQ(pty_.Receive(1, std::chrono::milliseconds(350)), "");
  pty_.Send("\x06");
  // The s suffix is needed on literals with a zero byte: as a plain C string this one would end
  // before its first character.
  EXPECT_EQ(pty_.Receive(2), "\x00\x01"s);
  // The last two bytes carry the number, high byte first: 0x01 0x2C is 300, and 0x00 0x0C in the
  // later reply is 12, which together give v300/rev12.
  pty_.Send("\x00\x02\x01\x2C"s);
  EXPECT_EQ(pty_.Receive(3), "\x11\x0F\xB4"s);
  pty_.Send("\x06");
  EXPECT_EQ(pty_.Receive(2), "\x00\x02"s);
  pty_.Send("\x00\x02\x00\x0C"s);
  EXPECT_EQ(pty_.Receive(3), "\x11\x00\x01"s);
  pty_.Send("\x06");
  EXPECT_EQ(pty_.Receive(1), "\x01"s);  // rifle
  EXPECT_EQ(pty_.Receive(1), "\x05"s);
  pty_.Send("\x06");
  EXPECT_EQ(pty_.Receive(1), "\x05"s);
  pty_.Send("\x06");
  ASSERT_TRUE(WaitStatus("CONNECTED", "v300/rev12"));

  // A shot frame is acknowledged and decoded.
  std::string frame = "\x02" + std::string(58, '0');
  // Offsets count the leading 0x02, so the score fills bytes 32 to 35 of the 59-byte frame.
  frame.replace(32, 4, "10.4");
  frame.replace(44, 5, "-0123");
  frame.replace(50, 5, "00456");
  pty_.Send(frame);
  // Reads on until the acknowledgement, since ticks may put further 0x05 bytes ahead of it.
  ASSERT_TRUE(pty_.ReceiveUntil("\x06"));
  ASSERT_TRUE(log_.WaitCount(kGeneratedShot, 1));
  auto shot = log_.Records<entity::OriginalShot>(kGeneratedShot)[0];
  EXPECT_EQ(shot.OScore, 1040u);
  EXPECT_EQ(shot.X, -123);
  EXPECT_EQ(shot.Y, 456);

  // Silence: the link falls back and the exchange starts over.
  pty_.Drain();
  const size_t seen = Statuses().size();
  ASSERT_TRUE(WaitStatus("CONNECTING", "", seen));
  // The tick that finds the link stale also clears version, revision and target type, so the next
  // request is the first one of the exchange again.
  EXPECT_TRUE(pty_.ReceiveUntil("\x11\x0F\xB4"s));
}

TEST_F(TargetApiTest, ModeChangesWithoutATextTarget) {
  api_.ToggleTargetMode();  // before any connection
  EXPECT_EQ(api_.Mode(), "R");
  api_.ChangeTargetMode("X");
  EXPECT_EQ(api_.Mode(), "R");
  api_.ChangeTargetMode("R");  // announced even when unchanged
  ctx_.bus.Flush();
  // One entry from the toggle and one from the repeated "R"; the rejected "X" leaves none.
  EXPECT_EQ(log_.Of(kChangedTargetMode), (std::vector<bus::Json>{"R", "R"}));

  api_.Connect(pty_.Path(), "RDTZIE1_Pistol");
  api_.Disconnect();
  log_.Clear();
  api_.ChangeTargetMode("S");  // a KT RDT ZIE 1 keeps the mode in the lane alone
  ctx_.bus.Flush();
  EXPECT_EQ(api_.Mode(), "S");
  EXPECT_EQ(log_.Count(kChangedTargetMode), 1u);
  util::Status written = api_.WriteText("S");
  EXPECT_FALSE(written);
  EXPECT_EQ(util::ErrorText(written), "no open");
}

TEST_F(TargetApiTest, ConnectWhileConnectedClosesTheOldLinkFirst) {
  testing::PtyTarget second;
  api_.Connect(pty_.Path(), "BP216");
  api_.Connect(second.Path(), "MT201");
  ctx_.bus.Flush();
  auto statuses = Statuses();
  // At least three, because the new link's timer may already have added reports. The order checked
  // below relies on the second Connect coming before the first link's 500 ms tick.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].Status, "CONNECTING");
  EXPECT_EQ(statuses[1].Status, "DISCONNECTED");
  EXPECT_EQ(statuses[2].Status, "CONNECTING");
  EXPECT_EQ(api_.Hardware(), "MT201");
  EXPECT_TRUE(second.ReceiveUntil("M"));
  api_.Disconnect();
  EXPECT_EQ(api_.Hardware(), "MT201");  // kept for the next mode change
}

TEST_F(TargetApiTest, HangUpEndsReadingButTheTimerGoesOn) {
  auto target = std::make_unique<testing::PtyTarget>();
  api_.Connect(target->Path(), "BP216");
  ASSERT_TRUE(KeepSendingUntil(*target, "0.00,0,0,0,0,R,1.0\n", "CONNECTED", "v1.0"));
  target.reset();  // the other side hangs up
  const size_t seen = Statuses().size();
  ASSERT_TRUE(WaitStatus("CONNECTING", "", seen));
  // The end of reading does not drop the connection object; that takes Disconnect or another
  // Connect.
  EXPECT_TRUE(api_.Connected());
  api_.Disconnect();
}

TEST_F(TargetApiTest, CommandsChangeTheMode) {
  api_.InitHandler();
  ctx_.bus.Emit(lane::kRequestedChangeTargetMode, mqtt::ope::ChangeTargetModeParameter{1, "R"});
  ASSERT_TRUE(log_.WaitCount(kChangedTargetMode, 1));
  EXPECT_EQ(api_.Mode(), "R");
  // The mode was moved to "R" first because "S" is the starting value, so the return to "S" can be
  // seen.
  ctx_.bus.Emit(lane::kRequestedChangeEvent, mqtt::ope::ChangeEventParameter{1, {}});
  ASSERT_TRUE(log_.WaitCount(kChangedTargetMode, 2));
  EXPECT_EQ(api_.Mode(), "S");
}

TEST_F(TargetApiTest, Mt201WhoseReadingEndedIsNoLongerReportedConnected) {
  auto target = std::make_unique<testing::PtyTarget>();
  api_.Connect(target->Path(), "MT201");
  ASSERT_TRUE(target->ReceiveUntil("M"));
  target->Send("tg MT-201 V1.05\r\n");
  ASSERT_TRUE(WaitStatus("CONNECTED", "MT-201 V1.05"));
  target.reset();  // the line goes dead: reading ends
  const size_t seen = Statuses().size();
  // An identified MT-201 is not judged by silence and its version is still stored, so this report
  // can come only from the reading_ended flag.
  ASSERT_TRUE(WaitStatus("CONNECTING", "", seen));
  EXPECT_TRUE(api_.Connected());  // the user reconnects
}

TEST_F(TargetApiTest, OverlongMessageIsDroppedAndTheNextShotIsRead) {
  std::string frame = "\x02" + std::string(58, '0');
  frame.replace(32, 4, "09.8");
  struct Case {
    const char* model;
    std::string noise;  // 70,000 bytes with no line end or frame start, then where a new message may start
    std::string shot;
  };
  // The noise must stay longer than kMaxTokenBytes for these cases to test dropping. The text
  // models need the line end after it, while the RDT frame brings its own 0x02 start.
  const Case cases[] = {
      {"BP216", std::string(70000, '9') + "\r\n", "9.80,1,2,0,0,T\r\n"},
      {"MT201", std::string(70000, 'x') + "\r\n", "R 9.8 0012 0034 00\r\n"},
      {"RDTZIE1_Rifle", std::string(70000, 'x'), frame},
  };
  for (const auto& c : cases) {
    testing::PtyTarget target;
    log_.Clear();
    api_.Connect(target.Path(), c.model);
    target.Send(c.noise);
    target.Send(c.shot);
    ASSERT_TRUE(log_.WaitCount(kGeneratedShot, 1)) << c.model;
    EXPECT_EQ(log_.Records<entity::OriginalShot>(kGeneratedShot)[0].OScore, 980u) << c.model;
    // Closes the link while this round's target still exists; the next round makes a new one.
    api_.Disconnect();
  }
}

class PortListTest : public testing::SandboxedTest {};

TEST_F(PortListTest, ListsDevicesThatHaveADriver) {
  namespace fs = std::filesystem;
  const fs::path sys = root_ / "sys-class-tty";
  for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "tty1", "pts"}) fs::create_directories(sys / name);
  fs::create_directories(sys / "ttyUSB0" / "device" / "driver");
  fs::create_directories(sys / "ttyS0" / "device" / "driver");
  fs::create_directories(sys / "ttyS1" / "device" / "driver");
  std::ofstream(sys / "ttyS0" / "type") << "4\n";  // a 16550A
  std::ofstream(sys / "ttyS1" / "type") << "0\n";  // a slot the driver reserved, no UART behind it
  // Has a device but no driver, so it is left out; pts has neither.
  fs::create_directories(sys / "tty1" / "device");
  auto ports = platform::GetPortList(sys);
  ASSERT_TRUE(ports) << ports.error();
  // ttyUSB0 is listed without a type file, while the type 0 of ttyS1 excludes it despite its
  // driver. The expected order is by name, not by creation.
  EXPECT_EQ(*ports, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));
  // An absent directory is an error, not an empty list; TargetApi::GetPortList is what turns it
  // into a log line and an empty result.
  auto missing = platform::GetPortList(root_ / "missing");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(util::ErrorText(missing).empty());
}

}  // namespace
}  // namespace volara::target
