#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "control/pkg/print/printer_settings.h"
#include "tools/fuzz/fuzz_check.h"

// "printer.json" is written by the print program, not by us. Whatever it holds, the paper size control
// uses is the stated size in whole millimetres, never a wrapped-around number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto paper = volara::control::print::ParsePrinterSettings(text);
  // No hundredths-of-an-inch value in 64 bits gives more millimetres than this.
  constexpr uint64_t kLargest = UINT64_MAX / 1000 * 254 + 254;
  FUZZ_CHECK(paper.width_mm <= kLargest);
  FUZZ_CHECK(paper.height_mm <= kLargest);
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  // With one member of each, the value read is plain to see.
  if (j.is_object() && j.size() == 1 && j.contains("PaperSize") && j["PaperSize"].is_object()) {
    const auto& p = j["PaperSize"];
    if (p.size() == 1 && p.contains("Width") && p["Width"].is_number_unsigned()) {
      const unsigned __int128 exact = static_cast<unsigned __int128>(p["Width"].get<uint64_t>()) * 254 / 1000;
      FUZZ_CHECK(paper.width_mm == exact);
    }
  }
  return 0;
}
