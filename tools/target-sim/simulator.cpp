#include "tools/target-sim/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/report/face_geometry.h"

namespace volara::sim {

namespace {

constexpr char kStx = 0x02;
constexpr char kAck = 0x06;
constexpr double kIdleEvery = 0.2;        // BPT-216 status line while nobody aims
constexpr double kAimPause = 0.05;        // BPT-216: between a follow-through and the next aim
constexpr double kDoubleReportGap = 0.4;  // KT RDT ZIE 1 repeated frame

std::string Fmt(const char* fmt, auto... args) {
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, static_cast<size_t>(std::max(0, std::min<int>(n, sizeof buf - 1))));
}

std::string Tenths(int tenths) { return Fmt("%d.%d", tenths / 10, tenths % 10); }

}  // namespace

std::optional<Model> ParseModel(const std::string& t) {
  if (t == "BP216") return Model::kBp216;
  if (t == "MT201") return Model::kMt201;
  if (t == "RDTZIE1_Rifle") return Model::kRdtRifle;
  if (t == "RDTZIE1_Pistol") return Model::kRdtPistol;
  return std::nullopt;
}

std::optional<Face> FaceByName(const std::string& name) {
  // The faces every screen and report draws, so a simulated hit scores the ring it is drawn on.
  const report::FaceGeometry* g = report::FaceGeometryOf(name);
  if (g == nullptr) return std::nullopt;
  const size_t rings = g->outer_rings.size() + g->dark_rings.size();
  // Ring 10 is the last ring of the table, or the innermost circle on faces whose table stops at 9.
  const int64_t ten = rings >= 10 ? g->dark_rings.back() : g->inner_radius;
  const int spread = name == "BP" ? 1400 : name == "Rifle_10m" ? 260 : 420;
  return Face{name, static_cast<int>(ten), static_cast<int>(g->ring_step), static_cast<int>(g->shot_radius),
              spread};
}

Face DefaultFace(Model model) {
  switch (model) {
    case Model::kMt201:
      return *FaceByName("BR");
    case Model::kRdtRifle:
      return *FaceByName("Rifle_10m");
    default:
      return *FaceByName("BP");
  }
}

int ScoreTenths(const Face& f, int64_t x, int64_t y) {
  const double d = std::hypot(static_cast<double>(x), static_cast<double>(y));
  // 10.0 where the hit touches the ten ring, a tenth of a ring less for every tenth of a ring step.
  const double value = 10.0 + (f.ten_radius + f.hit_radius - d) / f.ring_step;
  const int tenths = std::min(109, static_cast<int>(std::floor(value * 10 + 1e-9)));
  return tenths < 10 ? 0 : tenths;
}

Simulator::Simulator(Options options, Send send, Say say)
    : opt_(std::move(options)), send_(std::move(send)), say_(std::move(say)), rng_(opt_.seed) {}

Shot Simulator::DrawShot() {
  std::normal_distribution<double> n(0.0, opt_.face.spread);
  Shot s;
  s.x = std::llround(n(rng_));
  s.y = std::llround(n(rng_));
  s.tenths = ScoreTenths(opt_.face, s.x, s.y);
  return s;
}

void Simulator::Queue(double at, std::string bytes, std::string note) {
  auto it = std::upper_bound(pending_.begin(), pending_.end(), at,
                             [](double t, const Timed& e) { return t < e.at; });
  pending_.insert(it, Timed{at, std::move(bytes), std::move(note)});
}

std::string Simulator::Bp216Line(int64_t x, int64_t y, int tenths, const std::string& status,
                                 bool with_mode) const {
  // score with two decimals, x, y, two fields the lane does not read, trace status, [mode]
  std::string line = Fmt("%d.%d0,%lld,%lld,0,0,%s", tenths / 10, tenths % 10, static_cast<long long>(x),
                         static_cast<long long>(y), status.c_str());
  if (with_mode) line += "," + mode_;
  return line + "\r\n";
}

std::string Simulator::Mt201Line(const Shot& s) {
  std::string score = Tenths(s.tenths);
  while (score.size() < 4) score.insert(score.begin(), ' ');
  return Fmt("%c%s %04X %04X %02d", mode_ == "R" ? 'R' : 'P', score.c_str(),
             static_cast<unsigned>(s.x & 0xFFFF), static_cast<unsigned>(s.y & 0xFFFF),
             static_cast<int>(shot_number_ % 100));
}

