#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/util/errno_text.h"

namespace volara::platform {

namespace asio = boost::asio;

util::Result<std::unique_ptr<SerialPort>> SerialPort::Open(const std::string& path, unsigned baud_rate) {
  // Asio opens the device raw and applies the line settings; we keep a duplicate of its descriptor
  // so that a blocked read can be woken by Close() through an eventfd.
  asio::io_context io;
  asio::serial_port port(io);
  boost::system::error_code ec;
  port.open(path, ec);
  if (!ec) port.set_option(asio::serial_port::baud_rate(baud_rate), ec);
  if (!ec) port.set_option(asio::serial_port::character_size(8), ec);
  if (!ec) port.set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
  if (!ec) port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
  if (!ec) port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
  if (ec) return util::Fail(util::ErrorKind::kIo, ec.message());
  int fd = ::fcntl(port.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return util::Fail(util::ErrorKind::kIo, util::ErrnoText(errno));
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int saved_errno = errno;
    ::close(fd);
    return util::Fail(util::ErrorKind::kIo, util::ErrnoText(saved_errno));
  }
  return std::unique_ptr<SerialPort>(new SerialPort(fd, wake, path));
}

SerialPort::SerialPort(int fd, int wake_fd, std::string path)
    : fd_(fd), wake_fd_(wake_fd), path_(std::move(path)) {}

SerialPort::~SerialPort() {
  ::close(fd_);
  ::close(wake_fd_);
}

void SerialPort::Close() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

util::Result<SerialPort::ReadOutcome> SerialPort::Read(std::span<uint8_t> buffer) {
  return ReadUntil(buffer, nullptr);
}

util::Result<SerialPort::ReadOutcome> SerialPort::ReadFor(std::span<uint8_t> buffer,
                                                          std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return ReadUntil(buffer, &deadline);
}

util::Result<SerialPort::ReadOutcome> SerialPort::ReadUntil(
    std::span<uint8_t> buffer, const std::chrono::steady_clock::time_point* limit) {
  if (buffer.empty()) return ReadOutcome{};
  for (;;) {
    timespec wait{};
    if (limit != nullptr) {
      const auto left =
          std::max(std::chrono::steady_clock::duration::zero(), *limit - std::chrono::steady_clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::ppoll(fds, 2, limit != nullptr ? &wait : nullptr, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::ErrorKind::kIo, util::ErrnoText(errno));
    }
    if (r == 0) return ReadOutcome{0, true};
    if (fds[1].revents != 0) return ReadOutcome{};  // closed by us
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return ReadOutcome{static_cast<size_t>(n), false};
    if (n == 0) return util::Fail(util::ErrorKind::kIo, "end of file");
    if (errno == EAGAIN || errno == EINTR) continue;
    // EIO: the other end of a pseudo-terminal hung up
    return util::Fail(util::ErrorKind::kIo, util::ErrnoText(errno));
  }
}

bool SerialPort::Write(std::span<const uint8_t> bytes) {
  util::MutexLock lock(write_mu_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The driver's buffer is full: wait for room, but give up when the port is closed.
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
      int r = ::poll(fds, 2, 1000);
      if (r == 0) return false;  // a port that takes nothing for a second is stuck
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool SerialPort::Write(std::string_view text) {
  return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

util::Result<std::vector<std::string>> GetPortList(const std::filesystem::path& sys_class_tty) {
  namespace fs = std::filesystem;
  std::vector<std::string> ports;
  std::error_code ec;
  fs::directory_iterator it(sys_class_tty, ec);
  if (ec) return util::Fail(util::ErrorKind::kIo, ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return util::Fail(util::ErrorKind::kIo, ec.message());
    std::error_code e2;
    // Virtual consoles and pseudo-terminals have no device driver; real ports (ttyS, ttyUSB, ttyACM) do.
    if (!fs::exists(it->path() / "device" / "driver", e2)) continue;
    // The serial driver also makes entries for every UART slot it reserves; a slot where no UART
    // was found has the port type 0.
    if (std::ifstream type_file(it->path() / "type"); type_file) {
      int type = -1;
      if (type_file >> type && type == 0) continue;
    }
    ports.push_back("/dev/" + it->path().filename().string());
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace volara::platform
