/*
 * Writes shot records as TAB-separated lines and reads them back into shots and late marks. The
 * record writers here all go through WriteLog, which appends one line to the file named by
 * ShotLogFileName and syncs it before reporting success. Reading takes the other direction: a name
 * is checked, the whole file is loaded, ForEachRecord cuts it into fields, and a parser folds the
 * records in file order, so a later flag change overrides an earlier one. The field order in
 * ShotRecordFields and the indices in ParseShotLog are two halves of one format and must change
 * together. The before-sync hook is the only mutable state shared between calls.
 */
#include "lane/pkg/shotlog/shot_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "common/util/errno_text.h"
#include "common/util/mutex.h"
#include "common/util/paths.h"
#include "lane/pkg/shotlog/late_log.h"

namespace volara::score {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxLineBytes = 65536;

// The parsers compare with exactly "true" and read any other text as false, so these words are
// part of the file format.
const char* Flag(bool b) { return b ? "true" : "false"; }

util::Mutex g_hook_mu;
std::function<void(const fs::path&)> g_before_sync GUARDED_BY(g_hook_mu);

// Copies the hook under the lock and calls it after the lock is released, so a slow hook does not
// block SetBeforeShotLogSync, and a hook may itself replace the hook without deadlock.
void BeforeSync(const fs::path& path) {
  std::function<void(const fs::path&)> hook;
  {
    util::MutexLock lock(g_hook_mu);
    hook = g_before_sync;
  }
  if (hook) hook(path);
}

// The whole field must be a number in the range of T, otherwise the result is 0: "1045" gives
// 1045, while "", "12x" and an overflowing value give 0.
template <class T>
T ReadNumber(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return T{};
  return v;
}

// Returns at least one field, since an empty line gives one empty field; callers rely on this when
// they look at f[0] unchecked. Empty fields are kept, so "a\t" gives "a" and "". The views point
// into the caller's text and are valid only as long as it is.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = line.find('\t', start);
    if (pos == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, pos - start));
    start = pos + 1;
  }
}

// Calls `record` with the fields of each line (LF-ended, a CR before it dropped); a line longer than
// kMaxLineBytes ends the reading.
template <class F>
void ForEachRecord(std::string_view text, F&& record) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Moves on before the line is handled. A last line without LF is still passed on, and pos then
    // equals the text size, which ends the loop.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (line.size() > kMaxLineBytes) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    record(SplitTabs(line));
  }
}

std::string LocalDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

constexpr size_t kMaxCodeBytes = 200;  // leaves room for the time stamp and ".log" within 255 bytes

bool KeptInFileName(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
         c == '.' || c >= 0x80;
}

}  // namespace

