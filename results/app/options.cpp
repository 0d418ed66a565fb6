#include "results/app/options.h"

#include <charconv>

namespace volara::results::app {

std::expected<HostPort, std::string> ParseHostPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::unexpected("\"" + std::string(text) + "\" is not HOST:PORT");
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return std::unexpected("\"" + std::string(text) + "\" is not HOST:PORT");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::unexpected("\"" + std::string(text) + "\": write an IPv6 address in brackets, as [::1]:8080");
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
      port > 65535)
    return std::unexpected("\"" + std::string(port_text) + "\" is not a TCP port number (1 to 65535)");
  return HostPort{std::string(host), static_cast<uint16_t>(port)};
}

std::expected<Options, std::string> ParseOptions(const std::vector<std::string_view>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--broker" && name != "--listen") return std::unexpected("unknown option: " + std::string(arg));
    if (!value) {
      if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs HOST:PORT");
      value = args[++i];
    }
    auto hp = ParseHostPort(*value);
    if (!hp) return std::unexpected(std::string(name) + ": " + hp.error());
    (name == "--broker" ? options.broker : options.listen) = *hp;
  }
  return options;
}

std::string Usage(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [--broker HOST:PORT] [--listen ADDR:PORT]\n"
         "The range's public live results website: follows the lanes on the broker and serves their rankings.\n"
         "  --broker HOST:PORT   the range's MQTT broker (default: [Broker] of config.toml, 127.0.0.1:9883)\n"
         "  --listen ADDR:PORT   where the website listens (default: [Web] of config.toml, 127.0.0.1:8080);\n"
         "                       0.0.0.0:8080 opens it to the range network\n"
         "  --help               this text\n"
         "  --version            the version and build\n";
}

}  // namespace volara::results::app
