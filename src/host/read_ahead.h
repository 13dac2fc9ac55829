#pragma once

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
    std::size_t length;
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
  // Releases the oldest slot, closing a descriptor it still holds.
  void PopFront();
  // Waits for every load under way and releases every slot.
  void Finish();

 private:
  void Work();
  void Load(Slot& slot);
  Slot& At(std::uint64_t index) { return slots_[index % kSlots]; }

  SystemCalls& calls_;
  int directoryFd_ = -1;
  Slot slots_[kSlots];
  // Names are queued at `queued_`, loaded from `claimed_` on, taken at `taken_`.
  std::uint64_t queued_ = 0;
  std::uint64_t published_ = 0;
  std::uint64_t claimed_ = 0;
  std::uint64_t taken_ = 0;
  // Per slot: loaded and not yet taken. Guarded by mutex_.
  bool done_[kSlots] = {};
  int loading_ = 0;
  int idle_ = 0;  // workers waiting for work
  // The slot the indexing thread waits for (kNotWaiting: none); only its load wakes it.
  static constexpr std::uint64_t kNotWaiting = ~std::uint64_t{0};
  std::uint64_t waitingFor_ = kNotWaiting;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable slotDone_;
  static constexpr int kMaxWorkers = 16;
  std::thread workers_[kMaxWorkers];
  int workerCount_ = 0;
};

}  // namespace wrnidx
