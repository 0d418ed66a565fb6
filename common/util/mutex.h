#pragma once

// A mutex the compiler checks. libstdc++'s std::mutex carries no thread-safety attributes, so clang's
// -Wthread-safety can only follow locks taken through these wrappers: members say which mutex guards
// them (GUARDED_BY), functions which mutex they need held (REQUIRES) or must not hold (EXCLUDES), and
// `make test` fails on any access the analysis cannot prove. Under GCC the attributes are empty.
//
//   class Counter {
//     void Add() EXCLUDES(mu_) {
//       util::MutexLock lock(mu_);
//       AddLocked();
//     }
//     void AddLocked() REQUIRES(mu_) { ++n_; }
//     util::Mutex mu_;
//     int n_ GUARDED_BY(mu_) = 0;
//   };

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VOLARA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VOLARA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VOLARA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VOLARA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VOLARA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VOLARA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VOLARA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VOLARA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VOLARA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VOLARA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VOLARA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VOLARA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VOLARA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VOLARA_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VOLARA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VOLARA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace volara::util {

// The names follow the standard's (lock, unlock, wait_for, ...) so the wrappers drop in where
// std::mutex, std::lock_guard, std::unique_lock and std::condition_variable stood.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis the caller holds this mutex where it cannot see so.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

// Holds its mutex for its whole scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// May be unlocked and locked again within its scope (around an emit, a publish or a wait).
class SCOPED_CAPABILITY UniqueMutexLock {
 public:
  explicit UniqueMutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~UniqueMutexLock() RELEASE() {
    if (locked_) mu_.unlock();
  }
  UniqueMutexLock(const UniqueMutexLock&) = delete;
  UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    locked_ = true;
  }
  void unlock() RELEASE() {
    locked_ = false;
    mu_.unlock();
  }
  bool owns_lock() const { return locked_; }

 private:
  Mutex& mu_;
  bool locked_ = true;
};

// A condition variable that waits with a UniqueMutexLock. To the analysis the lock stays held across
// the wait, as it is whenever the wait returns; a predicate that reads what the mutex guards says so
// with REQUIRES:  cv_.wait(lock, [this]() REQUIRES(mu_) { return stopping_; });
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(UniqueMutexLock& lock) { cv_.wait(lock); }
  template <class Pred>
  void wait(UniqueMutexLock& lock, Pred pred) {
    cv_.wait(lock, std::move(pred));
  }
  template <class Rep, class Period>
  std::cv_status wait_for(UniqueMutexLock& lock, const std::chrono::duration<Rep, Period>& rel) {
    return cv_.wait_for(lock, rel);
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(UniqueMutexLock& lock, const std::chrono::duration<Rep, Period>& rel, Pred pred) {
    return cv_.wait_for(lock, rel, std::move(pred));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(UniqueMutexLock& lock, const std::chrono::time_point<Clock, Duration>& t) {
    return cv_.wait_until(lock, t);
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(UniqueMutexLock& lock, const std::chrono::time_point<Clock, Duration>& t, Pred pred) {
    return cv_.wait_until(lock, t, std::move(pred));
  }

 private:
  std::condition_variable_any cv_;
};

}  // namespace volara::util
