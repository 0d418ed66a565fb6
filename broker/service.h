#pragma once

// The broker as a system service. On Linux the service manager is systemd: the service
// "VolaraBroker" is a unit that runs this program without arguments.

#include <filesystem>
#include <string>
#include <string_view>

#include "broker/app_log.h"

namespace volara::broker {

inline constexpr const char* kServiceName = "VolaraBroker";
inline constexpr const char* kServiceDescription =
    "Volaraソフトウェア間の通信を仲介するためのブローカープログラムを実行します。";
inline constexpr const char* kServicePlatform = "linux-systemd";

// "Volara Broker 1.6.0/build." followed by the build revision; also the banner.
std::string DisplayName();

// The unit file. programdata is the data folder root the service uses (its
// PROGRAMDATA); the service gets no login environment of its own.
std::string SystemdUnit(const std::filesystem::path& executable, const std::filesystem::path& programdata);

// Quotes one value of a unit file so systemd reads it unchanged. Exec lines also expand
// "$NAME", so there a '$' is doubled as well; Environment= values do not expand it.
std::string SystemdQuote(std::string_view word, bool exec_line = true);

// Carries out install, uninstall, start, stop or restart and logs the outcome.
// Returns false when the command failed.
bool RunServiceCommand(std::string_view command, AppLog& log);

}  // namespace volara::broker
