#pragma once

#include <atomic>
#include <chrono>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/host.h"
#include "host/thread_annotations.h"

namespace wrnidx {

// A file the read-ahead holds open: a POSIX descriptor, or a Windows handle's value. A handle
// fits in it, and the value that means no handle is this one.
using LoadedFile = std::intptr_t;
inline constexpr LoadedFile kNoFile = -1;

// What loading a slot found.
enum class LoadOutcome {
  kPending,
  kRead,        // opened; `file`, the bytes read, `readError` when the read failed; or the job
                // ran (`jobRan`), `jobError` when a read it asked for failed
  kEmpty,       // an empty regular file (not held open)
  kGone,        // vanished since the directory was read
  kPassedOver,  // not a plain file after all: a directory, FIFO, device or dangling link
  kOpenFailed,  // `error`; the file is there and not empty
  kStatFailed,  // `error`: the entry could not be looked at
  kNotClosed,   // found empty or no plain file, and closing it failed with `closeError`
  kDeferred,    // not loaded: the files the read-ahead may hold are all held; the indexing
                // thread loads it itself when it reaches it
};

// One file read ahead: its name as the caller is given it, and what loading it found. Errors
// are the host's own numbers (errno, or a Win32 error).
//
// A slot is one thread's at a time, handed over through the read-ahead's mutex (ReadAhead says
// when): the name, tag, job and context are written by the indexing thread when it queues the
// name, and only read after; what loading found, from `outcome` on, is written by the thread
// that loads it (a worker, or the indexing thread for the slot it reaches) and read by the
// indexing thread once the load is marked done.
struct ReadAheadSlot {
  static constexpr std::size_t kNameCapacity = kEntryNameCapacity + 1;

  char name[kNameCapacity];
  std::size_t nameLength;
  std::uint64_t tag;  // the search that queued it
  FileJob* job;
  int jobContext;
  LoadOutcome outcome;
  // Opened by the loading thread; closed by it after the job, or by the indexing thread once
  // it releases the slot (or retired for a worker to close), or taken over by the file table
  // while the indexing thread holds the slot (then kNoFile here).
  LoadedFile file = kNoFile;
  int error;
  int readError;
  bool jobRan;
  int jobError;
  int closeError;  // closing it failed: after its job, or after finding it empty (kNotClosed)
  bool atEnd;      // the read gave less than a buffer: the file ends there
  std::size_t length;
  // A file the indexing thread is done with, set by it while it holds the slot; closed by the
  // thread of the slot's next load, which owns the slot from its claim, or at the read-ahead's
  // end.
  LoadedFile retired = kNoFile;
  char bytes[kFileBufferSize];
};

// Whether `dosPath` is the `directoryLength` bytes of `directory`, a backslash and the slot's
// name, byte for byte.
bool NamesSlotFile(TextView dosPath, const char* directory, std::size_t directoryLength,
                   const ReadAheadSlot& slot);

// The host's part of the read-ahead: how the file of a slot is opened and first read, read on
// and closed. Called on any thread, for one slot at a time; the host keeps what it queued of
// each slot besides its name (the directory, ...) by the slot's index.
// - Load(index, slot) opens the file of slot `index` and reads its first buffer into
//   `slot.bytes`: the outcome, and with kRead the open `file`, `length`, `atEnd` and
//   `readError`; else `error` where it failed. A file it finds empty or no plain file is closed
//   again, and a failure of that close is kNotClosed.
// - Read(file, bytes, got, error) reads the next bytes of `file` into `bytes`, a whole buffer's
//   room: true with `got` (0 at the end), or false with `error`.
// - Close(file) closes it: 0, or the error of a close that failed.
// - kTimesLoads: whether a load is worth timing, to tell reads from a disk from reads from
//   memory; where reading the clock is a system call of its own, loads are not timed and the
//   read-ahead keeps to the few workers that reading from memory wants.
// - StartingWorker() and StartedWorker() come around the start of each worker thread, which
//   takes what the host's threads must.
template <typename Loader>
concept SlotLoader = requires(Loader& loader, int index, ReadAheadSlot& slot, LoadedFile file,
                              char* bytes, std::size_t& got, int& error) {
  loader.Load(index, slot);
  { loader.Read(file, bytes, got, error) } -> std::same_as<bool>;
  { loader.Close(file) } -> std::same_as<int>;
  { Loader::kTimesLoads } -> std::convertible_to<bool>;
  loader.StartingWorker();
  loader.StartedWorker();
};

// Tells the processor this thread only waits for another's store.
inline void RelaxWhileLooking() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Opens and reads the first buffer of the next files ahead of the indexing thread, on a few
// worker threads, into a bounded ring of slots taken in the order the names were queued; the
// names may come from one directory after another. A file queued with a job has it run on the
// bytes read (reading on as the job asks) and is closed again by the thread that loaded it.
// What a worker meets (a file gone, an open or read error) is kept in its slot and acted on
// when the indexing thread reaches that file, so everything the run prints and writes is what
// reading the files one by one would give. With no workers the indexing thread loads each slot
// itself when it reaches it. The host's SlotLoader does the opening, reading and closing.
//
// One mutex and two conditions: workers wait for "names ready", the indexing thread for "slot
// done" (or, in Finish, for every load under way). A slot passes between the threads only
// through the mutex: the indexing thread fills it before it publishes its name, the worker that
// claims the name owns it until it marks it done, and the indexing thread owns it again from
// then until it queues another name in it.
template <SlotLoader Loader>
class ReadAhead {
 public:
  static constexpr std::size_t kSlots = kJobSlots;
  // Names are published a batch at a time, so that the workers are woken once a batch, not
  // once a name. Measured (10^5 messages in 300 directories, page cache, 15 cores): a name at
  // a time, 4.1 times the floor's wall time, a wake-up and a sleep for nearly every message;
  // in batches of 16, 1.2.
  static constexpr std::size_t kBatch = 16;
  static constexpr bool kTimesLoads = Loader::kTimesLoads;
  using Slot = ReadAheadSlot;
  using Outcome = LoadOutcome;

