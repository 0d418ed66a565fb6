/*
 * Writes the program's log lines to a file and to standard output. Info, Error and Client each
 * pass a plain and a coloured form of their words to Write, which stamps the line, takes the lock,
 * appends to the file and then tries the console. RotatingFile opens its file for each append and
 * first renames it when the new text would not fit.
 */
#include "broker/app_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "broker/text.h"

namespace volara::broker {
namespace {

// write may take only part of the text, so the loop goes on with the rest. An interrupted call is
// repeated; another error returns false, possibly after part of the text was written.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

RotatingFile::RotatingFile(std::filesystem::path path, std::size_t limit)
    : path_(std::move(path)), limit_(limit) {}

std::filesystem::path RotatingFile::RotatedName() const {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::system_clock::to_time_t(now);
  // to_time_t drops the fraction of a second, so the milliseconds come from the same instant: 1723
  // ms since the epoch leaves 723.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTime(seconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  char millis_text[8];
  std::snprintf(millis_text, sizeof millis_text, "%03d", static_cast<int>(millis));
  return path_.parent_path() /
         Cat(path_.stem().string(), "-", stamp, ".", millis_text, path_.extension().string());
}

bool RotatingFile::Append(std::string_view text) {
  struct stat info {};
  // With a limit of 100, a file of 82 bytes is set aside before 41 more, since 123 is over it. An
  // empty or absent file is not rotated, so a text longer than the limit still gets written.
  if (stat(path_.c_str(), &info) == 0 && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) + text.size() > limit_) {
    std::filesystem::path rotated = RotatedName();
    // Two rotations in one millisecond must not overwrite the first.
    for (int n = 1; std::filesystem::exists(rotated); ++n) {
      rotated = RotatedName();
      rotated.replace_filename(rotated.stem().string() + "-" + std::to_string(n) +
                               rotated.extension().string());
    }
    // If the rename fails, the text is appended to the old file, which then passes its limit, and
    // no line is lost.
    std::error_code ignored;
    std::filesystem::rename(path_, rotated, ignored);
  }
  // After a rename no file has this name, and O_CREAT starts the next one.
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text);
  close(fd);
  return ok;
}

AppLog::AppLog(std::filesystem::path file, bool colour) : colour_(colour) {
  // Without a path file_ stays empty, and Write skips the file.
  if (!file.empty()) file_.emplace(std::move(file));
}

std::string AppLog::Now() {
  const std::tm local = LocalTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  return stamp;
}

void AppLog::Info(std::string_view message) { Write("INFO ", "\x1b[37;44mINFO \x1b[0m", "", "", message); }

void AppLog::Error(std::string_view message) { Write("ERROR", "\x1b[37;41mERROR\x1b[0m", "", "", message); }

void AppLog::Client(ClientEvent event, std::string_view text) {
  if (event == ClientEvent::kNew) {
    Write("INFO ", "\x1b[37;44mINFO \x1b[0m", "New client", "\x1b[32mNew client\x1b[0m", text);
  } else {
    Write("INFO ", "\x1b[37;44mINFO \x1b[0m", "Removed client", "\x1b[35mRemoved client\x1b[0m", text);
  }
}

void AppLog::Write(std::string_view tag, std::string_view coloured_tag, std::string_view word,
                   std::string_view coloured_word, std::string_view message) {
  const std::string stamp = Now();
  // No space separates word and message: a client text brings its own " : ", and Info and Error
  // pass an empty word.
  std::string plain = Cat(stamp, " ", tag, " ", word, message, "\n");
  std::lock_guard lock(mutex_);
  // The file first: it is the record. The console only gets a line it can take at once,
  // because a console nobody reads (a full pipe, a paused terminal) would otherwise hold
  // up the plugin inside mosquitto, and with it every client of the range.
  if (file_) file_->Append(plain);
  pollfd console{STDOUT_FILENO, POLLOUT, 0};
  // A timeout of 0 makes poll answer at once. A line the console cannot take is only counted, not
  // kept for later.
  if (poll(&console, 1, 0) != 1 || (console.revents & POLLOUT) == 0) {
    ++console_skipped_;
    return;
  }
  if (console_skipped_ > 0) {
    // The count is reported once the console takes output again, ahead of the current line, and
    // then starts from zero.
    WriteAll(
        STDOUT_FILENO,
        Cat(stamp, " ", colour_ ? "\x1b[37;44mINFO \x1b[0m" : "INFO ", " ", console_skipped_,
            " log lines were not shown here while the console was not read; ", "applog.log has them.\n"));
    console_skipped_ = 0;
  }
  WriteAll(STDOUT_FILENO, colour_ ? Cat(stamp, " ", coloured_tag, " ", coloured_word, message, "\n") : plain);
}

}  // namespace volara::broker
