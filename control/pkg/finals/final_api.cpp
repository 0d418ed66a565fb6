/*
 * Keeps one final in memory as a record plus the result computed from it, and changes both on bus
 * events and on the officer's calls. While a final runs, a change edits record_ under mu_, then
 * Recompute derives result_, stores the record and numbers a new board, and Announce sends that
 * board after the lock is released. Commands to the lanes also go out without the lock, through
 * copies of the links, while the store and load_running links are called with it held. SetContext
 * has to come before InitHandler, which subscribes to nothing when the context check fails.
 */
#include "control/pkg/finals/final_api.h"

#include <algorithm>
#include <set>

#include "common/util/logger.h"
#include "control/pkg/finals/final_report.h"
#include "control/pkg/mqtt/mqtt_event.h"
#include "control/pkg/project/project_event.h"
#include "control/pkg/shootevent/shooting_event_manager.h"

namespace volara::control::finals {

namespace {

constexpr const char* kMsgListFailed = "決勝フォーマット一覧を読み込めません";
constexpr const char* kMsgFormatFailed = "決勝フォーマットを読み込めません";
constexpr const char* kMsgBadFinalists = "決勝進出者の射座と人数を確認してください";
constexpr const char* kMsgBadEventCode = "決勝の種目コードを入力してください";
constexpr const char* kMsgStoreFailed = "決勝の記録をプロジェクトファイルに保存できません";
constexpr const char* kMsgFinalExists = "この種目コードの決勝は既に記録されています";
constexpr const char* kMsgAlreadyRunning = "実施中の決勝を終了してから開始してください";
constexpr const char* kMsgStarted = "決勝を開始しました";
constexpr const char* kMsgNotRunning = "実施中の決勝はありません";
constexpr const char* kMsgNoElimination = "脱落を確定できる状態ではありません";
constexpr const char* kMsgNoShootOff = "シュートオフを開始できる状態ではありません";
constexpr const char* kMsgNoQualification = "この種目を射撃している標的がありません";

}  // namespace

// Sorts the record's single shot list into one list per lane. Order within a lane is kept and
// order between lanes is lost, so code that rearranges record.Shots has to preserve just the
// sequence of each lane's own shots.
FinalResult ComputeFinal(const FinalRecord& record) {
  std::map<uint64_t, std::vector<entity::ConfirmedShot>> shots;
  for (const auto& s : record.Shots) shots[s.TNum].push_back(s);
  return ComputeFinal(record.Format, record.Finalists, shots, record.Eliminations, record.ShootOffs);
}

FinalBoard MakeBoard(const FinalRecord& record, const FinalResult& result) {
  FinalBoard b;
  b.ECd = record.ECd;
  b.EventName = record.EventName;
  b.Name = record.Format.Name;
  b.Status = record.Status;
  b.Shots = record.Format.Shots;
  b.Acc = record.Format.Acc;
  // An empty Status means there is no final. The board then goes out without standing or call,
  // which is how a closed project clears what was shown before.
  if (record.Status.empty()) return b;
  b.Standing = result.Current;
  b.Call = result.Call;
  b.ShootOffArmed = record.ShootOffArmed;
  return b;
}

FinalApi::FinalApi(std::filesystem::path template_dir) : template_dir_(std::move(template_dir)) {}

void FinalApi::SetLinks(FinalLinks links) {
  util::MutexLock lock(mu_);
  links_ = std::move(links);
}

// The handlers capture this, so no event may still be delivered once the object is destroyed.
// Links are read when an event arrives, not at subscription.
void FinalApi::InitHandler() {
  bus::Context* ctx = ctx_.load();
  if (!bus::CheckContext(ctx, kFinalCategory, "InitHandler")) return;
  // One group: a shot is always seen before a change of its disabled flag.
  const auto group = ctx->bus.NewGroup();
  mqtt::HandleReceivedLatestShot(
      ctx, [this](const entity::ConfirmedShot& s) { OnShot(s); }, group);
  mqtt::HandleReceivedDisabledStatus(
      ctx, [this](const entity::ConfirmedShot& s) { OnDisabledStatus(s); }, group);
  // A board published while the broker was away is lost; the audience gets it again on reconnection.
  mqtt::HandleChangedBrokerStatus(ctx, [this](const std::string& status) {
    if (status != "CONNECTED") return;
    FinalBoard board;
    std::function<void(const FinalBoard&)> publish;
    {
      util::MutexLock lock(mu_);
      board = MakeBoard(record_, result_);
      publish = links_.publish;
    }
    // Sent directly and not through Announce: the state has not changed, so it has no new
    // generation and Announce would drop it.
    if (publish) publish(board);
  });
  project::HandleOpenedProject(ctx, [this](const std::string&) {
    Update u;
    {
      util::MutexLock lock(mu_);
      const bool had = !record_.Status.empty();
      // Cleared before loading, so a project without a running final, or a missing load link,
      // leaves nothing of the previous project's final behind.
      record_ = {};
      if (links_.load_running) {
        if (auto r = links_.load_running()) record_ = std::move(*r);
      }
      // The result is derived again from the loaded shots, eliminations and shoot-offs. Nothing is
      // stored here because the record has just come from the file.
      result_ = ComputeFinal(record_);
      // A project without a final changes nothing anyone shows.
      if (had || !record_.Status.empty()) u = {MakeBoard(record_, result_), ++generation_};
    }
    // Generation 0 is the default and means there is nothing to tell. Real numbers start at 1,
    // since generation_ is incremented before use.
    if (u.generation != 0) Announce(u);
  });
  project::HandleClosedProject(ctx, [this] {
    Update u;
    {
      util::MutexLock lock(mu_);
      if (record_.Status.empty()) return;
      record_ = {};
      result_ = {};
      // The empty board takes a new number as well, so an update from a shot handled just before
      // the close is dropped if it reaches Announce later.
      u = {MakeBoard(record_, result_), ++generation_};
    }
    Announce(u);
  });
}

std::vector<FinalFormat> FinalApi::ListFinalFormat() {
  auto list = ListFinalFormats(template_dir_);
  if (!list) {
    VLOG_ERROR_E("Cannot read final format folder.", list.error().message());
    Notify(kMsgListFailed, bus::kNotifyError);
    return {};
  }
  return std::move(*list);
}

// Works in a fixed order: check the input, store the new record, adopt it in memory, then command
// the lanes. A refusal at any step returns false with one notice and leaves the lanes untouched.
bool FinalApi::StartFinal(const std::string& format_file_name, const std::string& event_code,
                          const std::string& event_name, const std::vector<Finalist>& finalists) {
  auto format = LoadFinalFormat(template_dir_, format_file_name);
  if (!format) {
    VLOG_ERROR_E("Cannot load final format.", format.error().message());
    Notify(kMsgFormatFailed, bus::kNotifyError);
    return false;
  }
  // Loaded before any state changes, so a format that names an unreadable event template is
  // refused while the lanes still have their old event.
  auto tmpl = shootevent::LoadEventTemplate(template_dir_, format->EventTemplate);
  if (!tmpl) {
    VLOG_ERROR_E("Cannot load final format.", tmpl.error().message());
    Notify(kMsgFormatFailed, bus::kNotifyError);
    return false;
  }
  if (event_code.empty()) {
    Notify(kMsgBadEventCode, bus::kNotifyError);
    return false;
  }
  std::set<uint64_t> lanes;
  for (const auto& f : finalists) {
    // Lane numbers run from 1 to 999 and may appear once. The insert reports false for a repeated
    // lane, so two finalists on lane 1 fail at the second one.
    if (f.TNum == 0 || f.TNum > 999 || !lanes.insert(f.TNum).second) {
      Notify(kMsgBadFinalists, bus::kNotifyError);
      return false;
    }
  }
  // The format's number of finalists is an upper limit: with 8 in the format, 2 to 8 finalists can
  // start and 9 are refused.
  if (finalists.size() < 2 || finalists.size() > format->Finalists) {
    Notify(kMsgBadFinalists, bus::kNotifyError);
    return false;
  }

  entity::Event event;
  event.ECd = event_code;
  event.EventName = event_name;
  event.Config = tmpl->Template;
  // The lanes show the final's scores as the format counts them, whatever the template says.
  event.Config.Acc = format->Acc;

  FinalRecord record;
  record.ECd = event_code;
  record.EventName = event_name;
  record.Status = kFinalRunning;
  record.Started = entity::Time::Now();
  // The format is moved out here, so anything needed from it, such as Acc and the limit on
  // finalists, has to be read earlier.
  record.Format = std::move(*format);
  record.Finalists = finalists;

  Update u;
  FinalLinks links;
  // Starts as a failure, so an empty store link refuses the final in the same way as a project
  // file that cannot be written.
  util::Status stored = util::Fail(util::ErrorKind::kFailedPrecondition, "no project file");
  bool running = false;
  {
    util::MutexLock lock(mu_);
    running = record_.Status == kFinalRunning;
  }
  if (running) {
    Notify(kMsgAlreadyRunning, bus::kNotifyError);
    return false;
  }
  {
    util::MutexLock lock(mu_);
    // Computed from the local record, so a failed store leaves record_ and result_ as they were.
    const FinalResult result = ComputeFinal(record);
    // Nothing of a final may exist only in memory: without the project file it does not start.
    if (links_.store) stored = links_.store(record, result.History, true);
    if (!stored) {
      VLOG_ERROR_E("Cannot store final.", stored.error().message(), {"EventCode", event_code});
    } else {
      record_ = std::move(record);
      result_ = result;
      u = {MakeBoard(record_, result_), ++generation_};
    }
    links = links_;
  }
  if (!stored) {
    Notify(stored.error().kind() == util::ErrorKind::kAlreadyExists ? kMsgFinalExists : kMsgStoreFailed,
           bus::kNotifyError);
    return false;
  }
  for (const auto& f : finalists) {
    if (links.change_lane_config) {
      links.change_lane_config(f.TNum, std::to_string(f.TNum), f.StartNum, f.ShooterName, f.ShooterNation);
    }
    if (links.change_event) links.change_event(f.TNum, event);
  }
  VLOG_INFO("Started final.", {"EventCode", event_code}, {"Format", format_file_name});
  Notify(kMsgStarted, bus::kNotifySuccess);
  Announce(u);
  return true;
}

FinalBoard FinalApi::GetFinal() {
  util::MutexLock lock(mu_);
  return MakeBoard(record_, result_);
}

// Ranks whatever the lanes answer and does not touch the running final. Without the link the
// ranking works on an empty list, and an empty ranking brings a warning instead of an error.
std::vector<QualifiedShooter> FinalApi::RankQualification(const std::string& event_code) {
  std::function<std::vector<QualifyingLane>(const std::string&)> lanes;
  {
    util::MutexLock lock(mu_);
    lanes = links_.qualifying_lanes;
  }
  // The lanes are asked without the lock: each answer may take a while.
  auto ranking =
      finals::RankQualification(event_code, lanes ? lanes(event_code) : std::vector<QualifyingLane>{});
  if (ranking.empty()) Notify(kMsgNoQualification, bus::kNotifyWarn);
  return ranking;
}

FinalRecord FinalApi::Record() {
  util::MutexLock lock(mu_);
  return record_;
}

void FinalApi::StartMatch() {
  std::vector<uint64_t> lanes;
  FinalLinks links;
  {
    util::MutexLock lock(mu_);
    // Lanes already out are skipped, so calling this in the middle of a final does not put them
    // back into match mode. With no running final the list stays empty and the officer is told.
    if (record_.Status == kFinalRunning) {
      for (const auto& row : result_.Current.Rows) {
        if (!row.Out) lanes.push_back(row.TNum);
      }
    }
    links = links_;
  }
  if (lanes.empty()) {
    Notify(kMsgNotRunning, bus::kNotifyError);
    return;
  }
  for (uint64_t t : lanes) {
    if (links.change_target_mode) links.change_target_mode(t, entity::kModeMatch);
  }
}

bool FinalApi::ConfirmElimination() {
  Update u;
  {
    util::MutexLock lock(mu_);
    // This refers into result_, which Recompute replaces, so the call must be read completely
    // before Recompute runs.
    const FinalCall& call = result_.Call;
    if (record_.Status != kFinalRunning || call.Kind != kCallEliminate) {
      u.generation = 0;
    } else {
      // TNums and Places run in parallel, and one call can take out several finalists. Lane 8
      // going out in eighth place after shot 12 is recorded as {8, 12, 8}.
      for (size_t i = 0; i < call.TNums.size(); ++i) {
        record_.Eliminations.push_back({call.TNums[i], call.AfterShot, call.Places[i]});
        VLOG_INFO("Finalist eliminated.", {"TargetNumber", call.TNums[i]}, {"Shot", call.AfterShot},
                  {"Place", call.Places[i]});
      }
      u = Recompute();
    }
  }
  if (u.generation == 0) {
    Notify(kMsgNoElimination, bus::kNotifyError);
    return false;
  }
  Announce(u);
  return true;
}

bool FinalApi::StartShootOff() {
  Update u;
  std::vector<uint64_t> lanes;
  FinalLinks links;
  {
    util::MutexLock lock(mu_);
    if (record_.Status == kFinalRunning && result_.Call.Kind == kCallShootOff) {
      lanes = result_.Call.TNums;
      // The lanes are armed in the record before they are told to get ready, so a shot fired at
      // once already finds its lane armed. The list is replaced, not extended.
      record_.ShootOffArmed = lanes;
      u = Recompute();
      links = links_;
    }
  }
  if (lanes.empty()) {
    Notify(kMsgNoShootOff, bus::kNotifyError);
    return false;
  }
  for (uint64_t t : lanes) {
    if (links.ready_extrashot) links.ready_extrashot(t, true);
  }
  Announce(u);
  return true;
}

void FinalApi::CloseFinal() {
  Update u;
  {
    util::MutexLock lock(mu_);
    if (record_.Status != kFinalRunning) return;
    // The status is set before Recompute because that call stores the record, and the project file
    // must receive the finished state.
    record_.Status = kFinalFinished;
    // Cleared here because Recompute disarms lanes just while the final is running.
    record_.ShootOffArmed.clear();
    u = Recompute();
  }
  VLOG_INFO("Closed final.");
  Announce(u);
}

void FinalApi::PrintFinalReport() {
  std::string html;
  std::function<void(const std::string&)> print;
  {
    util::MutexLock lock(mu_);
    // Only an empty status is refused, so a finished final can still be printed until the project
    // is closed or another final starts.
    if (record_.Status.empty()) {
      html.clear();
    } else {
      html = GenerateFinalReportHtml(record_, result_);
    }
    print = links_.print;
  }
  if (html.empty()) {
    Notify(kMsgNotRunning, bus::kNotifyError);
    return;
  }
  if (print) print(html);
}

bool FinalApi::TakeShotLocked(const entity::ConfirmedShot& shot) {
  // This is the record's own copy of the shot, so the caller must have appended it immediately
  // before. Nothing below adds to Shots, which keeps the reference valid.
  entity::ConfirmedShot& kept = record_.Shots.back();
  auto armed = std::find(record_.ShootOffArmed.begin(), record_.ShootOffArmed.end(), shot.TNum);
  const bool out = std::any_of(record_.Eliminations.begin(), record_.Eliminations.end(),
                               [&](const Elimination& e) { return e.TNum == shot.TNum; });
  // result_ still describes the state before this shot, which is the call the lane was armed for.
  // An extra shot from a lane that is not armed stays in the record without becoming a shoot-off
  // shot.
  if (armed != record_.ShootOffArmed.end() && shot.Extra && result_.Call.Kind == kCallShootOff) {
    // Rounds count per lane and per tie point. If lane 7 already has two shoot-off shots after
    // shot 12, the comparison adds 1 twice and this shot is round 3.
    uint64_t round = 1;
    for (const auto& so : record_.ShootOffs) {
      round += so.TNum == shot.TNum && so.AfterShot == result_.Call.AfterShot;
    }
    record_.ShootOffs.push_back({shot.TNum, result_.Call.AfterShot, round, shot.OScore, shot.SId});
    // One arming covers one shot; a further extra shot needs another StartShootOff to count.
    record_.ShootOffArmed.erase(armed);
    return false;
  }
  if (out && !shot.Extra && !shot.Disabled && shot.Mode == entity::kModeMatch) {
    // The lane counts it until told otherwise; the final never does.
    kept.Extra = true;
    return true;
  }
  return false;
}

bool FinalApi::IsFinalistLocked(uint64_t t_num) const {
  return std::any_of(record_.Finalists.begin(), record_.Finalists.end(),
                     [&](const Finalist& f) { return f.TNum == t_num; });
}

// Takes a live shot from a finalist's lane; shots from other lanes, or without a running final,
// are ignored.
void FinalApi::OnShot(const entity::ConfirmedShot& shot) {
  Update u;
  std::function<void(uint64_t, const std::string&, bool)> mark_extra;
  bool make_extra = false;
  {
    util::MutexLock lock(mu_);
    if (record_.Status != kFinalRunning || !IsFinalistLocked(shot.TNum)) return;
    auto known = std::find_if(record_.Shots.begin(), record_.Shots.end(),
                              [&](const entity::ConfirmedShot& s) { return s.SId == shot.SId; });
    // A shot reported again replaces the held one in its place. It skips TakeShotLocked, so a
    // repeat cannot enter the shoot-offs a second time.
    if (known != record_.Shots.end()) {
      *known = shot;
    } else {
      record_.Shots.push_back(shot);
      make_extra = TakeShotLocked(shot);
      mark_extra = links_.change_extrashot_status;
    }
    u = Recompute();
  }
  if (make_extra && mark_extra) mark_extra(shot.TNum, shot.SId, true);
  Announce(u);
}

void FinalApi::OnShotList(uint64_t t_num, const std::vector<entity::ConfirmedShot>& list) {
  Update u;
  std::function<void(uint64_t, const std::string&, bool)> mark_extra;
  std::vector<std::string> make_extra;
  {
    util::MutexLock lock(mu_);
    if (record_.Status != kFinalRunning || !IsFinalistLocked(t_num)) return;
    // With nothing new in the list, the method ends here without storing or announcing, so
    // fetching the same list repeatedly is harmless to the record.
    const bool missed =
        std::any_of(list.begin(), list.end(), [&](const entity::ConfirmedShot& shot) REQUIRES(mu_) {
          return shot.TNum == t_num &&
                 std::none_of(record_.Shots.begin(), record_.Shots.end(),
                              [&](const entity::ConfirmedShot& s) { return s.SId == shot.SId; });
        });
    if (!missed) return;
    // The lane's list is in the lane's order, so shots missed live (control or the broker was away) take
    // their place among those received. A shot already held keeps what control knows of it: the list
    // may have been answered before a later change arrived.
    std::vector<entity::ConfirmedShot> held;
    std::vector<entity::ConfirmedShot> others;
    // This moves the lane's shots behind those of the other lanes, which does not affect the
    // result because ComputeFinal groups by lane.
    for (auto& s : record_.Shots) (s.TNum == t_num ? held : others).push_back(std::move(s));
    record_.Shots = std::move(others);
    std::set<std::string> listed;
    // If the record holds shots 1, 2 and 5 and the list has 1 to 5, the lane ends up as 1, 2, 3,
    // 4, 5, with 1, 2 and 5 taken from the record.
    for (const auto& shot : list) {
      if (shot.TNum != t_num || !listed.insert(shot.SId).second) continue;
      auto known = std::find_if(held.begin(), held.end(),
                                [&](const entity::ConfirmedShot& s) { return s.SId == shot.SId; });
      if (known != held.end()) {
        // Copied, not moved: the loop over held below still compares its SId, and a moved-from id
        // would look unlisted and add a blank shot.
        record_.Shots.push_back(*known);
        continue;
      }
      record_.Shots.push_back(shot);
      if (TakeShotLocked(shot)) make_extra.push_back(shot.SId);
    }
    // Held shots absent from the list go last, so a shot that arrived live after the lane answered
    // is not lost.
    for (auto& s : held) {
      if (!listed.contains(s.SId)) record_.Shots.push_back(std::move(s));
    }
    mark_extra = links_.change_extrashot_status;
    u = Recompute();
  }
  for (const auto& s_id : make_extra) {
    if (mark_extra) mark_extra(t_num, s_id, true);
  }
  Announce(u);
}

void FinalApi::OnDisabledStatus(const entity::ConfirmedShot& shot) {
  Update u;
  {
    util::MutexLock lock(mu_);
    if (record_.Status != kFinalRunning) return;
    auto known = std::find_if(record_.Shots.begin(), record_.Shots.end(),
                              [&](const entity::ConfirmedShot& s) { return s.SId == shot.SId; });
    if (known == record_.Shots.end()) return;
    // Just the flag is taken over, because the message need not carry the score. A shot not in the
    // record was ignored above, which also covers lanes outside the final.
    known->Disabled = shot.Disabled;
    u = Recompute();
  }
  Announce(u);
}

FinalApi::Update FinalApi::Recompute() {
  result_ = ComputeFinal(record_);
  // A shoot-off that is decided or no longer needed disarms its lanes. This has to follow
  // ComputeFinal and precede the store and the board, so that both show the cleared list.
  if (record_.Status == kFinalRunning && result_.Call.Kind != kCallShootOff) record_.ShootOffArmed.clear();
  bool store_failed = false;
  if (links_.store) {
    // A failed store does not undo the change in memory. The whole record is passed each time, so
    // the next successful store also brings in what this one missed.
    if (util::Status stored = links_.store(record_, result_.History, false); !stored) {
      VLOG_ERROR_E("Cannot store final.", stored.error().message(), {"EventCode", record_.ECd});
      store_failed = true;
    }
  }
  return {MakeBoard(record_, result_), ++generation_, store_failed};
}

void FinalApi::Announce(const Update& update) {
  if (update.store_failed) Notify(kMsgStoreFailed, bus::kNotifyError);
  // Only the newest state goes out: an older one that lost the race would undo it on every screen.
  uint64_t seen = announced_.load();
  // If generation 6 is announced before 5, then 5 finds seen at 6 and returns. A failed exchange
  // reloads seen, so the comparison is repeated against the latest number.
  do {
    if (update.generation <= seen) return;
  } while (!announced_.compare_exchange_weak(seen, update.generation));
  bus::EmitChecked(ctx_.load(), kFinalCategory, kChangedFinalEvent, update.board);
  std::function<void(const FinalBoard&)> publish;
  {
    util::MutexLock lock(mu_);
    publish = links_.publish;
  }
  if (publish) publish(update.board);
}

void FinalApi::Notify(const std::string& text, const std::string& type) {
  bus::EmitNotify(ctx_.load(), text, type);
}

}  // namespace volara::control::finals
