#include "common/util/config.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::util::detail {

std::optional<toml::table> ReadConfigTable(const std::string& app_name) {
  fs::path path = GetSystemDataDirFullPath(app_name, {"config.toml"});
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    VLOG_INFO("No configuration file; defaults are used.", {"Path", path.string()});
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    VLOG_WARN("Configuration file cannot be read; defaults are used.", {"Path", path.string()});
    return std::nullopt;
  }
  try {
    return toml::parse(ss.str(), path.string());
  } catch (const toml::parse_error& e) {
    VLOG_WARN_E("Configuration file is not valid TOML; defaults are used.", std::string(e.description()),
                {"Path", path.string()}, {"Line", e.source().begin.line});
    return std::nullopt;
  }
}

void WriteConfigTable(const std::string& app_name, const toml::table& table) {
  InitSystemDir(app_name);
  fs::path path = GetSystemDataDirFullPath(app_name, {"config.toml"});
  std::ostringstream ss;
  ss << table << '\n';
  std::string text = ss.str();
  // Written beside the file and renamed over it, so a crash mid-write never leaves half a configuration.
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      VLOG_WARN("Configuration file cannot be written.", {"Path", tmp.string()});
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    VLOG_WARN_E("Configuration file cannot be replaced.", ec.message(), {"Path", path.string()});
    fs::remove(tmp, ec);
  }
}

}  // namespace volara::util::detail
