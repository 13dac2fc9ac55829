#pragma once

#include <signal.h>

#include <cerrno>
#include <cstddef>

#include "host/posix/path_resolver.h"
#include "host/posix/retry.h"
#include "host/posix/system_calls.h"
#include "host/read_ahead_slot.h"

namespace wrnidx {

static_assert(kHostNameCapacity <= ReadAheadSlot::kNameCapacity);

// How many processors the run may use: those of its affinity mask (1 where it cannot be read).
int CoresOfRun();

// Whether the build can follow a descriptor table per worker: ThreadSanitizer follows
// descriptors by their numbers in one table for the whole process, and takes a worker's own
// descriptor for another thread's of the same number, so under it the workers share the
// process's table.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kWorkerTablesFollowed = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kWorkerTablesFollowed = false;
#else
inline constexpr bool kWorkerTablesFollowed = true;
#endif
#else
inline constexpr bool kWorkerTablesFollowed = true;
#endif

// How the POSIX host loads a slot of the read-ahead: the name in the directory of its search,
// opened as OpenEntry opens it (statted first only where the directory did not tell its kind,
// or it is a link), and read through the system calls; the workers take no signals.
class PosixSlotLoader {
 public:
  explicit PosixSlotLoader(SystemCalls& calls) : calls_(calls) {}

  // What the search queued of slot `index` besides its name: the descriptor of the directory,
  // which the search keeps open, and whether the name must be looked at before it is opened.
  void Place(int index, int directoryFd, bool needsStat) {
    entries_[index] = {directoryFd, needsStat};
  }

  // As SlotLoader says.
  void Load(int index, ReadAheadSlot& slot);
  bool Read(LoadedFile file, char* bytes, std::size_t& got, int& error) {
    ssize_t read = RetryOnInterrupt(
        [&] { return calls_.Read(static_cast<int>(file), bytes, kFileBufferSize); });
    if (read < 0) {
      error = errno;
      return false;
    }
    got = static_cast<std::size_t>(read);
    return true;
  }
  int Close(LoadedFile file) {
    // After EINTR the descriptor is gone all the same on this system: never close it twice.
    return calls_.Close(static_cast<int>(file)) != 0 && errno != EINTR ? errno : 0;
  }
  static constexpr bool kTimesLoads = true;
  // The workers take none of the signals that end a run: the indexing thread's handler
  // removes the temporary files.
  void StartingWorker();
  void StartedWorker();
  // Each worker the ring enters (those that load from the page cache) opens and closes its
  // files in a descriptor table of its own, where the system need not lock the one the process
  // shares for every open and close: on 15 cores the shared table makes each added worker's
  // loads dearer (a throwaway program opening, reading and closing the 10^5 store's files from
  // the page cache: 4 threads 1.0 us a file with one table, 0.73 with one each; 14 threads
  // 1.9-2.4 against 0.30). Chosen once, before the first worker starts, where the system can
  // copy a directory's descriptor into such a table (pidfd_getfd).
  void ChooseWorkerTables();
  bool WorkersOwnTables() const { return workersOwnTables_; }
  void EnterWorker();
  void LeaveWorker();
  bool FilesStayOnThisThread() const;

 private:
  struct Entry {
    int directoryFd;
    bool needsStat;  // the directory did not tell its kind, or it is a link
  };

  SystemCalls& calls_;
  // By slot index: written by the indexing thread when it queues the slot's name (Place), read
  // by the thread that loads it, which the read-ahead's mutex hands it to after.
  Entry entries_[kReadAheadSlots] = {};
  sigset_t previousMask_;  // the indexing thread's own, while it starts a worker
  // Written by the indexing thread before it starts a worker, and only read after.
  bool workersOwnTables_ = false;
};

}  // namespace wrnidx
