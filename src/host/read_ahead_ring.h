#pragma once

// The read-ahead's ring: what it offers the indexing thread, and the fields it shares with its
// workers. The workers' part is defined in read_ahead_workers.h, the indexing thread's in
// read_ahead.h, which is the one to include.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "host/host.h"
#include "host/read_ahead_cores.h"
#include "host/read_ahead_slot.h"
#include "host/thread_annotations.h"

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
//
// One mutex and two conditions: workers wait for "names ready", the indexing thread for "slot
// done" (or, in Finish, for every load under way). A slot passes to a worker through the
// mutex and back through its mark of a load done (`loaded_`): the indexing thread fills it
// before it publishes its name, the worker that claims the name owns it until it marks it done,
// and the indexing thread owns it again from then until it queues another name in it.
template <SlotLoader Loader>
class ReadAhead {
 public:
  static constexpr std::size_t kSlots = kReadAheadSlots;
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
  // `cores`: how many processors the run may use, which the host reads from the system; the
  // workers look for names before they sleep only where some are to spare.
  ReadAhead(Loader& loader, int workers, std::size_t fileLimit = kMostFilesHeld, int cores = 1);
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
  int Queue(const char* name, std::size_t length, std::uint64_t tag, FileJob* job);
  // Hands the names queued since the last Publish to the workers, waking or starting them.
  void Publish();
  // The oldest queued slot, loaded; waits for it. REQUIRES: !IsEmpty().
  Slot& Front();
  // Releases the oldest slot, retiring a file it still holds.
  void PopFront();
  // A file the read-ahead opened and counts, still in the oldest slot, which the indexing
  // thread is done with; a worker closes it, so that the indexing thread makes no system call
  // for it. False without workers, where the workers' descriptor tables are their own or with a
  // file retired already: the caller closes it, and it no longer counts.
  bool Retire(LoadedFile file);
  // A file taken over from a slot, closed by its taker: it no longer counts against the limit.
  void Closed() { GiveBackFile(); }
  // Waits until every worker started has begun its loop, and so has taken the descriptor table
  // of its own it takes first: a file opened after this is in no worker's table, not even for
  // the moment that table is made, as a copy of the process's. (A write lease, which the delete
  // of an empty message takes, is refused while any other descriptor of the file is open.)
  void AwaitWorkersBegun() EXCLUDES(mutex_);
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
  // A worker's loop: claims a published name, loads its slot and runs its job, marks it done;
  // sleeps while no name waits.
  void Work(int workspace) EXCLUDES(mutex_);
  // Whether a worker that finds no name looks for one a while before it sleeps: only where the
  // run has cores to spare beyond the indexing thread and the workers awake, for a look on a
  // core another thread wants delays that thread. A name published while the worker looks
  // costs it no sleep and wake-up, and the indexing thread no notify. Measured against
  // sleeping at once (15 cores, page cache, medians of 9 runs in one sitting): 90,000 messages
  // in 3,000 directories of 30, 210 ms against 162 (the workers run out of names at every
  // directory: 12,351 context switches a run against 4,204); 10^5 in 300 directories, 159 ms
  // against 148; from a disk, 1.33 s against 1.30 s; pinned to one, two and five cores, the
  // same (549, 455, 210 ms against 548, 460, 215).
  bool MayLook() const REQUIRES(mutex_) { return cores_ > running_ - sleeping_ + 1; }
  // Looks for names published beyond `claimed` for some 50 microseconds, reading only the
  // mirror of the count published; true once there are.
  bool LookForNames(std::uint64_t claimed) const;
  // Marks the slot of `index` loaded: from then it is the indexing thread's.
  void MarkDone(std::uint64_t index);
  // Ends the claim of `count` names from `first`, all marked done: they no longer count as
  // loading. True where the indexing thread waits for one of them or for the end of every
  // load, and is to be woken.
  bool EndClaim(std::uint64_t first, std::uint64_t count) REQUIRES(mutex_);
  // How many names a worker claims at once: up to four from the page cache, so that a worker
  // takes the mutex once for several loads, and one from a disk, where every load wants a
  // worker of its own. Measured (10^5 messages, page cache, 15 cores): claiming one at a time,
  // 1.1 futex calls per message (most of them the workers meeting on the mutex) and 0.38 of
  // the floor's wall time; four, 0.37, with the one-name-a-time figure of the lock-free ring
  // before, 0.37, in the same minute.
  std::uint64_t ClaimCount() const REQUIRES(mutex_);
  static constexpr int kFastWorkers = 5;
  // Starts one more worker; false when all are started or none can be.
  bool StartWorker();
  // How many workers the loads want started and awake. From the page cache a few keep ahead of
  // the indexing thread and more only crowd it and each other on the mutex; from a disk every
  // name waiting wants a worker, for the more reads are in flight the better. Measured (10^5
  // messages, page cache, 15 cores, with LookForLoad): sixteen workers started as names waited,
  // 480 ms; four, 172 ms (the floor: 460 ms). Loads count as slow once a quarter of the recent
  // ones were: on a busy machine some loads from memory take that long and start all sixteen,
  // but they are woken only as many as the loads want awake and claim several names a lock
  // (ClaimCount), so that costs nothing warm (10^5: 169 ms either way), while the ramp from a
  // disk stays quick (10^5 cold: 1.25 s, against 1.30 s counting slow from half of them). Only
  // the reading is timed, not the job.
  int WorkersWanted() const;
  // How many workers loads from the page cache want awake: kFastWorkers, but no more than the
  // cores beside the indexing thread's, which loads names too while it waits
  // (HelpsWhileWaiting), and the writer's where a run writes behind itself (WritesBehindOn); a
  // worker beyond them only takes turns on a core with another thread. Measured (10^5 messages
  // in 300 directories, page cache, pinned to two cores, medians of 11 interleaved runs): four
  // awake, 0.636 of the floor's wall time; one, 0.626. With each worker's descriptor table its
  // own (15 cores, medians of 15 and 11 interleaved runs, to the floor's wall and CPU time):
  // four, 0.241 and 1.21; five, 0.219 and 1.28; six, 0.210 and 1.37; 90,000 messages in 3,000
  // directories of 30, four 0.204, five 0.208, six 0.235 (2.01 of the floor's CPU time).
  int FastWorkers() const {
    return std::clamp(cores_ - 1 - (WritesBehindOn(cores_) ? 1 : 0), 1, kFastWorkers);
  }
  void NoteLoadTime(std::chrono::steady_clock::duration time);
  // Looks for the load of slot `index` to be marked done for a while before the indexing
  // thread sleeps for it: a load under way is most likely nearly done, and a short look costs
  // less than a sleep and a wake-up. Measured (10^5 messages, page cache, four workers): 330 ms
  // sleeping at once, 172 ms looking 1,024 times first. Where the looks do not pay, as on one
  // core, where the worker cannot run while the indexing thread looks (one core: 510 ms
  // sleeping at once, 685 ms looking always), it stops looking, and tries again now and then.
  bool LookForLoad(std::uint64_t index);
  // Whether the indexing thread, finding the oldest slot still loading, loads the next name no
  // worker has claimed itself rather than look for the load or sleep for it. Its own work for a
  // message is small beside a load: where it only waits, on few cores it sleeps and is woken
  // for nearly every message, and under Wine each look or sleep is a request to the server.
  // Measured (10^5 messages in 300 directories, page cache, medians of 11 interleaved runs):
  // pinned to two cores, 0.636 of the floor's wall time and 1.26 of its CPU time, against 0.879
  // and 1.73 waiting; on five and on fifteen cores the same either way (0.44 and 0.34). The
  // Windows build under Wine (10^4 messages, 7 rounds): 0.97 of its floor's wall time and 1.33
  // of its CPU time, against 0.99 and 2.34 looking for some 700 microseconds.
  bool HelpsWhileWaiting() const { return true; }
  // Opens the slot's file and reads its first buffer, closing the file it retired first. A
  // worker's load (`byWorker`) beyond the file limit, or of a file out of its reach, leaves the
  // slot kDeferred.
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
  // A file a worker opened in a descriptor table of its own and left open (its first read
  // failed): closed here, the slot keeping what the read met and no file.
  void LeaveNoFileOpen(std::uint64_t index);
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
  bool holding_ = false;  // the oldest slot was taken (TakeNext) and is not released yet
  int lookingPays_ = kLookingPaysMost;  // LookForLoad's recent record: 0, looking does not pay
  int waitsUnlooked_ = 0;               // waits since LookForLoad last looked
  static constexpr int kLookingPaysMost = 8;
  bool frontLoaded_ = false;  // the oldest slot is known to be loaded (FrontLoaded returned)
  int workerCount_ = 0;       // the most workers started, fixed at construction
  int cores_ = 1;             // the processors the run may use, fixed at construction
  int started_ = 0;           // workers started, in `workers_`; none start after Stop
  bool cannotStart_ = false;  // starting one failed: the run goes on with those it has
  static constexpr int kMaxWorkers = 16;
  // Workspace 0 is the indexing thread's, for the slots it loads itself; worker n has
  // workspace n.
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
  // `published_` as last stored, stored beside it under the mutex by the indexing thread and
  // read without it by a worker looking for names (LookForNames). Relaxed: it is only a hint to
  // take the mutex and claim, where `published_` itself decides.
  std::atomic<std::uint64_t> publishedSeen_{0};
  // Per slot: one more than the index of the last load marked done in it (0: none yet).
  // Stored by MarkDone on the loading thread (release), after which that thread leaves the
  // slot alone; read (acquire) by the indexing thread, under the mutex before it sleeps and
  // without it in LookForLoad, which then sees the slot as its loader left it. The indexing
  // thread sleeps only after reading it under the mutex, and the worker takes the mutex after
  // its store to see whom to wake (EndClaim), so no wake-up is lost.
  std::atomic<std::uint64_t> loaded_[kSlots] = {};
  int loading_ GUARDED_BY(mutex_) = 0;   // names claimed by workers and not yet marked done
  int sleeping_ GUARDED_BY(mutex_) = 0;  // workers waiting on `namesReady_`
  int running_ GUARDED_BY(mutex_) = 0;   // workers whose loop has begun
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

}  // namespace wrnidx
