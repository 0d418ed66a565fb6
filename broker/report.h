#pragma once

// The plugin inside mosquitto reports to the broker program over a pipe, one line per
// report: a tag, a TAB and the text. The program owns the log (time stamp, colours, file
// rotation); the plugin only says what happened. A line is written with one write() of
// less than PIPE_BUF bytes, so it always arrives whole.

#include <string_view>

namespace volara::broker::report {

inline constexpr std::string_view kReady = "READY";      // mosquitto is serving its listener
inline constexpr std::string_view kInfo = "INFO";        // a normal log line
inline constexpr std::string_view kError = "ERROR";      // an error log line
inline constexpr std::string_view kNew = "NEW";          // text follows "New client"
inline constexpr std::string_view kRemoved = "REMOVED";  // text follows "Removed client"

// Longest text the plugin sends; longer texts are cut so a report stays atomic.
inline constexpr std::size_t kMaxText = 3000;

// The mosquitto option carrying the pipe's file descriptor, and the accounts file path.
inline constexpr std::string_view kOptionReportFd = "report_fd";
inline constexpr std::string_view kOptionAccounts = "accounts";

}  // namespace volara::broker::report
