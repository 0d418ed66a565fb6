/*
 * Works out the broker's paths from the environment and from /proc on each call, keeping nothing
 * between calls and creating no folders.
 */
#include "broker/data_folder.h"

#include <cstdlib>
#include <system_error>

namespace volara::broker {
namespace {

std::filesystem::path FromEnv(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset, so DataFolder moves on to its next choice.
  if (value == nullptr || *value == '\0') return {};
  return value;
}

}  // namespace

std::filesystem::path DataFolder() {
  std::filesystem::path base = FromEnv("PROGRAMDATA");
  if (base.empty()) base = FromEnv("XDG_DATA_HOME");
  if (base.empty()) {
    const std::filesystem::path home = FromEnv("HOME");
    base = (home.empty() ? std::filesystem::path(".") : home) / ".local" / "share";
  }
  return base / "Volara" / kAppName;
}

std::filesystem::path AppLogFolder() { return DataFolder() / "AppLog"; }

std::filesystem::path AccountsFile() { return DataFolder() / "accounts"; }

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Passing error again keeps current_path from throwing; if it fails too, the result is an empty
  // path.
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

}  // namespace volara::broker
