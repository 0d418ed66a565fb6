/*
 * Reads a server-sent event stream in the background so that a test can wait for events and
 * inspect them. The constructor starts a thread that cuts the received bytes into blocks and hands
 * each to Take, which parses the data lines into frames. The waiting methods sleep on one
 * condition variable until the state they ask about is reached or their limit passes. The frames,
 * the message count and the open and ended flags are shared between the threads under one mutex.
 */
#pragma once

// A page's event stream as tests read it: one page's server-sent events, read on a thread of its own.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/entity/json.h"

namespace volara::testing {

using Json = entity::Json;
using namespace std::chrono_literals;

// Reads one page's event stream on a thread of its own and keeps the events, one by one also when they
// come in batches ("page" may carry further parameters, such as "p&batch=1").
class StreamReader {
 public:
  StreamReader(int port, const std::string& token, const std::string& page) : client_("127.0.0.1", port) {
    // Started in the body, not the initializer list, because the thread uses members declared
    // after thread_, which must exist first.
    thread_ = std::thread([this, port, token, page] {
      httplib::Client& cli = client_;
      (void)port;
      cli.set_read_timeout(30, 0);
      std::string buffer;
      auto res = cli.Get(
          "/events?token=" + token + "&page=" + page, httplib::Headers{}, [&](const char* data, size_t len) {
            // Chunks need not match event borders: a chunk may end inside a block or hold several,
            // so the unfinished rest stays in buffer until its blank line arrives.
            buffer.append(data, len);
            for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
              std::string block = buffer.substr(0, end);
              buffer.erase(0, end + 2);
              Take(block);
            }
            return !stop_;
          });
      // Reached however the request ends, a failed connection or a read timeout included, so
      // WaitEnded does not tell these apart.
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~StreamReader() {
    stop_ = true;
    // Ends a read that is still waiting for data; with the flag alone, join could wait until the
    // next chunk or the read timeout.
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
    // The count covers all frames since the start, not just new ones.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
  }
  bool WaitOpen(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  bool WaitEnded(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::vector<Json> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  std::size_t Messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  void Take(const std::string& block) {
    std::lock_guard lock(mu_);
    // A block without a data line also marks the stream as open.
    open_ = true;
    for (std::size_t pos = 0; pos < block.size();) {
      auto nl = block.find('\n', pos);
      std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (line.starts_with("data: ")) {
        // Counts data lines, not events: one line holding an array of three adds 1 here and 3 to
        // frames_.
        ++messages_;
        Json data = Json::parse(line.substr(6));
        if (data.is_array()) {
          for (auto& event : data) frames_.push_back(std::move(event));
        } else {
          frames_.push_back(std::move(data));
        }
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    cv_.notify_all();
  }

  httplib::Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> frames_;
  std::size_t messages_ = 0;
  bool open_ = false;
  bool ended_ = false;
};

}  // namespace volara::testing
