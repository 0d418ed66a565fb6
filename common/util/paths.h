#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace volara::util {

namespace fs = std::filesystem;

// $PROGRAMDATA/Volara/<app>/<parts...>; without PROGRAMDATA, $XDG_DATA_HOME (default ~/.local/share).
fs::path GetSystemDataDirFullPath(const std::string& app_name,
                                  std::initializer_list<std::string_view> parts = {});
// The same folder, created with its parents; errors are ignored.
void InitSystemDir(const std::string& app_name, std::initializer_list<std::string_view> parts = {});
// The running executable's folder joined with the parts.
fs::path GetExeDirFullPath(std::initializer_list<std::string_view> parts = {});
// The system temporary folder ($TMPDIR, else /tmp).
fs::path SystemTempDir();
// <temp>/<folder>/<ULID>[.<ext>]; creates the folder, not the file.
fs::path GenerateTempFilePath(std::string_view folder, std::string_view extension);
// A new monotonic ULID text (26 characters, Crockford base-32).
std::string NewUlid();

}  // namespace volara::util
