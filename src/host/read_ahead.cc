#include "host/read_ahead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "host/open_entry.h"
#include "host/retry.h"

namespace wrnidx {

namespace {

// Tells the processor this thread only waits for another's store.
inline void RelaxWhileLooking() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Reads on in a file read ahead for its job. A read that fails gives the end of the file and is
// kept in the slot, for the indexing thread to tell when it reaches the file; once the file has
// given less than a whole buffer it has ended, and no read is made to learn that again.
class SlotSource final : public FileSource {
 public:
  SlotSource(SystemCalls& calls, ReadAhead::Slot& slot) : calls_(calls), slot_(slot) {}

  bool Refill(File& file) override {
    file.start = 0;
    file.end = 0;
    if (slot_.jobError != 0 || slot_.atEnd) {
      return false;
    }
    ssize_t got =
        RetryOnInterrupt([&] { return calls_.Read(slot_.fd, file.bytes, kFileBufferSize); });
    if (got < 0) {
      slot_.jobError = errno;
      return false;
    }
    file.end = static_cast<std::size_t>(got);
    slot_.atEnd = file.end < kFileBufferSize;
    return got > 0;
  }

 private:
  SystemCalls& calls_;
  ReadAhead::Slot& slot_;
};

}  // namespace

ReadAhead::ReadAhead(SystemCalls& calls, int workers) : calls_(calls) {
  workerCount_ = workers < 0 ? 0 : (workers > kMaxWorkers ? kMaxWorkers : workers);
}

ReadAhead::~ReadAhead() {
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
    if (slot.retiredFd >= 0) {
      calls_.Close(slot.retiredFd);
    }
  }
}

void ReadAhead::Queue(const char* name, std::size_t length, bool needsStat, int directoryFd,
                      std::uint64_t tag, FileJob* job, int jobContext) {
  Slot& slot = At(queued_++);
  std::memcpy(slot.name, name, length);
  slot.name[length] = '\0';
  slot.nameLength = length;
  slot.needsStat = needsStat;
  slot.directoryFd = directoryFd;
  slot.tag = tag;
  slot.job = job;
  slot.jobContext = jobContext;
  slot.outcome = Outcome::kPending;
  slot.fd = -1;
  slot.error = 0;
  slot.readError = 0;
  slot.jobRan = false;
  slot.jobError = 0;
  slot.closeError = 0;
  slot.atEnd = false;
  slot.length = 0;
}

void ReadAhead::Wake(std::condition_variable& sleepers) {
  { std::lock_guard<std::mutex> lock(sleepMutex_); }
  sleepers.notify_one();
}

