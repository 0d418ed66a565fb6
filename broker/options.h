#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/util/result.h"

namespace volara::broker {

inline constexpr const char* kDefaultPort = "9883";

struct Options {
  std::string port = kDefaultPort;
  // The first argument when it is not an option; a service command when it names one.
  std::string command;
  bool help = false;
  bool version = false;  // -version / --version
};

// Reads "-p PORT" (also "-p=PORT", "--p PORT") from the arguments before the first one
// that is not an option, and the command from the first argument only. An unknown option
// or a missing value is an error.
util::Result<Options> ParseOptions(const std::vector<std::string_view>& args);

std::string Usage(std::string_view program);

// The service commands that go to the service manager.
bool IsServiceCommand(std::string_view command);

// A port text becomes a listener port only when it is a number from 1 to 65535; it is
// written into mosquitto's configuration, so nothing else may pass.
util::Result<int> ParsePort(std::string_view text);

}  // namespace volara::broker
