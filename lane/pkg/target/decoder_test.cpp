/*
 * Feeds raw tokens to a Decoder and checks the events it puts on the bus, the bytes it writes and
 * the link state it leaves behind. The fixture owns all three, with an event log subscribed to the
 * bus and a write function that stores the bytes in a list. Most dialect tests follow one path:
 * choose the hardware, feed a token, flush the bus, then read the log. Line repair and id creation
 * are free functions and are tested without the fixture.
 */
#include "lane/pkg/target/decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include "lane/pkg/target/target_event.h"
#include "lane/tests/event_log.h"

namespace volara::target {
namespace {

using namespace std::string_literals;
using entity::OriginalShot;
using entity::Trajectory;

// The decoder keeps references to the mutex, mode and state declared above it. Members are built
// in order and destroyed in reverse, so it must stay last. It has no sound and does not hold
// points back, so a token's points are out when HandleToken returns.
class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() : log_(ctx_) {}

  void Use(const std::string& hardware) { state_.hardware = hardware; }

  void Feed(std::string_view token) {
    decoder_.HandleToken(token);
    // Flushing the bus after each token lets the test read the log straight away.
    ctx_.bus.Flush();
  }

  std::vector<std::string> Writes() {
    util::MutexLock lock(write_mu_);
    return writes_;
  }

  // Returns a copy made under the lock, so a test never looks at the state while it is being
  // changed.
  TargetLinkState State() {
    util::MutexLock lock(mu_);
    return state_;
  }

