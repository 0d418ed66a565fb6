#include "common/util/config.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::util::detail {

namespace {

// toml++ 3.3's table of non-ASCII whitespace is wrong for three blocks of characters (U+00A1 to U+0499,
// U+2C5E to U+3057 but U+3000, U+FB26 to U+FEFE): meeting one where whitespace may stand takes it into
// undefined behaviour instead of a syntax error. Inside a string any of them is fine. So a copy with each
// such character swapped for a harmless one of the same length is read first: only when that copy is valid
// TOML, where every such character can only sit inside a string, is the file itself read.
bool MisreadByTheParser(char32_t cp) {
  return (cp >= 0xA1 && cp <= 0x499) || (cp >= 0x2C5E && cp <= 0x3057 && cp != 0x3000) ||
         (cp >= 0xFB26 && cp <= 0xFEFE);
}

std::string WithoutMisreadCharacters(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = [&out](size_t at) { return static_cast<unsigned char>(out[at]); };
    const auto continuation = [&](size_t at) { return at < out.size() && (b(at) & 0xC0) == 0x80; };
    if (b(i) >= 0xC2 && b(i) <= 0xDF && continuation(i + 1)) {
      if (MisreadByTheParser(((b(i) & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu)))
        out.replace(i, 2, "\xD2\xA0");  // U+04A0
      i += 1;
    } else if (b(i) >= 0xE0 && b(i) <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
      if (MisreadByTheParser(((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu)))
        out.replace(i, 3, "\xE4\xB8\x80");  // U+4E00
      i += 2;
    }
  }
  return out;
}

}  // namespace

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
  const std::string text = ss.str();
  try {
    if (std::string harmless = WithoutMisreadCharacters(text); harmless != text)
      (void)toml::parse(harmless, path.string());
    return toml::parse(text, path.string());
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
