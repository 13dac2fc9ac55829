#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "host/path_resolver.h"
#include "host/system_calls.h"

namespace wrnidx {

// Opens and reads the first buffer of the next files ahead of the indexing thread, on a few
// worker threads, into a bounded ring of slots taken in the order the names were queued; the
// names may come from one directory after another. A file queued with a job has it run on the
// bytes read (reading on as the job asks) and is closed again by the thread that loaded it.
// What a worker meets (a file gone, an open or read error) is kept in its slot and acted on
// when the indexing thread reaches that file, so everything the run prints and writes is what
// reading the files one by one would give. With no workers the indexing thread loads each slot
// itself when it reaches it.
class ReadAhead {
 public:
  static constexpr std::size_t kSlots = kJobSlots;
  static constexpr std::size_t kBatch = 16;

  // What loading a slot found.
  enum class Outcome {
    kPending,
    kRead,        // opened; `fd`, the bytes read, `readError` when the read failed; or the job
                  // ran (`jobRan`), `jobError` when a read it asked for failed
    kEmpty,       // an empty regular file (not held open)
    kGone,        // vanished since the directory was read
    kPassedOver,  // not a plain file after all: a directory, FIFO, device or dangling link
    kOpenFailed,  // `error`; the file is there and not empty
    kStatFailed,  // `error`: the entry could not be looked at
  };

  struct Slot {
    char name[kHostNameCapacity];
    std::size_t nameLength;
    bool needsStat;     // the directory did not tell its kind, or it is a link
    int directoryFd;    // of the directory the name is in; its search keeps it open
    std::uint64_t tag;  // the search that queued it
    FileJob* job;
    int jobContext;
    Outcome outcome;
    int fd;
    int error;
    int readError;
    bool jobRan;
    int jobError;
    int closeError;  // closing it after its job failed
    bool atEnd;      // the read gave less than a buffer: the file ends there
    std::size_t length;
    int retiredFd = -1;  // of the file this slot held before; whoever loads it next closes it
    char bytes[kFileBufferSize];
  };

  ReadAhead(SystemCalls& calls, int workers);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Room for one more name?
  bool HasRoom() const { return queued_ - taken_ < kSlots; }
  // Worth queueing more. While a worker is awake it takes names as slots come free, and nobody
  // needs waking; once every worker sleeps, names wait for a batch, so that they are woken once
  // a batch.
  bool WantsMore() const {
    std::size_t free = kSlots - (queued_ - taken_);
    return IsEmpty() || free >= kBatch ||
           (free > 0 &&
            sleeping_.load(std::memory_order_relaxed) < started_.load(std::memory_order_relaxed));
  }
  bool IsEmpty() const { return queued_ == taken_; }
  // The tag the oldest queued name was queued with. REQUIRES: !IsEmpty().
  std::uint64_t FrontTag() const { return slots_[taken_ % kSlots].tag; }
  // Queues the name of a file in `directoryFd`, with the job to run on it (or none); REQUIRES:
  // HasRoom(). Workers see it at the next Publish.
  void Queue(const char* name, std::size_t length, bool needsStat, int directoryFd,
             std::uint64_t tag, FileJob* job, int jobContext);
  void Publish();
  // The oldest queued slot, loaded; waits for it. REQUIRES: !IsEmpty().
  Slot& Front();
  // Releases the oldest slot, retiring a descriptor it still holds.
  void PopFront();
  // A descriptor of a message file the indexing thread is done with; a worker closes it, so
  // that the indexing thread makes no system call for it. False, and nothing done, without
  // workers: the caller closes it.
  bool Retire(int fd);
  // Waits for every load under way and releases every slot queued. Retired descriptors stay
  // with their slots, for the workers to close with the next loads.
  void Finish();
  // The index in the ring of the oldest queued slot, which is its job's output slot.
  int FrontIndex() const { return static_cast<int>(taken_ % kSlots); }

 private:
  void Work(int workspace);
  // Claims the next published name for loading; false when there is none.
  bool Claim(std::uint64_t& index);
  // Wakes one thread sleeping on `sleepers`. A sleeper checks what it waits for with
  // `sleepMutex_` held and sleeps releasing it; taking it here orders this wake-up after that
  // check, so the sleeper either saw the change or is woken.
  void Wake(std::condition_variable& sleepers);
  // Wakes another worker, or starts one, when the names waiting want one, by how slow loads
  // are.
  void WakeAnotherWorker(bool slow);
  // Wakes a sleeping worker, or starts another while fewer than `workerCount_` run.
  void AddWorker();
  // Opens the slot's file and reads its first buffer.
  void Load(std::uint64_t index);
  // Runs the job of a slot loaded and read, in `workspace`, and closes its file.
  void RunJob(std::uint64_t index, int workspace);
  // True when names to load were published while this worker looked for a while, or the
  // workers are stopping; false when it is time to sleep.
  bool AwaitNames();
  void NoteLoadTime(std::chrono::steady_clock::duration time);
  Slot& At(std::uint64_t index) { return slots_[index % kSlots]; }

  SystemCalls& calls_;
  Slot slots_[kSlots];
  // Counted over the whole run, so a slot is never mistaken for one of another directory.
  // Names are queued at `queued_`, published to the workers up to `published_`, loaded from
  // `claimed_` on, taken at `taken_`. Only the indexing thread moves `queued_`, `published_`
  // and `taken_`; a worker (or the indexing thread, for the slot it waits for) claims a name
  // by moving `claimed_` on from below `published_`.
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> claimed_{0};
  // Per slot: loaded and not yet taken.
  std::atomic<bool> done_[kSlots] = {};
  // The slot the indexing thread sleeps for, when it has caught up with the workers.
  static constexpr std::uint64_t kNotWaiting = ~std::uint64_t{0};
  std::atomic<std::uint64_t> waitingFor_{kNotWaiting};
  // Workers about to claim or loading; Finish waits for none.
  std::atomic<int> busy_{0};
  std::atomic<bool> waitingForIdle_{false};
  // Workers waiting for names to load.
  std::atomic<int> sleeping_{0};
  std::atomic<bool> stopping_{false};
  // Taken only to sleep and to wake a sleeper: claiming and loading go without it.
  std::mutex sleepMutex_;
  std::condition_variable workReady_;
  std::condition_variable loaded_;
  // How slow the recent loads were, 0 (from the page cache) to kSlowLoadsFull (from a disk):
  // slow loads want every worker reading, fast ones a few, so that the workers do not crowd
  // the indexing thread and each other for nothing.
  static constexpr int kSlowLoadsFull = 8;
  std::atomic<int> slowLoads_{0};
  // Workers are started as the names want them, up to `workerCount_`: from the page cache a
  // run needs only a few.
  static constexpr int kMaxWorkers = 16;
  // Workspace 0 is the indexing thread's, for the slots it loads itself.
  static_assert(kMaxWorkers + 1 <= kJobWorkspaces);
  std::mutex startMutex_;
  std::thread workers_[kMaxWorkers];  // the first `started_`; guarded by startMutex_
  std::atomic<int> started_{0};
  bool cannotStart_ = false;  // guarded by startMutex_
  int workerCount_ = 0;
};

}  // namespace wrnidx