  bus::Context ctx_;
  testing::EventLog log_;
  util::Mutex mu_;
  entity::TargetMode mode_ = "S";
  TargetLinkState state_;
  util::Mutex write_mu_;
  std::vector<std::string> writes_;
  Decoder decoder_{&ctx_,
                   mu_,
                   mode_,
                   state_,
                   [this](std::span<const uint8_t> b) {
                     util::MutexLock lock(write_mu_);
                     writes_.emplace_back(b.begin(), b.end());
                   },
                   nullptr};
};

// --- BPT-216 -------------------------------------------------------------------------------------

// Scores no face can give come from line noise; they are flagged, never read as a value to count.
TEST_F(DecoderTest, ImpossibleScoresAreFlaggedInEveryDialect) {
  auto rdt = [](const std::string& score) {
    // A start byte and 58 zeros, with the score in columns 32 to 35; the untouched coordinate
    // columns read as 0.
    std::string frame = "\x02" + std::string(58, '0');
    frame.replace(32, 4, score);
    return frame;
  };
  struct Case {
    const char* hardware;
    std::string token;
    bool impossible;
  };
  // The limits differ by dialect and ring. 10.90 passes and 10.91 fails on its second decimal;
  // 10.49999999999 fails for its number of decimals alone; 010.40 passes because leading zeros are
  // ignored.
  const Case cases[] = {
      {"BP216", "10.40,1,2,0,0,T", false},         {"BP216", "10.90,1,2,0,0,T", false},
      {"BP216", "0.00,1,2,0,0,T", false},          {"BP216", "99.9,1,2,0,0,T", true},
      {"BP216", "10.49999999999,1,2,0,0,T", true}, {"BP216", "10.91,1,2,0,0,T", true},
      {"BP216", "11.00,1,2,0,0,T", true},          {"BP216", "-1.00,1,2,0,0,T", true},
      {"BP216", "010.40,1,2,0,0,T", false},        {"MT201", "R10.4 0012 0034 00", false},
      {"MT201", "R10.9 0000 0000 00", false},      {"MT201", "R 9.8 0012 0034 00", false},
      {"MT201", "R18.6 0012 0034 00", true},       {"MT201", "R-1.0 0012 0034 00", true},
      {"MT201", "R99.9 0012 0034 00", true},       {"RDTZIE1_Rifle", rdt("10.9"), false},
      {"RDTZIE1_Rifle", rdt("09.8"), false},       {"RDTZIE1_Rifle", rdt("11.0"), true},
      {"RDTZIE1_Rifle", rdt("-0.5"), true},
  };
  for (const auto& c : cases) {
    log_.Clear();
    Use(c.hardware);
    // Without this reset the second frame of the last dialect would fall within a second of the
    // first and be dropped as a double report.
    state_.lastRedDotShot = {};
    Feed(c.token);
    auto shots = log_.Records<DecodedShot>(kGeneratedShot);
    // An impossible score still produces exactly one shot; it is flagged, not swallowed.
    ASSERT_EQ(shots.size(), 1u) << c.token;
    EXPECT_EQ(shots[0].ImpossibleScore, c.impossible) << c.token;
    auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
    if (c.impossible) {
      ASSERT_EQ(notes.size(), 1u) << c.token;
      EXPECT_EQ(notes[0].NotificationType, "error");
    } else {
      EXPECT_TRUE(notes.empty()) << c.token;
    }
  }
}

TEST_F(DecoderTest, Bp216TraceLineIsAPointAndNoShot) {
  Use("BP216");
  Feed("10.40,-123,456,0,0,R");
  auto points = log_.Records<Trajectory>(kGeneratedTrajectory);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_TRUE(points[0].Aiming);
  EXPECT_TRUE(points[0].Ready);
  EXPECT_EQ(points[0].Score, 1040u);
  EXPECT_EQ(points[0].X, -123);
  EXPECT_EQ(points[0].Y, 456);
  EXPECT_EQ(points[0].TrajStatus, "R");
  EXPECT_EQ(log_.Count(kGeneratedShot), 0u);
  EXPECT_NE(State().lastReceived, Clock::time_point{});
}

TEST_F(DecoderTest, Bp216ShotWithModeFieldChangesModeFirst) {
  Use("BP216");
  Feed("10.40,-123,456,0,0,T,R");
  // One line yields all three events. The shot's own point lies between the mode change and the
  // shot, because the line is added to the trace before its status is examined.
  EXPECT_EQ(log_.Names({kChangedTargetMode, kGeneratedTrajectory, kGeneratedShot}),
            testing::EventLog::NamesOf({kChangedTargetMode, kGeneratedTrajectory, kGeneratedShot}));
  auto shots = log_.Records<OriginalShot>(kGeneratedShot);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].Mode, "R");
  EXPECT_EQ(shots[0].OScore, 1040u);
  EXPECT_EQ(shots[0].SId.size(), 26u);
  EXPECT_FALSE(shots[0].InaccurateScore || shots[0].InaccurateCoordinate);
  EXPECT_EQ(mode_, "R");
  // The same mode again is no change.
  Feed("9.80,1,2,0,0,T,R");
  EXPECT_EQ(log_.Count(kChangedTargetMode), 1u);
}