std::string Simulator::Damage(const std::string& line, int how) {
  std::string s = line;
  if (how == 0) {
    std::uniform_int_distribution<int> pick(1, 14);
    how = pick(rng_);
  }
  // Each way matches one row of the lane's repair table.
  switch (how) {
    case 1:
      s.erase(0, 1);
      break;  // first character lost
    case 2:
      s.erase(1, s[1] == '1' ? 1 : 0);
      break;  // the "1" of a ten lost
    case 3:
      s.erase(1, 1);
      break;  // the leading space of a single-digit score lost
    case 4:
      s.erase(3, 1);
      break;  // the decimal point lost
    case 5:
      s.erase(5, 1);
      break;  // the space before x lost
    case 6:
      s.erase(6, 1);
      break;  // a digit of x lost: position gone
    case 7:
      s.erase(10, 1);
      break;  // the space before y lost
    case 8:
      s.erase(11, 1);
      break;  // a digit of y lost: position gone
    case 9:
      s.erase(17, 1);
      break;  // the last character lost
    case 10:
      s.erase(15, 1);
      break;  // the space before the counter lost
    case 11:
      s.resize(12);
      break;  // most of the line lost
    case 12:
      s += "XYZ";
      break;  // noise after the line
    case 13:
      s.erase(2, 1);
      break;  // the digit before the point lost: score gone
    case 14:
      s.erase(4, 1);
      break;  // the digit after the point lost: score gone
    default:
      break;
  }
  return s;
}

std::string Simulator::RdtFrame(const Shot& s) {
  // STX, a header the lane does not read, the score at 32..35, x at 44..48, y at 50..54.
  std::string f(59, ' ');
  f[0] = kStx;
  const std::string head = Fmt("RDTZIE1 %s %05llu %s", opt_.model == Model::kRdtRifle ? "RIFLE " : "PISTOL",
                               static_cast<unsigned long long>(shot_number_ % 100000), mode_.c_str());
  f.replace(1, std::min<size_t>(head.size(), 30), head.substr(0, 30));
  f.replace(32, 4, Fmt("%02d.%d", s.tenths / 10, s.tenths % 10));
  f.replace(36, 8, " DECIMAL");
  f.replace(44, 5, Fmt("%+05lld", static_cast<long long>(std::clamp<int64_t>(s.x, -9999, 9999))));
  f[49] = ',';
  f.replace(50, 5, Fmt("%+05lld", static_cast<long long>(std::clamp<int64_t>(s.y, -9999, 9999))));
  f.replace(55, 4, " END");
  return f;
}

void Simulator::Fire(std::optional<Shot> shot, double now) {
  Shot s = shot ? *shot : DrawShot();
  ++shot_number_;
  switch (opt_.model) {
    case Model::kBp216: {
      // The shooter aims first; the shot breaks at the end of the aim. A shot asked for during an aim
      // waits for it to end instead of starting the aim over.
      if (aiming_) {
        waiting_.push_back(s);
      } else {
        StartAim(s, now);
      }
      break;
    }
    case Model::kMt201: {
      std::string line = Mt201Line(s);
      int how = damage_next_;
      damage_next_ = -1;
      if (how < 0 && opt_.damage > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < opt_.damage)
        how = 0;
      if (how >= 0) line = Damage(line, how);
      Queue(now, line + "\r\n",
            "shot " + std::to_string(s.x) + " " + std::to_string(s.y) + " " + Tenths(s.tenths) + " line=\"" +
                line + "\"");
      break;
    }
    case Model::kRdtRifle:
    case Model::kRdtPistol: {
      const std::string frame = RdtFrame(s);
      Queue(now, frame, "shot " + std::to_string(s.x) + " " + std::to_string(s.y) + " " + Tenths(s.tenths));
      if (opt_.double_report) Queue(now + kDoubleReportGap, frame, "repeat of the last frame");
      break;
    }
  }
}

void Simulator::OnRdtByte(uint8_t b) {
  if (!cmd_.empty()) {
    cmd_.push_back(b);
    if (cmd_[0] == 0x11 && cmd_.size() == 3) {
      if (cmd_[1] == 0x0F && cmd_[2] == 0xB4) {
        send_(std::string(1, kAck));
      } else if (cmd_[1] == 0x00 && cmd_[2] == 0x01) {
        send_(std::string(1, kAck));
        expect_type_ = true;
      }
      cmd_.clear();
    } else if (cmd_[0] == 0x00 && cmd_.size() == 2) {
      // Version 300, revision 12: numbers whose bytes are none of STX, ACK, NAK.
      if (cmd_[1] == 0x01) send_(std::string("\x00\x02\x01\x2C", 4));
      if (cmd_[1] == 0x02) send_(std::string("\x00\x02\x00\x0C", 4));
      cmd_.clear();
    }
    return;
  }
  if (expect_type_ && (b == 0x00 || b == 0x01)) {
    expect_type_ = false;
    say_(b == 0x01 ? "target type rifle" : "target type pistol");
    return;
  }
  switch (b) {
    case 0x05:
      send_(std::string(1, kAck));
      break;  // still here
    case 0x11:
    case 0x00:
      cmd_.push_back(b);
      break;
    case 0x06:
      say_("acknowledged");
      break;
    default:
      break;
  }
}

