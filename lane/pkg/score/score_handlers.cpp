#include "lane/pkg/clock/clock_event.h"
#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/shotlog/shot_log.h"
#include "lane/pkg/target/target_event.h"

namespace volara::score {

void ScoreManagerApi::InitHandler() {
  if (ctx_ == nullptr) return;
  auto* ctx = ctx_;
  target::HandleGeneratedShot(
      ctx, [this](const target::DecodedShot& shot) { ConfirmShot(shot, shot.ImpossibleScore); });

  // The range's commands share one executor: they are applied in the order they came, whatever their
  // kind (an extra shot armed and then a zero inserted is an extra zero).
  const auto commands = ctx->bus.NewGroup();
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedChangeEvent,
      [this](const auto& p) {
        if (!p.Event.ECd.empty()) {
          ResetEvent(p.Event);
          return;
        }
        // Back to free practice on the current face and accuracy, without a shot limit.
        const auto current = GetEvent();
        const entity::EventConfig config = current ? current->Config : entity::EventConfig{};
        ResetNoEvent(config.TargetType, config.Acc, config.Trajectory, 0);
      },
      commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedChangeLaneConfig, [this](const auto& p) { RememberLaneConfig(p); },
      commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedInsertShotList, [this](const auto& p) { InsertShotList(p.ShotList); },
      commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedInsertZero, [this](const auto& p) { InsertZero(p.Mode); }, commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedChangeDisabledStatus,
      [this](const auto& p) { ChangeShotDisabledStatus(p.SId, p.Disabled); }, commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedChangeExtrashotStatus,
      [this](const auto& p) { ChangeShotExtraStatus(p.SId, p.Extra); }, commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedReadyExtrashot,
      [this](const auto& p) { ChangeReadyExtrashot(p.Ready); }, commands);
  bus::HandleChecked(
      ctx, kCategory, lane::kRequestedRestoreLog, [this](const auto& p) { RestoreLog(p.TNum, p.LogName); },
      commands);
  // With the commands, so a shot is judged against the clock that was in force when it came.
  clock::HandleChangedMatchClock(
      ctx, [this](const entity::MatchClock& c) { SetMatchClock(c); }, commands);

  bus::HandleChecked(ctx, kCategory, lane::kRequestedShotList, [this](const auto& q) {
    q.reply->Answer({q.request.TNum, GetShotList()});
  });
  bus::HandleChecked(ctx, kCategory, lane::kRequestedShotLogList, [](const auto& q) {
    q.reply->Answer({q.request.TNum, ListShotLogList()});
  });
  bus::HandleChecked(ctx, kCategory, lane::kRequestedShotLog, [](const auto& q) {
    q.reply->Answer({q.request.TNum, LoadShotLog(q.request.LogName)});
  });
  bus::HandleChecked(ctx, kCategory, lane::kRequestedEventScore, [this](const auto& q) {
    q.reply->Answer({q.request.TNum, GetEventScore(q.request.TNum)});
  });
  bus::HandleChecked(ctx, kCategory, lane::kRequestedEvent, [this](const auto& q) {
    q.reply->Answer({q.request.TNum, GetEvent().value_or(entity::Event{})});
  });
}

}  // namespace volara::score