void ReadAhead::Publish() {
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

bool ReadAhead::Claim(std::uint64_t& index) {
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

void ReadAhead::NoteLoadTime(std::chrono::steady_clock::duration time) {
  // From the page cache a load takes some microseconds, from a disk tens to thousands.
  bool slow = time > std::chrono::microseconds(100);
  int slowLoads = slowLoads_.load(std::memory_order_relaxed);
  slowLoads_.store(slow ? (slowLoads < kSlowLoadsFull ? slowLoads + 1 : slowLoads)
                        : (slowLoads > 0 ? slowLoads - 1 : 0),
                   std::memory_order_relaxed);
}

void ReadAhead::AddWorker() {
  if (sleeping_.load() > 0) {
    Wake(workReady_);
    return;
  }
  std::lock_guard<std::mutex> lock(startMutex_);
  int started = started_.load();
  if (started == workerCount_ || cannotStart_) {
    return;
  }
  // The workers take none of the signals that end a run: the indexing thread's handler
  // removes the temporary files.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    workers_[started] = std::thread([this, started] { Work(started + 1); });
    started_.store(started + 1);
  } catch (const std::system_error&) {
    // Out of threads: the run goes on with the workers it has, or loads each file itself.
    cannotStart_ = true;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ReadAhead::WakeAnotherWorker(bool slow) {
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

bool ReadAhead::AwaitNames() {
  // The indexing thread publishes names a few microseconds apart while it takes the loaded
  // ones: looking again for a while costs less than sleeping, and spares it the wake-up.
  constexpr auto kLookFor = std::chrono::microseconds(50);
  constexpr int kLooksBetweenClocks = 64;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int look = 0; look < kLooksBetweenClocks; ++look) {
      if (claimed_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed) ||
          stopping_.load(std::memory_order_relaxed)) {
        return true;
      }
      RelaxWhileLooking();
    }
    if (std::chrono::steady_clock::now() - start >= kLookFor) {
      return false;
    }
  }
}

void ReadAhead::Work(int workspace) {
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
      auto start = std::chrono::steady_clock::now();
      Load(index);
      // Only the reading tells a disk from the page cache; the job's time is its own.
      NoteLoadTime(std::chrono::steady_clock::now() - start);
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

ReadAhead::Slot& ReadAhead::Front() {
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
    Load(index);
    RunJob(index, 0);
    done.store(true, std::memory_order_relaxed);
    return slot;
  }
  // Its load is under way and most likely nearly done: a short look again costs less than
  // sleeping and being woken.
  constexpr int kLooks = 1024;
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

bool ReadAhead::Retire(int fd) {
  Slot& slot = At(taken_);
  if (workerCount_ == 0 || slot.retiredFd >= 0) {
    return false;
  }
  slot.retiredFd = fd;
  return true;
}

void ReadAhead::PopFront() {
  Slot& slot = At(taken_);
  if (slot.fd >= 0) {
    if (workerCount_ > 0 && slot.retiredFd < 0) {
      slot.retiredFd = slot.fd;
    } else {
      calls_.Close(slot.fd);
    }
    slot.fd = -1;
  }
  done_[taken_ % kSlots].store(false, std::memory_order_relaxed);
  slot.outcome = Outcome::kPending;
  ++taken_;
}

void ReadAhead::Finish() {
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
    if (slot.fd >= 0) {
      calls_.Close(slot.fd);
      slot.fd = -1;
    }
    slot.outcome = Outcome::kPending;
    done_[taken_ % kSlots].store(false, std::memory_order_relaxed);
  }
  if (workerCount_ == 0) {
    published_.store(queued_, std::memory_order_relaxed);
    claimed_.store(queued_, std::memory_order_relaxed);
  }
}

void ReadAhead::Load(std::uint64_t index) {
  Slot& slot = At(index);
  if (slot.retiredFd >= 0) {
    calls_.Close(slot.retiredFd);
    slot.retiredFd = -1;
  }
  int directoryFd = slot.directoryFd;
  struct stat info;
  if (slot.needsStat) {
    if (LookAtEntry(calls_, directoryFd, slot.name, info) != 0) {
      slot.error = errno;
      slot.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::kGone : Outcome::kStatFailed;
      return;
    }
    // A directory, FIFO or device, or a link that leads nowhere it may follow.
    if (!S_ISREG(info.st_mode)) {
      slot.outcome = Outcome::kPassedOver;
      return;
    }
  }
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd = OpenEntry(calls_, directoryFd, slot.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int openError = errno;
    if (openError == ENOENT) {
      slot.outcome = Outcome::kGone;
      return;
    }
    // Whether it is empty decides between a delete and an open failure.
    if (RetryOnInterrupt([&] {
          return calls_.StatAt(directoryFd, slot.name, &info, AT_SYMLINK_NOFOLLOW);
        }) != 0) {
      slot.error = errno;
      slot.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::kGone : Outcome::kStatFailed;
      return;
    }
    slot.error = openError;
    slot.outcome =
        S_ISREG(info.st_mode) && info.st_size == 0 ? Outcome::kEmpty : Outcome::kOpenFailed;
    return;
  }
  ssize_t got = RetryOnInterrupt([&] { return calls_.Read(fd, slot.bytes, kFileBufferSize); });
  if (got == 0) {
    // Nothing to read: an empty file, or no plain file after all.
    bool plain =
        RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &info, AT_EMPTY_PATH); }) != 0 ||
        S_ISREG(info.st_mode);
    calls_.Close(fd);
    slot.outcome = plain ? Outcome::kEmpty : Outcome::kPassedOver;
    return;
  }
  slot.fd = fd;
  slot.readError = got < 0 ? errno : 0;
  slot.length = got < 0 ? 0 : static_cast<std::size_t>(got);
  // A regular file gives a whole buffer unless it ends first; asking again would only tell
  // its end.
  slot.atEnd = got >= 0 && slot.length < kFileBufferSize;
  slot.outcome = Outcome::kRead;
}

void ReadAhead::RunJob(std::uint64_t index, int workspace) {
  Slot& slot = At(index);
  if (slot.job == nullptr || slot.outcome != Outcome::kRead || slot.readError != 0) {
    return;
  }
  SlotSource source(calls_, slot);
  File file;
  file.bytes = slot.bytes;
  file.start = 0;
  file.end = slot.length;
  slot.job->Run(workspace, static_cast<int>(index % kSlots), slot.jobContext,
                TextView(slot.name, slot.nameLength), source, file);
  slot.jobRan = true;
  // After EINTR the descriptor is gone all the same on this system: never close it twice.
  if (calls_.Close(slot.fd) != 0 && errno != EINTR) {
    slot.closeError = errno;
  }
  slot.fd = -1;
}

}  // namespace wrnidx
