#pragma once

// The read-ahead (the ring in read_ahead_ring.h): the indexing thread's side, queueing and
// publishing names, taking loaded slots in order and releasing them, and finishing.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/read_ahead_ring.h"
#include "host/read_ahead_workers.h"

namespace wrnidx {

template <SlotLoader Loader>
ReadAhead<Loader>::ReadAhead(Loader& loader, int workers, std::size_t fileLimit, int cores)
    : loader_(loader), cores_(cores), fileLimit_(fileLimit) {
  workerCount_ = workers < 0 ? 0 : (workers > kMaxWorkers ? kMaxWorkers : workers);
  countsFiles_ = workerCount_ > 0 && fileLimit_ < kMostFilesHeld;
  if (workerCount_ > 0) {
    loader_.ChooseWorkerTables();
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
int ReadAhead<Loader>::Queue(const char* name, std::size_t length, std::uint64_t tag,
                             FileJob* job) {
  assert(HasRoom());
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
void ReadAhead<Loader>::Publish() {
  if (workerCount_ == 0) {
    return;
  }
  int wake = 0;
  int start = 0;
  bool wakeAll = false;
  {
    MutexLock lock(mutex_);
    if (published_ == queued_) {
      return;
    }
    published_ = queued_;
    publishedSeen_.store(published_, std::memory_order_relaxed);
    const std::uint64_t waiting = published_ - claimed_;
    // Sleepers first, no more than the names waiting and than the loads want awake; for names
    // no sleeper takes, more workers are started, as many as the loads want.
    const int wanted = WorkersWanted();
    const int awake = started_ - sleeping_;
    const int names = waiting < static_cast<std::uint64_t>(kSlots) ? static_cast<int>(waiting)
                                                                   : static_cast<int>(kSlots);
    wake = names < sleeping_ ? names : sleeping_;
    wake = wanted - awake < wake ? wanted - awake : wake;
    start = cannotStart_ ? 0 : names - sleeping_;
    start = wanted - started_ < start ? wanted - started_ : start;
    wakeAll = wake > 1 && wake == sleeping_;
  }
  // Every sleeper at once is one call, not one a sleeper. Measured (10^4 messages in 30
  // directories, under strace, where every load counts as slow and sixteen workers run,
  // medians of 7 runs): one call a sleeper, 169 futex calls a run on the indexing thread and
  // 1,080 in all; every one at once, 132 and 900.
  if (wakeAll) {
    namesReady_.NotifyAll();
  } else {
    for (int i = 0; i < wake; ++i) {
      namesReady_.NotifyOne();
    }
  }
  for (int i = 0; i < start && StartWorker(); ++i) {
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
  bool looked = false;  // looked for the load once already: the next time, sleep for it
  while (!here && loaded_[index % kSlots].load(std::memory_order_acquire) != index + 1) {
    std::uint64_t help = kNotWaiting;
    {
      MutexLock lock(mutex_);
      assert(claimed_ >= index);
      if (loaded_[index % kSlots].load(std::memory_order_acquire) == index + 1) {
        break;
      }
      if (claimed_ == index || (claimed_ < queued_ && HelpsWhileWaiting())) {
        // No worker has it yet: load it here rather than wait for one to get to it. Or a
        // worker has it, and the next name no worker has is loaded here meanwhile.
        help = claimed_++;
        if (published_ < claimed_) {
          published_ = claimed_;
          publishedSeen_.store(published_, std::memory_order_relaxed);
        }
      } else if (looked) {
        waitingFor_ = index;
        while (loaded_[index % kSlots].load(std::memory_order_acquire) != index + 1) {
          slotDone_.Wait(lock);
        }
        waitingFor_ = kNotWaiting;
        break;
      }
    }
    if (help == kNotWaiting) {
      looked = true;
      LookForLoad(index);
    } else if (help == index) {
      here = true;
    } else {
      // Loaded as a worker loads it, within the file limit; taken in its turn.
      Load(help, true);
      RunJob(help, 0);
      MarkDone(help);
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
bool ReadAhead<Loader>::LookForLoad(std::uint64_t index) {
  // Some 40 microseconds of looks, also where loads are not timed. There, under Wine, a sleep
  // and a wake-up are requests to its server as dear as a load's own, and looks for some 700
  // microseconds (as long as the slowest loads from memory take there) were tried; but the
  // indexing thread looks only where it has no name to load itself (HelpsWhileWaiting), and
  // the longer looks cost CPU time and gained no wall time. Measured (the Windows build under
  // Wine, 10^4 messages, 11 rounds, to its floor, in turn, three times): 700 microseconds,
  // CPU time 1.29 to 1.30 and wall time 0.93 to 0.96; 40, 1.23 to 1.27 and 0.91 to 0.99.
  constexpr int kLooks = 1024;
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
bool ReadAhead<Loader>::Retire(LoadedFile file) {
  // The oldest slot is loaded and the indexing thread's: no worker claims it before it is
  // queued and published again, and that load closes what is retired here. A worker with a
  // descriptor table of its own cannot close a file of the shared one.
  assert(frontLoaded_);
  Slot& slot = At(taken_);
  if (workerCount_ == 0 || loader_.WorkersOwnTables() || slot.retired != kNoFile) {
    GiveBackFile();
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
    if (!Retire(slot.file)) {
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
    publishedSeen_.store(published_, std::memory_order_relaxed);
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

}  // namespace wrnidx