  // Holds no more than `fileLimit` files open at once with workers: loads in flight, files
  // read ahead and not yet taken, and files retired; a load beyond it is left to the indexing
  // thread, whose own files are the host's to count. The most it can ever hold needs no limit.
  static constexpr std::size_t kMostFilesHeld = 2 * kSlots + 1;
  ReadAhead(Loader& loader, int workers, std::size_t fileLimit = kMostFilesHeld);
  ~ReadAhead() { Stop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Everything below is called on the indexing thread only.

  // Room for one more name?
  bool HasRoom() const { return queued_ - taken_ < kSlots; }
  // Worth queueing more: the ring is empty, or a batch of slots is free.
  bool WantsMore() const { return IsEmpty() || kSlots - (queued_ - taken_) >= kBatch; }
  bool IsEmpty() const { return queued_ == taken_; }
  // The tag the oldest queued name was queued with. REQUIRES: !IsEmpty().
  std::uint64_t FrontTag() const {
    assert(!IsEmpty());
    return slots_[taken_ % kSlots].tag;
  }
  // Queues the name of a file, with the job to run on it (or none); REQUIRES: HasRoom(). The
  // index of its slot, by which the host keeps the rest of what it queued, before the next
  // Publish: workers see it then.
  int Queue(const char* name, std::size_t length, std::uint64_t tag, FileJob* job, int jobContext);
  // Hands the names queued since the last Publish to the workers, waking or starting them.
  void Publish();
  // The oldest queued slot, loaded; waits for it. REQUIRES: !IsEmpty().
  Slot& Front();
  // Releases the oldest slot, retiring a file it still holds.
  void PopFront();
  // A file of a message the indexing thread is done with; a worker closes it, so that the
  // indexing thread makes no system call for it. False without workers, without room within
  // the file limit or with a file retired already: the caller closes it, and a `counted` file
  // (one the read-ahead opened and counts already, still in its slot) no longer counts.
  bool Retire(LoadedFile file, bool counted);
  // A file taken over from a slot, closed by its taker: it no longer counts against the limit.
  void Closed() { GiveBackFile(); }
  // Waits for every load under way and releases every slot queued. Retired files stay with
  // their slots, for the workers to close with the next loads. REQUIRES: no slot is held (the
  // last TakeNext of every search gave nullptr).
  void Finish();
  // The end of the read-ahead: the slot held is let go, everything is finished as Finish does,
  // the workers are stopped and joined, and the retired files closed.
  void Stop();
  // The index in the ring of the oldest queued slot, which is its job's output slot.
  int FrontIndex() const { return static_cast<int>(taken_ % kSlots); }

  // The next file of the search whose names were queued with `tag`, loaded, for its caller to
  // take: the one taken before is released first, and a file gone or no plain file after all is
  // passed over. nullptr once every name the search queued has been taken. `topUp` runs before
  // each look, to queue more names.
  template <typename TopUp>
  Slot* TakeNext(std::uint64_t tag, TopUp topUp);
  // The file taken last, when `dosPath` is the path it is opened by (the `directoryLength`
  // bytes of `directory`, a backslash and its name) and no job has read it: the caller may open
  // it from its slot, taking over its open file and bytes. Where its job has read and closed
  // it, whoever wants it opens it afresh.
  Slot* TakenUnread(TextView dosPath, const char* directory, std::size_t directoryLength) {
    Slot& front = At(taken_);
    return holding_ && !front.jobRan && NamesSlotFile(dosPath, directory, directoryLength, front)
               ? &front
               : nullptr;
  }
  // What the job of the file taken last leaves its caller: its output slot (-1: it did not run)
  // and whether reading or closing the file failed once it had begun.
  void TellJob(DirSearch& search) {
    const Slot& front = At(taken_);
    search.jobSlot = front.jobRan ? FrontIndex() : -1;
    search.jobFailed = front.jobRan && (front.jobError != 0 || front.closeError != 0);
  }

 private:
  // A worker's loop: claims a published name, loads its slot and runs its job, marks it done;
  // sleeps while no name waits.
  void Work(int workspace) EXCLUDES(mutex_);
  // Marks the slot of `index` loaded, and wakes the indexing thread where it waits for it.
  void MarkDone(std::uint64_t index) REQUIRES(mutex_);
  // Starts one more worker; false when all are started or none can be.
  bool StartWorker();
  // How many workers the loads want started. From the page cache a few keep ahead of the
  // indexing thread and more only crowd it and each other on the mutex; from a disk every
  // name waiting wants a worker, for the more reads are in flight the better. Measured (10^5
  // messages, page cache, 15 cores, with LookForLoad): sixteen workers started as names
  // waited, 480 ms; four, 172 ms (the floor: 460 ms). Only the reading is timed, not the job.
  int WorkersWanted() const;
  void NoteLoadTime(std::chrono::steady_clock::duration time);
  // Looks for the load of slot `index` to be marked done for a while before the indexing
  // thread sleeps for it: a load under way is most likely nearly done, and a short look costs
  // less than a sleep and a wake-up. Measured (10^5 messages, page cache, four workers): 330 ms
  // sleeping at once, 172 ms looking 1,024 times first. Where the looks do not pay, as on one
  // core, where the worker cannot run while the indexing thread looks (one core: 510 ms
  // sleeping at once, 685 ms looking always), it stops looking, and tries again now and then.
  bool LookForLoad(std::uint64_t index);
  // Opens the slot's file and reads its first buffer, closing the file it retired first. A
  // worker's load (`byWorker`) beyond the file limit leaves the slot kDeferred.
  void Load(std::uint64_t index, bool byWorker);
  // The slot at `taken_` once loaded: by a worker, waiting for it where one has claimed it,
  // or here where none has.
  Slot& FrontLoaded() EXCLUDES(mutex_);
  // Counts a file about to be opened against the limit: false when that would pass it.
  // `forced`: counted whatever the limit (the indexing thread's own load).
  bool TakeFile(bool forced);
  // A counted file is closed, or is the caller's to close now.
  void GiveBackFile();
  // Runs the job of a slot loaded and read, in `workspace`, and closes its file.
  void RunJob(std::uint64_t index, int workspace);
  Slot& At(std::uint64_t index) { return slots_[index % kSlots]; }

  // Reads on in a file read ahead for its job. A read that fails gives the end of the file and
  // is kept in the slot, for the indexing thread to tell when it reaches the file; once the
  // file has given less than a whole buffer it has ended, and no read is made to learn that
  // again.
  class SlotSource final : public FileSource {
   public:
    SlotSource(Loader& loader, Slot& slot) : loader_(loader), slot_(slot) {}
    bool Refill(File& file) override;

   private:
    Loader& loader_;
    Slot& slot_;
  };

  Loader& loader_;
  // Slot `i` holds the names queued at indexes `i`, `i + kSlots`, ... Between Queue and Publish
  // it is the indexing thread's; once published, the worker that claims it (or the indexing
  // thread, claiming it for itself in FrontLoaded) alone writes it until its load is marked done
  // (`loaded_`); from then the indexing thread alone reads and writes it, until it queues the
  // next name there. Its `file` follows the slot: opened by the loader, closed by the job's
  // thread or after PopFront, or taken over by the file table while the slot is held. Its
  // `retired`, a file the indexing thread is done with, is set by the indexing thread while it
  // holds the slot and closed by the thread of the slot's next load (or by Stop).
  Slot slots_[kSlots];

  // Owned by the indexing thread; counted over the whole run, so a slot is never mistaken for
  // one of another directory. Names are queued at `queued_` and taken at `taken_`.
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  bool holding_ = false;      // the oldest slot was taken (TakeNext) and is not released yet
  int lookingPays_ = kLookingPaysMost;  // LookForLoad's recent record: 0, looking does not pay
  int waitsUnlooked_ = 0;               // waits since LookForLoad last looked
  static constexpr int kLookingPaysMost = 8;
  bool frontLoaded_ = false;  // the oldest slot is known to be loaded (FrontLoaded returned)
  int workerCount_ = 0;       // the most workers started, fixed at construction
  int started_ = 0;           // workers started, in `workers_`; none start after Stop
  bool cannotStart_ = false;  // starting one failed: the run goes on with those it has
  static constexpr int kMaxWorkers = 16;
  // Workspace 0 is the indexing thread's, for the slots it loads itself.
  static_assert(kMaxWorkers + 1 <= kJobWorkspaces);
  std::thread workers_[kMaxWorkers];

  Mutex mutex_;
  // Workers wait on it for `claimed_ < published_` or `stopping_`.
  CondVar namesReady_;
  // The indexing thread waits on it for the slot `waitingFor_` to be loaded, or, waiting for
  // kIdle, for `loading_` to be 0.
  CondVar slotDone_;
  // Names up to `published_` may be claimed; `claimed_` is the next to claim. Always
  // taken_ <= claimed_ <= published_ <= queued_.
  std::uint64_t published_ GUARDED_BY(mutex_) = 0;
  std::uint64_t claimed_ GUARDED_BY(mutex_) = 0;
  // Per slot: one more than the index of the last load marked done in it (0: none yet).
  // Stored under the mutex by MarkDone (release); read under it, and without it by
  // LookForLoad (acquire), which then sees the slot as its loader left it.
  std::atomic<std::uint64_t> loaded_[kSlots] = {};
  int loading_ GUARDED_BY(mutex_) = 0;   // names claimed by workers and not yet marked done
  int sleeping_ GUARDED_BY(mutex_) = 0;  // workers waiting on `namesReady_`
  static constexpr std::uint64_t kNotWaiting = ~std::uint64_t{0};
  static constexpr std::uint64_t kIdle = kNotWaiting - 1;
  std::uint64_t waitingFor_ GUARDED_BY(mutex_) = kNotWaiting;
  bool stopping_ GUARDED_BY(mutex_) = false;

  // The file limit, and the files held against it. `filesHeld_` is moved by whichever thread
  // opens or closes a counted file, and read only in that move; it is counted only where the
  // limit is below what the read-ahead can hold (`countsFiles_`, fixed at construction).
  std::size_t fileLimit_;
  bool countsFiles_;
  std::atomic<std::size_t> filesHeld_{0};

  // How slow the recent loads were, 0 (from the page cache) to kSlowLoadsFull (from a disk).
  // Moved by each worker after a load, read by the indexing thread when it starts workers; a
  // count of hints, so relaxed.
  static constexpr int kSlowLoadsFull = 8;
  std::atomic<int> slowLoads_{0};
};

template <SlotLoader Loader>
bool ReadAhead<Loader>::SlotSource::Refill(File& file) {
  file.start = 0;
  file.end = 0;
  if (slot_.jobError != 0 || slot_.atEnd) {
    return false;
  }
  std::size_t got = 0;
  if (!loader_.Read(slot_.file, file.bytes, got, slot_.jobError)) {
    return false;
  }
  file.end = got;
  slot_.atEnd = got < kFileBufferSize;
  return got > 0;
}

template <SlotLoader Loader>
ReadAhead<Loader>::ReadAhead(Loader& loader, int workers, std::size_t fileLimit)
    : loader_(loader), fileLimit_(fileLimit) {
  workerCount_ = workers < 0 ? 0 : (workers > kMaxWorkers ? kMaxWorkers : workers);
  countsFiles_ = workerCount_ > 0 && fileLimit_ < kMostFilesHeld;
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::TakeFile(bool forced) {
  if (!countsFiles_) {
    return true;
  }
  if (filesHeld_.fetch_add(1) < fileLimit_ || forced) {
    return true;
  }
  filesHeld_.fetch_sub(1);
  return false;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::GiveBackFile() {
  if (countsFiles_) {
    filesHeld_.fetch_sub(1);
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Stop() {
  // The slot held goes with the rest: its file, unless taken over, is closed by Finish.
  holding_ = false;
  Finish();
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  namesReady_.NotifyAll();
  for (int i = 0; i < started_; ++i) {
    workers_[i].join();
  }
  started_ = 0;
  for (Slot& slot : slots_) {
    assert(slot.file == kNoFile);
    if (slot.retired != kNoFile) {
      loader_.Close(slot.retired);
      slot.retired = kNoFile;
    }
  }
}

template <SlotLoader Loader>
int ReadAhead<Loader>::Queue(const char* name, std::size_t length, std::uint64_t tag, FileJob* job,
                             int jobContext) {
  assert(HasRoom());
  const int index = static_cast<int>(queued_ % kSlots);
  Slot& slot = At(queued_++);
  std::memcpy(slot.name, name, length);
  slot.name[length] = '\0';
  slot.nameLength = length;
  slot.tag = tag;
  slot.job = job;
  slot.jobContext = jobContext;
  slot.outcome = Outcome::kPending;
  slot.file = kNoFile;
  slot.error = 0;
  slot.readError = 0;
  slot.jobRan = false;
  slot.jobError = 0;
  slot.closeError = 0;
  slot.atEnd = false;
  slot.length = 0;
  return index;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Publish() {
  if (workerCount_ == 0) {
    return;
  }
  int wake = 0;
  bool start = false;
  {
    MutexLock lock(mutex_);
    if (published_ == queued_) {
      return;
    }
    published_ = queued_;
    const std::uint64_t waiting = published_ - claimed_;
    // Sleepers first; where none sleeps and names wait, one more worker is started.
    wake = waiting < static_cast<std::uint64_t>(sleeping_) ? static_cast<int>(waiting) : sleeping_;
    start = sleeping_ == 0 && started_ < WorkersWanted() && !cannotStart_;
  }
  if (wake == 1) {
    namesReady_.NotifyOne();
  } else if (wake > 1) {
    namesReady_.NotifyAll();
  }
  if (start) {
    StartWorker();
  }
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::StartWorker() {
  if (started_ == workerCount_ || cannotStart_) {
    return false;
  }
  loader_.StartingWorker();
  try {
    const int workspace = started_ + 1;
    workers_[started_] = std::thread([this, workspace] { Work(workspace); });
    ++started_;
  } catch (const std::system_error&) {
    // Out of threads: the run goes on with the workers it has, or loads each file itself.
    cannotStart_ = true;
  }
  loader_.StartedWorker();
  return !cannotStart_;
}

template <SlotLoader Loader>
int ReadAhead<Loader>::WorkersWanted() const {
  constexpr int kFastWorkers = 4;
  if (slowLoads_.load(std::memory_order_relaxed) > kSlowLoadsFull / 4) {
    return workerCount_;
  }
  return workerCount_ < kFastWorkers ? workerCount_ : kFastWorkers;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::NoteLoadTime(std::chrono::steady_clock::duration time) {
  // From the page cache a load takes some microseconds, from a disk tens to thousands.
  const bool slow = time > std::chrono::microseconds(100);
  const int slowLoads = slowLoads_.load(std::memory_order_relaxed);
  slowLoads_.store(slow ? (slowLoads < kSlowLoadsFull ? slowLoads + 1 : slowLoads)
                        : (slowLoads > 0 ? slowLoads - 1 : 0),
                   std::memory_order_relaxed);
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::LookForLoad(std::uint64_t index) {
  // Some 40 microseconds of looks. Where loads are not timed, sleeping and waking are system
  // calls as dear as a load's own (under Wine requests to its server, as every file operation
  // is): looked for some 700 microseconds, as long as the slowest loads from memory take there.
  constexpr int kLooks = kTimesLoads ? 1024 : 16384;
  // Where looking has stopped paying, one wait in this many looks again.
  constexpr int kRetryEvery = 64;
  const std::atomic<std::uint64_t>& loaded = loaded_[index % kSlots];
  if (loaded.load(std::memory_order_acquire) == index + 1) {
    return true;
  }
  if (lookingPays_ == 0 && ++waitsUnlooked_ < kRetryEvery) {
    return false;
  }
  waitsUnlooked_ = 0;
  for (int look = 0; look < kLooks; ++look) {
    RelaxWhileLooking();
    if (loaded.load(std::memory_order_acquire) == index + 1) {
      lookingPays_ += lookingPays_ < kLookingPaysMost ? 1 : 0;
      return true;
    }
  }
  lookingPays_ = lookingPays_ > 2 ? lookingPays_ - 2 : 0;
  return false;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::MarkDone(std::uint64_t index) {
  loaded_[index % kSlots].store(index + 1, std::memory_order_release);
  --loading_;
  assert(loading_ >= 0);
  if (waitingFor_ == index || (waitingFor_ == kIdle && loading_ == 0)) {
    slotDone_.NotifyOne();
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Work(int workspace) {
  bool loadedOne = false;
  std::uint64_t index = 0;
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (loadedOne) {
        MarkDone(index);
      }
      while (!stopping_ && claimed_ == published_) {
        ++sleeping_;
        namesReady_.Wait(lock);
        --sleeping_;
      }
      if (stopping_) {
        return;
      }
      index = claimed_++;
      ++loading_;
    }
    if constexpr (kTimesLoads) {
      const auto start = std::chrono::steady_clock::now();
      Load(index, true);
      NoteLoadTime(std::chrono::steady_clock::now() - start);
    } else {
      Load(index, true);
    }
    RunJob(index, workspace);
    loadedOne = true;
  }
}

template <SlotLoader Loader>
typename ReadAhead<Loader>::Slot& ReadAhead<Loader>::Front() {
  assert(!IsEmpty());
  Slot& slot = FrontLoaded();
  if (slot.outcome == Outcome::kDeferred) {
    Load(taken_, false);
    RunJob(taken_, 0);
  }
  assert(slot.outcome != Outcome::kPending && slot.outcome != Outcome::kDeferred);
  return slot;
}

template <SlotLoader Loader>
typename ReadAhead<Loader>::Slot& ReadAhead<Loader>::FrontLoaded() {
  const std::uint64_t index = taken_;
  Slot& slot = At(index);
  if (frontLoaded_) {
    return slot;
  }
  bool here = workerCount_ == 0;
  if (!here && !LookForLoad(index)) {
    MutexLock lock(mutex_);
    assert(claimed_ >= index);
    if (loaded_[index % kSlots].load(std::memory_order_relaxed) != index + 1) {
      if (claimed_ == index) {
        // No worker has it yet: load it here rather than wait for one to get to it.
        ++claimed_;
        if (published_ < claimed_) {
          published_ = claimed_;
        }
        here = true;
      } else {
        waitingFor_ = index;
        while (loaded_[index % kSlots].load(std::memory_order_relaxed) != index + 1) {
          slotDone_.Wait(lock);
        }
        waitingFor_ = kNotWaiting;
      }
    }
  }
  if (here) {
    Load(index, false);
    RunJob(index, 0);
  }
  // Taken only once loaded: by this thread, or marked done by a worker.
  assert(here || loaded_[index % kSlots].load(std::memory_order_relaxed) == index + 1);
  frontLoaded_ = true;
  return slot;
}

template <SlotLoader Loader>
template <typename TopUp>
ReadAheadSlot* ReadAhead<Loader>::TakeNext(std::uint64_t tag, TopUp topUp) {
  if (holding_) {
    PopFront();
    holding_ = false;
  }
  for (;;) {
    topUp();
    if (IsEmpty() || FrontTag() != tag) {
      // Every file of the search was taken and released.
      assert(!holding_ && !frontLoaded_);
      return nullptr;
    }
    Slot& front = Front();
    if (front.outcome != Outcome::kGone && front.outcome != Outcome::kPassedOver) {
      holding_ = true;
      return &front;
    }
    PopFront();
  }
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::Retire(LoadedFile file, bool counted) {
  // The oldest slot is loaded and the indexing thread's: no worker claims it before it is
  // queued and published again, and that load closes what is retired here.
  assert(frontLoaded_);
  Slot& slot = At(taken_);
  if (workerCount_ == 0 || slot.retired != kNoFile || (!counted && !TakeFile(false))) {
    if (counted) {
      GiveBackFile();
    }
    return false;
  }
  slot.retired = file;
  return true;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::PopFront() {
  // A slot is released only once its load is done.
  assert(!IsEmpty() && frontLoaded_);
  Slot& slot = At(taken_);
  if (slot.file != kNoFile) {
    if (!Retire(slot.file, true)) {
      loader_.Close(slot.file);
    }
    slot.file = kNoFile;
  }
  slot.outcome = Outcome::kPending;
  frontLoaded_ = false;
  ++taken_;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Finish() {
  assert(!holding_);
  if (workerCount_ > 0) {
    // Nothing published is started any more: what no worker has claimed is claimed here, and
    // the loads under way are waited for.
    MutexLock lock(mutex_);
    published_ = queued_;
    claimed_ = queued_;
    waitingFor_ = kIdle;
    while (loading_ != 0) {
      slotDone_.Wait(lock);
    }
    waitingFor_ = kNotWaiting;
    assert(loading_ == 0 && claimed_ == queued_ && published_ == queued_);
  }
  for (; taken_ < queued_; ++taken_) {
    Slot& slot = At(taken_);
    if (slot.file != kNoFile) {
      loader_.Close(slot.file);
      GiveBackFile();
      slot.file = kNoFile;
    }
    slot.outcome = Outcome::kPending;
  }
  frontLoaded_ = false;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Load(std::uint64_t index, bool byWorker) {
  Slot& slot = At(index);
  assert(slot.outcome == Outcome::kPending || (!byWorker && slot.outcome == Outcome::kDeferred));
  if (slot.retired != kNoFile) {
    loader_.Close(slot.retired);
    GiveBackFile();
    slot.retired = kNoFile;
  }
  if (!TakeFile(!byWorker)) {
    slot.outcome = Outcome::kDeferred;
    return;
  }
  loader_.Load(static_cast<int>(index % kSlots), slot);
  assert(slot.outcome != Outcome::kPending && slot.outcome != Outcome::kDeferred);
  if (slot.file == kNoFile) {
    GiveBackFile();  // never opened, or closed again
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::RunJob(std::uint64_t index, int workspace) {
  Slot& slot = At(index);
  if (slot.job == nullptr || slot.outcome != Outcome::kRead || slot.readError != 0) {
    return;
  }
  SlotSource source(loader_, slot);
  File file;
  file.bytes = slot.bytes;
  file.start = 0;
  file.end = slot.length;
  slot.job->Run(workspace, static_cast<int>(index % kSlots), slot.jobContext,
                TextView(slot.name, slot.nameLength), source, file);
  slot.jobRan = true;
  slot.closeError = loader_.Close(slot.file);
  GiveBackFile();
  slot.file = kNoFile;
}

}  // namespace wrnidx
