#pragma once

// The `Broker`: runs mosquitto with our plugin as the range's MQTT server, turns the
// plugin's reports into log lines, and closes it all on a termination signal.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "broker/app_log.h"

namespace volara::broker {

class Broker {
 public:
  Broker(AppLog& log, std::string port);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts the broker and serves until SIGTERM, SIGINT or SIGHUP (a closed terminal),
  // then closes it. Returns the process exit code. The calling thread must be the only
  // thread of the process, since the signals are taken through a signalfd.
  int Run();

 private:
  struct Pipe {
    int fd = -1;
    std::string pending;  // bytes after the last complete line
  };

  void Start();
  void Stop();
  bool Launch();
  void Poll(int timeout_ms);
  void ReadPipe(Pipe& pipe, bool reports);
  void HandleReport(std::string_view line);
  void HandleEngineLine(std::string_view line);
  void CheckChild();
  void HandleExit(int status);
  void DrainPipes();
  void ClosePipes();
  void RemoveConfig();

  AppLog& log_;
  std::string port_;
  std::optional<RotatingFile> engine_log_;  // mosquitto's own lines
  int signal_fd_ = -1;
  pid_t child_ = -1;
  Pipe reports_;
  Pipe engine_;
  std::filesystem::path config_path_;
  bool ready_ = false;  // the running mosquitto has opened its listener
  bool stopping_ = false;
  bool quit_ = false;                      // a termination signal came
  std::vector<std::string> start_errors_;  // mosquitto's errors before it served
  std::optional<std::chrono::steady_clock::time_point> restart_at_;
  bool relaunch_ = false;  // the pending restart is another try at a port still in use
  int bind_retries_ = 0;   // tries left at a port in use before the start fails
};

// How long mosquitto is given to close before it is killed.
inline constexpr std::chrono::seconds kStopGrace{5};
// Pause before mosquitto is started again after it ended while serving.
inline constexpr std::chrono::seconds kRestartDelay{2};
// A port still held by a broker that is closing (a restart on the same port) is tried again
// this often before the start fails with the error.
inline constexpr int kBindRetries = 8;
inline constexpr std::chrono::milliseconds kBindRetryDelay{250};

}  // namespace volara::broker
