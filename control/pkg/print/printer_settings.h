#pragma once

// The printer settings that control takes from "printer.json" (written only by the print program):
// paper size and orientation. Everything else in the file belongs to the print program.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace volara::control::print {

struct PaperSettings {
  uint64_t width_mm = 210;
  uint64_t height_mm = 297;
  bool landscape = false;
};

// Without a file: 210 x 297 mm portrait. A file that cannot be read or is not JSON gives 0 x 0 mm
// portrait; each value that is missing or of the wrong type counts as 0 or false on its own.
PaperSettings ReadPrinterSettings(const std::filesystem::path& path);

// The same from the file's text.
PaperSettings ParsePrinterSettings(std::string_view text);

}  // namespace volara::control::print
