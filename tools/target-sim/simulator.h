#pragma once

// The behaviour of a simulated target, apart from the pseudo-terminal and the clock: it is told what
// the lane wrote and what time it is, and hands back the bytes the target sends.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace volara::sim {

enum class Model { kBp216, kMt201, kRdtRifle, kRdtPistol };
std::optional<Model> ParseModel(const std::string& text);

// Target faces in hundredths of a millimetre: radius of the ten ring, ring step, hit radius.
struct Face {
  std::string name;
  int ten_radius;
  int ring_step;
  int hit_radius;
  int spread;  // standard deviation of a shooter's group on this face
};
std::optional<Face> FaceByName(const std::string& name);
Face DefaultFace(Model model);

// Score in tenths of a ring (109 = 10.9, 0 = a miss) of a hit at (x, y).
int ScoreTenths(const Face& face, int64_t x, int64_t y);

struct Shot {
  int64_t x = 0;
  int64_t y = 0;
  int tenths = 0;  // score in tenths of a ring
};

struct Options {
  Model model = Model::kBp216;
  Face face = DefaultFace(Model::kBp216);
  uint64_t seed = 1;
  double trace_rate = 60;       // BPT-216 trace points per second while aiming
  double aim_seconds = 1.5;     // BPT-216 aiming before each shot
  double follow_through = 0.3;  // BPT-216 trace after each shot
  double damage = 0;            // MT-201: share of shot lines sent damaged
  bool answer_ident = true;     // MT-201 answers "M"
  bool double_report = false;   // KT RDT ZIE 1 sends every frame twice, 0.4 s apart
};

// A BPT-216 shot takes its aim, its follow-through and a short pause. When automatic shots are asked
// for more often than that, the aim (and if need be the follow-through) is shortened to fit; returns
// whether it was.
bool FitAimToInterval(Options& options, double interval);

class Simulator {
 public:
  using Send = std::function<void(const std::string& bytes)>;
  using Say = std::function<void(const std::string& line)>;  // what the simulator reports on stdout

  Simulator(Options options, Send send, Say say);

  // Bytes the lane wrote.
  void OnReceived(const std::string& bytes, double now);
  // Time passes; sends whatever is due. Returns the next time it wants to be called.
  double OnTick(double now);

  // Fires a shot now (BPT-216: after a short aim). Without a shot, one is drawn for the face.
  void Fire(std::optional<Shot> shot, double now);
  // The next MT-201 shot line is damaged in the given way (1..14), 0 for a way drawn at random.
  void DamageNext(int how) { damage_next_ = how; }
  // The shooter switches the target's own mode ("S" or "R").
  void SetMode(const std::string& mode) { mode_ = mode; }
  void SendRaw(const std::string& bytes) { send_(bytes); }

  Shot DrawShot();
  bool Busy() const { return !pending_.empty() || aiming_; }
  // BPT-216 aiming-trace lines (R, T and B) handed to the link so far; a follow-through line counts once
  // queued.
  uint64_t TraceLines() const { return trace_lines_; }

 private:
  struct Timed {
    double at;
    std::string bytes;
    std::string note;
  };

  void Queue(double at, std::string bytes, std::string note = "");
  std::string Bp216Line(int64_t x, int64_t y, int tenths, const std::string& status, bool with_mode) const;
  std::string Mt201Line(const Shot& s);
  std::string Damage(const std::string& line, int how);
  std::string RdtFrame(const Shot& s);
  void OnRdtByte(uint8_t b);
  void StartAim(const Shot& s, double start);

  Options opt_;
  Send send_;
  Say say_;
  std::mt19937_64 rng_;
  std::string mode_ = "S";
  uint64_t shot_number_ = 0;
  std::deque<Timed> pending_;  // sorted by time

  // BPT-216
  bool aiming_ = false;
  double aim_start_ = 0, aim_end_ = 0, next_trace_ = 0, next_idle_ = 0;
  Shot aim_target_;
  std::deque<Shot> waiting_;  // shots fired while aiming: taken one after the other, none lost
  double start_x_ = 0, start_y_ = 0;
  uint64_t trace_lines_ = 0;

  // MT-201
  std::string line_in_;
  int damage_next_ = -1;

  // KT RDT ZIE 1: bytes of a command still being read
  std::vector<uint8_t> cmd_;
  bool expect_type_ = false;
};

}  // namespace volara::sim