// Escapes byte by byte: "/" is 0x2F and becomes "%2F". "%" is not among the kept characters, so it
// turns into "%25" and a "%" in the result can only start an escape. The cutting below depends on
// that.
std::string EventCodeForFileName(std::string_view event_code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : event_code) {
    if (KeptInFileName(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  if (out.size() <= kMaxCodeBytes) return out;
  // The cut starts at 191. For 300 slashes the escaped text has 900 bytes with a "%" at each
  // multiple of 3, so out[189] is "%" and the cut moves back to 189; with the tail the name part
  // has 198 bytes.
  size_t cut = kMaxCodeBytes - 9;  // room for "~" and eight hex digits
  // Cut neither inside a %XX nor inside a UTF-8 character.
  if (out[cut - 1] == '%')
    cut -= 1;
  else if (out[cut - 2] == '%')
    cut -= 2;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  uint32_t hash = 2166136261u;  // FNV-1a of the whole code
  for (unsigned char c : event_code) hash = (hash ^ c) * 16777619u;
  // Ten bytes hold "~", eight hex digits and the closing NUL.
  char tail[10];
  std::snprintf(tail, sizeof tail, "~%08X", hash);
  return out.substr(0, cut) + tail;
}

fs::path ShotLogDir() { return util::GetSystemDataDirFullPath(entity::kAppLane, {"ShotLog"}); }

std::string ShotLogFileName(const std::string& sequence_code) {
  if (sequence_code.empty()) return LocalDate() + "_UnknownEvent.log";
  return sequence_code + ".log";
}

// The explicit length 3 keeps the NUL in the searched set; as a plain C string the set would end
// before it. Dots inside a longer name are accepted, only the names "." and ".." themselves are
// refused.
bool IsPlainLogName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

util::Status WriteLog(const std::string& sequence_code, const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  line += '\n';
  const fs::path path = ShotLogDir() / ShotLogFileName(sequence_code);
  // Opened per record and closed again; the record is synced before we return, because the shot is
  // announced right after and must survive a crash of the computer from then on. The first record
  // also creates the file, whose name is only safe once the folder itself is synced.
  // Every later record finds the file there, so it costs a single open.
  bool created = false;
  // O_APPEND puts each write at the current end of the file, so earlier records are not
  // overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // ENOENT also comes from a missing folder. O_CREAT does not make folders, so the second open
  // then fails as well and its error is the one reported.
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) {
    return util::Fail(util::ErrorKind::kIo,
                      std::string("cannot open ") + path.string() + ": " + util::ErrnoText(errno));
  }
  size_t done = 0;
  // write may take only part of the line, so the loop goes on from what was accepted, and a call
  // interrupted by a signal is repeated.
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so ENOSPC is reported in its place. The value is saved first
      // because close may overwrite errno.
      const int saved_errno = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return util::Fail(util::ErrorKind::kIo,
                        std::string("cannot write ") + path.string() + ": " + util::ErrnoText(saved_errno));
    }
    done += static_cast<size_t>(n);
  }
  BeforeSync(path);
  if (::fdatasync(fd) != 0) {
    const int saved_errno = errno;
    ::close(fd);
    return util::Fail(util::ErrorKind::kIo,
                      "cannot sync " + path.string() + ": " + util::ErrnoText(saved_errno));
  }
  if (::close(fd) != 0) {
    return util::Fail(util::ErrorKind::kIo,
                      std::string("cannot close ") + path.string() + ": " + util::ErrnoText(errno));
  }
  if (created) {
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    // Taken before close for the same reason; it holds the error of either the open or the fsync
    // and is used only when one of them failed.
    const int saved_errno = errno;
    if (dir >= 0) ::close(dir);
    if (!synced) {
      return util::Fail(util::ErrorKind::kIo,
                        "cannot sync the folder of " + path.string() + ": " + util::ErrnoText(saved_errno));
    }
  }
  return {};
}

// Sixteen fields, the count ParseShotLog requires of an SHT record. The six flags sit at indices 9
// to 14 and TNum at 15.
std::vector<std::string> ShotRecordFields(const entity::ConfirmedShot& s) {
  return {"SHT",
          s.Timestamp.Format(),
          s.SId,
          std::to_string(s.CScore),
          std::to_string(s.OScore),
          std::to_string(s.X),
          std::to_string(s.Y),
          s.Mode,
          s.TargetType,
          Flag(s.Disabled),
          Flag(s.InnerTen),
          Flag(s.Illegal),
          Flag(s.NoCoordinate),
          Flag(s.Manual),
          Flag(s.Extra),
          std::to_string(s.TNum)};
}

util::Status WriteShotLog(const std::string& sequence_code, const entity::ConfirmedShot& shot) {
  return WriteLog(sequence_code, ShotRecordFields(shot));
}

void SetBeforeShotLogSync(std::function<void(const fs::path&)> hook) {
  util::MutexLock lock(g_hook_mu);
  g_before_sync = std::move(hook);
}

// The SHT line stays as written; the change is a record of its own that ParseShotLog applies to
// the shot with this id.
util::Status WriteDisabledLog(const std::string& sequence_code, const std::string& shot_id, bool disabled,
                              const entity::Time& time) {
  return WriteLog(sequence_code, {"DSA", time.Format(), shot_id, Flag(disabled)});
}

util::Status WriteExtraLog(const std::string& sequence_code, const std::string& shot_id, bool extra,
                           const entity::Time& time) {
  return WriteLog(sequence_code, {"EXT", time.Format(), shot_id, Flag(extra)});
}

