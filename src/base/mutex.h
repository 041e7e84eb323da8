// Mutex, SharedMutex and their scoped locks, annotated for clang's thread-safety analysis.
//
// libstdc++'s mutexes carry no annotations, so clang cannot check that a member marked
// TAVIX_GUARDED_BY(mu_) is only touched with mu_ held. These thin wrappers add the capability
// attributes; under g++ the macros expand to nothing and the wrappers cost nothing. The clang
// builds (the fuzz build) compile with -Wthread-safety, so a missing lock is a build error there.
//
// Use: declare `mutable base::Mutex mu_;`, mark what it guards with TAVIX_GUARDED_BY(mu_), lock
// with `base::MutexLock lock(mu_);` (or SharedLock / ExclusiveLock on a SharedMutex). A private
// helper that expects the caller to hold the lock says so with TAVIX_REQUIRES(mu_).
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TAVIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVIX_THREAD_ANNOTATION(x)
#endif

#define TAVIX_CAPABILITY(x) TAVIX_THREAD_ANNOTATION(capability(x))
#define TAVIX_SCOPED_CAPABILITY TAVIX_THREAD_ANNOTATION(scoped_lockable)
#define TAVIX_GUARDED_BY(x) TAVIX_THREAD_ANNOTATION(guarded_by(x))
#define TAVIX_PT_GUARDED_BY(x) TAVIX_THREAD_ANNOTATION(pt_guarded_by(x))
#define TAVIX_REQUIRES(...) TAVIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TAVIX_REQUIRES_SHARED(...) TAVIX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TAVIX_ACQUIRE(...) TAVIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TAVIX_ACQUIRE_SHARED(...) TAVIX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TAVIX_RELEASE(...) TAVIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TAVIX_RELEASE_SHARED(...) TAVIX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TAVIX_RELEASE_GENERIC(...) TAVIX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TAVIX_TRY_ACQUIRE(...) TAVIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TAVIX_EXCLUDES(...) TAVIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TAVIX_NO_THREAD_SAFETY_ANALYSIS TAVIX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tavix::base {

class TAVIX_CAPABILITY("mutex") Mutex {
 public:
  void lock() TAVIX_ACQUIRE() { mu_.lock(); }
  void unlock() TAVIX_RELEASE() { mu_.unlock(); }
  bool try_lock() TAVIX_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

class TAVIX_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() TAVIX_ACQUIRE() { mu_.lock(); }
  void unlock() TAVIX_RELEASE() { mu_.unlock(); }
  void lock_shared() TAVIX_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() TAVIX_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its scope. Unlock/Lock let a condition-variable wait or a slow call run
// without the lock; the analysis follows them.
class TAVIX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) TAVIX_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() TAVIX_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TAVIX_RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() TAVIX_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

  // BasicLockable, so std::condition_variable_any can wait on the scoped lock.
  void lock() TAVIX_ACQUIRE() { Lock(); }
  void unlock() TAVIX_RELEASE() { Unlock(); }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Holds a SharedMutex exclusively for its scope.
class TAVIX_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(SharedMutex& mu) TAVIX_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ExclusiveLock() TAVIX_RELEASE() { mu_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared for its scope.
class TAVIX_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mu) TAVIX_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~SharedLock() TAVIX_RELEASE_GENERIC() { mu_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable that waits on a MutexLock.
using CondVar = std::condition_variable_any;

}  // namespace tavix::base
