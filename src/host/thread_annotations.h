#pragma once

// Clang's thread-safety analysis: a field a mutex guards says so, a function that needs a lock
// held says so, and the Clang builds (-Wthread-safety, an error there) check every access. For
// other compilers the marks are empty.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define WRNIDX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WRNIDX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) WRNIDX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY WRNIDX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) WRNIDX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) WRNIDX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) WRNIDX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WRNIDX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WRNIDX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) WRNIDX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) WRNIDX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS WRNIDX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace wrnidx {

// A std::mutex the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; a CondVar waits on it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable waited on under a MutexLock. The analysis takes the mutex as held
// throughout the wait, which is what the code around a wait sees.
class CondVar {
 public:
  void Wait(MutexLock& lock) { condition_.wait(lock.lock_); }
  template <typename Predicate>
  void Wait(MutexLock& lock, Predicate ready) {
    condition_.wait(lock.lock_, ready);
  }
  template <typename Duration>
  bool WaitFor(MutexLock& lock, Duration timeout) {
    return condition_.wait_for(lock.lock_, timeout) == std::cv_status::no_timeout;
  }
  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace wrnidx