util::Status WriteLateLog(const std::string& sequence_code, const std::string& shot_id,
                          const entity::Time& time) {
  return WriteLog(sequence_code, {"LTE", time.Format(), shot_id, Flag(true)});
}

// Takes only records of exactly four fields. Whether the log holds a shot with the id is not
// checked, and a repeated mark keeps the place of the first.
std::vector<std::string> ParseLateShotIds(std::string_view text) {
  std::vector<std::string> ids;
  ForEachRecord(text, [&](const std::vector<std::string_view>& f) {
    if (f.size() != 4 || f[0] != "LTE" || f[3] != "true") return;
    if (std::find(ids.begin(), ids.end(), f[2]) == ids.end()) ids.emplace_back(f[2]);
  });
  return ids;
}

std::vector<std::string> LoadLateShotIds(const std::string& file_name) {
  // Must come before the path is joined: an absolute name on the right of "/" would replace the
  // folder altogether, and ".." would lead out of it.
  if (!IsPlainLogName(file_name)) return {};
  std::ifstream in(ShotLogDir() / file_name, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseLateShotIds(text);
}

std::vector<std::string> ListShotLogList() {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(ShotLogDir(), ec);
  if (ec) return names;
  // One calendar year back from today, in local time.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_year -= 1;
  // Lets mktime work out whether summer time applied on that earlier date. It also normalises a
  // day that does not exist: 29 February 2024 less one year becomes 1 March 2023.
  tm.tm_isdst = -1;
  const auto cutoff = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".log")) continue;
    std::error_code e2;
    auto mtime = fs::last_write_time(it->path(), e2);
    // A file whose time cannot be read, for example because it has just been removed, is left out
    // and the listing goes on.
    if (e2) continue;
    auto sys = std::chrono::file_clock::to_sys(mtime);
    if (sys < cutoff) continue;
    names.push_back(name);
  }
  // Sorts by name, not by modification time; names that start with a time stamp therefore come
  // newest first.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

// Shots keep the order of their SHT records. An unreadable time becomes a default Time and an
// unreadable number 0, so a damaged value does not cost the shot.
std::vector<entity::ConfirmedShot> ParseShotLog(std::string_view text) {
  std::vector<entity::ConfirmedShot> shots;
  ForEachRecord(text, [&](const std::vector<std::string_view>& f) {
    if (f[0].size() != 3) return;
    if (f[0] == "SHT" && f.size() == 16) {
      entity::ConfirmedShot s;
      s.Timestamp = entity::Time::Parse(f[1]).value_or(entity::Time());
      s.SId = std::string(f[2]);
      s.CScore = ReadNumber<uint64_t>(f[3]);
      s.OScore = ReadNumber<uint64_t>(f[4]);
      s.X = ReadNumber<int64_t>(f[5]);
      s.Y = ReadNumber<int64_t>(f[6]);
      s.Mode = std::string(f[7]);
      s.TargetType = std::string(f[8]);
      s.Disabled = f[9] == "true";
      s.InnerTen = f[10] == "true";
      s.Illegal = f[11] == "true";
      s.NoCoordinate = f[12] == "true";
      s.Manual = f[13] == "true";
      s.Extra = f[14] == "true";
      s.TNum = ReadNumber<uint64_t>(f[15]);
      shots.push_back(std::move(s));
    } else if ((f[0] == "DSA" || f[0] == "EXT") && f.size() == 4) {
      // Only shots already read are searched, so a change that stands before its SHT record has no
      // effect. The return leaves the lambda only, and reading goes on with the next record.
      auto it = std::find_if(shots.begin(), shots.end(), [&](const auto& s) { return s.SId == f[2]; });
      if (it == shots.end()) return;
      (f[0] == "DSA" ? it->Disabled : it->Extra) = f[3] == "true";
    }
  });
  return shots;
}

std::vector<entity::ConfirmedShot> LoadShotLog(const std::string& file_name) {
  if (!IsPlainLogName(file_name)) return {};
  std::ifstream in(ShotLogDir() / file_name, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseShotLog(text);
}

}  // namespace volara::score
