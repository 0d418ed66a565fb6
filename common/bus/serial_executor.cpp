#include "common/bus/serial_executor.h"

#include <algorithm>
#include <exception>

#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "common/util/thread_name.h"

namespace volara::bus {

namespace {

// Tasks a strand runs before it goes to the back of the line. Enough to keep a burst of one subscriber's
// events on one thread (its caches stay warm), few enough that the others get a turn within milliseconds.
constexpr int kBatch = 16;

void RunGuarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    VLOG_ERROR_E("Event handler failed.", e.what());
  } catch (...) {
    // Whatever a handler throws must not end the program or stop this strand.
    VLOG_ERROR("Event handler failed with an unknown exception.");
  }
}

}  // namespace

SerialExecutor::~SerialExecutor() { Drain(); }

void SerialExecutor::Post(std::function<void()> task) { pool_->Post(this, std::move(task)); }

void SerialExecutor::Drain() { pool_->Drain(this); }

std::shared_ptr<ExecutorPool> ExecutorPool::Create(Limits limits) {
  limits.threads = std::max<std::size_t>(limits.threads, 1);
  limits.max_threads = std::max(limits.max_threads, limits.threads);
  auto pool = std::shared_ptr<ExecutorPool>(new ExecutorPool(limits));
  util::MutexLock lock(pool->mu_);
  for (std::size_t i = 0; i < limits.threads; ++i) pool->StartThreadLocked(false);
  if (limits.max_threads > limits.threads) pool->watcher_ = std::thread([p = pool.get()] { p->Watch(); });
  return pool;
}

ExecutorPool::~ExecutorPool() { Shutdown(); }

std::unique_ptr<SerialExecutor> ExecutorPool::NewStrand() {
  return std::unique_ptr<SerialExecutor>(new SerialExecutor(shared_from_this()));
}

std::size_t ExecutorPool::Threads() {
  util::MutexLock lock(mu_);
  return running_ + (watcher_.joinable() ? 1 : 0);
}

void ExecutorPool::StartThreadLocked(bool helper) {
  ++running_;
  threads_.emplace_back([this, helper] { Work(helper); });
}

std::list<std::thread> ExecutorPool::TakeFinishedLocked() {
  std::list<std::thread> done;
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [id](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) done.splice(done.end(), threads_, it);
  }
  finished_.clear();
  return done;
}

void ExecutorPool::Post(SerialExecutor* strand, std::function<void()> task) {
  bool all_busy = false;
  {
    util::MutexLock lock(mu_);
    if (stopping_ && running_ == 0) return;
    strand->queue_.push_back(std::move(task));
    if (!strand->scheduled_) {
      strand->scheduled_ = true;
      strand->ready_since_ = std::chrono::steady_clock::now();
      ready_.push_back(strand);
    }
    all_busy = busy_ == running_;
  }
  cv_.notify_one();
  if (all_busy) watch_cv_.notify_one();
}

void ExecutorPool::Watch() {
  util::NameThisThread("bus-watch");
  util::UniqueMutexLock lock(mu_);
  while (!stopping_) {
    std::list<std::thread> finished = TakeFinishedLocked();
    if (!finished.empty()) {
      lock.unlock();
      for (auto& t : finished) t.join();
      lock.lock();
      continue;
    }
    if (ready_.empty() || busy_ < running_) {
      watch_cv_.wait_for(lock, limits_.linger);
      continue;
    }
    // Every thread is held by a long task and the line is not moving: a helper takes up the slack.
    const auto waited = std::chrono::steady_clock::now() - ready_.front()->ready_since_;
    if (waited >= limits_.stall && running_ < limits_.max_threads) {
      StartThreadLocked(true);
      continue;
    }
    watch_cv_.wait_for(lock, waited >= limits_.stall ? limits_.linger : limits_.stall - waited);
  }
}

void ExecutorPool::Drain(SerialExecutor* strand) {
  util::UniqueMutexLock lock(mu_);
  strand->idle_cv_.wait(lock, [&]() REQUIRES(mu_) { return !strand->scheduled_ || running_ == 0; });
}

void ExecutorPool::Work(bool helper) {
  util::NameThisThread(helper ? "bus-helper" : "bus");
  util::UniqueMutexLock lock(mu_);
  for (;;) {
    if (ready_.empty()) {
      if (stopping_) break;
      if (helper) {
        if (!cv_.wait_for(lock, limits_.linger,
                          [this]() REQUIRES(mu_) { return stopping_ || !ready_.empty(); }))
          break;
      } else {
        cv_.wait(lock, [this]() REQUIRES(mu_) { return stopping_ || !ready_.empty(); });
      }
      continue;
    }
    SerialExecutor* strand = ready_.front();
    ready_.pop_front();
    ++busy_;
    if (busy_ == running_ && !ready_.empty()) watch_cv_.notify_one();
    for (int i = 0; i < kBatch && !strand->queue_.empty(); ++i) {
      auto task = std::move(strand->queue_.front());
      strand->queue_.pop_front();
      lock.unlock();
      RunGuarded(task);
      task = nullptr;  // whatever the task held is released outside the lock
      lock.lock();
    }
    --busy_;
    if (strand->queue_.empty()) {
      strand->scheduled_ = false;
      strand->idle_cv_.notify_all();
    } else {
      strand->ready_since_ = std::chrono::steady_clock::now();
      ready_.push_back(strand);
      cv_.notify_one();
    }
  }
  --running_;
  finished_.push_back(std::this_thread::get_id());
  watch_cv_.notify_one();
  if (running_ == 0) {
    // Nothing will run any more: wake whoever drains.
    for (auto* s : ready_) s->idle_cv_.notify_all();
  }
}

void ExecutorPool::Shutdown() {
  std::list<std::thread> all;
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  watch_cv_.notify_all();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
  // Tasks queued before the stop still run; each thread ends once the ready list is empty.
  {
    util::MutexLock lock(mu_);
    all.splice(all.end(), threads_);
    finished_.clear();
  }
  for (auto& t : all)
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
}

}  // namespace volara::bus
