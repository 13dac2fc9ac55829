#include "host/posix/releaser.h"

#include <system_error>

namespace wrnidx {

Releaser::~Releaser() {
  {
    MutexLock lock(mutex_);
    ending_ = true;
    handed_.NotifyAll();
  }
  for (int i = 0; i < started_; ++i) {
    threads_[i].join();
  }
}

void Releaser::Release(int fd) {
  if (fd < 0) {
    return;
  }
  bool startOne = false;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    if (handedCount_ - closed_ < kHeld) {
      // Another thread where every one started is closing a file already.
      startOne = taken_ - closed_ == static_cast<std::uint64_t>(started_) && started_ < kThreads;
      if (started_ > 0 || startOne) {
        fds_[handedCount_ % kHeld] = fd;
        ++handedCount_;
        wake = true;
        fd = -1;
      }
    }
  }
  // Once the mutex is let go of, so that the thread woken does not at once wait for it.
  // Measured (10^4 messages in 30 directories, under strace, medians of 7 runs): woken under
  // the mutex, 93 futex calls a run on the releasing threads and 188 on the writer's; after,
  // 65 and 157.
  if (wake) {
    handed_.NotifyOne();
  }
  if (startOne) {
    try {
      threads_[started_] = std::thread([this] { Run(); });
      ++started_;
    } catch (const std::system_error&) {
      // The threads there are close it; with none, this one does, below.
      if (started_ == 0) {
        MutexLock lock(mutex_);
        --handedCount_;
        fd = fds_[handedCount_ % kHeld];
      }
    }
  }
  if (fd >= 0) {
    calls_.Close(fd);
  }
}

void Releaser::Run() {
  for (;;) {
    int fd = -1;
    {
      MutexLock lock(mutex_);
      while (taken_ == handedCount_ && !ending_) {
        handed_.Wait(lock);
      }
      if (taken_ == handedCount_) {
        return;
      }
      fd = fds_[taken_ % kHeld];
      ++taken_;
    }
    // A hold is a path descriptor: its close reports nothing of the freeing.
    calls_.Close(fd);
    MutexLock lock(mutex_);
    ++closed_;
  }
}

}  // namespace wrnidx
