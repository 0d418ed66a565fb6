#pragma once

// A pseudo-terminal standing in for an electronic target: the lane opens the slave path like a serial
// port, the test reads and writes the master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace volara::testing {

class PtyTarget {
 public:
  PtyTarget() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~PtyTarget() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  PtyTarget(const PtyTarget&) = delete;
  PtyTarget& operator=(const PtyTarget&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& Path() const { return path_; }

  void Send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Reads exactly `n` bytes, or what arrived before the limit.
  std::string Receive(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(master_, &c, 1) != 1) break;
      out.push_back(c);
    }
    return out;
  }

  // Reads bytes until `wanted` has been seen (skipping anything before it).
  bool ReceiveUntil(std::string_view wanted, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string c = Receive(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now()));
      if (c.empty()) return false;
      seen += c;
      if (seen.ends_with(wanted)) return true;
    }
    return false;
  }

  // Drops everything the lane has written so far.
  void Drain() {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      char buf[256];
      if (read(master_, buf, sizeof buf) <= 0) return;
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace volara::testing
