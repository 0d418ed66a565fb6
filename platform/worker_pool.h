#pragma once

// The threads that serve the bridge's connections. A connection holds its thread for as long as it
// lives (a page's event stream for the whole visit, a call waiting on a lane for up to 5 s), so the pool
// must be able to grow large; but a program mostly serves one page and a few calls, so threads are made
// only when every existing one is busy and end again after a while without work. An idle program holds
// a handful of threads, not the most it could ever need.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <thread>

#include "common/util/mutex.h"

namespace volara::platform {

class WorkerPool : public httplib::TaskQueue {
 public:
  // At most max_threads run at once (further work waits for one); down to keep_threads stay after
  // linger without work.
  explicit WorkerPool(std::size_t max_threads, std::size_t keep_threads = 2,
                      std::chrono::milliseconds linger = std::chrono::seconds(30));
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then ends every thread.
  void shutdown() override;

  std::size_t Threads();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // its loop has returned; the thread only needs joining
  };
  void Work(std::list<Worker>::iterator self);
  // Takes the threads of finished workers out of the list, for joining outside the lock.
  std::list<Worker> TakeFinishedLocked() REQUIRES(mu_);

  const std::size_t max_threads_;
  const std::size_t keep_threads_;
  const std::chrono::milliseconds linger_;
  util::Mutex mu_;
  util::CondVar cv_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
  std::list<Worker> workers_ GUARDED_BY(mu_);
  std::size_t running_ GUARDED_BY(mu_) = 0;  // workers whose loop has not returned
  std::size_t idle_ GUARDED_BY(mu_) = 0;     // workers waiting for work
  bool shutdown_ GUARDED_BY(mu_) = false;
};

}  // namespace volara::platform
