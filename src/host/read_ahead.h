#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "host/path_resolver.h"
#include "host/system_calls.h"

namespace wrnidx {

// Opens and reads the first buffer of the next files of one directory ahead of the indexing
// thread, on a few worker threads, into a bounded ring of slots taken in the order the names
// were queued. What a worker meets (a file gone, an open or read error) is kept in its slot
// and acted on when the indexing thread reaches that file, so everything the run prints and
// writes is what reading the files one by one would give. With no workers the indexing thread
// loads each slot itself when it reaches it.
class ReadAhead {
 public:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kBatch = 16;

  // What loading a slot found.
  enum class Outcome {
    kPending,
    kRead,        // opened; `fd`, the bytes read, `readError` when the read failed
    kEmpty,       // an empty regular file (not held open)
    kGone,        // vanished since the directory was read
    kPassedOver,  // not a plain file after all: a directory, FIFO, device or dangling link
    kOpenFailed,  // `error`; the file is there and not empty
    kStatFailed,  // `error`: the entry could not be looked at
  };

  struct Slot {
    char name[kHostNameCapacity];
    bool needsStat;  // the directory did not tell its kind, or it is a link
    Outcome outcome;
    int fd;
    int error;
    int readError;
    bool atEnd;  // the read gave less than a buffer: the file ends there
    std::size_t length;
    int retiredFd = -1;  // of the file this slot held before; whoever loads it next closes it
    char bytes[kFileBufferSize];
  };

  ReadAhead(SystemCalls& calls, int workers);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts on the directory `directoryFd` (kept open by the caller until Finish).
  void Begin(int directoryFd);
  // Room for one more name?
  bool HasRoom() const { return queued_ - taken_ < kSlots; }
  // Worth queueing more: names are queued in batches, so the workers are woken once a batch.
  bool WantsMore() const { return IsEmpty() || kSlots - (queued_ - taken_) >= kBatch; }
  bool IsEmpty() const { return queued_ == taken_; }
  // Queues a name; REQUIRES: HasRoom(). Workers see it at the next Publish.
  void Queue(const char* name, std::size_t length, bool needsStat);
  void Publish();
  // The oldest queued slot, loaded; waits for it. REQUIRES: !IsEmpty().
  Slot& Front();
  // Releases the oldest slot, retiring a descriptor it still holds.
  void PopFront();
  // A descriptor of a message file the indexing thread is done with; a worker closes it, so
  // that the indexing thread makes no system call for it. False, and nothing done, without
  // workers: the caller closes it.
  bool Retire(int fd);
  // Waits for every load under way and releases every slot.
  void Finish();

 private:
  void Work();
  // Workers to wake for `newWork` names; REQUIRES: mutex_ held.
  int WorkersToWake(std::uint64_t newWork) const;
  void Load(Slot& slot);
  Slot& At(std::uint64_t index) { return slots_[index % kSlots]; }

  SystemCalls& calls_;
  int directoryFd_ = -1;
  Slot slots_[kSlots];
  // Names are queued at `queued_`, published to the workers up to `published_`, loaded from
  // `claimed_` on, taken at `taken_`. Only the indexing thread moves `queued_` and `taken_`.
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t published_ = 0;  // guarded by mutex_
  std::uint64_t claimed_ = 0;    // guarded by mutex_
  // Per slot: loaded and not yet taken.
  std::atomic<bool> done_[kSlots] = {};
  std::atomic<int> loading_{0};
  int idle_ = 0;  // workers waiting for work; guarded by mutex_
  // The slot the indexing thread waits for; only its load wakes it.
  static constexpr std::uint64_t kNotWaiting = ~std::uint64_t{0};
  static constexpr std::uint64_t kWaitingForAll = kNotWaiting - 1;
  std::atomic<std::uint64_t> waitingFor_{kNotWaiting};
  // How slow the recent loads were, 0 (from the page cache) to kSlowLoadsFull (from a disk):
  // slow loads want every worker reading, fast ones few, so that the workers do not crowd the
  // indexing thread and each other for nothing.
  static constexpr int kSlowLoadsFull = 8;
  std::atomic<int> slowLoads_{0};
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable slotDone_;
  static constexpr int kMaxWorkers = 16;
  std::thread workers_[kMaxWorkers];
  int workerCount_ = 0;
};

}  // namespace wrnidx
