#include <cstdint>
#include <string>
#include <string_view>

#include "control/pkg/csv/csv.h"
#include "control/pkg/project/text_rules.h"
#include "tools/fuzz/fuzz_check.h"

// A start-list file as a spreadsheet, an editor or a hostile hand may leave it. Whatever parses must be
// rectangular and must come back unchanged after the export's quoting, so an exported file re-imports
// as it was; every cell goes through the import's cell rules.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volara::control;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = csv::Parse(text);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().line >= 1);
    return 0;
  }
  std::string written;
  for (const auto& record : *parsed) {
    FUZZ_CHECK(record.size() == parsed->front().size());
    for (size_t i = 0; i < record.size(); ++i) {
      const std::string& cell = record[i];
      FUZZ_CHECK(project::CodePointCount(cell) <= cell.size());
      int64_t number = 0;
      if (!project::ParseDecimal(cell, number)) FUZZ_CHECK(number == 0);
      if (i > 0) written += ',';
      csv::AppendQuoted(written, cell);
    }
    written += '\n';
  }
  // A line break inside quotes reads as LF whichever way the file wrote it (spreadsheets on Windows write
  // CRLF), so a cell that held CR LF comes back as LF: the one change a round trip may make.
  auto again = csv::Parse(written);
  FUZZ_CHECK(again.has_value());
  for (auto& record : *parsed)
    for (auto& cell : record)
      for (size_t at = cell.find("\r\n"); at != std::string::npos; at = cell.find("\r\n", at + 1))
        cell.erase(at, 1);
  FUZZ_CHECK(*again == *parsed);
  return 0;
}
