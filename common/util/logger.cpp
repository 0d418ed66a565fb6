/*
 * Turns each log call into one JSON line for the file and one coloured line for stdout. Both are
 * formatted outside the mutex and written under it, so lines from different threads do not mix.
 * The level check reads an atomic and takes no lock. InitLogger supplies the folder and opens the
 * file; from then on Log counts the bytes written and rotates before a line would pass the limit.
 * When the file cannot be opened, its handle stays null and the console form carries on.
 */
#include "common/util/logger.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/entity/time.h"
#include "common/util/mutex.h"
#include "common/util/paths.h"

namespace volara::util {

namespace {

constexpr uint64_t kDefaultRotationBytes = 5ull * 1024 * 1024;

const char* LevelName(Level l) {
  switch (l) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
  }
  return "info";
}

const char* ConsoleLevel(Level l) {
  switch (l) {
    case Level::kTrace:
      return "\033[35mTRC\033[0m";
    case Level::kDebug:
      return "\033[33mDBG\033[0m";
    case Level::kInfo:
      return "\033[32mINF\033[0m";
    case Level::kWarn:
      return "\033[31mWRN\033[0m";
    case Level::kError:
      return "\033[1;31mERR\033[0m";
  }
  return "INF";
}

// Guards the file handle, its size and the settings below; lines are written whole under it.
struct LoggerState {
  util::Mutex mu;
  Level min_level GUARDED_BY(mu) = Level::kDebug;
  bool console GUARDED_BY(mu) = true;
  // Empty until InitLogger, and while it is empty OpenFile does nothing.
  std::filesystem::path dir GUARDED_BY(mu);
  std::FILE* file GUARDED_BY(mu) = nullptr;
  // Bytes in the open file, counted up by Log so that no write has to ask the file system.
  uint64_t size GUARDED_BY(mu) = 0;
  uint64_t rotation_bytes GUARDED_BY(mu) = kDefaultRotationBytes;
};

LoggerState& State() {
  static LoggerState* s = new LoggerState();  // never destroyed: threads may log during exit
  return *s;
}

// The level LogEnabled compares against, kept outside LoggerState so that a dropped line costs no
// lock.
std::atomic<int> g_min_level{static_cast<int>(Level::kDebug)};

// Names a rotated file by local time to the millisecond. With in_day = 34205007 the time part is
// 09-30-05.007: 34205007 / 3600000 = 9, 570 % 60 = 30, 34205 % 60 = 5 and the remainder is 7.
std::string RotationName(const entity::Time& now) {
  auto local = now.Instant() + std::chrono::seconds(now.OffsetSeconds());
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  long long in_day = std::chrono::duration_cast<std::chrono::milliseconds>(local - day).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "applog-%04d-%02u-%02uT%02lld-%02lld-%02lld.%03lld.log",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), in_day / 3600000, (in_day / 60000) % 60,
                (in_day / 1000) % 60, in_day % 1000);
  return buf;
}

void OpenFile(LoggerState& s) REQUIRES(s.mu) {
  if (s.dir.empty()) return;
  auto path = s.dir / "applog.log";
  // Append mode continues the log of an earlier run, and "e" keeps child programs started with
  // exec from inheriting the handle.
  s.file = std::fopen(path.c_str(), "ae");
  if (s.file == nullptr) return;
  std::error_code ec;
  // What an earlier run left counts towards the limit too.
  auto size = std::filesystem::file_size(path, ec);
  s.size = ec ? 0 : size;
}

void RotateIfNeeded(LoggerState& s, size_t incoming, const entity::Time& now) REQUIRES(s.mu) {
  // With a limit of 2000 and 1900 bytes written, a line of 100 still fits and one of 101 rotates
  // first. An empty file is never rotated, so a line longer than the whole limit is still written
  // in one piece.
  if (s.file == nullptr || s.size + incoming <= s.rotation_bytes || s.size == 0) return;
  std::fclose(s.file);
  s.file = nullptr;
  std::error_code ec;
  // If the name is taken, the loop cuts the four characters of ".log" and adds a counter:
  // "….007.log" becomes "….007-1.log".
  auto target = s.dir / RotationName(now);
  // Two rotations within one millisecond must not overwrite each other.
  for (int i = 1; std::filesystem::exists(target, ec); ++i)
    target = s.dir /
             (RotationName(now).substr(0, RotationName(now).size() - 4) + "-" + std::to_string(i) + ".log");
  // Should the rename fail, applog.log is still in place and OpenFile goes on appending to it.
  std::filesystem::rename(s.dir / "applog.log", target, ec);
  OpenFile(s);
}

