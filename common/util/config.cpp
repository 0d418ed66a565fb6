#include "common/util/config.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::util::detail {

namespace {

// TOML allows only ASCII outside strings and comments. The TOML library's table of Unicode whitespace is
// wrong for whole blocks of characters met there (U+00A1 to U+0499, most of U+2C5E to U+3057, U+FB26 to
// U+FEFE) and runs into undefined behaviour instead of reporting the syntax error, so such a file is
// refused here, as any other malformed file. A leading byte-order mark is the library's to skip.
bool HasNonAsciiOutsideStrings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto skip_string = [&text](size_t i, std::string_view close, bool escapes) {
    while (i < text.size() && text.substr(i, close.size()) != close) {
      if (close.size() == 1 && text[i] == '\n') return i;  // an unclosed one-line string: a syntax error
      i += escapes && text[i] == '\\' ? 2 : 1;
    }
    i += close.size();
    // A multi-line string may end in one or two more quotes than its delimiter.
    while (close.size() == 3 && i < text.size() && text[i] == close[0]) ++i;
    return i;
  };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '#') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return false;
    } else if (c == '"' || c == '\'') {
      const std::string_view triple = c == '"' ? R"(""")" : "'''";
      const bool multi = text.substr(i, 3) == triple;
      i = skip_string(i + (multi ? 3 : 1), multi ? triple : triple.substr(0, 1), c == '"');
    } else if (c >= 0x80) {
      return true;
    } else {
      ++i;
    }
  }
  return false;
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
  if (HasNonAsciiOutsideStrings(text)) {
    VLOG_WARN("Configuration file is not valid TOML; defaults are used.", {"Path", path.string()},
              {"Detail", "a non-ASCII character outside a string or comment"});
    return std::nullopt;
  }
  try {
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
