#pragma once

// Runs a helper program the way control's printing needs it: no shell (arguments go to the program
// as they are), no window or terminal of its own, standard output read and thrown away, waited for.
// This is where Windows would pass CREATE_NO_WINDOW; on Linux the child gets /dev/null as its
// input and its own process group, so it never takes the terminal of the program that started it.

#include <filesystem>
#include <string>
#include <vector>

namespace volara::control::print {

struct ProcessResult {
  bool ok = false;    // started and exited with status 0
  std::string error;  // why not, with the tail of the program's error output
};

ProcessResult RunHidden(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace volara::control::print
