#pragma once

// Turning the target's tokens into the lane's records: raw shots ("GeneratedShot"), aiming-trace
// points ("GeneratedTrajectory"), mode changes, the target's version text and the replies the KT RDT
// ZIE 1 expects. One Decoder serves one open connection and runs on its reading task.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/util/mutex.h"

namespace volara::sound {
class ShotSound;
}

namespace volara::target {

using Clock = std::chrono::steady_clock;

// KT RDT ZIE 1 start-up exchange: the request whose answer is awaited.
inline constexpr const char* kPendingReadyGetVersion = "ready_get_version";
inline constexpr const char* kPendingGetVersion = "get_version";
inline constexpr const char* kPendingReadyGetRevision = "ready_get_revision";
inline constexpr const char* kPendingGetRevision = "get_revision";
inline constexpr const char* kPendingSetTargetType = "set_target_type";

// State of one open connection, shared by its reading task and its status timer. Guarded by the
// target link's lock (the `mu` handed to the Decoder).
struct TargetLinkState {
  entity::TargetHardware hardware;
  Clock::time_point lastReceived{};  // epoch until the first token
  std::string version;
  bool formatWarned = false;
  std::string pendingRequest;
  std::string versionNumber;
  std::string revisionNumber;
  bool targetTypeSet = false;
  Clock::time_point lastRedDotShot{};  // epoch until the first accepted frame
};

// Writes bytes to the open port; errors are the port's concern.
using WriteBytesFunc = std::function<void(std::span<const uint8_t>)>;

class Decoder {
 public:
  // `mu` guards `state` and `mode`; the decoder holds it only while reading or changing them, never
  // while writing to the port or emitting. `sound` may be null (no shot sound).
  // With `hold_trace` aiming points wait for FlushTrace and go on together; without it each token's
  // points go on at once.
  Decoder(bus::Context* ctx, util::Mutex& mu, entity::TargetMode& mode, TargetLinkState& state,
          WriteBytesFunc write, sound::ShotSound* sound, bool hold_trace = false);

  // Handles one token of the connection's dialect. Whatever else it hands on (a shot, a mode, a
  // warning) sends the points held before it first: the target's order is kept and a shot never waits.
  void HandleToken(std::string_view token);
  // Hands on the points held back, in one batch.
  void FlushTrace();
  // When the oldest point held back arrived; nullopt when none is held.
  std::optional<Clock::time_point> TraceHeldSince() const;

 private:
  void HandleBp216(std::string_view line);
  void HandleMt201(std::string_view line);
  void HandleRdt(std::string_view token);
  void Unknown(std::string_view line, bool looks_like_other, const char* warning);
  // Plays the shot sound (unless the caller already did: KT RDT ZIE 1 plays it before acknowledging
  // the frame), takes a shot id and emits the shot.
  void EmitShot(uint64_t score, int64_t x, int64_t y, bool inaccurate_score, bool inaccurate_coordinate,
                std::string_view message, bool impossible_score = false, bool sound_played = false);
  // Warns the shooter and the log about a score no face can give.
  void ReportImpossible(std::string_view score_text, std::string_view message);
  void Write(std::initializer_list<uint8_t> bytes);
  void AddTrace(entity::Trajectory point);

  bus::Context* ctx_;
  util::Mutex& mu_;
  entity::TargetMode& mode_ GUARDED_BY(mu_);
  TargetLinkState& state_ GUARDED_BY(mu_);
  WriteBytesFunc write_;
  sound::ShotSound* sound_;
  bool hold_trace_;
  std::vector<entity::Trajectory> trace_;  // held back; only the reading task touches it
  Clock::time_point trace_since_{};
};

// A received MT-201 line, repaired to the 18 columns the parser reads.
struct RepairedLine {
  std::string line;
  bool scoreUsable = true;
  bool positionUsable = true;
  std::string message;  // Japanese text for the user; empty when nothing needs saying
};
RepairedLine RepairBeamRifleShotData(std::string_view received);

// A new shot id (26-character ULID) and the time it encodes. Ids made in one millisecond still differ
// and sort in creation order.
std::pair<std::string, entity::Time> CreateShotId();

}  // namespace volara::target
