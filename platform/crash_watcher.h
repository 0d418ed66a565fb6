#pragma once

// The crash watcher: a program re-runs itself (/proc/self/exe, same arguments) as a watched child and
// only waits for it. The child's error output passes through the watcher, which looks for a fault
// report: the child's own (a fatal signal or an uncaught exception, written by the handlers that
// InstallFaultReporters sets up) or a sanitizer's. When the child dies of a fault, the watcher logs
// "Panicked!" with the report in field Detail, prints "Panicked!\n\n<report>\n" on stdout and ends with
// 1; otherwise it ends with the child's exit code. SIGINT and SIGTERM reach the child, so Ctrl+C closes
// the program in an orderly way.

#include <optional>
#include <string>

namespace volara::platform {

inline constexpr const char* kWatchedChildEnv = "VOLARA_WATCHED_CHILD";

// In the watcher: runs the child and returns the code to exit with. In the child: sets up the fault
// reporters and returns nullopt, and the program goes on.
std::optional<int> RunCrashWatcher(int argc, char** argv);

// Writes a fault report to stderr on a fatal signal or when std::terminate is reached.
void InstallFaultReporters();

// What the watcher makes of the child's end: the report when it was a fault, nullopt otherwise.
// `status` is a waitpid status; `errors` is what the child wrote to stderr.
std::optional<std::string> FaultReport(int status, const std::string& errors);

}  // namespace volara::platform
