/*
 * Reads the command line in one pass and stops at the first argument that is not an option. The
 * port stays text here; Launch has ParsePort check it, so "-p abc" gets through ParseOptions and
 * fails when the broker starts.
 */
#include "broker/options.h"

#include <array>
#include <charconv>
#include <optional>

#include "common/util/result.h"

namespace volara::broker {

util::Result<Options> ParseOptions(const std::vector<std::string_view>& args) {
  Options options;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      // Stepping past "--" makes i at least 1, so the argument after it cannot become the command.
      ++i;
      break;
    }
    // A lone "-" also ends the options.
    if (arg.size() < 2 || arg.front() != '-') break;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      // "-p=" gives an empty value, not a missing one, so the next argument is not consumed.
      value = arg.substr(equals + 1);
    }
    if (name == "h" || name == "help") {
      options.help = true;
      continue;
    }
    if (name == "version") {
      options.version = true;
      continue;
    }
    if (name != "p")
      return util::Fail(util::ErrorKind::kInvalidArgument,
                        "flag provided but not defined: -" + std::string(name));
    if (!value) {
      if (i + 1 >= args.size())
        return util::Fail(util::ErrorKind::kInvalidArgument, "flag needs an argument: -p");
      // Taken whatever it looks like: "-p -h" sets the port to "-h".
      value = args[++i];
    }
    options.port = std::string(*value);
  }
  // Only the very first argument can be a command: "broker -p 1884 install" runs a broker.
  if (i == 0 && !args.empty()) options.command = std::string(args[0]);
  return options;
}

std::string Usage(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [-p port] | install|uninstall|start|stop|restart\n"
         "  -h, -help\n"
         "    \tShow this help.\n"
         "  -p string\n"
         "    \tBroker port number. (default \"" +
         kDefaultPort +
         "\")\n"
         "  -version\n"
         "    \tShow the version.\n";
}

bool IsServiceCommand(std::string_view command) {
  static constexpr std::array<std::string_view, 5> kCommands = {"install", "uninstall", "start", "stop",
                                                                "restart"};
  for (const auto known : kCommands) {
    if (command == known) return true;
  }
  return false;
}

util::Result<int> ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars accepts a minus but no plus or leading blank, and stops at the first other
  // character: "18a4" yields 18 with end at the "a", which the end check rejects.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "\"" + std::string(text) + "\" is not a TCP port number (1 to 65535)");
  }
  return port;
}

}  // namespace volara::broker
