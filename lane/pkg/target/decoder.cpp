/*
 * Decodes one token at a time into trace points, shots, mode changes and replies, with a separate
 * handler for each of three target dialects. HandleToken stamps the arrival time, picks the
 * handler by the configured hardware and, unless points are being held, hands on the trace at the
 * end. All paths that produce a shot end in EmitShot, which flushes the trace first so that events
 * leave in the order the target sent them. Mode and link state are shared under one mutex, which
 * is released before anything is emitted or written. Scores become whole hundredths, so 10.4 is
 * 1040 in every dialect.
 */
#include "lane/pkg/target/decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>

#include "common/util/logger.h"
#include "lane/pkg/sound/shot_sound.h"
#include "lane/pkg/target/target_event.h"
#include "lane/pkg/target/tokenizer.h"

namespace volara::target {

namespace {

constexpr const char* kWarnLooksMt201 = "'MT-201'形式の通信の可能性があります 標的設定を見直してください";
constexpr const char* kWarnLooksBp216 = "'BPT-216'形式の通信の可能性があります 標的設定を見直してください";
constexpr const char* kMsgScoreLost = "標的装置からのデータが欠如しているため、得点を取得できませんでした";
constexpr const char* kMsgPositionLost =
    "標的装置からのデータが欠如しているため、着弾位置を取得できませんでした(得点は正確です)";
constexpr const char* kMsgImpossibleScore = "標的装置から有り得ない得点を受信しました この弾は集計されません";
// Eighteen columns that parse as score 0 at position 0, 0, which the MT-201 handler marks as
// inaccurate in both score and position.
constexpr const char* kZeroLine = "  0.0 0000 0000 00";
constexpr auto kDoubleReportWindow = std::chrono::milliseconds(1000);

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Numbers the target sends; whatever does not read as one gives 0.
uint64_t ReadUnsigned(std::string_view s) {
  // The whole text must be a number: "12x", a negative value or one too large for 64 bits gives 0,
  // not a partial result. The plus sign is removed by hand because from_chars does not accept one.
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

int64_t ReadSigned(std::string_view s) {
  s = Trim(s);
  // The plus sign stays when a minus follows, so "+-5" fails to parse and gives 0 instead of
  // passing as -5.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// A score with its decimal point dropped: "10.40" → 1040. `append_zero` turns tenths into hundredths.
uint64_t ReadScore(std::string_view s, bool append_zero) {
  // With append_zero " 9.8" becomes "98", then "980". Only the first point is dropped, so "1.2.3"
  // turns into "12.3" and reads as 0.
  std::string digits(Trim(s));
  if (auto dot = digits.find('.'); dot != std::string::npos) digits.erase(dot, 1);
  if (append_zero) digits.push_back('0');
  return ReadUnsigned(digits);
}

// Whether a score text as the target wrote it is one a face can give: not negative, at most 10.9,
// and with no more decimals than the device writes (BPT-216 two, MT-201 and KT RDT ZIE 1 one).
// Text that does not read as a number at all keeps the old rule (it reads as 0).
bool ScorePossible(std::string_view text, size_t max_decimals) {
  text = Trim(text);
  if (text.starts_with('-')) return false;
  if (text.starts_with('+')) text.remove_prefix(1);
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto all_digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(whole) || !all_digits(decimals) || (whole.empty() && decimals.empty())) return true;
  if (decimals.size() > max_decimals) return false;
  // Leading zeros do not count, so "010" is judged as 10. For "000" the search finds nothing, and
  // min turns that into the full length, which leaves an empty text and 0 rings.
  const std::string_view significant = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  // Cutting off at two digits also keeps the sum below from overflowing on a long run of digits.
  if (significant.size() > 2) return false;
  unsigned rings = 0;
  for (char c : significant) rings = rings * 10 + static_cast<unsigned>(c - '0');
  if (rings > 10) return false;
  if (rings < 10) return true;
  // 10.9 is the best a face gives: 10.9, 10.90 and below.
  if (decimals.empty()) return true;
  // At 10 rings the first decimal may be any digit and the ones after it must be zero: 10.90
  // passes, 10.91 does not. The empty case has to be handled before this, since substr(1) on an
  // empty text throws.
  return decimals.substr(1).find_first_not_of('0') == std::string_view::npos;
}

// Four hexadecimal digits as a 16-bit two's complement value.
int64_t ReadHex16(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  int64_t value = static_cast<int64_t>(v & 0xFFFFFFFFu);
  // FFE0 is 65504, which becomes -32; 7FFF stays 32767.
  if (value > 32767) value -= 65536;
  return value;
}

// Splits at every separator without allocating; counts fields beyond the ones kept.
template <size_t N>
size_t SplitFields(std::string_view line, char sep, std::array<std::string_view, N>& out) {
  // The result may exceed N, which lets callers tell a line with too many fields from a full one.
  // An empty line counts as one empty field. The fields are views into the line and are valid only
  // as long as it is.
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t pos = line.find(sep, start);
    std::string_view field =
        line.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (count < N) out[count] = field;
    ++count;
    if (pos == std::string_view::npos) return count;
    start = pos + 1;
  }
}

void LogRepair(std::string_view origin, const std::string& repaired,
               const char* message = "Repaired shot data.") {
  VLOG_WARN(message, {"Origin", std::string(origin)}, {"Repair", repaired});
}

RepairedLine ScoreLost(std::string_view received, std::string line) {
  VLOG_ERROR("Can't get point value because of missing shot data.", {"Origin", std::string(received)},
             {"Repair", line});
  // The score column has been overwritten with 0.0, so it is marked unusable while the position is
  // kept.
  return {std::move(line), false, true, kMsgScoreLost};
}

RepairedLine PositionLost(std::string_view received, std::string line) {
  LogRepair(received, line, "Repaired shot data. Can't get shot position.");
  return {std::move(line), true, false, kMsgPositionLost};
}

RepairedLine Repaired(std::string_view received, std::string line) {
  LogRepair(received, line);
  // The empty message means the user is not notified; the repair appears only in the log.
  return {std::move(line), true, true, ""};
}

}  // namespace

// Restores the fixed columns: letter at 0, score at 1 to 4, x at 6 to 9, y at 11 to 14, with
// blanks at 5, 10 and 15. Longer lines are cut to 18 and lines under 17 are replaced by a zero
// line. The row order matters for 17 characters, because each test relies on the columns to its
// left having been found in place.
RepairedLine RepairBeamRifleShotData(std::string_view r) {
  const std::string s(r);
  if (s.size() == 18) return {s, true, true, ""};
  if (s.size() > 18) return Repaired(r, s.substr(0, 18));
  if (s.size() < 17) {
    VLOG_ERROR("Can't get point value because of missing shot data.", {"Origin", s},
               {"Repair", std::string(kZeroLine)});
    return {kZeroLine, false, false, kMsgScoreLost};
  }
  // 17 characters: one was lost; the first row that matches tells which.
  if (s[0] != 'R' && s[0] != 'P') return Repaired(r, " " + s);
  // The lost character is taken to be the tens digit: "R0.4" becomes "R10.4".
  if (s[1] == '0') return Repaired(r, s.substr(0, 1) + "1" + s.substr(1));
  if (s[1] != '1' && s[1] != ' ') return Repaired(r, s.substr(0, 1) + " " + s.substr(1));
  // In "R1.4" the units digit is gone and cannot be recovered, so the score is zeroed. The text
  // from column 4 on is still intact and brings the line back to 18.
  if (s[2] == '.') return ScoreLost(r, s.substr(0, 1) + " 0.0" + s.substr(4));
  if (s[3] != '.') return Repaired(r, s.substr(0, 3) + "." + s.substr(3));
  // Here the tenths digit is missing, as in "R 9. 0012".
  if (s[4] == ' ') return ScoreLost(r, s.substr(0, 1) + " 0.0" + s.substr(4));
  if (s[5] != ' ') return Repaired(r, s.substr(0, 5) + " " + s.substr(5));
  // Three digits of x remain and nothing tells which one was lost, so both coordinates are zeroed.
  // Column 14 is the blank after y in the shortened line, and the tail from there completes the 18
  // columns.
  if (s[9] == ' ') return PositionLost(r, s.substr(0, 6) + "0000 0000" + s.substr(14));
  if (s[10] != ' ') return Repaired(r, s.substr(0, 10) + " " + s.substr(10));
  // The same for y: with "034" in columns 11 to 13 the blank arrives one column early.
  if (s[14] == ' ') return PositionLost(r, s.substr(0, 6) + "0000 0000" + s.substr(14));
  if (s[15] == ' ') return Repaired(r, s + " ");
  return Repaired(r, s.substr(0, 15) + " " + s.substr(15, 2));
}

std::pair<std::string, entity::Time> CreateShotId() {
  static constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // The random part is drawn once per millisecond and counted up within it, so two shots made in the
  // same clock tick (a zero inserted twice in a row) can never share an id.
  static util::Mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  static int64_t last_ms = -1;
  static uint64_t hi = 0, lo = 0;  // 16 + 64 bits of entropy

  entity::Time now = entity::Time::Now();
  int64_t ms = now.UnixMillis();
  uint64_t h, l;
  {
    util::MutexLock lock(mu);
    // The last millisecond is also kept when the clock steps back, so ids go on rising. The carry
    // into hi makes lo and hi count as one number.
    if (ms <= last_ms) {
      ms = last_ms;
      if (++lo == 0) ++hi;
    } else {
      last_ms = ms;
      lo = rng();
      hi = rng() & 0xFFFF;
    }
    // Copied under the lock so that the encoding below can run without it.
    h = hi;
    l = lo;
  }
  std::string id(26, '0');
  uint64_t t = static_cast<uint64_t>(ms);
  // Filled from the right, five bits per character, so the most significant bits come first. The
  // alphabet is in ascending character order, so comparing ids as text compares their times.
  for (int i = 9; i >= 0; --i) {
    id[static_cast<size_t>(i)] = kCrockford[t & 31];
    t >>= 5;
  }
  for (int i = 25; i >= 10; --i) {
    id[static_cast<size_t>(i)] = kCrockford[l & 31];
    // Shifts the 80-bit pair as one number: the lowest five bits of h move into the top of l.
    l = (l >> 5) | ((h & 31) << 59);
    h >>= 5;
  }
  return {std::move(id), now};
}

Decoder::Decoder(bus::Context* ctx, util::Mutex& mu, entity::TargetMode& mode, TargetLinkState& state,
                 WriteBytesFunc write, sound::ShotSound* sound, bool hold_trace)
    : ctx_(ctx),
      mu_(mu),
      mode_(mode),
      state_(state),
      write_(std::move(write)),
      sound_(sound),
      hold_trace_(hold_trace) {}

void Decoder::AddTrace(entity::Trajectory point) {
  // Set only for the first held point, so the time stays that of the oldest one however many
  // follow.
  if (trace_.empty()) trace_since_ = Clock::now();
  trace_.push_back(std::move(point));
}

void Decoder::FlushTrace() {
  if (trace_.empty()) return;
  std::vector<entity::Trajectory> points;
  // The swap empties the held list before the points are handed on, so no point can go out twice.
  points.swap(trace_);
  EmitGeneratedTrajectories(ctx_, std::move(points));
}

std::optional<Clock::time_point> Decoder::TraceHeldSince() const {
  if (trace_.empty()) return std::nullopt;
  return trace_since_;
}

void Decoder::HandleToken(std::string_view token) {
  entity::TargetHardware hardware;
  {
    // The hardware is copied out because the handlers take this lock themselves. The arrival time
    // is updated even for tokens that turn out to be unreadable.
    util::MutexLock lock(mu_);
    state_.lastReceived = Clock::now();
    hardware = state_.hardware;
  }
  if (hardware == entity::kHardwareBP216) {
    HandleBp216(token);
  } else if (hardware == entity::kHardwareMT201) {
    HandleMt201(token);
  } else if (hardware == entity::kHardwareRdtZie1Rifle || hardware == entity::kHardwareRdtZie1Pistol) {
    HandleRdt(token);
  }
  if (!hold_trace_) FlushTrace();
}

void Decoder::Write(std::initializer_list<uint8_t> bytes) {
  if (write_) write_(std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

void Decoder::Unknown(std::string_view line, bool looks_like_other, const char* warning) {
  FlushTrace();
  if (looks_like_other) {
    bool first = false;
    {
      util::MutexLock lock(mu_);
      // Test and set happen under one lock, so the user is warned once per link state; later lines
      // of the wrong format are only logged.
      if (!state_.formatWarned) first = state_.formatWarned = true;
    }
    if (first) bus::EmitNotify(ctx_, warning, bus::kNotifyWarn);
  }
  VLOG_WARN("Serial message of unknown is received.", {"Message", std::string(line)});
}

void Decoder::ReportImpossible(std::string_view score_text, std::string_view message) {
  // Held points go first, so the notification cannot overtake them. The shot itself is still
  // emitted by the caller, carrying the flag.
  FlushTrace();
  VLOG_WARN("Serial message of shot has an impossible score.", {"Score", std::string(Trim(score_text))},
            {"Message", std::string(message)});
  bus::EmitNotify(ctx_, kMsgImpossibleScore, bus::kNotifyError);
}

void Decoder::EmitShot(uint64_t score, int64_t x, int64_t y, bool inaccurate_score,
                       bool inaccurate_coordinate, std::string_view message, bool impossible_score,
                       bool sound_played) {
  FlushTrace();
  if (sound_ != nullptr && !sound_played) sound_->Play();
  auto [id, time] = CreateShotId();
  DecodedShot shot;
  shot.SId = std::move(id);
  shot.OScore = score;
  shot.X = x;
  shot.Y = y;
  {
    // The mode is read here, at emission, so a mode change carried by the same line already
    // applies to the shot.
    util::MutexLock lock(mu_);
    shot.Mode = mode_;
  }
  shot.InaccurateScore = inaccurate_score;
  shot.InaccurateCoordinate = inaccurate_coordinate;
  shot.ImpossibleScore = impossible_score;
  shot.Timestamp = time;
  EmitGeneratedShot(ctx_, std::move(shot));
  VLOG_TRACE("Serial message of shot is received.", {"Message", std::string(message)});
}

void Decoder::HandleBp216(std::string_view line) {
  std::array<std::string_view, 7> f;
  const size_t n = SplitFields(line, ',', f);
  const std::string_view status = n >= 6 ? f[5] : std::string_view();
  const bool ready = status == "R";
  // The seventh field is either a mode, S or R, or version text. A mode line goes on to be read as
  // a point and perhaps a shot; a version line ends here after adding a point that is not aiming.
  if (n == 7) {
    if (f[6] == "S" || f[6] == "R") {
      bool changed = false;
      {
        util::MutexLock lock(mu_);
        if (mode_ != f[6]) {
          mode_ = std::string(f[6]);
          changed = true;
        }
      }
      if (changed) {
        // Points received under the old mode have to leave before the change is announced.
        FlushTrace();
        EmitChangedTargetMode(ctx_, std::string(f[6]));
      }
    } else {
      entity::Trajectory cleared;
      cleared.Ready = ready;
      AddTrace(std::move(cleared));
      util::MutexLock lock(mu_);
      state_.version = "v";
      state_.version += f[6];
      return;
    }
  } else if (n != 6) {
    const bool looks_mt201 =
        line.starts_with("tg") || line.starts_with("R") || line.starts_with("P") || line.size() == 17;
    Unknown(line, looks_mt201, kWarnLooksMt201);
    return;
  }
  // This dialect already writes two decimals, so no zero is appended: "10.40" gives 1040.
  const uint64_t score = ReadScore(f[0], false);
  const int64_t x = ReadSigned(f[1]);
  const int64_t y = ReadSigned(f[2]);
  entity::Trajectory point;
  point.Aiming = true;
  point.Ready = ready;
  point.Score = score;
  point.X = x;
  point.Y = y;
  point.TrajStatus = std::string(status);
  AddTrace(std::move(point));
  // Every line that gets this far has added a trace point, but only status T makes it a shot as
  // well.
  if (status != "T") return;
  const bool impossible = !ScorePossible(f[0], 2);
  if (impossible) ReportImpossible(f[0], line);
  EmitShot(score, x, y, false, false, line, impossible);
}

void Decoder::HandleMt201(std::string_view line) {
  if (line.starts_with("tg")) {
    std::array<std::string_view, 3> parts;
    // Extra words are counted but not kept. With fewer than three parts the earlier version text
    // stays.
    if (SplitFields(line, ' ', parts) >= 3) {
      util::MutexLock lock(mu_);
      state_.version = std::string(parts[1]) + " " + std::string(parts[2]);
    }
    return;
  }
  RepairedLine r;
  if (line.starts_with("R") || line.starts_with("P")) {
    r = line.size() == 18 ? RepairedLine{std::string(line), true, true, ""} : RepairBeamRifleShotData(line);
  } else if (line.size() == 17) {
    // A 17-character line without R or P may have lost just that letter, so it goes to repair
    // instead of being reported as unknown.
    r = RepairBeamRifleShotData(line);
  } else {
    if (!line.empty()) Unknown(line, line.find(',') != std::string_view::npos, kWarnLooksBp216);
    return;
  }
  if (!r.message.empty())
    bus::EmitNotify(ctx_, r.message, r.scoreUsable ? bus::kNotifyWarn : bus::kNotifyError);
  bool inaccurate_score = !r.scoreUsable;
  bool inaccurate_coordinate = !r.positionUsable;
  const std::string_view s = r.line;  // always 18 characters here
  const uint64_t score = ReadScore(s.substr(1, 4), true);
  const int64_t x = ReadHex16(s.substr(6, 4));
  const int64_t y = ReadHex16(s.substr(11, 4));
  // These rules apply to repaired lines too. All zeros make both values doubtful, 7FFF twice with
  // score 0 only the position, and 0, 0 with any score but 10.9 again only the position.
  if (x == 0 && y == 0 && score == 0) {
    inaccurate_score = inaccurate_coordinate = true;
  } else if (x == 32767 && y == 32767 && score == 0) {
    inaccurate_coordinate = true;
  } else if (x == 0 && y == 0 && score != 1090) {
    inaccurate_coordinate = true;  // only a 10.9 can lie exactly in the centre
  }
  // A score already marked inaccurate is not judged, so one lost character does not raise two
  // error notifications.
  const bool impossible = !inaccurate_score && !ScorePossible(s.substr(1, 4), 1);
  if (impossible) ReportImpossible(s.substr(1, 4), r.line);
  EmitShot(score, x, y, inaccurate_score, inaccurate_coordinate, r.line, impossible);
}

void Decoder::HandleRdt(std::string_view t) {
  if (t.size() >= 4 && t[0] == 0x00 && t[1] == kStx) {
    util::MutexLock lock(mu_);
    const bool want_version = state_.pendingRequest == kPendingGetVersion;
    const bool want_revision = state_.pendingRequest == kPendingGetRevision;
    if (want_version || want_revision) {
      // The cast to unsigned bytes matters where char is signed: 01 2C is 256 + 44 = 300, and a
      // byte from 80 up would otherwise count as negative.
      const unsigned number = static_cast<uint8_t>(t[2]) * 256u + static_cast<uint8_t>(t[3]);
      (want_version ? state_.versionNumber : state_.revisionNumber) = std::to_string(number);
      state_.version = "v" + state_.versionNumber + "/rev" + state_.revisionNumber;
      state_.pendingRequest.clear();
      return;
    }
  }
  if (t.empty() || (t.size() == 1 && t[0] == kNak)) return;
  if (t.size() >= kFrameBytes && t[0] == kStx) {
    {
      util::MutexLock lock(mu_);
      const auto now = Clock::now();
      // The epoch test lets the first frame through. A dropped frame leaves the stored time alone,
      // so the window runs from the last accepted one; it gets neither sound nor acknowledgement.
      if (state_.lastRedDotShot != Clock::time_point{} && now - state_.lastRedDotShot < kDoubleReportWindow) {
        VLOG_WARN("Double counting detected on RedDot target.");
        return;
      }
      state_.lastRedDotShot = now;
    }
    if (sound_ != nullptr) sound_->Play();
    Write({static_cast<uint8_t>(kAck)});
    const uint64_t score = ReadScore(t.substr(32, 4), true);
    const bool impossible = !ScorePossible(t.substr(32, 4), 1);
    if (impossible) ReportImpossible(t.substr(32, 4), t);
    const int64_t x = ReadSigned(t.substr(44, 5));
    const int64_t y = ReadSigned(t.substr(50, 5));
    EmitShot(score, x, y, false, false, t, impossible, /*sound_played=*/true);
    return;
  }
  if (t.size() == 1 && t[0] == kAck) {
    static constexpr uint8_t kGetVersion[] = {0x00, 0x01};
    static constexpr uint8_t kGetRevision[] = {0x00, 0x02};
    static constexpr uint8_t kRifle[] = {0x01};
    static constexpr uint8_t kPistol[] = {0x00};
    std::span<const uint8_t> bytes;
    {
      // Each acknowledgement from the target advances the start-up exchange by one step. The step
      // is chosen and recorded under the lock, and the bytes are written after it. The arrays are
      // static, so the span stays valid outside the block.
      util::MutexLock lock(mu_);
      if (state_.pendingRequest == kPendingReadyGetVersion) {
        bytes = kGetVersion;
        state_.pendingRequest = kPendingGetVersion;
      } else if (state_.pendingRequest == kPendingReadyGetRevision) {
        bytes = kGetRevision;
        state_.pendingRequest = kPendingGetRevision;
      } else if (state_.pendingRequest == kPendingSetTargetType) {
        bytes = state_.hardware == entity::kHardwareRdtZie1Rifle ? std::span<const uint8_t>(kRifle)
                                                                 : std::span<const uint8_t>(kPistol);
        state_.targetTypeSet = true;
        state_.pendingRequest.clear();
      }
    }
    if (!bytes.empty() && write_) write_(bytes);
  }
}

}  // namespace volara::target