// On the lane's link aiming points wait to go on together, but whatever else the target says sends them
// first: a shot, a mode or a warning never waits behind them and never overtakes them.
TEST_F(DecoderTest, HeldPointsGoOnTogetherAndNeverHoldBackAShot) {
  struct Case {
    const char* what;
    std::vector<std::string> tokens;
    std::vector<std::string> before_flush;  // the events at once, in order
    bool held;                              // points still wait afterwards
    std::vector<int64_t> xs;                // every point's x, in order, once flushed
    size_t batches;                         // hand-offs to the backend
  };
  const std::string P{kGeneratedTrajectory.name}, S{kGeneratedShot.name}, M{kChangedTargetMode.name},
      N{bus::kNotifyEvent.name};
  // In the second case the T line sends points 1 to 3 as one batch and then the shot, while the B
  // point waits for the final flush, making two batches. In the mode case only point 1 precedes
  // the change; the line that brings the mode adds its own point afterwards, and that goes out
  // with point 3.
  const Case cases[] = {
      {"points alone wait", {"1.00,1,0,0,0,R", "2.00,2,0,0,0,R", "3.00,3,0,0,0,R"}, {}, true, {1, 2, 3}, 1},
      {"a shot sends them and itself at once",
       {"1.00,1,0,0,0,R", "2.00,2,0,0,0,R", "10.40,3,0,0,0,T", "9.00,4,0,0,0,B"},
       {P, P, P, S},
       true,
       {1, 2, 3, 4},
       2},
      {"a mode change comes after the points before it",
       {"1.00,1,0,0,0,R", "2.00,2,0,0,0,R,R", "3.00,3,0,0,0,R"},
       {P, M},
       true,
       {1, 2, 3},
       2},
      {"a warning comes after the points before it",
       {"1.00,1,0,0,0,R", "R10.4 0012 0034 00"},
       {P, N},
       false,
       {1},
       1},
      {"an impossible shot too", {"1.00,1,0,0,0,R", "99.9,2,0,0,0,T"}, {P, P, N, S}, false, {1, 2}, 1},
  };
  // Shared with the subscriber, which the bus keeps after this test's locals are gone.
  auto batches = std::make_shared<std::atomic<size_t>>(0);
  // The log lists single points, so a separate subscriber counts the hand-offs. Empty batches do
  // not count.
  HandleGeneratedTrajectories(&ctx_, [batches](const std::vector<Trajectory>& points) {
    if (!points.empty()) ++*batches;
  });
  Use("BP216");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      util::MutexLock lock(mu_);
      mode_ = "S";
      // The link state outlives each case's decoder, so a warning already given would silence the
      // one expected here.
      state_.formatWarned = false;
    }
    // A new holding decoder for each case, on the fixture's state. The fixture's own decoder
    // receives no tokens in this test and adds no events.
    Decoder decoder{&ctx_, mu_, mode_, state_, nullptr, nullptr, /*hold_trace=*/true};
    for (const auto& t : c.tokens) decoder.HandleToken(t);
    ctx_.bus.Flush();
    // Checked before the explicit flush: whatever is in the log by now was sent by the tokens
    // themselves.
    EXPECT_EQ(log_.Names({P, S, M, N}), c.before_flush);
    EXPECT_EQ(decoder.TraceHeldSince().has_value(), c.held);
    decoder.FlushTrace();
    EXPECT_FALSE(decoder.TraceHeldSince().has_value());
    ctx_.bus.Flush();
    std::vector<int64_t> xs;
    for (const auto& p : log_.Records<Trajectory>(P)) xs.push_back(p.X);
    EXPECT_EQ(xs, c.xs);
    // The exchange reads the count and resets it for the next case.
    EXPECT_EQ(batches->exchange(0), c.batches);
    log_.Clear();
  }
}

TEST_F(DecoderTest, Bp216VersionLine) {
  Use("BP216");
  Feed("0.00,0,0,0,0,R,1.2.3");
  EXPECT_EQ(State().version, "v1.2.3");
  auto points = log_.Records<Trajectory>(kGeneratedTrajectory);
  ASSERT_EQ(points.size(), 1u);
  // The version line adds a point with Aiming false, which is how it differs from an ordinary
  // trace line with score 0.
  EXPECT_FALSE(points[0].Aiming);
  EXPECT_TRUE(points[0].Ready);
  EXPECT_EQ(points[0].Score, 0u);
  EXPECT_EQ(log_.Count(kGeneratedShot), 0u);
}

TEST_F(DecoderTest, Bp216UnreadableNumbersGiveZeroButTheShotStays) {
  Use("BP216");
  // The score, x and the empty y all fail to parse and become 0. The sixth field is T, and that
  // alone decides that this is a shot.
  Feed("ten,x,,0,0,T");
  auto shots = log_.Records<OriginalShot>(kGeneratedShot);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].OScore, 0u);
  EXPECT_EQ(shots[0].X, 0);
  EXPECT_EQ(shots[0].Mode, "S");
}

