#include "host/read_ahead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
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
  slot.length = 0;
}

void ReadAhead::Publish() {
  if (published_ == queued_) {
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = queued_;
    wake = idle_ > 0;
  }
  if (wake) {
    workReady_.notify_all();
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
    ++loading_;
    lock.unlock();
    Load(At(index));
    lock.lock();
    --loading_;
    done_[index % kSlots] = true;
    if (waitingFor_ == index || (waitingFor_ != kNotWaiting && loading_ == 0)) {
      slotDone_.notify_one();
    }
  }
}

ReadAhead::Slot& ReadAhead::Front() {
  std::uint64_t index = taken_;
  Slot& slot = At(index);
  if (workerCount_ == 0) {
    if (slot.outcome == Outcome::kPending) {
      Load(slot);
    }
    return slot;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!done_[index % kSlots] && claimed_ <= index) {
    // Not started yet: load it here rather than wait for a worker to get to it.
    claimed_ = index + 1;
    lock.unlock();
    Load(slot);
    lock.lock();
    done_[index % kSlots] = true;
  }
  if (!done_[index % kSlots]) {
    waitingFor_ = index;
    slotDone_.wait(lock, [&] { return done_[index % kSlots]; });
    waitingFor_ = kNotWaiting;
  }
  return slot;
}

void ReadAhead::PopFront() {
  Slot& slot = At(taken_);
  if (slot.fd >= 0) {
    calls_.Close(slot.fd);
    slot.fd = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_[taken_ % kSlots] = false;
  }
  slot.outcome = Outcome::kPending;
  ++taken_;
}

void ReadAhead::Finish() {
  if (workerCount_ > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing queued is started any more; what is under way is waited for.
    published_ = claimed_;
    if (loading_ > 0) {
      waitingFor_ = kNotWaiting - 1;  // any load that ends may be the last
      slotDone_.wait(lock, [this] { return loading_ == 0; });
      waitingFor_ = kNotWaiting;
    }
  }
  for (std::uint64_t index = taken_; index < queued_; ++index) {
    Slot& slot = At(index);
    if (slot.fd >= 0) {
      calls_.Close(slot.fd);
      slot.fd = -1;
    }
    slot.outcome = Outcome::kPending;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (bool& done : done_) {
    done = false;
  }
  queued_ = published_ = claimed_ = taken_ = 0;
  directoryFd_ = -1;
}

void ReadAhead::Load(Slot& slot) {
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
    if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &info, AT_EMPTY_PATH); }) == 0 &&
        !S_ISREG(info.st_mode)) {
      calls_.Close(fd);
      slot.outcome = Outcome::kPassedOver;
      return;
    }
    calls_.Close(fd);
    slot.outcome = Outcome::kEmpty;
    return;
  }
  slot.fd = fd;
  slot.readError = got < 0 ? errno : 0;
  slot.length = got < 0 ? 0 : static_cast<std::size_t>(got);
  slot.outcome = Outcome::kRead;
}

}  // namespace wrnidx