void Simulator::OnReceived(const std::string& bytes, double /*now*/) {
  switch (opt_.model) {
    case Model::kBp216:
      for (char c : bytes)
        if (c == 'S' || c == 'R') mode_ = std::string(1, c);
      break;
    case Model::kMt201:
      for (char c : bytes) {
        if (c == 'M') {
          if (opt_.answer_ident) send_("tg MT-201 V1.05\r\n");
        } else if (c == 'S' || c == 'R') {
          mode_ = std::string(1, c);
        }
      }
      break;
    case Model::kRdtRifle:
    case Model::kRdtPistol:
      for (char c : bytes) OnRdtByte(static_cast<uint8_t>(c));
      break;
  }
}

bool FitAimToInterval(Options& o, double interval) {
  if (o.model != Model::kBp216 || interval <= 0) return false;
  if (o.aim_seconds + o.follow_through + kAimPause <= interval) return false;
  o.follow_through = std::min(o.follow_through, interval * 0.25);
  o.aim_seconds = std::max(0.01, interval - o.follow_through - kAimPause * 2);
  return true;
}

void Simulator::StartAim(const Shot& s, double start) {
  std::normal_distribution<double> wander(0.0, opt_.face.spread * 3.0);
  aim_target_ = s;
  start_x_ = s.x + wander(rng_);
  start_y_ = s.y + wander(rng_) + opt_.face.spread * 4.0;
  aiming_ = true;
  aim_start_ = start;
  aim_end_ = start + opt_.aim_seconds;
  next_trace_ = start;
}

double Simulator::OnTick(double now) {
  double next = now + 1.0;
  while (!pending_.empty() && pending_.front().at <= now) {
    send_(pending_.front().bytes);
    if (!pending_.front().note.empty()) say_(pending_.front().note);
    pending_.pop_front();
  }
  if (!pending_.empty()) next = std::min(next, pending_.front().at);

  if (opt_.model == Model::kBp216) {
    if (aiming_ && now >= aim_start_) {
      const double step = 1.0 / std::max(1.0, opt_.trace_rate);
      std::normal_distribution<double> tremor(0.0, opt_.face.spread * 0.15);
      while (next_trace_ <= now && next_trace_ < aim_end_) {
        const double t = (next_trace_ - aim_start_) / std::max(1e-6, aim_end_ - aim_start_);
        const double settle = 1.0 - std::pow(1.0 - t, 3.0);
        const auto x =
            std::llround(start_x_ + (aim_target_.x - start_x_) * settle + tremor(rng_) * (1.0 - t));
        const auto y =
            std::llround(start_y_ + (aim_target_.y - start_y_) * settle + tremor(rng_) * (1.0 - t));
        send_(Bp216Line(x, y, ScoreTenths(opt_.face, x, y), "R", false));
        ++trace_lines_;
        next_trace_ += step;
      }
      if (now >= aim_end_) {
        const Shot& s = aim_target_;
        send_(Bp216Line(s.x, s.y, s.tenths, "T", true));
        ++trace_lines_;
        say_("shot " + std::to_string(s.x) + " " + std::to_string(s.y) + " " + Tenths(s.tenths));
        for (double t = step; t <= opt_.follow_through; t += step) {
          const auto x = s.x + static_cast<int64_t>(t * opt_.face.spread);
          const auto y = s.y + static_cast<int64_t>(t * opt_.face.spread * 2);
          Queue(now + t, Bp216Line(x, y, ScoreTenths(opt_.face, x, y), "B", false));
          ++trace_lines_;
        }
        aiming_ = false;
        next_idle_ = now + opt_.follow_through + kIdleEvery;
        if (!waiting_.empty()) {
          StartAim(waiting_.front(), now + opt_.follow_through + kAimPause);
          waiting_.pop_front();
          next = std::min(next, aim_start_);
        }
      } else {
        next = std::min(next, std::min(next_trace_, aim_end_));
      }
    }
    if (!aiming_ || now < aim_start_) {
      if (now >= next_idle_) {
        // Nobody aims: the target reports itself ready, with its firmware version.
        send_("0.00,0,0,0,0,R,2.14\r\n");
        next_idle_ = now + kIdleEvery;
      }
      next = std::min(next, next_idle_);
      if (aiming_) next = std::min(next, aim_start_);
    }
  }
  return next;
}

}  // namespace volara::sim
