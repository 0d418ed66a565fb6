// Start-list CSV import and export of ProjectApi.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "common/util/log_if_failed.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "control/pkg/csv/csv.h"
#include "control/pkg/project/project_api.h"
#include "control/pkg/project/project_sql.h"
#include "control/pkg/project/text_rules.h"

namespace volara::control::project {

namespace {

// The UTF-8 byte order mark. ExportCsv writes it first, and ImportCsv drops it, since otherwise it
// would stick to the first column's name and the lookup of that name would fail.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// ImportCsv looks these names up exactly, including case, and ExportCsv writes its cells in this
// order, so a changed name or position has to be changed in both.
constexpr const char* kCsvHeader =
    "Relay,TargetNumber,StartNumber,EventCode,LaneName,ShooterName,ShooterNation\n";
// Tail of a refusal: reason, row number, then this text, as in "…2行目をインポートできません".
constexpr const char* kRowRefused = "行目をインポートできません";

// Spreadsheets write these for a number without a value. A text cell is taken as it stands: "NA" is
// a lane name or a nation as good as any, and reading it as missing would change it on every round
// trip through a file.
bool IsMissing(std::string_view cell) { return cell == "NA" || cell == "NaN" || cell == "<nil>"; }

std::string TextCell(std::string_view cell) { return std::string(cell); }

// A missing or unreadable number becomes 0. For a target number that leads to a refusal, while a
// start number of "12x" is stored as 0.
int64_t IntCell(std::string_view cell) {
  int64_t v = 0;
  if (IsMissing(cell) || !ParseDecimal(cell, v)) return 0;
  return v;
}

// Column index by name; a name that is missing or appears twice gives -1.
std::map<std::string, int> ColumnIndex(const csv::Record& header) {
  std::map<std::string, int> index;
  std::set<std::string> twice;
  for (size_t i = 0; i < header.size(); ++i) {
    // A failed emplace keeps the first index and marks the name. For "Relay,TargetNumber,Relay"
    // the index of Relay is 0 until the loop below sets it to -1.
    if (!index.emplace(header[i], static_cast<int>(i)).second) twice.insert(header[i]);
  }
  for (const auto& name : twice) index[name] = -1;
  return index;
}

// Gives nullopt for a folder, a file that does not open and a failed read. An empty file is no
// failure and gives an empty string.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  // On some platforms a folder opens as a stream without an error, so it is ruled out first.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

// Problems with the file as a whole end the import before the database is touched. After that a
// bad row costs just itself: it gets a warning and the remaining rows go on.
void ProjectApi::ImportCsv() {
  auto chosen = dialogs_->OpenFile("", {{"CSVファイル(UTF-8のみ)", "*.csv"}});
  if (!chosen) {
    VLOG_ERROR_E("Cannot get file path from dialog.", chosen.error().message());
    Emit({{"ファイルパスを取得できません", bus::kNotifyError}});
    return;
  }
  // An empty path means the dialog was cancelled, which ends the import without a notice.
  if (chosen->empty()) return;

  auto content = ReadWholeFile(*chosen);
  if (!content) {
    VLOG_ERROR("Cannot open CSV file.", {"Path", *chosen});
    Emit({{"ファイルをオープンできません", bus::kNotifyError}});
    return;
  }
  std::string text = std::move(*content);
  // body is a view into text, so text must stay alive and unchanged while body is in use.
  std::string_view body = text;
  if (body.starts_with(kBom)) body.remove_prefix(kBom.size());

  // A file that does not parse has no usable columns at all.
  std::vector<csv::Record> records;
  if (auto parsed = csv::Parse(body)) {
    records = std::move(*parsed);
  } else {
    VLOG_WARN_E("Cannot parse CSV file.", parsed.error().message, {"Path", *chosen},
                {"Detail", parsed.error().line});
  }
  std::map<std::string, int> columns;
  // With no records the map stays empty, so an empty or unparsable file ends in the message about
  // the Relay column.
  if (!records.empty()) columns = ColumnIndex(records.front());
  auto column = [&columns](const char* name) {
    auto it = columns.find(name);
    return it == columns.end() ? -1 : it->second;
  };
  const int relay_col = column("Relay");
  const int target_col = column("TargetNumber");
  if (relay_col < 0) {
    Emit({{"CSVファイル内に'Relay'列が存在しないか、複数存在します", bus::kNotifyError}});
    return;
  }
  if (target_col < 0) {
    Emit({{"CSVファイル内に'TargetNumber'列が存在しないか、複数存在します", bus::kNotifyError}});
    return;
  }
  // These columns are optional. An index of -1 makes the cell readers below return an empty text
  // or 0.
  const int start_col = column("StartNumber");
  const int event_col = column("EventCode");
  const int lane_col = column("LaneName");
  const int name_col = column("ShooterName");
  const int nation_col = column("ShooterNation");

  // Filled while mu_ is held and emitted after the block has released it.
  Notices notices;
  {
    util::MutexLock lock(mu_);
    std::set<std::string> event_codes;
    for (auto& e : ListEventLocked()) event_codes.insert(std::move(e.ECd));
    // Taken once before the loop and not extended by rows added in it. A key that appears twice in
    // the file therefore passes the check below and is left to the insert statement.
    std::set<std::pair<std::string, uint64_t>> existing;
    for (auto& d : ListStartDataLocked()) existing.emplace(std::move(d.Relay), d.TNum);

    sqlite::Transaction tx(db_);
    auto insert = db_.Prepare(kSqlAddStartData);
    if (!insert) VLOG_ERROR_E("Cannot import start list from CSV file.", insert.error().message());
    // Record 0 is the header, so line is also the number of the data row shown to the user. It
    // counts records, not text lines, which differ once a quoted cell holds a line break.
    for (size_t line = 1; line < records.size(); ++line) {
      const csv::Record& r = records[line];
      auto text = [&r](int col) { return col < 0 ? std::string() : TextCell(r[static_cast<size_t>(col)]); };
      auto number = [&r](int col) { return col < 0 ? int64_t{0} : IntCell(r[static_cast<size_t>(col)]); };

      const std::string relay = text(relay_col);
      const int64_t target = number(target_col);
      // 0 stands for no start number and passes the range check, unlike a target number of 0.
      const int64_t start = number(start_col);
      const std::string event_code = text(event_col);
      const std::string lane = text(lane_col);
      const std::string name = text(name_col);
      const std::string nation = text(nation_col);

      // The first failing check decides, so a row gives one warning at most. The range checks also
      // come before the casts to uint64_t, which would turn -3 into a huge number.
      const char* refusal = nullptr;
      // Lengths are counted in code points, not bytes: ten kanji take thirty bytes and still fit.
      const size_t relay_len = CodePointCount(relay);
      if (relay_len == 0 || relay_len > 10) {
        refusal = "射群が入力されていないか10文字を超えているため、";
      } else if (target < 1 || target > 999) {
        refusal = "標的番号が1～999の範囲ではないため、";
      } else if (existing.contains({relay, static_cast<uint64_t>(target)})) {
        refusal = "同じ射群および標的番号のデータが存在するため、";
      } else if (start < 0 || start > 999999) {
        refusal = "スタート番号が1～999999の範囲ではないため、";
      } else if (!event_code.empty() && !event_codes.contains(event_code)) {
        refusal = "存在しない種目が指定されているため、";
      } else if (CodePointCount(lane) > 3) {
        refusal = "射座名が3文字を超えているため、";
      } else if (CodePointCount(name) > 30) {
        refusal = "名前が30文字を超えているため、";
      } else if (CodePointCount(nation) > 30) {
        refusal = "所属が30文字を超えているため、";
      }
      if (refusal != nullptr) {
        notices.push_back({refusal + std::to_string(line) + kRowRefused, bus::kNotifyWarn});
        continue;
      }
      // Without a statement nothing is stored, but the loop goes on so that refusals are still
      // reported.
      if (!insert) continue;
      BindStartData(*insert, {relay, static_cast<uint64_t>(target), static_cast<uint64_t>(start), event_code,
                              lane, name, nation});
      // A failed insert is logged and the loop continues, so the other rows can still be
      // committed.
      if (auto done = insert->Run(); !done)
        VLOG_ERROR_E("Cannot import start-list row.", done.error().message(), {"Detail", line});
      insert->Reset();
    }
    if (tx.Began())
      util::LogIfFailed(tx.Commit(), "Cannot commit the start list imported from CSV.", {},
                        util::Level::kError);
  }
  VLOG_INFO("Imported start list from CSV file.", {"Path", *chosen});
  Emit(notices);
}

void ProjectApi::ExportCsv() {
  auto chosen = dialogs_->SaveFile("", {{"CSVファイル", "*.csv"}});
  if (!chosen) {
    VLOG_ERROR_E("Cannot get file path from dialog.", chosen.error().message());
    Emit({{"ファイルパスを取得できません", bus::kNotifyError}});
    return;
  }
  if (chosen->empty()) return;

  // The text is complete in memory before the target file is opened and truncated.
  std::string out(kBom);
  out += kCsvHeader;
  for (const auto& d : ListStartData()) {
    // Texts are quoted and numbers are not, so commas, quotes and line breaks inside a name
    // survive being read back.
    csv::AppendQuoted(out, d.Relay);
    out += ',' + std::to_string(d.TNum) + ',' + std::to_string(d.StartNum) + ',';
    csv::AppendQuoted(out, d.ECd);
    out += ',';
    csv::AppendQuoted(out, d.LName);
    out += ',';
    csv::AppendQuoted(out, d.ShooterName);
    out += ',';
    csv::AppendQuoted(out, d.ShooterNation);
    out += '\n';
  }

  // Binary mode keeps "\n" as one byte on each platform, and trunc removes what is left of a
  // longer older file.
  std::ofstream file(*chosen, std::ios::binary | std::ios::trunc);
  if (!file) {
    VLOG_ERROR("Cannot open CSV file for writing.", {"Path", *chosen});
    Emit({{"ファイルへの書込みができません", bus::kNotifyError}});
    return;
  }
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Closing flushes the buffer, so a write error that shows up this late is still seen by the
  // check below.
  file.close();
  if (!file) VLOG_ERROR("Cannot write CSV file.", {"Path", *chosen});
}

}  // namespace volara::control::project
