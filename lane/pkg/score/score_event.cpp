/*
 * Binds each scoring event to its category and payload type, so that publishers and subscribers
 * cannot disagree on either. The emitters take the payload by value and pass it to the bus; the
 * handlers pass on the callback and the executor group unchanged. ScoreManagerApi calls the
 * emitters from the announcement part of Run, after the log writes of the same change were tried.
 */
#include "lane/pkg/score/score_event.h"

namespace volara::score {

// Sent after the shot list and the score of the same change. Shots that came by a merge or a log
// restore are not sent singly; they show up only in the list.
void EmitConfirmedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kCategory, kConfirmedLatestShot, std::move(shot));
}
void HandleConfirmedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> handler,
                               bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kConfirmedLatestShot, std::move(handler), group);
}

void EmitConfirmedLatestEventScore(bus::Context* ctx, entity::EventScore score) {
  bus::EmitChecked(ctx, kCategory, kConfirmedLatestEventScore, std::move(score));
}
void HandleConfirmedLatestEventScore(bus::Context* ctx,
                                     std::function<void(const entity::EventScore&)> handler,
                                     bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kConfirmedLatestEventScore, std::move(handler), group);
}

// The list holds all shots, so its copy grows with the event; moving it avoids one more.
void EmitConfirmedLatestShotList(bus::Context* ctx, entity::ShotListInfo list) {
  bus::EmitChecked(ctx, kCategory, kConfirmedLatestShotList, std::move(list));
}
void HandleConfirmedLatestShotList(bus::Context* ctx,
                                   std::function<void(const entity::ShotListInfo&)> handler,
                                   bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kConfirmedLatestShotList, std::move(handler), group);
}

void EmitResetEvent(bus::Context* ctx, entity::Event event) {
  bus::EmitChecked(ctx, kCategory, kResetEvent, std::move(event));
}
void HandleResetEvent(bus::Context* ctx, std::function<void(const entity::Event&)> handler,
                      bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kResetEvent, std::move(handler), group);
}

// Sent before the renumbered list, so the shot has its new flag but still its old numbers. An
// unknown shot id sends no such event, though list and score still go out.
void EmitChangedShotDisabledStatus(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kCategory, kChangedShotDisabledStatus, std::move(shot));
}
void HandleChangedShotDisabledStatus(bus::Context* ctx,
                                     std::function<void(const entity::ConfirmedShot&)> handler,
                                     bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedShotDisabledStatus, std::move(handler), group);
}

void EmitChangedShotExtraStatus(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kCategory, kChangedShotExtraStatus, std::move(shot));
}
void HandleChangedShotExtraStatus(bus::Context* ctx,
                                  std::function<void(const entity::ConfirmedShot&)> handler,
                                  bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedShotExtraStatus, std::move(handler), group);
}

// Also sent with false when a new shot uses up the armed mark, ahead of that shot's list and
// score.
void EmitChangedReadyExtrashot(bus::Context* ctx, bool ready) {
  bus::EmitChecked(ctx, kCategory, kChangedReadyExtrashot, ready);
}
void HandleChangedReadyExtrashot(bus::Context* ctx, std::function<void(const bool&)> handler,
                                 bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedReadyExtrashot, std::move(handler), group);
}

// Not sent when a restore is refused because the current event already has shots.
void EmitRestoredLog(bus::Context* ctx, entity::LogRestoredInfo info) {
  bus::EmitChecked(ctx, kCategory, kRestoredLog, info);
}
void HandleRestoredLog(bus::Context* ctx, std::function<void(const entity::LogRestoredInfo&)> handler,
                       bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kRestoredLog, std::move(handler), group);
}

}  // namespace volara::score
