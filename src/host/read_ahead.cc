#include "host/read_ahead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/retry.h"

namespace wrnidx {

ReadAhead::ReadAhead(SystemCalls& calls, int workers) : calls_(calls) {
  workerCount_ = workers < 0 ? 0 : (workers > kMaxWorkers ? kMaxWorkers : workers);
  // The workers take none of the signals that end a run: the indexing thread's handler
  // removes the temporary files.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (int i = 0; i < workerCount_; ++i) {
    workers_[i] = std::thread([this] { Work(); });
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReadAhead::~ReadAhead() {
  Finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (int i = 0; i < workerCount_; ++i) {
    workers_[i].join();
  }
}

void ReadAhead::Begin(int directoryFd) {
  std::lock_guard<std::mutex> lock(mutex_);
  directoryFd_ = directoryFd;
}

void ReadAhead::Queue(const char* name, std::size_t length, bool needsStat) {
  Slot& slot = At(queued_++);
  std::memcpy(slot.name, name, length);
  slot.name[length] = '\0';
  slot.needsStat = needsStat;
  slot.outcome = Outcome::kPending;
  slot.fd = -1;
  slot.error = 0;
  slot.readError = 0;
  slot.atEnd = false;
  slot.length = 0;
}

int ReadAhead::WorkersToWake(std::uint64_t newWork) const {
  // From the page cache two workers keep ahead of the indexing thread; from a disk each read
  // waits on it, and the more are in flight the better.
  constexpr int kFastWorkers = 2;
  int wanted = slowLoads_.load(std::memory_order_relaxed) > kSlowLoadsFull / 4
                   ? static_cast<int>(newWork)
                   : kFastWorkers;
  return wanted < idle_ ? wanted : idle_;
}

void ReadAhead::Publish() {
  int wake = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (published_ == queued_) {
      return;
    }
    wake = WorkersToWake(queued_ - published_);
    published_ = queued_;
  }
  for (int i = 0; i < wake; ++i) {
    workReady_.notify_one();
  }
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    workReady_.wait(lock, [this] { return stopping_ || claimed_ < published_; });
    --idle_;
    if (stopping_) {
      return;
    }
    std::uint64_t index = claimed_++;
    loading_.fetch_add(1);
    lock.unlock();
    auto start = std::chrono::steady_clock::now();
    Load(At(index));
    bool slow = std::chrono::steady_clock::now() - start > std::chrono::microseconds(400);
    int slowLoads = slowLoads_.load(std::memory_order_relaxed);
    slowLoads_.store(slow ? (slowLoads < kSlowLoadsFull ? slowLoads + 1 : slowLoads)
                          : (slowLoads > 0 ? slowLoads - 1 : 0),
                     std::memory_order_relaxed);
    done_[index % kSlots].store(true);
    bool last = loading_.fetch_sub(1) == 1;
    std::uint64_t waitingFor = waitingFor_.load();
    if (waitingFor == index || (last && waitingFor == kWaitingForAll)) {
      // Taking the lock orders this wake-up after the waiter's last look at the slot.
      std::lock_guard<std::mutex> wake(mutex_);
      slotDone_.notify_all();
    }
    lock.lock();
    // Reading has turned slow with work left: another worker joins in.
    if (slow && claimed_ < published_ && idle_ > 0) {
      workReady_.notify_one();
    }
  }
}

