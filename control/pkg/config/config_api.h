#pragma once

// The control program's own settings, kept in config.toml of its data folder: what to print by
// itself when a lane finishes, and the SIUS Rank data link. Every set saves the file.

#include <cstdint>
#include <mutex>
#include <string>

#include "common/entity/enums.h"
#include "common/entity/json.h"
#include "common/util/config_file.h"

namespace volara::control::config {

inline constexpr const char* kReportNone = "None";
inline constexpr const char* kReportScore = "ScoreReport";
inline constexpr const char* kReportShotLog = "ShotLogReport";

struct PrintConfig {
  static constexpr bool kIsRecord = true;
  std::string AutoPrintReportType = kReportNone;
  // Additive: score reports carry the shot statistics block; off keeps the printed form as it was.
  bool ScoreReportStatistics = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("AutoPrintReportType", "autoPrintReportType", s.AutoPrintReportType);
    v("ScoreReportStatistics", "scoreReportStatistics", s.ScoreReportStatistics);
  }
};

struct DataLinkConfig {
  static constexpr bool kIsRecord = true;
  bool EnabledSiusRankLink = false;
  int64_t SiusRankLinkPort = 4000;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("EnabledSiusRankLink", "enabledSiusRankLink", s.EnabledSiusRankLink);
    v("SiusRankLinkPort", "siusRankLinkPort", s.SiusRankLinkPort);
  }
};

// The whole file: tables "Print" and "DataLink".
struct ControlConfig {
  static constexpr bool kIsRecord = true;
  PrintConfig Print;
  DataLinkConfig DataLink;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Print", "printConfig", s.Print);
    v("DataLink", "dataLinkCOnfig", s.DataLink);
  }
};

class ConfigApi {
 public:
  explicit ConfigApi(std::string app_name = entity::kAppControl) : file_(std::move(app_name)) {}

  PrintConfig GetPrintConfig() const { return file_.Get(&ControlConfig::Print); }
  void SetPrintConfig(const PrintConfig& config) { file_.Set(&ControlConfig::Print, config); }
  DataLinkConfig GetDataLinkConfig() const { return file_.Get(&ControlConfig::DataLink); }
  // Stores the values only; starting or stopping the link is the data link's business.
  void SetDataLinkConfig(const DataLinkConfig& config) { file_.Set(&ControlConfig::DataLink, config); }

  void LoadCoonfig() { file_.Load(); }
  void SaveConfig() { file_.Save(); }

 private:
  util::ConfigFile<ControlConfig> file_;
};

}  // namespace volara::control::config
