/*
 * Declares the scoring events as typed constants, with an emit and a handle function for each, and
 * gathers them in one tuple for the page. A new event needs its constant, both functions and, if
 * the page is to receive it, an entry in kEvents. The constants carry the payload type, so
 * changing one changes what publishers and subscribers must use.
 */
#pragma once

// Events of the scoring engine (category "Score"). Emitting never waits; each Handle registers a
// backend subscriber that runs on its own executor for the program's lifetime.

#include <functional>
#include <tuple>

#include "common/bus/bus.h"
#include "common/entity/entity.h"

namespace volara::score {

// The range's commands that ScoreManagerApi subscribes to, such as lane::kRequestedInsertZero, use
// this category as well.
inline constexpr const char* kCategory = "Score";
inline constexpr bus::Event<entity::ConfirmedShot> kConfirmedLatestShot{"ConfirmedLatestShot"};
inline constexpr bus::Event<entity::EventScore> kConfirmedLatestEventScore{"ConfirmedLatestEventScore"};
// Numbers in the list are worked out afresh at each change: of three match shots whose second does
// not count, MShotNum is 1, 0, 2 and MShotCount 1, 2, 3, with AllShots 3 and EnabledShots 2.
inline constexpr bus::Event<entity::ShotListInfo> kConfirmedLatestShotList{"ConfirmedLatestShotList"};
inline constexpr bus::Event<entity::Event> kResetEvent{"ResetEvent"};
inline constexpr bus::Event<entity::ConfirmedShot> kChangedShotDisabledStatus{"ChangedShotDisabledStatus"};
inline constexpr bus::Event<entity::ConfirmedShot> kChangedShotExtraStatus{"ChangedShotExtraStatus"};
inline constexpr bus::Event<bool> kChangedReadyExtrashot{"ChangedReadyExtrashot"};
inline constexpr bus::Event<entity::LogRestoredInfo> kRestoredLog{"RestoredLog"};

void EmitConfirmedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot);
// The handler stays registered, so whatever it captures must live as long as the program. To keep
// the order between several kinds of event, pass them one group from NewGroup(); with the default
// they run on separate executors.
void HandleConfirmedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> handler,
                               bus::Bus::Group group = bus::Bus::kOwnExecutor);

// Scores announced by ScoreManagerApi carry 0 as the target number; only the answer to a direct
// query carries the requested one.
void EmitConfirmedLatestEventScore(bus::Context* ctx, entity::EventScore score);
void HandleConfirmedLatestEventScore(bus::Context* ctx,
                                     std::function<void(const entity::EventScore&)> handler,
                                     bus::Bus::Group group = bus::Bus::kOwnExecutor);

void EmitConfirmedLatestShotList(bus::Context* ctx, entity::ShotListInfo list);
void HandleConfirmedLatestShotList(bus::Context* ctx,
                                   std::function<void(const entity::ShotListInfo&)> handler,
                                   bus::Bus::Group group = bus::Bus::kOwnExecutor);

// Also sent when an unfinished event is resumed, before its shots are announced, so a subscriber
// can clear its state here and fill it from the list that follows.
void EmitResetEvent(bus::Context* ctx, entity::Event event);
void HandleResetEvent(bus::Context* ctx, std::function<void(const entity::Event&)> handler,
                      bus::Bus::Group group = bus::Bus::kOwnExecutor);

void EmitChangedShotDisabledStatus(bus::Context* ctx, entity::ConfirmedShot shot);
void HandleChangedShotDisabledStatus(bus::Context* ctx,
                                     std::function<void(const entity::ConfirmedShot&)> handler,
                                     bus::Bus::Group group = bus::Bus::kOwnExecutor);

void EmitChangedShotExtraStatus(bus::Context* ctx, entity::ConfirmedShot shot);
void HandleChangedShotExtraStatus(bus::Context* ctx,
                                  std::function<void(const entity::ConfirmedShot&)> handler,
                                  bus::Bus::Group group = bus::Bus::kOwnExecutor);

// Payload: true when an extra shot is armed.
void EmitChangedReadyExtrashot(bus::Context* ctx, bool ready);
void HandleChangedReadyExtrashot(bus::Context* ctx, std::function<void(const bool&)> handler,
                                 bus::Bus::Group group = bus::Bus::kOwnExecutor);

// Follows the list and the score of the restored shots, both after a restore command and after an
// automatic resume.
void EmitRestoredLog(bus::Context* ctx, entity::LogRestoredInfo info);
void HandleRestoredLog(bus::Context* ctx, std::function<void(const entity::LogRestoredInfo&)> handler,
                       bus::Bus::Group group = bus::Bus::kOwnExecutor);

// What the page receives from the scoring engine (bindings.d.ts, interface Events).
inline constexpr std::tuple kEvents{
    kConfirmedLatestShot,       kConfirmedLatestEventScore, kConfirmedLatestShotList, kResetEvent,
    kChangedShotDisabledStatus, kChangedShotExtraStatus,    kChangedReadyExtrashot,   kRestoredLog};

}  // namespace volara::score
