#include "common/util/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/errno_text.h"
#include "common/util/logger.h"
#include "common/util/message_box.h"
#include "common/util/paths.h"

namespace volara::util {

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    app_name_ = std::move(other.app_name_);
    other.fd_ = -1;
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

void Lock::Unlock() {
  if (fd_ < 0) return;
  // The file stays: removing it would let a starting instance lock an unlinked file while a third
  // one creates a fresh file, and both would run.
  bool ok = ::flock(fd_, LOCK_UN) == 0;
  int err = errno;
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (!ok) {
    VLOG_ERROR_E("Failed to release the application lock.", util::ErrnoText(err), {"AppName", app_name_});
    ShowErrorMessageBox(app_name_, kUnlockFailedText);
  }
}

std::optional<Lock> TryLock(const std::string& app_name) {
  fs::path path = fs::absolute(SystemTempDir() / (app_name + "_lockfile"));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    VLOG_ERROR_E("Failed to open the lock file.", util::ErrnoText(errno), {"Path", path.string()});
    ShowErrorMessageBox(app_name, kAlreadyRunningText);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    VLOG_WARN_E("Another instance holds the application lock.", util::ErrnoText(err),
                {"Path", path.string()});
    ShowErrorMessageBox(app_name, kAlreadyRunningText);
    return std::nullopt;
  }
  // The owner's pid, for whoever looks at the file; the lock itself does not depend on it.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return Lock(fd, app_name);
}

}  // namespace volara::util
