#pragma once

// Final formats: how a final runs (finalists, shots, elimination points, shoot-off scoring), one JSON
// file each in the "final" folder inside the event-template folder, so a national format is a new file
// and no new code. Like the templates, the folder is installation data read afresh on every request.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/entity/enums.h"
#include "common/entity/json.h"
#include "common/util/result.h"

namespace volara::control::finals {

// After shot AfterShot, Count more finalists leave the final.
struct EliminationPoint {
  static constexpr bool kIsRecord = true;
  uint64_t AfterShot = 0;
  uint64_t Count = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("AfterShot", "afterShot", s.AfterShot);
    v("Count", "count", s.Count);
  }
};

struct FinalFormat {
  static constexpr bool kIsRecord = true;
  std::string Name;
  std::string FileName;       // the format's own file, set on reading like a template's
  std::string EventTemplate;  // file name of the event template the lanes shoot the final with
  uint64_t Finalists = 0;
  uint64_t Shots = 0;  // shots of the whole final; the last ones decide the medals among those left
  entity::Accuracy Acc;
  std::vector<EliminationPoint> Eliminations;
  entity::Accuracy ShootOffAcc;  // empty: as Acc

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Name", "name", s.Name);
    v("FileName", "fileName", s.FileName);
    v("EventTemplate", "eventTemplate", s.EventTemplate);
    v("Finalists", "finalists", s.Finalists);
    v("Shots", "shots", s.Shots);
    v("Acc", "acc", s.Acc);
    v("Eliminations", "eliminations", s.Eliminations);
    v("ShootOffAcc", "shootOffAcc", s.ShootOffAcc);
  }

  // Finalists left once every elimination up to and including shot k has been made.
  uint64_t RemainingAfter(uint64_t k) const;
  const EliminationPoint* EliminationAt(uint64_t k) const;
};

// "final" inside the given template folder.
std::filesystem::path FinalFormatDir(const std::filesystem::path& template_dir);

// Fails (kInvalidArgument, in English) with what is wrong when the format cannot run.
util::Status CheckFinalFormat(const FinalFormat& format);

// Loads and checks one format by its plain file name. The event template it names must exist in
// template_dir and hold at least the format's shots.
util::Result<FinalFormat> LoadFinalFormat(const std::filesystem::path& template_dir,
                                          const std::string& file_name);

// Every format of the folder that loads and checks, sorted by file name. A folder that does not exist
// holds no formats (an installation without finals); any other unreadable folder is an error.
util::Result<std::vector<FinalFormat>> ListFinalFormats(const std::filesystem::path& template_dir);

// A score in the given accuracy, as the lane would count it.
uint64_t CountedScore(const entity::Accuracy& acc, uint64_t o_score);

}  // namespace volara::control::finals
