#pragma once

// The read-ahead's workers: how a worker claims, loads and reads a name, runs its job and
// sleeps, and how the files it holds are counted.

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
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
void ReadAhead<Loader>::Wake(std::condition_variable& sleepers) {
  { std::lock_guard<std::mutex> lock(sleepMutex_); }
  sleepers.notify_one();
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
