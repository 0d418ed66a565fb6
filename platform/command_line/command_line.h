#pragma once

// The command line every program answers the same way: --help prints the usage and --version the version
// (both before any file is touched), an option the program does not know is refused with the usage, and the
// program's own options are declared once, for the parser and the usage alike. The desktop programs add the
// window's options on top (platform/program.h); a program without a page (results) uses this alone.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/result.h"

namespace volara::platform {

// An option of the program itself, passed on in the parsed `rest` (with its value) for the program to read.
struct ExtraOption {
  std::string name;   // "--serve"
  std::string value;  // the value's name in the usage ("FILE"), empty for a flag
  std::string help;   // one line
};

struct CommandLine {
  std::string program;               // "lane"
  std::string version;               // "1.6.0/build.abc1234"
  std::string operands;              // "[PROJECT-FILE]", empty for none
  std::string summary;               // one line under the usage
  std::vector<ExtraOption> options;  // the program's own
};

struct ParsedCommandLine {
  // The program's own options as given ("--serve=F", or "--serve" then "F") and the operands, in order.
  std::vector<std::string> rest;
  bool help = false;     // --help / -h
  bool version = false;  // --version
};

// A layer's own option: takes argv[i] (and may advance i past its value) and answers true, or answers false
// when the argument is not its; a malformed one of its own is an error.
using LayerOption = std::function<util::Result<bool>(int argc, char** argv, int& i)>;

// A malformed or unknown option is an error (kInvalidArgument) that names it.
util::Result<ParsedCommandLine> ParseCommandLine(int argc, char** argv, const std::vector<ExtraOption>& extra,
                                                 const LayerOption& layer = {});

// One line of the usage's option list.
struct UsageLine {
  std::string left;  // "--port PORT"
  std::string help;
};

// "usage: <program> [OPTIONS] <operands>", the summary, then the layer's lines, the program's own options,
// --help and --version.
std::string CommandLineUsage(const CommandLine& command_line, const std::vector<UsageLine>& layer = {});

}  // namespace volara::platform
