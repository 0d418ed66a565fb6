/*
 * Splits the arguments into the help and version flags, the program's own options and operands in
 * `rest`, and whatever an optional layer takes for itself; the usage text is built from the same
 * option declarations. The first argument that is malformed or unknown ends the parse with an
 * error.
 */
#include "platform/command_line/command_line.h"

#include <algorithm>

namespace volara::platform {

util::Result<ParsedCommandLine> ParseCommandLine(int argc, char** argv, const std::vector<ExtraOption>& extra,
                                                 const LayerOption& layer) {
  ParsedCommandLine o;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" is an operand. After "--" everything is, even text that starts with a dash.
    if (operands_only || arg == "-" || !arg.starts_with("-")) {
      o.rest.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    // "--serve=F" gives "--serve"; without "=" the name is the whole argument.
    const std::string_view name = arg.substr(0, arg.find('='));
    auto known =
        std::find_if(extra.begin(), extra.end(), [&](const ExtraOption& e) { return e.name == name; });
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (known != extra.end()) {
      o.rest.emplace_back(arg);
      // The value is the next argument, taken as it is even if it starts with a dash. With "=" it
      // is already part of `arg`.
      if (!known->value.empty() && name == arg) {
        if (i + 1 >= argc)
          return util::Fail(util::ErrorKind::kInvalidArgument, std::string(name) + " needs " + known->value);
        o.rest.emplace_back(argv[++i]);
      } else if (known->value.empty() && name != arg) {
        return util::Fail(util::ErrorKind::kInvalidArgument, std::string(name) + " takes no value");
      }
    } else {
      // The layer gets `i` by reference, so it can step past a value.
      util::Result<bool> taken = layer ? layer(argc, argv, i) : util::Result<bool>(false);
      if (!taken) return util::Fail(taken.error());
      if (!*taken)
        return util::Fail(util::ErrorKind::kInvalidArgument, "unknown option: " + std::string(arg));
    }
  }
  return o;
}

std::string CommandLineUsage(const CommandLine& c, const std::vector<UsageLine>& layer) {
  std::string out = "usage: " + c.program + " [OPTIONS]";
  if (!c.operands.empty()) out += " " + c.operands;
  out += "\n";
  if (!c.summary.empty()) out += c.summary + "\n";
  out += "\noptions:\n";
  std::vector<UsageLine> lines = layer;
  for (const auto& e : c.options)
    lines.push_back({e.value.empty() ? e.name : e.name + " " + e.value, e.help});
  lines.push_back({"-h, --help", "show this help and exit"});
  lines.push_back({"--version", "show the version and exit"});
  for (const auto& l : lines) {
    std::string left = "  " + l.left;
    // Text that fills the 30 columns gets two spaces instead, so it never runs into the help.
    if (left.size() < 30)
      left.resize(30, ' ');
    else
      left += "  ";
    out += left + l.help + "\n";
  }
  return out;
}

}  // namespace volara::platform
