#pragma once

// A serial port of the computer (or a pseudo-terminal standing in for one), opened raw with 8 data
// bits, no parity, one stop bit and no flow control. Reads block until bytes arrive or the port is
// closed from another thread; writes are serialised so that byte sequences never interleave.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/mutex.h"
#include "common/util/result.h"

namespace volara::platform {

class SerialPort {
 public:
  // Opens the device at `path` (a port name is a device path such as /dev/ttyUSB0); never null.
  static util::Result<std::unique_ptr<SerialPort>> Open(const std::string& path, unsigned baud_rate);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // What a read brought: at least one byte, or none because Close() was called or (ReadFor) the time
  // passed in silence.
  struct ReadOutcome {
    size_t bytes = 0;
    bool timed_out = false;
  };
  // Blocks until at least one byte is read or Close() is called; an error when the other end hung up or
  // the read failed.
  util::Result<ReadOutcome> Read(std::span<uint8_t> buffer);
  // Like Read, but waits at most `limit`.
  util::Result<ReadOutcome> ReadFor(std::span<uint8_t> buffer, std::chrono::nanoseconds limit);

  // Writes every byte; false when the port is closed or the write fails.
  bool Write(std::span<const uint8_t> bytes);
  bool Write(std::string_view text);

  // Wakes a blocked Read and makes every later call fail. Safe from any thread, more than once.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  SerialPort(int fd, int wake_fd, std::string path);
  // `limit` null: no limit.
  util::Result<ReadOutcome> ReadUntil(std::span<uint8_t> buffer,
                                      const std::chrono::steady_clock::time_point* limit);

  int fd_;       // owned; closed in the destructor so a blocked reader never sees a reused number
  int wake_fd_;  // eventfd signalled by Close()
  std::string path_;
  util::Mutex write_mu_;  // serialises writes
};

// Device paths of the serial ports present: every entry of <sys_class_tty> (normally
// /sys/class/tty) bound to a driver, except reserved UART slots without a UART (port type 0), as
// /dev/<name>, sorted. Fails when the folder cannot be read.
util::Result<std::vector<std::string>> GetPortList(
    const std::filesystem::path& sys_class_tty = "/sys/class/tty");

}  // namespace volara::platform
