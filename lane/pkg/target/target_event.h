#pragma once

// Events of the target link and the decoder (category "Target"). Emitting never waits; each Handle
// registers a backend subscriber that runs on its own executor for the program's lifetime.

#include <functional>
#include <tuple>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"

namespace volara::target {

inline constexpr const char* kCategory = "Target";

// A shot as the decoder hands it on: the raw shot, and a mark only the lane's scoring engine reads.
struct DecodedShot : entity::OriginalShot {
  // The target sent a score no face can give (negative, above 10.9, or with more decimals than the
  // device writes): line noise, not a hit value. The shot is kept but never counted as it stands.
  bool ImpossibleScore = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    entity::OriginalShot::Fields(s, v);
    v("ImpossibleScore", "impossibleScore", s.ImpossibleScore);
  }
};

inline constexpr bus::Event<DecodedShot> kGeneratedShot{"GeneratedShot"};
inline constexpr bus::Event<entity::Trajectory> kGeneratedTrajectory{"GeneratedTrajectory"};
inline constexpr bus::Event<std::vector<entity::Trajectory>> kGeneratedTrajectories{"GeneratedTrajectories"};
inline constexpr bus::Event<entity::TargetMode> kChangedTargetMode{"ChangedTargetMode"};
inline constexpr bus::Event<entity::TargetConInfo> kChangedTargetStatus{"ChangedTargetStatus"};

void EmitGeneratedShot(bus::Context* ctx, DecodedShot shot);
void HandleGeneratedShot(bus::Context* ctx, std::function<void(const DecodedShot&)> handler,
                         bus::Bus::Group group = bus::Bus::kOwnExecutor);

// Aiming points in the order the target sent them. Each goes out as "GeneratedTrajectory" (the page and
// whoever wants them one at a time), and all of them together as one "GeneratedTrajectories" for the
// backend only: at the link's full rate a hand-off per point costs more than the points themselves.
void EmitGeneratedTrajectories(bus::Context* ctx, std::vector<entity::Trajectory> points);
void HandleGeneratedTrajectories(bus::Context* ctx,
                                 std::function<void(const std::vector<entity::Trajectory>&)> handler,
                                 bus::Bus::Group group = bus::Bus::kOwnExecutor);
// One point, handed on as a batch of one.
void EmitGeneratedTrajectory(bus::Context* ctx, entity::Trajectory point);
void HandleGeneratedTrajectory(bus::Context* ctx, std::function<void(const entity::Trajectory&)> handler,
                               bus::Bus::Group group = bus::Bus::kOwnExecutor);

// Payload: the mode text, "S" or "R".
void EmitChangedTargetMode(bus::Context* ctx, entity::TargetMode mode);
void HandleChangedTargetMode(bus::Context* ctx, std::function<void(const entity::TargetMode&)> handler,
                             bus::Bus::Group group = bus::Bus::kOwnExecutor);

void EmitChangedTargetStatus(bus::Context* ctx, entity::TargetConStatus status, std::string version);
void HandleChangedTargetStatus(bus::Context* ctx, std::function<void(const entity::TargetConInfo&)> handler,
                               bus::Bus::Group group = bus::Bus::kOwnExecutor);

// What the page receives from the target link; "GeneratedTrajectories" stays in the back end.
inline constexpr std::tuple kEvents{kGeneratedShot, kGeneratedTrajectory, kChangedTargetMode,
                                    kChangedTargetStatus};

}  // namespace volara::target
