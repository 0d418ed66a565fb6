/*
 * Turns argv into an Options value that takes precedence over config.toml. The shared parser works
 * from the option list in ResultsCommandLine; what it leaves in rest is read by ParseOptions,
 * which passes each address through ParseHostPort. The first error ends the parsing and is
 * returned. An option that was not given stays empty, so the caller knows to keep the configured
 * value.
 */
#include "results/app/options.h"

#include <charconv>

#include "volara_revision.h"

namespace volara::results::app {

util::Result<HostPort> ParseHostPort(std::string_view text) {
  // The last colon parts host and port, so in "[::1]:8080" the colons of the address stay with the
  // host. A colon at 0 means an empty host; refusing it also keeps host.front() below valid.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    return util::Fail(util::ErrorKind::kInvalidArgument, "\"" + std::string(text) + "\" is not HOST:PORT");
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3)
      return util::Fail(util::ErrorKind::kInvalidArgument, "\"" + std::string(text) + "\" is not HOST:PORT");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "\"" + std::string(text) + "\": write an IPv6 address in brackets, as [::1]:8080");
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is not a digit, so "80a" is caught by end falling
  // short of the text's end; a number too large for unsigned is caught by ec.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
      port > 65535)
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "\"" + std::string(port_text) + "\" is not a TCP port number (1 to 65535)");
  return HostPort{std::string(host), static_cast<uint16_t>(port)};
}

platform::CommandLine ResultsCommandLine() {
  return {
      "results",
      std::string(VOLARA_VERSION) + "/build." + VOLARA_REVISION,
      "",
      "The range's public live results website: follows the lanes on the broker and serves their rankings.",
      {
          {"--broker", "HOST:PORT",
           "the range's MQTT broker (default: [Broker] of config.toml, 127.0.0.1:9883)"},
          {"--listen", "ADDR:PORT",
           "where the website listens (default: [Web] of config.toml, 127.0.0.1:8080); 0.0.0.0:8080 opens it "
           "to the range network"},
      }};
}

util::Result<Options> ParseOptions(int argc, char** argv) {
  const platform::CommandLine line = ResultsCommandLine();
  util::Result<platform::ParsedCommandLine> parsed = platform::ParseCommandLine(argc, argv, line.options);
  if (!parsed) return util::Fail(parsed.error());
  Options options;
  options.help = parsed->help;
  options.version = parsed->version;
  for (size_t i = 0; i < parsed->rest.size(); ++i) {
    std::string_view arg = parsed->rest[i];
    // Without "=" find gives npos and name is the whole argument, so name == arg below means that
    // the value is the next argument.
    std::string_view name = arg.substr(0, arg.find('='));
    if (name != "--broker" && name != "--listen")
      return util::Fail(util::ErrorKind::kInvalidArgument, "results takes no operands: " + std::string(arg));
    if (name == arg && i + 1 >= parsed->rest.size())
      return util::Fail(util::ErrorKind::kInvalidArgument, std::string(name) + " needs HOST:PORT");
    // ++i consumes the value, so the loop does not take it for an operand.
    std::string_view value = name == arg ? std::string_view(parsed->rest[++i]) : arg.substr(name.size() + 1);
    auto hp = ParseHostPort(value);
    if (!hp) return util::Fail(hp.error().Within(name));
    (name == "--broker" ? options.broker : options.listen) = *hp;
  }
  return options;
}

}  // namespace volara::results::app
