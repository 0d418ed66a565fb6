#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/entity/json.h"
#include "common/util/config.h"
#include "common/util/logger.h"
#include "common/util/paths.h"
#include "control/pkg/config/config_api.h"
#include "lane/pkg/config/config_api.h"
#include "tools/fuzz/fuzz_check.h"
#include "view/pkg/config/config_api.h"

namespace fs = std::filesystem;

namespace {

// Each program reads its file over its defaults and at once writes it back, as at start-up; the file it
// wrote must read back as the same configuration, or a restart would change the settings by itself.
template <class Config>
void LoadAndSave(const std::string& app, std::string_view text) {
  const fs::path file = volara::util::GetSystemDataDirFullPath(app, {"config.toml"});
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Config first{};
  volara::util::LoadCoonfig(app, first);
  volara::util::SaveConfig(app, first);
  Config second{};
  volara::util::LoadCoonfig(app, second);
  FUZZ_CHECK(volara::entity::Encode(second) == volara::entity::Encode(first));
}

}  // namespace

// The first byte picks the program whose config.toml the rest is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    char pattern[] = "/tmp/volara-config-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    setenv("PROGRAMDATA", made, 1);
    volara::util::SetConsoleLogging(false);
    for (const char* app : {"Volara Lane", "Volara Control", "Volara View"}) volara::util::InitSystemDir(app);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      LoadAndSave<volara::lane::config::LaneConfig>("Volara Lane", text);
      break;
    case 1:
      LoadAndSave<volara::control::config::ControlConfig>("Volara Control", text);
      break;
    default:
      LoadAndSave<volara::view::config::ViewFileConfig>("Volara View", text);
      break;
  }
  return 0;
}
