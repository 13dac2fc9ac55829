#include "host/posix/releaser.h"

#include <signal.h>
#include <sys/resource.h>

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
    if (handedCount_ - closed_ < held_ && (waits_ || !alone_)) {
      // Where closes wait, a thread is woken for each, and another started where every one
      // started is closing a file already; where they do not, one is woken for all the holds
      // but one at once, which it closes before the caller has the next one.
      const bool wakeOne = waits_ || handedCount_ + 1 - taken_ + 1 >= held_;
      startOne = wakeOne && taken_ - closed_ == static_cast<std::uint64_t>(started_) &&
                 started_ < kThreads;
      if (started_ > 0 || startOne) {
        fds_[handedCount_ % kHeld] = fd;
        ++handedCount_;
        wake = wakeOne;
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
  // The threads there close it; with none, this one does, below.
  if (startOne && !Start() && started_ == 0) {
    MutexLock lock(mutex_);
    --handedCount_;
    fd = fds_[handedCount_ % kHeld];
  }
  if (fd >= 0) {
    const bool waited = CloseWaits(fd);
    MutexLock lock(mutex_);
    waits_ = waited;
  }
}

bool Releaser::Start() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  bool started = true;
  try {
    threads_[started_] = std::thread([this] { Run(); });
    ++started_;
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

bool Releaser::CloseWaits(int fd) {
  // Slept in the kernel, the thread has given up its core of its own accord: the time it took
  // would tell that less well, as a close from the page cache takes long too where the cores
  // are busy and the thread waits for one.
  rusage before{};
  rusage after{};
  const bool told = ::getrusage(RUSAGE_THREAD, &before) == 0;
  // A hold is a path descriptor: its close reports nothing of the freeing.
  calls_.Close(fd);
  return !told || ::getrusage(RUSAGE_THREAD, &after) != 0 || after.ru_nvcsw != before.ru_nvcsw;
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
    const bool waited = CloseWaits(fd);
    MutexLock lock(mutex_);
    waits_ = waited;
    ++closed_;
  }
}

}  // namespace wrnidx
