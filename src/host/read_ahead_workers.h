#pragma once

// The workers of the read-ahead: how they are started, claim names, load and run the jobs, and
// mark their slots done; and what they and the indexing thread both do to a slot they load.

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>

#include "host/read_ahead_ring.h"

namespace wrnidx {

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
int ReadAhead<Loader>::WorkersWanted() const {
  if (slowLoads_.load(std::memory_order_relaxed) > kSlowLoadsFull / 4) {
    return workerCount_;
  }
  const int fast = FastWorkers();
  return workerCount_ < fast ? workerCount_ : fast;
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
bool ReadAhead<Loader>::StartWorker() {
  if (started_ == workerCount_ || cannotStart_) {
    return false;
  }
  loader_.StartingWorker();
  try {
    const int workspace = started_ + 1;
    // Only the workers that load from the page cache take a table of their own, where the
    // shared one's lock costs; those started for a disk load in the process's table and need no
    // copy of each directory. Measured (10^4 messages in 30 directories, under strace, where
    // every load counts as slow and all sixteen start): a table each, 433 copies and 80 closes
    // of them a run; the first five only, 136 and 25.
    const bool ownTable = workspace <= kFastWorkers;
    workers_[started_] = std::thread([this, workspace, ownTable] {
      if (ownTable) {
        loader_.EnterWorker();
      }
      Work(workspace);
      if (ownTable) {
        loader_.LeaveWorker();
      }
    });
    ++started_;
  } catch (const std::system_error&) {
    // Out of threads: the run goes on with the workers it has, or loads each file itself.
    cannotStart_ = true;
  }
  loader_.StartedWorker();
  return !cannotStart_;
}

template <SlotLoader Loader>
void ReadAhead<Loader>::AwaitWorkersBegun() {
  MutexLock lock(mutex_);
  while (running_ < started_) {
    slotDone_.Wait(lock);
  }
}

template <SlotLoader Loader>
void ReadAhead<Loader>::MarkDone(std::uint64_t index) {
  // From here the slot is the indexing thread's; this worker does not touch it again.
  loaded_[index % kSlots].store(index + 1, std::memory_order_release);
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::EndClaim(std::uint64_t first, std::uint64_t count) {
  loading_ -= static_cast<int>(count);
  assert(loading_ >= 0);
  return (waitingFor_ >= first && waitingFor_ < first + count) ||
         (waitingFor_ == kIdle && loading_ == 0);
}

template <SlotLoader Loader>
std::uint64_t ReadAhead<Loader>::ClaimCount() const {
  constexpr std::uint64_t kMostClaimed = 4;
  const std::uint64_t waiting = published_ - claimed_;
  if (WorkersWanted() > kFastWorkers) {
    return 1;
  }
  return waiting < kMostClaimed ? waiting : kMostClaimed;
}

template <SlotLoader Loader>
bool ReadAhead<Loader>::LookForNames(std::uint64_t claimed) const {
  // Some 50 microseconds; where loads are not timed, as many looks as take that long here.
  constexpr auto kLookFor = std::chrono::microseconds(50);
  constexpr int kLooksBetweenClocks = 64;
  constexpr int kLooksUntimed = 1024;
  const auto start =
      kTimesLoads ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  for (int looked = 0;; looked += kLooksBetweenClocks) {
    for (int look = 0; look < kLooksBetweenClocks; ++look) {
      if (publishedSeen_.load(std::memory_order_relaxed) != claimed) {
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
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool looked = false;  // looked since the last claim: the next time no name waits, sleep
  {
    MutexLock lock(mutex_);
    ++running_;
  }
  slotDone_.NotifyAll();  // for AwaitWorkersBegun
  for (;;) {
    std::uint64_t lookFrom = 0;
    bool look = false;
    // Whom this turn wakes: the indexing thread, and another worker. Both are woken once the
    // mutex is let go of (unless this worker sleeps first, when the indexing thread is woken
    // before the sleep), so that the thread woken does not at once wait for it: measured
    // (10^4 messages in 30 directories, under strace, where every load counts as slow and all
    // sixteen workers run), woken under the mutex, some 57 futex calls a worker a run, most of
    // them waits for the mutex and wakes of those waiting for it; after, 25 to 39, and 0.064
    // to 0.080 futex calls a message in all against 0.11 to 0.19.
    bool wakeIndexing = false;
    bool wakeWorker = false;
    {
      MutexLock lock(mutex_);
      if (count > 0) {
        wakeIndexing = EndClaim(first, count);
        count = 0;
      }
      if (!stopping_ && claimed_ == published_ && !looked && MayLook()) {
        look = true;
        lookFrom = claimed_;
      } else {
        while (!stopping_ && claimed_ == published_) {
          // Not after the sleep: the indexing thread may wait for this claim's loads.
          if (wakeIndexing) {
            slotDone_.NotifyOne();
            wakeIndexing = false;
          }
          ++sleeping_;
          namesReady_.Wait(lock);
          --sleeping_;
        }
        if (stopping_) {
          if (wakeIndexing) {
            slotDone_.NotifyOne();
          }
          return;
        }
        count = ClaimCount();
        first = claimed_;
        claimed_ += count;
        loading_ += static_cast<int>(count);
        looked = false;
        // Names left for a sleeper, while the loads want more awake: one wakes another.
        wakeWorker = claimed_ < published_ && sleeping_ > 0 && loading_ < WorkersWanted();
      }
    }
    if (wakeIndexing) {
      slotDone_.NotifyOne();
    }
    if (wakeWorker) {
      namesReady_.NotifyOne();
    }
    if (look) {
      looked = true;
      LookForNames(lookFrom);
      continue;
    }
    for (std::uint64_t index = first; index < first + count; ++index) {
      if constexpr (kTimesLoads) {
        const auto start = std::chrono::steady_clock::now();
        Load(index, true);
        NoteLoadTime(std::chrono::steady_clock::now() - start);
      } else {
        Load(index, true);
      }
      RunJob(index, workspace);
      LeaveNoFileOpen(index);
      MarkDone(index);
    }
  }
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
  // A file no job reads is read on by the indexing thread: a worker whose table is its own
  // leaves it to that thread whole.
  if ((byWorker && slot.job == nullptr && loader_.FilesStayOnThisThread()) ||
      !TakeFile(!byWorker)) {
    slot.outcome = Outcome::kDeferred;
    return;
  }
  loader_.Load(static_cast<int>(index % kSlots), slot);
  assert(slot.outcome != Outcome::kPending && (byWorker || slot.outcome != Outcome::kDeferred));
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

template <SlotLoader Loader>
void ReadAhead<Loader>::LeaveNoFileOpen(std::uint64_t index) {
  Slot& slot = At(index);
  if (slot.file == kNoFile || !loader_.FilesStayOnThisThread()) {
    return;
  }
  // Only a file whose first read failed is left open here (a file no job reads is not
  // loaded by such a worker): the run ends with that failure where it reaches the file, and
  // reads nothing more of it.
  assert(slot.outcome == Outcome::kRead && slot.met.Failed());
  loader_.Close(slot.file);
  GiveBackFile();
  slot.file = kNoFile;
}

}  // namespace wrnidx
