/*
 * Joins the typed events of the target link to the bus, with an emit and a handle function for
 * each kind. Payloads are taken by value and moved on, so a caller can give up its copy. Aiming
 * points take a longer path: a single point is wrapped into a batch, and a batch is published both
 * point by point and whole.
 */
#include "lane/pkg/target/target_event.h"

namespace volara::target {

void EmitGeneratedShot(bus::Context* ctx, DecodedShot shot) {
  bus::EmitChecked(ctx, kCategory, kGeneratedShot, std::move(shot));
}
void HandleGeneratedShot(bus::Context* ctx, std::function<void(const DecodedShot&)> handler,
                         bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kGeneratedShot, std::move(handler), group);
}

void EmitGeneratedTrajectories(bus::Context* ctx, std::vector<entity::Trajectory> points) {
  // The loop below talks to ctx->bus directly, without EmitChecked, so the context is checked here
  // first; an empty batch publishes nothing.
  if (points.empty() || !bus::CheckContext(ctx, kCategory, kGeneratedTrajectories.name)) return;
  // Has to run before the move in the next statement takes the points away; three points give
  // three single events, then one batch.
  for (const auto& point : points) ctx->bus.Emit(kGeneratedTrajectory, point);
  ctx->bus.EmitBackend(kGeneratedTrajectories, std::move(points));
}
void HandleGeneratedTrajectories(bus::Context* ctx,
                                 std::function<void(const std::vector<entity::Trajectory>&)> handler,
                                 bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kGeneratedTrajectories, std::move(handler), group);
}

void EmitGeneratedTrajectory(bus::Context* ctx, entity::Trajectory point) {
  std::vector<entity::Trajectory> one;
  one.push_back(std::move(point));
  // Through the batch path a lone point reaches the subscribers of both trajectory events.
  EmitGeneratedTrajectories(ctx, std::move(one));
}
void HandleGeneratedTrajectory(bus::Context* ctx, std::function<void(const entity::Trajectory&)> handler,
                               bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kGeneratedTrajectory, std::move(handler), group);
}

void EmitChangedTargetMode(bus::Context* ctx, entity::TargetMode mode) {
  bus::EmitChecked(ctx, kCategory, kChangedTargetMode, std::move(mode));
}
void HandleChangedTargetMode(bus::Context* ctx, std::function<void(const entity::TargetMode&)> handler,
                             bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedTargetMode, std::move(handler), group);
}

void EmitChangedTargetStatus(bus::Context* ctx, entity::TargetConStatus status, std::string version) {
  bus::EmitChecked(ctx, kCategory, kChangedTargetStatus,
                   entity::TargetConInfo{std::move(status), std::move(version)});
}
void HandleChangedTargetStatus(bus::Context* ctx, std::function<void(const entity::TargetConInfo&)> handler,
                               bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedTargetStatus, std::move(handler), group);
}

}  // namespace volara::target
