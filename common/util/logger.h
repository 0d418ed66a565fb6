#pragma once

// The process-wide structured logger: JSON lines in AppLog/applog.log of the program's data folder
// (rotated at 5 MB, rotated files kept) and a readable form on stdout. Call sites check the level
// before building fields, so trace lines cost nothing when they are not written:
//
//   VLOG_DEBUG("Mqtt message is subscribed.", {"Topic", topic}, {"QoS", qos});
//   VLOG_ERROR_E("MQTT Connection error.", error_text);

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace volara::util {

enum class Level { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

struct LogField {
  std::string key;
  nlohmann::ordered_json value;
};

// Lines below the minimum level are dropped. Before InitLogger the logger writes to stdout only.
bool LogEnabled(Level level);
void Log(Level level, std::string_view message, std::initializer_list<LogField> fields = {},
         std::string_view error = {});

// Sets up the logger for a program: minimum level, the AppLog folder, the rotating file.
void InitLogger(const std::string& app_name, Level min_level);

// For tests: a smaller rotation size, and back to stdout-only at debug level.
void SetLogRotationBytes(uint64_t bytes);
void ResetLoggerForTest();
// Silences the console form (benchmarks, fuzzers).
void SetConsoleLogging(bool enabled);

}  // namespace volara::util

#define VLOG_AT(level, msg, ...)                                                           \
  do {                                                                                     \
    if (::volara::util::LogEnabled(level)) ::volara::util::Log(level, msg, {__VA_ARGS__}); \
  } while (0)
#define VLOG_AT_E(level, msg, err, ...)                                                         \
  do {                                                                                          \
    if (::volara::util::LogEnabled(level)) ::volara::util::Log(level, msg, {__VA_ARGS__}, err); \
  } while (0)

#define VLOG_TRACE(msg, ...) VLOG_AT(::volara::util::Level::kTrace, msg, __VA_ARGS__)
#define VLOG_DEBUG(msg, ...) VLOG_AT(::volara::util::Level::kDebug, msg, __VA_ARGS__)
#define VLOG_INFO(msg, ...) VLOG_AT(::volara::util::Level::kInfo, msg, __VA_ARGS__)
#define VLOG_WARN(msg, ...) VLOG_AT(::volara::util::Level::kWarn, msg, __VA_ARGS__)
#define VLOG_ERROR(msg, ...) VLOG_AT(::volara::util::Level::kError, msg, __VA_ARGS__)
#define VLOG_WARN_E(msg, err, ...) VLOG_AT_E(::volara::util::Level::kWarn, msg, err, __VA_ARGS__)
#define VLOG_ERROR_E(msg, err, ...) VLOG_AT_E(::volara::util::Level::kError, msg, err, __VA_ARGS__)
#define VLOG_INFO_E(msg, err, ...) VLOG_AT_E(::volara::util::Level::kInfo, msg, err, __VA_ARGS__)
