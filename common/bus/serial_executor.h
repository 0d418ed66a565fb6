#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace volara::bus {

// Runs posted tasks one at a time, in posting order, on a thread of its own. Destruction runs what
// is already queued and then joins.
class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void Post(std::function<void()> task);
  // Blocks until every task posted before the call has run.
  void Drain();

 private:
  void Run();

  std::mutex mu_;  // guards queue_, stopping_, running_
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace volara::bus
