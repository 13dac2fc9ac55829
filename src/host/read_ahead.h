#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/host.h"
#include "host/met_ahead.h"

namespace wrnidx {

// A file the read-ahead holds open: a POSIX descriptor, or a Windows handle's value. A handle
// fits in it, and the value that means no handle is this one.
using LoadedFile = std::intptr_t;
inline constexpr LoadedFile kNoFile = -1;

// How many files the read-ahead may hold read ahead at once, in slots 0 to kReadAheadSlots - 1.
inline constexpr std::size_t kReadAheadSlots = 64;

// What loading a slot found.
enum class LoadOutcome {
  kPending,
  kRead,        // opened; `file`, the bytes read, and what the read met where it failed; or the
                // job ran (`jobRan`), and what a read it asked for, else the close after it, met
  kEmpty,       // an empty regular file (not held open)
  kGone,        // vanished since the directory was read
  kPassedOver,  // not a plain file after all: a directory, FIFO, device or dangling link
  kOpenFailed,  // the open met a failure; the file is there and not empty
  kStatFailed,  // looking at the entry met a failure
  kNotClosed,   // found empty or no plain file, and closing it met a failure
  kDeferred,    // not loaded: the files the read-ahead may hold are all held; the indexing
                // thread loads it itself when it reaches it
  kUnfinished,  // read and closed by a job that could not keep all it found: whoever wants
                // the file opens it afresh
};

// One file read ahead: its name as the caller is given it, and what loading it found.
struct ReadAheadSlot {
  static constexpr std::size_t kNameCapacity = kEntryNameCapacity + 1;

  char name[kNameCapacity];
  std::size_t nameLength;
  std::uint64_t tag;  // the search that queued it
  FileJob* job;
  LoadOutcome outcome;
  LoadedFile file;
  MetAhead met;
  bool jobRan;
  bool atEnd;  // the read gave less than a buffer: the file ends there
  std::size_t length;
  LoadedFile retired = kNoFile;  // of the file this slot held before; its next load closes it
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
//   `slot.bytes`: the outcome, and with kRead the open `file`, `length`, `atEnd` and what a
//   failed read met (`met`); else what the look or open met where it failed. A file it finds
//   empty or no plain file is closed again, and a failure of that close is kNotClosed.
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
template <SlotLoader Loader>
class ReadAhead {
 public:
  static constexpr std::size_t kSlots = kReadAheadSlots;
  static constexpr std::size_t kBatch = 16;
  static constexpr bool kTimesLoads = Loader::kTimesLoads;
  using Slot = ReadAheadSlot;
  using Outcome = LoadOutcome;

