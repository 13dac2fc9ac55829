#pragma once

// The read-ahead's ring: the class, its slots and the fields its threads share. Its members are
// defined in read_ahead_workers.h (the workers' side) and read_ahead.h (the indexing thread's
// side), which is the one to include.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "host/met_ahead.h"
#include "host/read_ahead_slot.h"

namespace wrnidx {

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

}  // namespace wrnidx