std::string ConsoleTime(const entity::Time& now) {
  auto local = now.Instant() + std::chrono::seconds(now.OffsetSeconds());
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  long long us = std::chrono::duration_cast<std::chrono::microseconds>(local - day).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld.%06lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), us / 3600000000LL,
                (us / 60000000LL) % 60, (us / 1000000LL) % 60, us % 1000000LL);
  return buf;
}

}  // namespace

bool LogEnabled(Level level) {
  // Relaxed order is enough because no other data is read on the strength of this value.
  return static_cast<int>(level) >= g_min_level.load(std::memory_order_relaxed);
}

void Log(Level level, std::string_view message, std::initializer_list<LogField> fields,
         std::string_view error) {
  if (!LogEnabled(level)) return;
  // Taken once, so the JSON line, the console line and a rotated file's name all carry the same
  // moment.
  auto now = entity::Time::Now();
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["level"] = LevelName(level);
  line["time"] = now.Format();
  if (!error.empty()) line["error"] = std::string(error);
  // Fields are assigned by key, so one named "level", "time" or "error" replaces the value above,
  // and a field named "message" is replaced below.
  for (const auto& f : fields) line[f.key] = f.value;
  line["message"] = std::string(message);
  // Indent -1 keeps the record on one line, and line breaks inside strings are escaped. Bytes that
  // are not valid UTF-8 are replaced, where the default handler would throw out of a log call.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';

  std::string console;
  auto& s = State();
  bool want_console;
  {
    // Held only to read the setting; the console text is then built without blocking other
    // threads.
    util::MutexLock lock(s.mu);
    want_console = s.console;
  }
  if (want_console) {
    console = ConsoleTime(now) + " " + ConsoleLevel(level) + " " + std::string(message);
    if (!error.empty()) console += " \033[36merror=\033[0m" + std::string(error);
    for (const auto& f : fields)
      console += " \033[36m" + f.key + "=\033[0m" +
                 (f.value.is_string()
                      ? f.value.get<std::string>()
                      : f.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    console += '\n';
  }

  util::MutexLock lock(s.mu);
  // Asked again because the setting may have changed while the mutex was free.
  if (s.console) {
    std::fwrite(console.data(), 1, console.size(), stdout);
    std::fflush(stdout);
  }
  if (s.file != nullptr) {
    RotateIfNeeded(s, text.size(), now);
    // Rotation closes the old handle and may fail to open a new one.
    if (s.file != nullptr) {
      std::fwrite(text.data(), 1, text.size(), s.file);
      std::fflush(s.file);
      s.size += text.size();
    }
  }
}

// May be called again: the earlier file is closed before the new one is opened.
void InitLogger(const std::string& app_name, Level min_level) {
  g_min_level.store(static_cast<int>(min_level));
  InitSystemDir(app_name, {"AppLog"});
  auto& s = State();
  util::MutexLock lock(s.mu);
  s.min_level = min_level;
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.dir = GetSystemDataDirFullPath(app_name, {"AppLog"});
  OpenFile(s);
}

void SetLogRotationBytes(uint64_t bytes) {
  auto& s = State();
  util::MutexLock lock(s.mu);
  s.rotation_bytes = bytes;
}

void SetConsoleLogging(bool enabled) {
  auto& s = State();
  util::MutexLock lock(s.mu);
  s.console = enabled;
}

// Leaves the console setting as it is, so a test that silenced it must switch it back on.
void ResetLoggerForTest() {
  auto& s = State();
  util::MutexLock lock(s.mu);
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.dir.clear();
  s.size = 0;
  s.rotation_bytes = kDefaultRotationBytes;
  s.min_level = Level::kDebug;
  g_min_level.store(static_cast<int>(Level::kDebug));
}

}  // namespace volara::util
