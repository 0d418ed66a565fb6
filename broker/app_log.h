#pragma once

// The broker's log: plain lines "yyyy/mm/dd hh:mm:ss INFO  message" or "... ERROR message",
// on standard output (coloured on a terminal) and in AppLog/applog.log, which is rotated
// at 5 megabytes and whose rotated files are kept.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace volara::broker {

// A file that is opened for every line and set aside under a time-stamped name
// (name-yyyy-mm-ddThh-mm-ss.mmm.ext) before it would grow past its limit.
class RotatingFile {
 public:
  static constexpr std::size_t kDefaultLimit = 5 * 1024 * 1024;

  explicit RotatingFile(std::filesystem::path path, std::size_t limit = kDefaultLimit);

  // Appends text; returns false when it could not be written.
  bool Append(std::string_view text);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path RotatedName() const;

  std::filesystem::path path_;
  std::size_t limit_;
};

enum class ClientEvent { kNew, kRemoved };

class AppLog {
 public:
  // file may be empty: then the log goes to the console only.
  AppLog(std::filesystem::path file, bool colour);

  void Info(std::string_view message);
  void Error(std::string_view message);
  // "New client" / "Removed client" followed by text (" : kind (Client id: ...)").
  void Client(ClientEvent event, std::string_view text);

  // Time stamp in the log's form, local time.
  static std::string Now();

 private:
  void Write(std::string_view tag, std::string_view coloured_tag, std::string_view word,
             std::string_view coloured_word, std::string_view message);

  // Guards file_, console_skipped_ and keeps console and file lines whole when several tasks log.
  std::mutex mutex_;
  std::optional<RotatingFile> file_;
  bool colour_;
  std::size_t console_skipped_ = 0;  // lines the console could not take; guarded by mutex_
};

}  // namespace volara::broker