ReadAhead::Slot& ReadAhead::Front() {
  std::uint64_t index = taken_;
  Slot& slot = At(index);
  std::atomic<bool>& done = done_[index % kSlots];
  if (done.load()) {
    return slot;
  }
  if (workerCount_ == 0) {
    Load(slot);
    done.store(true);
    return slot;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (claimed_ <= index) {
    // No worker has it yet: load it here rather than wait for one to get to it.
    claimed_ = index + 1;
    lock.unlock();
    Load(slot);
    done.store(true);
    return slot;
  }
  waitingFor_.store(index);
  slotDone_.wait(lock, [&] { return done.load(); });
  waitingFor_.store(kNotWaiting);
  return slot;
}

bool ReadAhead::Retire(int fd) {
  Slot& slot = At(taken_);
  if (workerCount_ == 0 || slot.retiredFd >= 0) {
    return false;
  }
  slot.retiredFd = fd;
  return true;
}

void ReadAhead::PopFront() {
  Slot& slot = At(taken_);
  if (slot.fd >= 0) {
    if (workerCount_ > 0 && slot.retiredFd < 0) {
      slot.retiredFd = slot.fd;
    } else {
      calls_.Close(slot.fd);
    }
    slot.fd = -1;
  }
  done_[taken_ % kSlots].store(false);
  slot.outcome = Outcome::kPending;
  ++taken_;
}

void ReadAhead::Finish() {
  if (workerCount_ > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing queued is started any more; what is under way is waited for.
    published_ = claimed_;
    waitingFor_.store(kWaitingForAll);
    slotDone_.wait(lock, [this] { return loading_.load() == 0; });
    waitingFor_.store(kNotWaiting);
  }
  for (Slot& slot : slots_) {
    for (int* fd : {&slot.fd, &slot.retiredFd}) {
      if (*fd >= 0) {
        calls_.Close(*fd);
        *fd = -1;
      }
    }
    slot.outcome = Outcome::kPending;
  }
  for (std::atomic<bool>& done : done_) {
    done.store(false);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queued_ = published_ = claimed_ = taken_ = 0;
  directoryFd_ = -1;
}

void ReadAhead::Load(Slot& slot) {
  if (slot.retiredFd >= 0) {
    calls_.Close(slot.retiredFd);
    slot.retiredFd = -1;
  }
  int directoryFd = directoryFd_;
  struct stat info;
  if (slot.needsStat) {
    if (RetryOnInterrupt([&] { return calls_.StatAt(directoryFd, slot.name, &info, 0); }) != 0) {
      int followError = errno;
      if (RetryOnInterrupt([&] {
            return calls_.StatAt(directoryFd, slot.name, &info, AT_SYMLINK_NOFOLLOW);
          }) != 0) {
        slot.error = errno;
        slot.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::kGone : Outcome::kStatFailed;
        return;
      }
      if (!S_ISLNK(info.st_mode)) {
        slot.error = followError;
        slot.outcome = Outcome::kStatFailed;
        return;
      }
      slot.outcome = Outcome::kPassedOver;  // a link that leads nowhere it can reach
      return;
    }
    if (!S_ISREG(info.st_mode)) {
      slot.outcome = Outcome::kPassedOver;
      return;
    }
  }
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd = RetryOnInterrupt(
      [&] { return calls_.Open(directoryFd, slot.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0); });
  if (fd < 0) {
    int openError = errno;
    if (openError == ENOENT) {
      slot.outcome = Outcome::kGone;
      return;
    }
    // Whether it is empty decides between a delete and an open failure.
    if (RetryOnInterrupt([&] { return calls_.StatAt(directoryFd, slot.name, &info, 0); }) != 0) {
      slot.error = errno;
      slot.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::kGone : Outcome::kStatFailed;
      return;
    }
    slot.error = openError;
    slot.outcome =
        S_ISREG(info.st_mode) && info.st_size == 0 ? Outcome::kEmpty : Outcome::kOpenFailed;
    return;
  }
  ssize_t got = RetryOnInterrupt([&] { return calls_.Read(fd, slot.bytes, kFileBufferSize); });
  if (got == 0) {
    // Nothing to read: an empty file, or no plain file after all.
    bool plain =
        RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &info, AT_EMPTY_PATH); }) != 0 ||
        S_ISREG(info.st_mode);
    calls_.Close(fd);
    slot.outcome = plain ? Outcome::kEmpty : Outcome::kPassedOver;
    return;
  }
  slot.fd = fd;
  slot.readError = got < 0 ? errno : 0;
  slot.length = got < 0 ? 0 : static_cast<std::size_t>(got);
  // A regular file gives a whole buffer unless it ends first; asking again would only tell
  // its end.
  slot.atEnd = got >= 0 && slot.length < kFileBufferSize;
  slot.outcome = Outcome::kRead;
}

}  // namespace wrnidx
