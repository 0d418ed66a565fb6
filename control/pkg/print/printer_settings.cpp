#include "control/pkg/print/printer_settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace volara::control::print {
namespace {

using Json = nlohmann::json;

// The print program may write its members in any letter case.
const Json* Member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
      return &it.value();
    }
  }
  return nullptr;
}

// Hundredths of an inch to whole millimetres, remainder dropped. Split so that no value the file may hold
// wraps around on the way (the product alone overflows past 72 * 10^15 hundredths of an inch).
uint64_t HundredthsInchToMm(const Json* v) {
  if (v == nullptr || !v->is_number_unsigned()) return 0;
  const uint64_t hundredths = v->get<uint64_t>();
  return hundredths / 1000 * 254 + hundredths % 1000 * 254 / 1000;
}

}  // namespace

PaperSettings ParsePrinterSettings(std::string_view text) {
  PaperSettings s{0, 0, false};
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return s;
  if (const Json* paper = Member(j, "PaperSize")) {
    s.width_mm = HundredthsInchToMm(Member(*paper, "Width"));
    s.height_mm = HundredthsInchToMm(Member(*paper, "Height"));
  }
  if (const Json* landscape = Member(j, "Landscape"); landscape != nullptr && landscape->is_boolean()) {
    s.landscape = landscape->get<bool>();
  }
  return s;
}

PaperSettings ReadPrinterSettings(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return PaperSettings{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return PaperSettings{0, 0, false};
  std::ostringstream text;
  text << in.rdbuf();
  return ParsePrinterSettings(text.str());
}

}  // namespace volara::control::print