TEST_F(DecoderTest, Bp216WarnsOnceAboutMt201Lines) {
  Use("BP216");
  Feed("R10.4 0012 0034 00");
  // The repeat checks that the warning is not given again; the line is still treated as unknown
  // and yields neither point nor shot.
  Feed("R10.4 0012 0034 00");
  Feed("1,2,3");  // unknown but not MT-201-like
  auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].NotificationType, "warn");
  EXPECT_NE(notes[0].Text.find("MT-201"), std::string::npos);
  EXPECT_EQ(log_.Count(kGeneratedShot), 0u);
  EXPECT_EQ(log_.Count(kGeneratedTrajectory), 0u);
}

// --- MT-201 --------------------------------------------------------------------------------------

struct Mt201Case {
  // One received line and what must come of it; the score is in hundredths and the coordinates are
  // signed.
  const char* line;
  uint64_t score;
  int64_t x, y;
  bool inaccurate_score, inaccurate_coordinate;
  const char* notify;  // "", "warn" or "error"
};

class Mt201Table : public DecoderTest, public ::testing::WithParamInterface<Mt201Case> {};

TEST_P(Mt201Table, Decodes) {
  const auto& c = GetParam();
  Use("MT201");
  Feed(c.line);
  auto shots = log_.Records<OriginalShot>(kGeneratedShot);
  // Even a line too damaged to use yields one shot, with its doubts expressed in the two flags.
  ASSERT_EQ(shots.size(), 1u) << c.line;
  EXPECT_EQ(shots[0].OScore, c.score);
  EXPECT_EQ(shots[0].X, c.x);
  EXPECT_EQ(shots[0].Y, c.y);
  EXPECT_EQ(shots[0].InaccurateScore, c.inaccurate_score);
  EXPECT_EQ(shots[0].InaccurateCoordinate, c.inaccurate_coordinate);
  auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
  if (std::string(c.notify).empty()) {
    EXPECT_TRUE(notes.empty());
  } else {
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].NotificationType, c.notify);
  }
}

// FF00 is 65280 and wraps to -256. A central hit is believed only at 10.9, so 10.4 at 0, 0 has an
// inaccurate position. In the repair rows a missing separator is restored silently, a lost
// coordinate digit warns and zeroes both coordinates, and a lost score digit is an error that
// keeps the position. The ZZZZ row reads x as 0 but is not flagged, because y is 52.
INSTANTIATE_TEST_SUITE_P(Lines, Mt201Table,
                         ::testing::Values(Mt201Case{"R10.4 FFE0 0020 00", 1040, -32, 32, false, false, ""},
                                           Mt201Case{"P 9.8 0100 FF00 00", 980, 256, -256, false, false, ""},
                                           Mt201Case{"R10.4 0000 0000 00", 1040, 0, 0, false, true, ""},
                                           Mt201Case{"R10.9 0000 0000 00", 1090, 0, 0, false, false, ""},
                                           Mt201Case{"R 0.0 0000 0000 00", 0, 0, 0, true, true, ""},
                                           Mt201Case{"R 0.0 7FFF 7FFF 00", 0, 32767, 32767, false, true, ""},
                                           Mt201Case{"R 9.8 7FFF 7FFF 00", 980, 32767, 32767, false, false,
                                                     ""},
                                           Mt201Case{"R10.4 0012 0034 00XYZ", 1040, 18, 52, false, false, ""},
                                           // 17 characters: the repair table, row by row.
                                           Mt201Case{" 9.8 0012 0034 00", 980, 18, 52, false, false, ""},
                                           Mt201Case{"R0.4 0012 0034 00", 1040, 18, 52, false, false, ""},
                                           Mt201Case{"R9.8 0012 0034 00", 980, 18, 52, false, false, ""},
                                           Mt201Case{"R1.4 0012 0034 00", 0, 18, 52, true, false, "error"},
                                           Mt201Case{"R104 0012 0034 00", 1040, 18, 52, false, false, ""},
                                           Mt201Case{"R 9. 0012 0034 00", 0, 18, 52, true, false, "error"},
                                           Mt201Case{"R10.40012 0034 00", 1040, 18, 52, false, false, ""},
                                           Mt201Case{"R10.4 001 0034 00", 1040, 0, 0, false, true, "warn"},
                                           Mt201Case{"R10.4 00120034 00", 1040, 18, 52, false, false, ""},
                                           Mt201Case{"R10.4 0012 034 00", 1040, 0, 0, false, true, "warn"},
                                           Mt201Case{"R10.4 0012 0034 0", 1040, 18, 52, false, false, ""},
                                           Mt201Case{"R10.4 0012 003400", 1040, 18, 52, false, false, ""},
                                           // Fewer than 17: nothing usable.
                                           Mt201Case{"R10.4 0012 0", 0, 0, 0, true, true, "error"},
                                           Mt201Case{"R10.4 ZZZZ 0034 00", 1040, 0, 52, false, false, ""}));

