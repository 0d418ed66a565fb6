/*
 * Reads final formats from JSON files, refuses those that cannot run and works out who is left at
 * a given shot. ListFinalFormats collects the file names and hands each to LoadFinalFormat, which
 * parses the file, runs CheckFinalFormat and then compares the format with the event template it
 * names. RemainingAfter and EliminationAt use only a format's own numbers, and CountedScore needs
 * no format at all.
 */
#include "control/pkg/finals/final_format.h"

#include <algorithm>

#include "common/util/logger.h"
#include "control/pkg/shootevent/shooting_event_manager.h"

namespace volara::control::finals {

namespace fs = std::filesystem;

namespace {

// An empty accuracy fails here, so an optional one has to be tested for empty first.
bool IsAccuracy(const entity::Accuracy& acc) { return acc == entity::kAccRing || acc == entity::kAccDecimal; }

}  // namespace

uint64_t FinalFormat::RemainingAfter(uint64_t k) const {
  uint64_t left = Finalists;
  for (const auto& e : Eliminations) {
    // The min stops the unsigned count at zero if an unchecked format eliminates more than are
    // left. With 8 finalists, 1 out after shot 12 and 2 after shot 14, shot 13 gives 7 and shot 14
    // gives 5.
    if (e.AfterShot <= k) left -= std::min(left, e.Count);
  }
  return left;
}

// The result points into Eliminations, so it holds only while this format lives and the list is
// unchanged; null means no elimination falls on shot k.
const EliminationPoint* FinalFormat::EliminationAt(uint64_t k) const {
  for (const auto& e : Eliminations) {
    if (e.AfterShot == k) return &e;
  }
  return nullptr;
}

fs::path FinalFormatDir(const fs::path& template_dir) { return template_dir / "final"; }

util::Status CheckFinalFormat(const FinalFormat& f) {
  auto refuse = [](const char* why) { return util::Fail(util::ErrorKind::kInvalidArgument, why); };
  if (f.Finalists < 2 || f.Finalists > 999) return refuse("finalists must be 2 to 999");
  if (f.Shots == 0) return refuse("a final needs at least one shot");
  if (!IsAccuracy(f.Acc)) return refuse("acc must be RING or DECIMAL");
  if (!f.ShootOffAcc.empty() && !IsAccuracy(f.ShootOffAcc))
    return refuse("shootOffAcc must be RING or DECIMAL");
  // Starting from 0 lets one comparison refuse a point at shot 0 as well as repeated or backward
  // points.
  uint64_t previous = 0;
  uint64_t eliminated = 0;
  for (const auto& e : f.Eliminations) {
    if (e.AfterShot <= previous)
      return refuse("elimination points must follow each other, after shot 1 or later");
    // The last shot ranks those left for the medals; an elimination there would decide nothing more.
    if (e.AfterShot >= f.Shots) return refuse("an elimination point must come before the last shot");
    if (e.Count == 0) return refuse("an elimination point must eliminate at least one finalist");
    previous = e.AfterShot;
    eliminated += e.Count;
  }
  // Adding 2 on the left avoids an unsigned subtraction: of 8 finalists 6 may go (6 + 2 = 8), but
  // 7 are refused (9 > 8).
  if (eliminated + 2 > f.Finalists) return refuse("at least two finalists must be left for the last shots");
  return {};
}

util::Result<FinalFormat> LoadFinalFormat(const fs::path& template_dir, const std::string& file_name) {
  auto j = shootevent::ReadFolderJson(FinalFormatDir(template_dir), file_name);
  if (!j) return util::Fail(j.error());
  auto format = entity::FromJson<FinalFormat>(*j);
  // Set after parsing, so the real file name replaces any fileName in the JSON.
  format.FileName = file_name;
  if (util::Status checked = CheckFinalFormat(format); !checked) {
    return util::Fail(checked.error().Within("final format " + file_name));
  }
  auto tmpl = shootevent::LoadEventTemplate(template_dir, format.EventTemplate);
  if (!tmpl) return util::Fail(tmpl.error().Within("final format " + file_name));
  const uint64_t template_shots = tmpl->Template.GetTotalShots();
  // A template total of 0 skips the comparison; otherwise 24 template shots carry a final of 24
  // but not one of 25.
  if (template_shots != 0 && template_shots < format.Shots) {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "final format " + file_name + ": its event template holds fewer shots than the final");
  }
  return format;
}

util::Result<std::vector<FinalFormat>> ListFinalFormats(const fs::path& template_dir) {
  const fs::path dir = FinalFormatDir(template_dir);
  std::error_code ec;
  // A folder that is merely absent leaves ec clear; if the test itself fails, the iterator below
  // gets to report the error.
  if (!fs::exists(dir, ec) && !ec) return std::vector<FinalFormat>{};
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return util::Fail(util::ErrorKind::kIo,
                      "cannot read the final format folder " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return util::Fail(util::ErrorKind::kIo,
                        "cannot read the final format folder " + dir.string() + ": " + ec.message());
    std::error_code type_ec;
    // A failed type test yields false, so the name stays in the list and LoadFinalFormat decides
    // about it.
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<FinalFormat> formats;
  for (const auto& name : names) {
    auto f = LoadFinalFormat(template_dir, name);
    if (f) {
      formats.push_back(std::move(*f));
    } else {
      VLOG_WARN_E("Final format left out.", f.error().message());
    }
  }
  return formats;
}

uint64_t CountedScore(const entity::Accuracy& acc, uint64_t o_score) {
  if (acc == entity::kAccDecimal) return o_score;
  // Integer division drops the last two digits: 1057 counts as 1000 here, but stays 1057 for
  // DECIMAL.
  if (acc == entity::kAccRing) return o_score / 100 * 100;
  return 0;
}

}  // namespace volara::control::finals
