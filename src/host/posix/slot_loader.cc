#include "host/posix/slot_loader.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/posix/open_entry.h"
#include "host/posix/retry.h"

namespace wrnidx {

int CoresOfRun() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) {
    return 1;
  }
  const int count = CPU_COUNT(&cores);
  return count > 0 ? count : 1;
}

void PosixSlotLoader::Load(int index, ReadAheadSlot& slot) {
  const int directoryFd = entries_[index].directoryFd;
  struct stat info;
  if (entries_[index].needsStat) {
    if (LookAtEntry(calls_, directoryFd, slot.name, info) != 0) {
      slot.met.Meet(MetAhead::Operation::kLook, errno);
      slot.outcome =
          errno == ENOENT || errno == ENOTDIR ? LoadOutcome::kGone : LoadOutcome::kStatFailed;
      return;
    }
    // A directory, FIFO or device, or a link that leads nowhere it may follow.
    if (!S_ISREG(info.st_mode)) {
      slot.outcome = LoadOutcome::kPassedOver;
      return;
    }
  }
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd = OpenEntry(calls_, directoryFd, slot.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int openError = errno;
    if (openError == ENOENT) {
      slot.outcome = LoadOutcome::kGone;
      return;
    }
    // Whether it is empty decides between a delete and an open failure.
    if (RetryOnInterrupt([&] {
          return calls_.StatAt(directoryFd, slot.name, &info, AT_SYMLINK_NOFOLLOW);
        }) != 0) {
      slot.met.Meet(MetAhead::Operation::kLook, errno);
      slot.outcome =
          errno == ENOENT || errno == ENOTDIR ? LoadOutcome::kGone : LoadOutcome::kStatFailed;
      return;
    }
    slot.met.Meet(MetAhead::Operation::kOpen, openError);
    slot.outcome =
        S_ISREG(info.st_mode) && info.st_size == 0 ? LoadOutcome::kEmpty : LoadOutcome::kOpenFailed;
    return;
  }
  ssize_t got = RetryOnInterrupt([&] { return calls_.Read(fd, slot.bytes, kFileBufferSize); });
  if (got == 0) {
    // Nothing to read: an empty file, or no plain file after all.
    bool plain =
        RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &info, AT_EMPTY_PATH); }) != 0 ||
        S_ISREG(info.st_mode);
    slot.outcome = plain ? LoadOutcome::kEmpty : LoadOutcome::kPassedOver;
    if (const int closeError = Close(fd); closeError != 0) {
      slot.met.Meet(MetAhead::Operation::kClose, closeError);
      slot.outcome = LoadOutcome::kNotClosed;
    }
    return;
  }
  slot.file = fd;
  if (got < 0) {
    slot.met.Meet(MetAhead::Operation::kRead, errno);
  }
  slot.length = got < 0 ? 0 : static_cast<std::size_t>(got);
  // A regular file gives a whole buffer unless it ends first; asking again would only tell
  // its end.
  slot.atEnd = got >= 0 && slot.length < kFileBufferSize;
  slot.outcome = LoadOutcome::kRead;
}

void PosixSlotLoader::StartingWorker() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previousMask_);
}

void PosixSlotLoader::StartedWorker() {
  ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

}  // namespace wrnidx
