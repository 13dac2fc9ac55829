#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "host/posix/system_calls.h"
#include "host/thread_annotations.h"

namespace wrnidx {

// The holds on the index files a run has replaced (O_PATH descriptors of files removed from
// their directories already), closed on threads of their own. The last close of a removed file
// frees its blocks, which waits for the disk when the file is on it (ext4 with the discard
// option sends the disk a discard for them and waits for it): here that wait overlaps the rest
// of the run instead of holding up the thread that replaced the file (the writer, or the
// indexing thread where there is none), and several such waits overlap one another. A thread
// waiting there sleeps, so even a run on one core goes on meanwhile.
//
// Where the last close waited for nothing (the old files were never written out: the page
// cache has them, and freeing them takes a few microseconds), waking a thread for each costs
// more than the close: the holds are gathered, and a thread woken for all of them but one;
// where the run has no other core to close them on, the caller closes them itself, and hands
// them over again once a close of its own has waited.
//
// One mutex and one condition; the threads are started as the holds need them, none before
// the first. At most `held` descriptors are held (kHeld at most), those being closed among
// them: one handed over beyond them is closed at once by the caller, as it is where no thread
// can be started. The end of the run waits for every one to be closed.
class Releaser {
 public:
  // Counted by the host among the descriptors the run may hold behind the indexing thread.
  static constexpr std::size_t kHeld = 8;

  // With `held` 0 nothing is held: each descriptor is closed as it is handed over. `alone`: no
  // other core works beside the caller.
  Releaser(SystemCalls& calls, std::size_t held, bool alone)
      : calls_(calls), held_(held < kHeld ? held : kHeld), alone_(alone), waits_(!alone) {}
  // Closes everything still held, then joins the threads.
  ~Releaser();
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  // Whether it holds descriptors at all: where it does not, a hold is not worth taking.
  bool Holds() const { return held_ > 0; }
  // Takes `fd` (nothing where it is -1) over, to close it behind the run. Only one thread hands
  // descriptors over; the threads it starts take no signal (the indexing thread's handler
  // removes the temporary files).
  void Release(int fd) EXCLUDES(mutex_);

 private:
  // Three thousand directories of 30 messages whose old bag files are on disk, each run after
  // a sync, time per message to that of 300 directories of 333 (median of three rounds): the
  // writer freeing them itself 2.14, one thread here 1.49, two 1.26, four 1.14 (with kHeld 5:
  // 1.30). The threads mostly sleep in the disk's wait; a run whose old files are not yet on
  // disk starts two or three.
  static constexpr int kThreads = 4;

  void Run() EXCLUDES(mutex_);
  // Starts one more thread; false where none can be had.
  bool Start();
  // Closes `fd`: true where that waited, sleeping (for the disk, most likely), or where that
  // cannot be told.
  bool CloseWaits(int fd);

  SystemCalls& calls_;
  const std::size_t held_;
  const bool alone_;
  // Written by the thread that hands descriptors over, in Release, and read by it there; read
  // by the destructor once nothing is handed over any more.
  int started_ = 0;
  std::thread threads_[kThreads];

  Mutex mutex_;
  CondVar handed_;  // a descriptor handed over, or the end asked for
  int fds_[kHeld] GUARDED_BY(mutex_) = {};
  // Counted over the run: descriptors handed over, taken up by a thread, and closed.
  std::uint64_t handedCount_ GUARDED_BY(mutex_) = 0;
  std::uint64_t taken_ GUARDED_BY(mutex_) = 0;
  std::uint64_t closed_ GUARDED_BY(mutex_) = 0;
  bool ending_ GUARDED_BY(mutex_) = false;
  // Whether the last close waited, so that a thread is woken for the next. At first it is taken
  // to, as a run over old files on disk has every one wait; but where the caller is alone, not
  // before one has: a process of one thread makes its system calls for less (the C library
  // skips its locking and cancellation steps), which every message gains, where the old files
  // are in the page cache.
  bool waits_ GUARDED_BY(mutex_);
};

}  // namespace wrnidx
