#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/entity/entity.h"
#include "control/pkg/shootevent/shooting_event_manager.h"
#include "tools/fuzz/fuzz_check.h"

namespace fs = std::filesystem;

// An event template as found in the "event" folder: installation data, but edited by hand. It is read
// from a real file through the same function the project uses; whatever loads names its own file and
// writes back a template that loads the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volara;
  static const fs::path dir = [] {
    char pattern[] = "/tmp/volara-template-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return fs::path(made);
  }();
  {
    std::ofstream out(dir / "t.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = control::shootevent::LoadEventTemplate(dir, "t.json");
  if (!loaded) return 0;
  FUZZ_CHECK(loaded->FileName == "t.json");
  const std::string once = entity::Encode(*loaded);
  {
    std::ofstream out(dir / "t.json", std::ios::binary | std::ios::trunc);
    out << once;
  }
  auto again = control::shootevent::LoadEventTemplate(dir, "t.json");
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(entity::Encode(*again) == once);
  return 0;
}
