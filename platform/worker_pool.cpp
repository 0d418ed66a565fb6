#include "platform/worker_pool.h"

#include "common/util/thread_name.h"

namespace volara::platform {

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t keep_threads, std::chrono::milliseconds linger)
    : max_threads_(max_threads < 1 ? 1 : max_threads), keep_threads_(keep_threads), linger_(linger) {}

WorkerPool::~WorkerPool() { shutdown(); }

std::size_t WorkerPool::Threads() {
  util::MutexLock lock(mu_);
  return running_;
}

std::list<WorkerPool::Worker> WorkerPool::TakeFinishedLocked() {
  std::list<Worker> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  return finished;
}

void WorkerPool::enqueue(std::function<void()> fn) {
  std::list<Worker> finished;
  {
    util::MutexLock lock(mu_);
    if (shutdown_) return;
    jobs_.push_back(std::move(fn));
    finished = TakeFinishedLocked();
    // Every waiting worker takes one job; a job beyond them gets a new worker while the limit allows.
    if (jobs_.size() > idle_ && running_ < max_threads_) {
      ++running_;
      auto self = workers_.emplace(workers_.end());
      self->thread = std::thread([this, self] { Work(self); });
    }
  }
  cv_.notify_one();
  for (auto& w : finished) w.thread.join();
}

void WorkerPool::Work(std::list<Worker>::iterator self) {
  util::NameThisThread("bridge-worker");
  util::UniqueMutexLock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woken =
        cv_.wait_for(lock, linger_, [&]() REQUIRES(mu_) { return !jobs_.empty() || shutdown_; });
    --idle_;
    if (jobs_.empty()) {
      if (shutdown_ || (!woken && running_ > keep_threads_)) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job held is released before the next wait
    lock.lock();
  }
  --running_;
  self->done = true;
}

void WorkerPool::shutdown() {
  std::list<Worker> all;
  {
    util::MutexLock lock(mu_);
    shutdown_ = true;
  }
  cv_.notify_all();
  // Jobs queued before the stop still run; a worker ends once the queue is empty.
  for (;;) {
    {
      util::MutexLock lock(mu_);
      all.splice(all.end(), workers_);
    }
    if (all.empty()) break;
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
    all.clear();
  }
}

}  // namespace volara::platform
