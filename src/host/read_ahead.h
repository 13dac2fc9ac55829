#pragma once

// The read-ahead, as the host uses it: the indexing thread's side of the ring (queueing names,
// publishing them, taking loaded slots in order, retiring files, finishing), with the workers'
// side from read_ahead_workers.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "host/read_ahead_ring.h"
#include "host/read_ahead_workers.h"

namespace wrnidx {

template <SlotLoader Loader>
ReadAhead<Loader>::ReadAhead(Loader& loader, int workers, std::size_t fileLimit)
    : loader_(loader), fileLimit_(fileLimit) {
  workerCount_ = workers < 0 ? 0 : (workers > kMaxWorkers ? kMaxWorkers : workers);
  countsFiles_ = workerCount_ > 0 && fileLimit_ < kMostFilesHeld;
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

}  // namespace wrnidx
