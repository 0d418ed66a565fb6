#pragma once

// Serial executors (strands) on a small shared pool of threads. A strand runs its tasks one at a time, in
// posting order, never two at once; strands take turns on the pool a few tasks at a time, so one with a
// long queue does not starve the others. A program has dozens of subscribers but only needs a couple of
// threads for them.
//
// A task that runs long (a subscriber writing a large file, waiting on a lane) holds its thread. So that
// the other strands still move, a watcher thread adds a helper when every thread is busy and a ready strand
// has waited longer than `stall`, up to `max_threads`; a helper leaves after `linger` without work.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "common/util/mutex.h"

namespace volara::bus {

class ExecutorPool;

class SerialExecutor {
 public:
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues the task; dropped once the pool has shut down.
  void Post(std::function<void()> task);
  // Blocks until every task posted before the call has run. Not from a task of this strand.
  void Drain();

 private:
  friend class ExecutorPool;
  explicit SerialExecutor(std::shared_ptr<ExecutorPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<ExecutorPool> pool_;
  // Guarded by the pool's mutex.
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;  // on the ready list or running
  std::chrono::steady_clock::time_point ready_since_{};
  util::CondVar idle_cv_;
};

class ExecutorPool : public std::enable_shared_from_this<ExecutorPool> {
 public:
  struct Limits {
    std::size_t threads = 2;      // always there, besides the watcher
    std::size_t max_threads = 6;  // with helpers, while strands are stalled behind long tasks
    std::chrono::milliseconds stall{20};
    std::chrono::milliseconds linger{2000};
  };

  static std::shared_ptr<ExecutorPool> Create(Limits limits);
  static std::shared_ptr<ExecutorPool> Create() { return Create(Limits{}); }
  ~ExecutorPool();
  ExecutorPool(const ExecutorPool&) = delete;
  ExecutorPool& operator=(const ExecutorPool&) = delete;

  std::unique_ptr<SerialExecutor> NewStrand();
  // Runs every task already queued, then ends every thread. Later posts are dropped.
  void Shutdown();
  // Threads running tasks now, and the watcher.
  std::size_t Threads();

 private:
  friend class SerialExecutor;
  explicit ExecutorPool(Limits limits) : limits_(limits) {}

  void Post(SerialExecutor* strand, std::function<void()> task);
  void Drain(SerialExecutor* strand);
  // Starts a thread; `helper` threads leave after linger without work.
  void StartThreadLocked(bool helper) REQUIRES(mu_);
  void Work(bool helper);
  void Watch();
  std::list<std::thread> TakeFinishedLocked() REQUIRES(mu_);

  const Limits limits_;
  util::Mutex mu_;  // guards every field below and the queues and flags of every strand
  util::CondVar cv_;
  util::CondVar watch_cv_;  // work is waiting while every thread is busy, or stopping
  std::thread watcher_;     // started by Create, joined by Shutdown; not guarded
  std::deque<SerialExecutor*> ready_ GUARDED_BY(mu_);
  std::list<std::thread> threads_ GUARDED_BY(mu_);
  std::list<std::thread::id> finished_ GUARDED_BY(mu_);  // threads whose loop has returned, to be joined
  std::size_t running_ GUARDED_BY(mu_) = 0;
  std::size_t busy_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace volara::bus