TEST(RepairBeamRifleShotData, EveryResultHas18Characters) {
  // Covers the ways to reach 18: a blank added at the end, a blank put in front of a line without
  // R or P, the zero line for short or empty input, and cutting a line of 20. The handler reads
  // fixed columns afterwards and depends on this length.
  for (std::string line : {"R10.4 0012 0034 0", "X10.4 0012 0034 0", "R1", "R10.4 0012 0034 00 1", ""}) {
    auto r = RepairBeamRifleShotData(line);
    EXPECT_EQ(r.line.size(), 18u) << line;
  }
  EXPECT_EQ(RepairBeamRifleShotData("R0.4 0012 0034 00").line, "R10.4 0012 0034 00");
  EXPECT_EQ(RepairBeamRifleShotData("R10.4 0012 034 00").line, "R10.4 0000 0000 00");
}

TEST_F(DecoderTest, Mt201IdentificationSetsVersion) {
  Use("MT201");
  // The fourth word is ignored. The line with only two words that follows must not erase the
  // version already known.
  Feed("tg MT-201 V1.05 extra");
  EXPECT_EQ(State().version, "MT-201 V1.05");
  Feed("tg only");
  EXPECT_EQ(State().version, "MT-201 V1.05");
  EXPECT_EQ(log_.Count(kGeneratedShot), 0u);
}

TEST_F(DecoderTest, Mt201WarnsOnceAboutBp216LinesAndIgnoresOthers) {
  Use("MT201");
  Feed("10.40,-123,456,0,0,R");
  Feed("10.40,-123,456,0,0,T");
  // Has no comma, so it does not look like the other dialect and is merely logged.
  Feed("hello");
  auto notes = log_.Records<bus::NotificationData>(bus::kNotifyEvent);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].Text.find("BPT-216"), std::string::npos);
  EXPECT_EQ(log_.Count(kGeneratedShot), 0u);
}

// --- KT RDT ZIE 1 --------------------------------------------------------------------------------

std::string Frame(const std::string& score, const std::string& x, const std::string& y) {
  // The replacements must be exactly 4, 5 and 5 characters long; a shorter text would shift the
  // columns after it.
  std::string f = "\x02" + std::string(58, '0');
  f.replace(32, 4, score);
  f.replace(44, 5, x);
  f.replace(50, 5, y);
  return f;
}

