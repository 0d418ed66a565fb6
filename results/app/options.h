#pragma once

// results' command line: options over config.toml.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
std::expected<HostPort, std::string> ParseHostPort(std::string_view text);
// --broker HOST:PORT, --listen ADDR:PORT (also with "="), --help, --version. Anything else is an error.
std::expected<Options, std::string> ParseOptions(const std::vector<std::string_view>& args);
std::string Usage(std::string_view program);

}  // namespace volara::results::app