  // Holds no more than `fileLimit` files open at once with workers: loads in flight, files
  // read ahead and not yet taken, and files retired; a load beyond it is left to the indexing
  // thread, whose own files are the host's to count. The most it can ever hold needs no limit.
  static constexpr std::size_t kMostFilesHeld = 2 * kSlots + 1;
  ReadAhead(Loader& loader, int workers, std::size_t fileLimit = kMostFilesHeld);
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
  // Queues the name of a file, with the job to run on it (or none); REQUIRES: HasRoom(). The
  // index of its slot, by which the host keeps the rest of what it queued, before the next
  // Publish: workers see it then.
  int Queue(const char* name, std::size_t length, std::uint64_t tag, FileJob* job);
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
  // their slots, for the workers to close with the next loads.
  void Finish();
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
  // it, whoever wants it by its path opens it afresh.
  Slot* TakenUnread(TextView dosPath, const char* directory, std::size_t directoryLength) {
    Slot& front = At(taken_);
    return holding_ && !front.jobRan && NamesSlotFile(dosPath, directory, directoryLength, front)
               ? &front
               : nullptr;
  }
  // The job the read-ahead may run on the files of a search whose caller gave `job`: none where
  // the job has too few outputs for the slots or too few workspaces for the threads.
  FileJob* JobThatFits(FileJob* job) const {
    return job != nullptr && job->outputs >= static_cast<int>(kSlots) &&
                   job->workspaces > workerCount_
               ? job
               : nullptr;
  }
  // The file taken last, where its job has read and closed it: what the job met.
  const Slot* TakenJobRan() {
    const Slot& front = At(taken_);
    return holding_ && front.jobRan ? &front : nullptr;
  }
  // Gives the caller of the search the file taken last: its name, and the output its job left
  // (-1: it did not run, or could not finish).
  void TellTaken(DirSearch& search) {
    const Slot& front = At(taken_);
    CopyText(search.name, TextView(front.name, front.nameLength));
    search.output = front.jobRan ? FrontIndex() : -1;
  }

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
  // Opens the slot's file and reads its first buffer, closing the file it retired first. A
  // worker's load (`byWorker`) beyond the file limit leaves the slot kDeferred.
  void Load(std::uint64_t index, bool byWorker);
  // The slot at `taken_` once loaded, by a worker or by waiting for one.
  Slot& FrontLoaded();
  // Counts a file about to be opened against the limit: false when that would pass it.
  // `forced`: counted whatever the limit (the indexing thread's own load).
  bool TakeFile(bool forced);
  // A counted file is closed, or is the caller's to close now.
  void GiveBackFile();
  // Runs the job of a slot loaded and read, in `workspace`, and closes its file.
  void RunJob(std::uint64_t index, int workspace);
  // True when names to load were published while this worker looked for a while, or the
  // workers are stopping; false when it is time to sleep.
  bool AwaitNames();
  void NoteLoadTime(std::chrono::steady_clock::duration time);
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
  Slot slots_[kSlots];
  // Counted over the whole run, so a slot is never mistaken for one of another directory.
  // Names are queued at `queued_`, published to the workers up to `published_`, loaded from
  // `claimed_` on, taken at `taken_`. Only the indexing thread moves `queued_`, `published_`
  // and `taken_`; a worker (or the indexing thread, for the slot it waits for) claims a name
  // by moving `claimed_` on from below `published_`.
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  bool holding_ = false;  // the oldest slot was taken (TakeNext) and is not released yet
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
  // Workspace 0 is the indexing thread's, for the slots it loads itself; worker n has
  // workspace n.
  std::mutex startMutex_;
  std::thread workers_[kMaxWorkers];  // the first `started_`; guarded by startMutex_
  std::atomic<int> started_{0};
  bool cannotStart_ = false;  // guarded by startMutex_
  int workerCount_ = 0;
  // The file limit, and the files held against it, moved by whichever thread opens or closes
  // one; only counted where the limit is below what the read-ahead can hold.
  std::size_t fileLimit_;
  bool countsFiles_;
  std::atomic<std::size_t> filesHeld_{0};
};

template <SlotLoader Loader>
bool ReadAhead<Loader>::SlotSource::Refill(File& file) {
  file.start = 0;
  file.end = 0;
  if (slot_.met.Failed() || slot_.atEnd) {
    return false;
  }
  std::size_t got = 0;
  int error = 0;
  if (!loader_.Read(slot_.file, file.bytes, got, error)) {
    slot_.met.Meet(MetAhead::Operation::kRead, error);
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
ReadAhead<Loader>::~ReadAhead() {
  Finish();
  {
    std::lock_guard<std::mutex> lock(sleepMutex_);
    stopping_.store(true);
  }
  workReady_.notify_all();
  // No worker starts another now: that happens only while it loads, and Finish waited for all.
  std::lock_guard<std::mutex> lock(startMutex_);
  for (int i = 0; i < started_.load(); ++i) {
    workers_[i].join();
  }
  for (Slot& slot : slots_) {
    if (slot.retired != kNoFile) {
      loader_.Close(slot.retired);
    }
  }
}

template <SlotLoader Loader>
int ReadAhead<Loader>::Queue(const char* name, std::size_t length, std::uint64_t tag,
                             FileJob* job) {
  const int index = static_cast<int>(queued_ % kSlots);
  Slot& slot = At(queued_++);
  std::memcpy(slot.name, name, length);
  slot.name[length] = '\0';
  slot.nameLength = length;
  slot.tag = tag;
  slot.job = job;
  slot.outcome = Outcome::kPending;
  slot.file = kNoFile;
  slot.met = {};
  slot.jobRan = false;
  slot.atEnd = false;
  slot.length = 0;
  return index;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Wake(std::condition_variable& sleepers) {
  { std::lock_guard<std::mutex> lock(sleepMutex_); }
  sleepers.notify_one();
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Publish() {
  if (published_.load(std::memory_order_relaxed) == queued_) {
    return;
  }
  published_.store(queued_);
  // A worker awake takes the new names before it sleeps (see Work). With every worker asleep one
  // is woken here (or the first started), and it wakes the others the names want, so that the
  // indexing thread pays for one wake-up a batch at most.
  if (workerCount_ > 0 && sleeping_.load() == started_.load()) {
    AddWorker();
  }
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::Claim(std::uint64_t& index) {
  std::uint64_t claimed = claimed_.load();
  for (;;) {
    if (claimed >= published_.load()) {
      return false;
    }
    // Names are only ever published further on, so winning the exchange means `claimed` is
    // still below what is published.
    if (claimed_.compare_exchange_weak(claimed, claimed + 1)) {
      index = claimed;
      return true;
    }
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::NoteLoadTime(std::chrono::steady_clock::duration time) {
  // From the page cache a load takes some microseconds, from a disk tens to thousands.
  bool slow = time > std::chrono::microseconds(100);
  int slowLoads = slowLoads_.load(std::memory_order_relaxed);
  slowLoads_.store(slow ? (slowLoads < kSlowLoadsFull ? slowLoads + 1 : slowLoads)
                        : (slowLoads > 0 ? slowLoads - 1 : 0),
                   std::memory_order_relaxed);
}

template <SlotLoader Loader>
void ReadAhead<Loader>::AddWorker() {
  if (sleeping_.load() > 0) {
    Wake(workReady_);
    return;
  }
  std::lock_guard<std::mutex> lock(startMutex_);
  int started = started_.load();
  if (started == workerCount_ || cannotStart_) {
    return;
  }
  loader_.StartingWorker();
  try {
    workers_[started] = std::thread([this, started] { Work(started + 1); });
    started_.store(started + 1);
  } catch (const std::system_error&) {
    // Out of threads: the run goes on with the workers it has, or loads each file itself.
    cannotStart_ = true;
  }
  loader_.StartedWorker();
}

template <SlotLoader Loader>
void ReadAhead<Loader>::WakeAnotherWorker(bool slow) {
  // From the page cache a few workers keep ahead of the indexing thread and more only crowd it
  // and each other; from a disk every name waiting wants a worker.
  constexpr int kFastWorkers = 4;
  constexpr std::uint64_t kNamesPerFastWorker = 4;
  // Sleepers first: every one of them has been started.
  const int sleeping = sleeping_.load();
  const int awake = started_.load() - sleeping;
  if (!slow && awake >= kFastWorkers) {
    return;
  }
  // Claimed first: what is published later is never below it.
  std::uint64_t claimed = claimed_.load();
  std::uint64_t waiting = published_.load() - claimed;
  if (waiting > 0 && (slow || waiting > static_cast<std::uint64_t>(awake) * kNamesPerFastWorker)) {
    AddWorker();
  }
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::AwaitNames() {
  // The indexing thread publishes names a few microseconds apart while it takes the loaded
  // ones: looking again for a while costs less than sleeping, and spares it the wake-up.
  constexpr auto kLookFor = std::chrono::microseconds(50);
  constexpr int kLooksBetweenClocks = 64;
  // Where the clock is not read, about as long by the count of looks, a pause of some 40 ns
  // each.
  constexpr int kLooksUntimed = 1024;
  const auto start =
      kTimesLoads ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  for (int looked = 0;; looked += kLooksBetweenClocks) {
    for (int look = 0; look < kLooksBetweenClocks; ++look) {
      if (claimed_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed) ||
          stopping_.load(std::memory_order_relaxed)) {
        return true;
      }
      RelaxWhileLooking();
    }
    if (kTimesLoads ? std::chrono::steady_clock::now() - start >= kLookFor
                    : looked + kLooksBetweenClocks >= kLooksUntimed) {
      return false;
    }
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Work(int workspace) {
  for (;;) {
    busy_.fetch_add(1);
    std::uint64_t index = 0;
    bool claimed = Claim(index);
    if (claimed) {
      // From a disk each read waits on it, and the more are in flight the better: another worker
      // joins in at once. From the page cache only once this load is done, which the indexing
      // thread may be waiting for.
      bool slow = slowLoads_.load(std::memory_order_relaxed) > kSlowLoadsFull / 4;
      if (slow) {
        WakeAnotherWorker(true);
      }
      if constexpr (kTimesLoads) {
        auto start = std::chrono::steady_clock::now();
        Load(index, true);
        // Only the reading tells a disk from the page cache; the job's time is its own.
        NoteLoadTime(std::chrono::steady_clock::now() - start);
      } else {
        Load(index, true);
      }
      RunJob(index, workspace);
      done_[index % kSlots].store(true);
      if (waitingFor_.load() == index) {
        Wake(loaded_);
      }
      if (!slow) {
        WakeAnotherWorker(false);
      }
    }
    if (busy_.fetch_sub(1) == 1 && waitingForIdle_.load()) {
      Wake(loaded_);
    }
    if (claimed || AwaitNames()) {
      if (stopping_.load()) {
        return;
      }
      continue;
    }
    // Nothing to load: sleep until the indexing thread publishes more.
    std::unique_lock<std::mutex> lock(sleepMutex_);
    sleeping_.fetch_add(1);
    workReady_.wait(lock,
                    [this] { return stopping_.load() || claimed_.load() < published_.load(); });
    sleeping_.fetch_sub(1);
    if (stopping_.load()) {
      return;
    }
  }
}

template <SlotLoader Loader>
typename ReadAhead<Loader>::Slot& ReadAhead<Loader>::Front() {
  Slot& slot = FrontLoaded();
  if (slot.outcome == Outcome::kDeferred) {
    Load(taken_, false);
    RunJob(taken_, 0);
  }
  return slot;
}

template <SlotLoader Loader>
typename ReadAhead<Loader>::Slot& ReadAhead<Loader>::FrontLoaded() {
  std::uint64_t index = taken_;
  Slot& slot = At(index);
  std::atomic<bool>& done = done_[index % kSlots];
  if (done.load(std::memory_order_acquire)) {
    return slot;
  }
  // No worker has it yet: load it here rather than wait for one to get to it.
  std::uint64_t unclaimed = index;
  if (workerCount_ == 0 || (claimed_.load(std::memory_order_relaxed) == index &&
                            claimed_.compare_exchange_strong(unclaimed, index + 1))) {
    Load(index, false);
    RunJob(index, 0);
    done.store(true, std::memory_order_relaxed);
    return slot;
  }
  // Its load is under way and most likely nearly done: a short look again costs less than
  // sleeping and being woken. Where loads are not timed, sleeping and waking are system calls
  // as dear as a load's own (under Wine requests to its server, as every file operation is):
  // looked for some 700 microseconds, as long as the slowest loads from memory take there.
  constexpr int kLooks = kTimesLoads ? 1024 : 16384;
  for (int look = 0; look < kLooks; ++look) {
    if (done.load(std::memory_order_acquire)) {
      return slot;
    }
    RelaxWhileLooking();
  }
  std::unique_lock<std::mutex> lock(sleepMutex_);
  waitingFor_.store(index);
  loaded_.wait(lock, [&] { return done.load(); });
  waitingFor_.store(kNotWaiting, std::memory_order_relaxed);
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
  Slot& slot = At(taken_);
  if (slot.file != kNoFile) {
    if (!Retire(slot.file, true)) {
      loader_.Close(slot.file);
    }
    slot.file = kNoFile;
  }
  done_[taken_ % kSlots].store(false, std::memory_order_relaxed);
  slot.outcome = Outcome::kPending;
  ++taken_;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Finish() {
  if (workerCount_ > 0) {
    // Nothing published is started any more: what no worker has claimed is claimed here, and
    // the loads under way are waited for.
    published_.store(queued_);
    std::uint64_t claimed = claimed_.load();
    while (claimed < queued_ && !claimed_.compare_exchange_weak(claimed, queued_)) {
    }
    std::unique_lock<std::mutex> lock(sleepMutex_);
    waitingForIdle_.store(true);
    loaded_.wait(lock, [this] { return busy_.load() == 0; });
    waitingForIdle_.store(false, std::memory_order_relaxed);
  }
  for (; taken_ < queued_; ++taken_) {
    Slot& slot = At(taken_);
    if (slot.file != kNoFile) {
      loader_.Close(slot.file);
      GiveBackFile();
      slot.file = kNoFile;
    }
    slot.outcome = Outcome::kPending;
    done_[taken_ % kSlots].store(false, std::memory_order_relaxed);
  }
  if (workerCount_ == 0) {
    published_.store(queued_, std::memory_order_relaxed);
    claimed_.store(queued_, std::memory_order_relaxed);
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::Load(std::uint64_t index, bool byWorker) {
  Slot& slot = At(index);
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
  if (slot.file == kNoFile) {
    GiveBackFile();  // never opened, or closed again
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::RunJob(std::uint64_t index, int workspace) {
  Slot& slot = At(index);
  if (slot.job == nullptr || slot.outcome != Outcome::kRead || slot.met.Failed()) {
    return;
  }
  SlotSource source(loader_, slot);
  File file;
  file.bytes = slot.bytes;
  file.start = 0;
  file.end = slot.length;
  const bool finished = slot.job->Run(workspace, static_cast<int>(index % kSlots),
                                      TextView(slot.name, slot.nameLength), source, file);
  slot.jobRan = finished;
  // The close comes after the last read: a read that failed is the failure met.
  if (const int closeError = loader_.Close(slot.file); closeError != 0) {
    slot.met.Meet(MetAhead::Operation::kClose, closeError);
  }
  GiveBackFile();
  slot.file = kNoFile;
  if (!finished) {
    slot.outcome = Outcome::kUnfinished;
  }
}

}  // namespace wrnidx
