#pragma once

// results' command line, declared to the command line every program shares: options over config.toml.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/util/result.h"
#include "platform/command_line/command_line.h"

namespace volara::results::app {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

struct Options {
  std::optional<HostPort> broker;
  std::optional<HostPort> listen;
  bool help = false;
  bool version = false;
};

// "HOST:PORT", "[v6]:PORT"; the port from 1 to 65535.
util::Result<HostPort> ParseHostPort(std::string_view text);

// results' line for the shared parser and usage: --broker HOST:PORT and --listen ADDR:PORT.
platform::CommandLine ResultsCommandLine();
// --help and --version as every program, --broker and --listen (also with "="); anything else is an error.
util::Result<Options> ParseOptions(int argc, char** argv);

}  // namespace volara::results::app
