/*
 * Keeps one JSON file from which an unfinished event can be taken up again. Saving builds the text
 * in memory, writes and syncs a temporary file, then renames it; loading checks what it reads and
 * answers nullopt for what it cannot accept. Both sides spell out the same keys, so a key must
 * change in both. There is no lock here: ScoreManagerApi saves and clears from its disk steps, one
 * at a time under log_mu_.
 */
#include "lane/pkg/score/resume_point.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/util/errno_text.h"
#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::score {

namespace fs = std::filesystem;

namespace {

fs::path ResumePath() { return util::GetSystemDataDirFullPath(entity::kAppLane, {"resume.json"}); }

// write() may take only part of the text: with 300 bytes and a first return of 200, the next call
// starts at offset 200 with 100 left.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

util::Status SaveResumePoint(const ResumePoint& point) {
  entity::Json j = entity::Json::object();
  j["sequenceCode"] = point.sequence_code;
  j["event"] = entity::ToJson(point.event);
  j["mode"] = point.mode;
  if (point.lane_config) j["laneConfig"] = entity::ToJson(*point.lane_config);
  const std::string text = j.dump() + "\n";
  const fs::path path = ResumePath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // In the same folder as the target, because rename() cannot cross file systems. A leftover from
  // a broken save is truncated by the next one.
  const fs::path tmp = path.string() + ".tmp";
  // Written aside and renamed over the old one, so a power cut leaves either the old or the new point.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return util::Fail(util::ErrorKind::kIo, "cannot open " + tmp.string() + ": " + util::ErrnoText(errno));
  const bool written = WriteAll(fd, text) && ::fdatasync(fd) == 0;
  // Taken before close(), which may overwrite errno.
  const int saved_errno = errno;
  ::close(fd);
  if (!written) {
    return util::Fail(util::ErrorKind::kIo,
                      "cannot write " + tmp.string() + ": " + util::ErrnoText(saved_errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return util::Fail(util::ErrorKind::kIo, "cannot rename " + tmp.string() + ": " + util::ErrnoText(errno));
  }
  // The new name lives in the folder, so the folder is synced too. If it cannot be opened, the
  // save still succeeds.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<ResumePoint> LoadResumePoint() {
  std::ifstream in(ResumePath());
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // Without exceptions, broken or empty text gives a discarded value, which is_object() rejects.
  const entity::Json j = entity::Json::parse(text.str(), nullptr, false);
  if (!j.is_object() || !j.contains("sequenceCode") || !j["sequenceCode"].is_string() ||
      !j.contains("event") || !j["event"].is_object()) {
    VLOG_WARN("Resume point is not readable and is ignored.", {"Path", ResumePath().string()});
    return std::nullopt;
  }
  ResumePoint p;
  p.sequence_code = j["sequenceCode"].get<std::string>();
  p.event = entity::FromJson<entity::Event>(j["event"]);
  if (j.contains("mode") && j["mode"].is_string()) p.mode = j["mode"].get<std::string>();
  // An unknown mode costs only the mode, not the event.
  if (p.mode != entity::kModeSighting && p.mode != entity::kModeMatch) p.mode = entity::kModeSighting;
  // A file from before the shooter was kept has none; an unreadable one costs only the shooter's details.
  if (j.contains("laneConfig") && j["laneConfig"].is_object())
    p.lane_config = entity::FromJson<mqtt::ope::ChangeLaneConfigParameter>(j["laneConfig"]);
  // Only a name the lane itself gives its logs: nothing else may be opened through this file.
  if (p.sequence_code.empty() ||
      p.sequence_code.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || p.event.ECd.empty())
    return std::nullopt;
  return p;
}

void ClearResumePoint() {
  std::error_code ec;
  // A missing file is no error. Any other failure is dropped, and the old point would be loaded at
  // the next start.
  fs::remove(ResumePath(), ec);
}

}  // namespace volara::score
