#pragma once

#include <filesystem>

namespace volara::broker {

inline constexpr const char* kAppName = "Volara Broker";

// The broker's data folder: "Volara/Volara Broker" under $PROGRAMDATA, else under
// $XDG_DATA_HOME, else under ~/.local/share.
std::filesystem::path DataFolder();

// applog.log and mosquitto.log live here.
std::filesystem::path AppLogFolder();

// The account list, in mosquitto_passwd's format.
std::filesystem::path AccountsFile();

// The folder holding this program's executable, read from /proc/self/exe.
std::filesystem::path ExecutableFolder();

}  // namespace volara::broker
