#pragma once

// Helpers for the broker's tests: a sandbox folder per test, our real `broker` program as a child
// process, and libmosquitto clients (a free loopback port comes from common/testing/free_port.h).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/free_port.h"

namespace volara::broker::testing {

using namespace std::chrono_literals;

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Waits until check() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

// A fresh folder for one test, removed afterwards.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "volara-broker-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path programdata() const { return root_ / "programdata"; }
  std::filesystem::path data_folder() const { return programdata() / "Volara" / "Volara Broker"; }
  std::filesystem::path applog() const { return data_folder() / "AppLog" / "applog.log"; }
  std::filesystem::path accounts() const { return data_folder() / "accounts"; }

 private:
  std::filesystem::path root_;
};

// Runs a program with arguments and returns its exit code (no shell).
inline int RunProgram(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our broker program, its standard output kept in a file of the sandbox.
class BrokerProcess {
 public:
  BrokerProcess(const Sandbox& sandbox, std::vector<std::string> args)
      : stdout_path_(sandbox.root() / ("broker-stdout-" + std::to_string(++count_) + ".txt")) {
    std::filesystem::create_directories(sandbox.root() / "tmp");
    const std::string programdata = sandbox.programdata().string();
    const std::string tmpdir = (sandbox.root() / "tmp").string();
    args.insert(args.begin(), std::string(VOLARA_BIN_DIR) + "/broker");
    pid_ = fork();
    if (pid_ == 0) {
      setenv("PROGRAMDATA", programdata.c_str(), 1);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      const int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~BrokerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Output() const { return ReadText(stdout_path_); }

  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 15s) const {
    return WaitFor([&] { return Output().find(text) != std::string::npos; }, limit);
  }

  // Waits for the line that says the listener is open.
  bool WaitUntilListening(int port) const {
    return WaitForOutput("TCP port " + std::to_string(port) + " standby...");
  }

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  pid_t pid() const { return pid_; }

  // Waits for the program to end by itself and returns its exit code (-1 if it did not).
  int WaitExit(std::chrono::milliseconds limit = 15s) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends sig and returns the exit code (-1 when it had to be killed).
  int Stop(int sig = SIGTERM) {
    kill(pid_, sig);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 15s);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static inline std::atomic<int> count_ = 0;
  std::filesystem::path stdout_path_;
  pid_t pid_ = -1;
};

struct MosquittoLib {
  MosquittoLib() { mosquitto_lib_init(); }
  ~MosquittoLib() { mosquitto_lib_cleanup(); }
};

// A libmosquitto client driven by hand, so a test can stop reading on purpose.
class Client {
 public:
  explicit Client(const std::string& id) {
    handle_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_connect_callback_set(
        handle_, [](mosquitto*, void* self, int rc) { static_cast<Client*>(self)->connack_ = rc; });
    mosquitto_message_callback_set(handle_, [](mosquitto*, void* self, const mosquitto_message* message) {
      auto* client = static_cast<Client*>(self);
      {
        std::lock_guard lock(client->mu_);
        client->topics_.emplace_back(message->topic);
      }
      ++client->received_;
    });
    mosquitto_publish_callback_set(
        handle_, [](mosquitto*, void* self, int) { ++static_cast<Client*>(self)->acknowledged_; });
    mosquitto_subscribe_callback_set(handle_, [](mosquitto*, void* self, int, int count, const int* granted) {
      auto* client = static_cast<Client*>(self);
      if (count > 0) client->granted_ = granted[0];
      client->subscribed_ = true;
    });
  }
  ~Client() {
    StopThread();
    mosquitto_disconnect(handle_);
    mosquitto_destroy(handle_);
  }

  // Returns the CONNACK code (0 admitted, 5 not authorised) or -1 without an answer.
  int Connect(int port, const std::string& user = "", const std::string& password = "") {
    if (!user.empty()) {
      mosquitto_username_pw_set(handle_, user.c_str(), password.empty() ? nullptr : password.c_str());
    }
    if (mosquitto_connect(handle_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return -1;
    LoopUntil([&] { return connack_ >= 0; }, 10s);
    return connack_;
  }

  void Disconnect() {
    StopThread();
    mosquitto_disconnect(handle_);
    mosquitto_loop(handle_, 50, 1);
  }

  bool Subscribe(const std::string& topic, int qos) {
    subscribed_ = false;
    mosquitto_subscribe(handle_, nullptr, topic.c_str(), qos);
    return WaitFor(
        [&] {
          mosquitto_loop(handle_, 50, 1);
          return subscribed_.load();
        },
        10s);
  }

  // Runs the network loop on a thread of libmosquitto's own.
  void StartThread() {
    mosquitto_loop_start(handle_);
    threaded_ = true;
  }
  void StopThread() {
    if (threaded_) mosquitto_loop_stop(handle_, true);
    threaded_ = false;
  }

  // Runs the network loop here until check() holds.
  bool LoopUntil(const std::function<bool()>& check, std::chrono::milliseconds limit, int wait_ms = 100) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      mosquitto_loop(handle_, wait_ms, 1);
    }
    return true;
  }

  mosquitto* handle() { return handle_; }
  int received() const { return received_; }
  // The QoS the broker granted to the last subscription; 0x80 when it refused it.
  int granted() const { return granted_; }
  std::vector<std::string> topics() {
    std::lock_guard lock(mu_);
    return topics_;
  }
  int acknowledged() const { return acknowledged_; }

 private:
  mosquitto* handle_ = nullptr;
  std::atomic<int> connack_ = -1;
  std::atomic<int> received_ = 0;
  std::atomic<int> acknowledged_ = 0;
  std::atomic<bool> subscribed_ = false;
  std::atomic<int> granted_ = -1;
  std::mutex mu_;                    // guards topics_
  std::vector<std::string> topics_;  // of the messages received, in order
  bool threaded_ = false;
};

}  // namespace volara::broker::testing
