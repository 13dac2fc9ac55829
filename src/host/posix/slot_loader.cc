#include "host/posix/slot_loader.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "host/posix/open_entry.h"
#include "host/posix/retry.h"

namespace wrnidx {

namespace {

// What a worker keeps in a descriptor table of its own: the process, to copy a directory's
// descriptor from, and the copies of the directories of the searches it loaded from last. The
// copies are let go of together, by one close of every descriptor from the lowest of them up,
// when there is room for no more: no file is open then, and the process's descriptor, made
// first, is below them. The thread's alone.
struct WorkerTable {
  static constexpr int kCopies = 8;
  bool own = false;  // the thread's table is its own
  int process = -1;  // the process's descriptor in it; -1: no directory can be copied
  int copies = 0;
  std::uint64_t tags[kCopies] = {};  // the search each copy is the directory of
  int directories[kCopies] = {};

  // The copy of the directory of search `tag`, made from the process's `directoryFd` where
  // there is none; -1 where it cannot be made.
  int DirectoryOf(SystemCalls& calls, std::uint64_t tag, int directoryFd) {
    for (int i = copies - 1; i >= 0; --i) {
      if (tags[i] == tag) {
        return directories[i];
      }
    }
    if (process < 0) {
      return -1;
    }
    if (copies == kCopies) {
      calls.CloseFrom(*std::min_element(directories, directories + copies));
      copies = 0;
    }
    const int copy = calls.CopyDescriptor(process, directoryFd);
    if (copy >= 0) {
      tags[copies] = tag;
      directories[copies++] = copy;
    }
    return copy;
  }
};

thread_local WorkerTable tWorker;

}  // namespace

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
  int directoryFd = entries_[index].directoryFd;
  if (tWorker.own) {
    // A search keeps its directory open until every name it queued is loaded.
    directoryFd = tWorker.DirectoryOf(calls_, slot.tag, directoryFd);
    if (directoryFd < 0) {
      // Out of this worker's reach: the indexing thread loads it when it reaches it.
      slot.outcome = LoadOutcome::kDeferred;
      return;
    }
  }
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

void PosixSlotLoader::ChooseWorkerTables() {
  if (!kWorkerTablesFollowed) {
    return;
  }
  const int process = calls_.OpenThisProcess();
  if (process < 0) {
    return;
  }
  const int copy = calls_.CopyDescriptor(process, process);
  if (copy >= 0) {
    Close(copy);
    workersOwnTables_ = true;
  }
  Close(process);
}

void PosixSlotLoader::EnterWorker() {
  // Where the table cannot be had, the worker loads in the shared one, as the indexing thread
  // does.
  if (!workersOwnTables_ || calls_.OwnDescriptorTable() != 0) {
    return;
  }
  tWorker.own = true;
  tWorker.process = calls_.OpenThisProcess();
}

void PosixSlotLoader::LeaveWorker() {
  if (tWorker.process >= 0) {
    calls_.CloseFrom(tWorker.process);
  }
  tWorker = {};
}

bool PosixSlotLoader::FilesStayOnThisThread() const {
  return tWorker.own;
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
