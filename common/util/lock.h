#pragma once

// The single-instance lock of a desktop program: "<AppName>_lockfile" in the system temporary folder,
// held with flock(2) for as long as the process lives. The kernel drops the lock when its owner dies,
// so the file a killed instance leaves behind is simply taken over by the next start.

#include <optional>
#include <string>

namespace volara::util {

inline constexpr const char* kAlreadyRunningText = "本アプリケーションを多重起動することはできません。";
inline constexpr const char* kUnlockFailedText = "アプリケーションのロックを解除することができませんでした。";

class Lock {
 public:
  Lock(int fd, std::string app_name) : fd_(fd), app_name_(std::move(app_name)) {}
  Lock(Lock&& other) noexcept : fd_(other.fd_), app_name_(std::move(other.app_name_)) { other.fd_ = -1; }
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // A lock still held at destruction is released quietly (the process is going away anyway).
  ~Lock();

  // Releases the lock; a failure is shown in a message box titled with the program name.
  void Unlock();
  bool Held() const { return fd_ >= 0; }
  const std::string& AppName() const { return app_name_; }

 private:
  int fd_ = -1;
  std::string app_name_;
};

// Takes the lock, or shows the "cannot start twice" message box and returns nullopt.
std::optional<Lock> TryLock(const std::string& app_name);
inline void Unlock(Lock& lock) { lock.Unlock(); }

}  // namespace volara::util
