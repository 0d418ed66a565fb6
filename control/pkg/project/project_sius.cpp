// SIUS Rank start-list import of ProjectApi.

#include <set>

#include "common/util/log_if_failed.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "control/pkg/project/project_api.h"
#include "control/pkg/project/project_sql.h"
#include "control/pkg/project/text_rules.h"

namespace volara::control::project {

namespace {

constexpr const char* kMsgUnknownFormat = "不明なファイルフォーマットです";
constexpr const char* kMsgCannotRead = "ファイルを読み込めません";
// Shared tail of the refusals, placed after either the relay and target or the start number and
// name.
constexpr const char* kRowRefused = "をインポートできません";

}  // namespace

std::string ProjectApi::CheckAccessDriver() { return sius::CheckAccessDriver(); }

// Returns an empty path both on a cancel and on an error; the error also emits a notice.
std::string ProjectApi::OpenSiusRankFile() {
  auto chosen = dialogs_->OpenFile("", {{"SIUS Rankファイル(*.srk;*.srkl)", "*.srk;*.srkl"}});
  if (!chosen) {
    VLOG_ERROR_E("Cannot get file path from dialog.", chosen.error().message());
    Emit({{"ファイルパスを取得できません", bus::kNotifyError}});
    return {};
  }
  return *chosen;
}

// An unknown file type, a file that cannot be opened and a failed query each emit an error and
// give an empty list. A readable file without phases gives an empty list too, but with a warning.
std::vector<sius::SiusRankPahse> ProjectApi::GetSiusRankPhaseList(const std::string& path) {
  const auto kind = sius::KindOfFile(path);
  if (kind == sius::FileKind::kUnknown) {
    Emit({{kMsgUnknownFormat, bus::kNotifyError}});
    return {};
  }
  auto source = sius::Source::Open(kind, path);
  if (!source) {
    VLOG_ERROR_E("Unable to load SIUSRank file.", source.error().message(), {"Path", path});
    Emit({{kMsgCannotRead, bus::kNotifyError}});
    return {};
  }
  auto phases = source->ListPhases();
  if (!phases) {
    VLOG_ERROR_E("Unable to get SIUSRank phase data.", phases.error().message(), {"Path", path});
    Emit({{"フェーズ一覧を取得できません(" + phases.error().message() + ")", bus::kNotifyError}});
    return {};
  }
  if (phases->empty()) Emit({{"フェーズが1つもありません", bus::kNotifyWarn}});
  // phases is a wrapper around the list, so the list inside has to be moved out explicitly to
  // avoid a copy.
  return std::move(*phases);
}

// The event and the file are dealt with first, and each failure there ends the import with one
// error. Then the entries are checked one by one under the lock, where a refusal costs just that
// entry.
void ProjectApi::ImportSiusRank(const std::string& srk_file_path, const std::string& srk_phase,
                                const std::string& event_code, const std::string& relay_prefix,
                                bool overwrite, int64_t target_number_diff, bool alphabet_lane_name) {
  // An empty code is allowed and imports the entries without an event.
  if (!event_code.empty()) {
    bool known = false;
    for (const auto& e : ListEvent()) known = known || e.ECd == event_code;
    if (!known) {
      Emit({{"存在しない種目が指定されているため、インポートできません。", bus::kNotifyError}});
      return;
    }
  }
  const auto kind = sius::KindOfFile(srk_file_path);
  if (kind == sius::FileKind::kUnknown) {
    Emit({{kMsgUnknownFormat, bus::kNotifyError}});
    return;
  }
  auto source = sius::Source::Open(kind, srk_file_path);
  if (!source) {
    VLOG_ERROR_E("Unable to load SIUSRank file.", source.error().message(), {"Path", srk_file_path});
    Emit({{kMsgCannotRead, bus::kNotifyError}});
    return;
  }
  // The start list is read before mu_ is taken, so opening and querying the file does not hold up
  // other users of the database.
  auto entries = source->ListStartList(srk_phase);
  if (!entries) {
    VLOG_ERROR_E("Unable to get SIUSRank startlist data.", entries.error().message(),
                 {"Path", srk_file_path});
    Emit({{"スタートリストを取得できません(" + entries.error().message() + ")", bus::kNotifyError}});
    return;
  }

  Notices notices;
  {
    util::MutexLock lock(mu_);
    // The key holds a signed target number, so the shifted value can be compared without a cast.
    std::set<std::pair<std::string, int64_t>> existing;
    for (auto& d : ListStartDataLocked()) existing.emplace(std::move(d.Relay), static_cast<int64_t>(d.TNum));

    sqlite::Transaction tx(db_);
    // With overwrite set the replacing statement is used, and the check for existing entries below
    // is skipped to match.
    auto insert = db_.Prepare(overwrite ? kSqlReplaceStartData : kSqlAddStartData);
    for (const auto& e : *entries) {
      const std::string r = std::to_string(e.Relay);
      // Prefix "予選" and relay 2 give "予選 2". The prefix and the space count towards the limit of
      // ten characters.
      const std::string relay = relay_prefix.empty() ? r : relay_prefix + " " + r;
      std::string lane;
      // The letter comes from the target number in the file, before the shift: target 3 with a
      // shift of 10 is stored as target 13 with lane C. Numbers outside 1 to 26 leave the lane
      // empty.
      if (alphabet_lane_name && e.TargetNumber >= 1 && e.TargetNumber <= 26)
        lane = std::string(1, static_cast<char>('A' + e.TargetNumber - 1));
      // Saturating, so a shift past the 64-bit range is refused like any other bad number.
      int64_t target = 0;
      // An overflow with a positive shift can only go upwards, so its sign picks the end of the
      // range. Both ends fail the check for 1 to 999.
      if (__builtin_add_overflow(e.TargetNumber, target_number_diff, &target))
        target = target_number_diff > 0 ? INT64_MAX : INT64_MIN;
      // Names the relay without its prefix but the target after the shift, for example "2射群13的".
      const std::string where = r + "射群" + std::to_string(target) + "的" + kRowRefused;
      const std::string who = std::to_string(e.StartNumber) + ":" + e.Name + kRowRefused;

      const size_t relay_len = CodePointCount(relay);
      // Stays empty for an accepted entry. The first failing check fills it, so an entry gives one
      // warning at most.
      std::string refusal;
      if (relay_len == 0 || relay_len > 10) {
        refusal = "接頭辞を含めて射群名が10文字を超えているため、" + where;
      } else if (target < 1 || target > 999) {
        refusal = "標的番号が1～999の範囲ではないため、" + where;
      } else if (!overwrite && existing.contains({relay, target})) {
        refusal = "同じ射群名および標的番号のデータが存在するため、" + where;
      } else if (e.StartNumber < 0 || e.StartNumber > 999999) {
        refusal = "スタート番号が1～999999の範囲ではないため、" + who;
      } else if (CodePointCount(e.Name) > 30) {
        refusal = "名前が30文字を超えているため、" + who;
      } else if (CodePointCount(e.Nation) > 30) {
        refusal = "所属が30文字を超えているため、" + who;
      }
      if (!refusal.empty()) {
        notices.push_back({std::move(refusal), bus::kNotifyWarn});
        continue;
      }
      if (!insert) continue;
      // The casts to unsigned rely on the range checks above having ruled out negative numbers.
      BindStartData(*insert, {relay, static_cast<uint64_t>(target), static_cast<uint64_t>(e.StartNumber),
                              event_code, lane, e.Name, e.Nation});
      // A failed entry is logged without a notice, and the loop goes on to the next.
      if (auto done = insert->Run(); !done)
        VLOG_ERROR_E("Cannot import SIUSRank entry.", done.error().message());
      insert->Reset();
    }
    if (tx.Began())
      util::LogIfFailed(tx.Commit(), "Cannot commit the start list imported from SIUSRank.", {},
                        util::Level::kError);
  }
  VLOG_INFO("Imported start list from SIUSRank file.", {"Path", srk_file_path});
  // Emitted after the block above has released mu_.
  Emit(notices);
}

}  // namespace volara::control::project