TEST_F(DecoderTest, RdtStartUpRepliesToEachAck) {
  Use("RDTZIE1_Pistol");
  Feed("\x06");  // nothing pending: ignored
  EXPECT_TRUE(Writes().empty());
  {
    // The test plays the part of whoever starts a request: it sets the pending step, and the
    // target's acknowledgement then makes the decoder send the bytes.
    util::MutexLock lock(mu_);
    state_.pendingRequest = kPendingReadyGetVersion;
  }
  Feed("\x06");
  EXPECT_EQ(State().pendingRequest, kPendingGetVersion);
  // The s suffix keeps the leading zero byte, where a plain literal would end at once. The number
  // is 01 2C, 256 + 44 = 300.
  Feed("\x00\x02\x01\x2C"s);
  EXPECT_EQ(State().versionNumber, "300");
  // The revision is still unknown, so its part of the text stays empty until the second reply.
  EXPECT_EQ(State().version, "v300/rev");
  EXPECT_EQ(State().pendingRequest, "");
  {
    util::MutexLock lock(mu_);
    state_.pendingRequest = kPendingReadyGetRevision;
  }
  Feed("\x06");
  Feed("\x00\x02\x00\x0C"s);
  EXPECT_EQ(State().version, "v300/rev12");
  {
    util::MutexLock lock(mu_);
    state_.pendingRequest = kPendingSetTargetType;
  }
  Feed("\x06");
  EXPECT_TRUE(State().targetTypeSet);
  // One write for each of the three pending steps; the last byte is 00 because the hardware is the
  // pistol type.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"\x00\x01"s, "\x00\x02"s, "\x00"s}));
}

TEST_F(DecoderTest, RdtReplyWithoutPendingRequestIsIgnored) {
  Use("RDTZIE1_Rifle");
  // The same bytes as a valid version reply, but with nothing pending they must leave the state
  // alone.
  Feed("\x00\x02\x01\x2C"s);
  Feed("\x15");
  EXPECT_EQ(State().versionNumber, "");
  EXPECT_TRUE(Writes().empty());
}

TEST_F(DecoderTest, RdtFrameIsAcknowledgedAndDoubleReportDropped) {
  Use("RDTZIE1_Rifle");
  mode_ = "R";
  Feed(Frame("10.4", "-0123", "+0456"));
  Feed(Frame("09.9", "00001", "00002"));  // within 1.0 s: the target reported the same hit twice
  auto shots = log_.Records<OriginalShot>(kGeneratedShot);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].OScore, 1040u);
  EXPECT_EQ(shots[0].X, -123);
  EXPECT_EQ(shots[0].Y, 456);
  EXPECT_EQ(shots[0].Mode, "R");
  // Only the accepted frame is acknowledged; the double report is dropped before the reply is
  // written.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"\x06"}));
  // A second later the next frame counts again.
  {
    util::MutexLock lock(mu_);
    // Moving the stored time back by 1001 ms puts the next frame just outside the window without a
    // real wait.
    state_.lastRedDotShot -= std::chrono::milliseconds(1001);
  }
  // Fields padded with blanks read the same as those padded with zeros.
  Feed(Frame(" 9.8", "  -12", "   34"));
  shots = log_.Records<OriginalShot>(kGeneratedShot);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].OScore, 980u);
  EXPECT_EQ(shots[1].X, -12);
  EXPECT_EQ(Writes().size(), 2u);
}

TEST(CreateShotId, UniqueOrderedAndMatchingItsTime) {
  std::set<std::string> ids;
  std::string last;
  // A tight loop makes it likely that many ids share a millisecond, which exercises the counting
  // within it as well as the fresh random draw.
  for (int i = 0; i < 2000; ++i) {
    auto [id, time] = CreateShotId();
    ASSERT_EQ(id.size(), 26u);
    // Strictly greater as text, so creation order and sort order agree even within one
    // millisecond.
    EXPECT_GT(id, last);
    last = id;
    ids.insert(id);
    // The first 10 characters carry the time's millisecond.
    uint64_t ms = 0;
    // Undoes the encoding: each character's place in the alphabet is a base-32 digit, the most
    // significant first.
    for (int k = 0; k < 10; ++k)
      ms = ms * 32 + std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(id[static_cast<size_t>(k)]);
    EXPECT_EQ(static_cast<int64_t>(ms), time.UnixMillis());
  }
  EXPECT_EQ(ids.size(), 2000u);
}

}  // namespace
}  // namespace volara::target
