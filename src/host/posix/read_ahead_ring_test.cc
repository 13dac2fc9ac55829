// The ring of the read-ahead over a tiny loader of its own on real files: one file per outcome a
// load can have, queued in one search, and what its taker is given, in which order, with no
// workers, with one, with several, with cores to spare (where the workers look for names before
// they sleep), with few cores (where fewer workers are awake and the taker loads names no
// worker has while it waits), and with a file limit that leaves loads to the taker. The last
// file loads slowly, so that the taker sleeps for it while the worker that loads it finds no
// name after it and sleeps too: the worker wakes the taker first, or the ring hangs.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "host/read_ahead.h"
#include "scoped_temp_dir.h"

namespace wrnidx {
namespace {

// Which thread the calling one is, to the loader: 0 for the taker, 1 up for each worker.
thread_local int tLoaderThread = 0;
std::atomic<int> loaderThreads{0};

// Loads a name of one directory: looked at (links followed), opened (no links followed) and
// read. A job reads on in the file named `failing` through `failingReads`, where a test makes a
// read fail, and in every other file through the system calls as they are. The file named
// `slow` takes some milliseconds to load. With `workerTables`, each worker's files are as if in
// a descriptor table of its own: a read or close of a file by another thread than the one that
// opened it is counted as a crossing.
class TinyLoader {
 public:
  TinyLoader(int directoryFd, const char* failing, SystemCalls& failingReads, const char* slow,
             bool workerTables = false)
      : directoryFd_(directoryFd),
        failing_(failing),
        failingReads_(failingReads),
        slow_(slow),
        workerTables_(workerTables) {}

  void Load(int, ReadAheadSlot& slot) {
    if (std::strcmp(slot.name, slow_) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct stat info;
    if (::fstatat(directoryFd_, slot.name, &info, 0) != 0) {
      slot.met.Meet(MetAhead::Operation::kLook, errno);
      slot.outcome = errno == ENOENT ? LoadOutcome::kGone : LoadOutcome::kStatFailed;
      return;
    }
    if (!S_ISREG(info.st_mode)) {
      slot.outcome = LoadOutcome::kPassedOver;
      return;
    }
    if (info.st_size == 0) {
      slot.outcome = LoadOutcome::kEmpty;
      return;
    }
    const int fd = ::openat(directoryFd_, slot.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      slot.met.Meet(MetAhead::Operation::kOpen, errno);
      slot.outcome = LoadOutcome::kOpenFailed;
      return;
    }
    const ssize_t got = ::read(fd, slot.bytes, kFileBufferSize);
    if (fd < kMostFds) {
      readsFailing_[fd].store(std::strcmp(slot.name, failing_) == 0);
      opener_[fd].store(tLoaderThread);
    }
    slot.file = fd;
    if (got < 0) {
      slot.met.Meet(MetAhead::Operation::kRead, errno);
    }
    slot.length = got < 0 ? 0 : static_cast<std::size_t>(got);
    slot.atEnd = got >= 0 && slot.length < kFileBufferSize;
    slot.outcome = LoadOutcome::kRead;
  }
  bool Read(LoadedFile file, char* bytes, std::size_t& got, int& error) {
    const int fd = static_cast<int>(file);
    NoteCrossing(fd);
    const ssize_t read = fd < kMostFds && readsFailing_[fd].load()
                             ? failingReads_.Read(fd, bytes, kFileBufferSize)
                             : plainReads_.Read(fd, bytes, kFileBufferSize);
    if (read < 0) {
      error = errno;
      return false;
    }
    got = static_cast<std::size_t>(read);
    return true;
  }
  int Close(LoadedFile file) {
    NoteCrossing(static_cast<int>(file));
    return ::close(static_cast<int>(file)) != 0 ? errno : 0;
  }
  static constexpr bool kTimesLoads = true;
  void StartingWorker() {}
  void StartedWorker() {}
  void ChooseWorkerTables() {}
  bool WorkersOwnTables() const { return workerTables_; }
  void EnterWorker() { tLoaderThread = ++loaderThreads; }
  void LeaveWorker() { tLoaderThread = 0; }
  bool FilesStayOnThisThread() const { return workerTables_ && tLoaderThread != 0; }
  int Crossings() const { return crossings_.load(); }

 private:
  void NoteCrossing(int fd) {
    if (workerTables_ && fd >= 0 && fd < kMostFds && opener_[fd].load() != tLoaderThread) {
      ++crossings_;
    }
  }

  static constexpr int kMostFds = 1024;
  int directoryFd_;
  const char* failing_;
  SystemCalls& failingReads_;
  const char* slow_;
  SystemCalls plainReads_;
  // By descriptor: whether it is the failing file's. Set by the thread that opens it, read by
  // the job's thread, which may be another.
  std::atomic<bool> readsFailing_[kMostFds] = {};
  const bool workerTables_;
  // By descriptor: the thread that opened it; written by that thread, read by the one that
  // reads or closes it.
  std::atomic<int> opener_[kMostFds] = {};
  std::atomic<int> crossings_{0};
};

// Reads the whole file through its source and notes how many bytes it was given, by slot.
// Each slot is written by the job's thread and read by the taker once the ring gives it.
class CountingJob final : public FileJob {
 public:
  CountingJob() : FileJob(static_cast<int>(kReadAheadSlots), 17) {}
  bool Run(int, int slot, TextView, FileSource& source, File& file) override {
    std::size_t bytes = file.end - file.start;
    while (source.Refill(file)) {
      bytes += file.end - file.start;
    }
    read_[slot] = bytes;
    return true;
  }
  std::size_t Read(int slot) const { return read_[slot]; }

 private:
  std::size_t read_[kReadAheadSlots] = {};
};

// What the taker is given of one file.
struct Taken {
  std::string name;
  LoadOutcome outcome;
  MetAhead::Operation failed;  // the first operation that failed: the look, the open, a read
  int error;
  bool jobRan;
  std::size_t jobRead;  // bytes the job was given

  bool operator==(const Taken&) const = default;
};

void PrintTo(const Taken& taken, std::ostream* out) {
  *out << "{" << taken.name << ", outcome " << static_cast<int>(taken.outcome) << ", failed "
       << static_cast<int>(taken.failed) << " with " << taken.error << ", job "
       << (taken.jobRan ? "ran" : "did not run") << ", read " << taken.jobRead << "}";
}

int OpenFileCount() {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds) != nullptr) {
      ++count;
    }
    ::closedir(fds);
  }
  return count;
}

TEST(ReadAhead, RingGivesEachOutcomeToItsTakerInQueueOrder) {
  ScopedTempDir directory("ring");
  auto write = [&](const char* name, std::size_t bytes) {
    const int fd = ::open(directory.PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string text(bytes, 'x');
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  write("read.art", 100);
  write("empty.art", 0);
  ASSERT_EQ(::mkdir(directory.PathOf("folder.art").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("read.art", directory.PathOf("link.art").c_str()), 0);
  ASSERT_EQ(::symlink("loop.art", directory.PathOf("loop.art").c_str()), 0);
  write("long.art", 3 * kFileBufferSize);
  write("whole.art", kFileBufferSize + 5);
  write("nojob.art", 10);
  write("slow.art", 50);

  // The names as a search queues them, "gone.art" removed since: the first nine, then again
  // but long.art, whose read fails once, until the ring has given each of its slots more than
  // once, and last slow.art, which the taker sleeps for while its worker finds no name after
  // it.
  const std::vector<std::string> names = {"read.art",   "empty.art", "gone.art",
                                          "folder.art", "link.art",  "loop.art",
                                          "long.art",   "whole.art", "nojob.art"};
  constexpr std::size_t kRounds = 2 * kReadAheadSlots / 9 + 1;
  std::vector<std::string> queued = names;
  for (std::size_t i = 1; i < kRounds; ++i) {
    for (const std::string& name : names) {
      if (name != "long.art") {
        queued.push_back(name);
      }
    }
  }
  queued.push_back("slow.art");
  // The first read inside long.art's job fails; whole.art's job reads on to its end.
  const std::vector<Taken> expected = {
      {"read.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, true, 100},
      {"empty.art", LoadOutcome::kEmpty, MetAhead::Operation::kNone, 0, false, 0},
      {"link.art", LoadOutcome::kOpenFailed, MetAhead::Operation::kOpen, ELOOP, false, 0},
      {"loop.art", LoadOutcome::kStatFailed, MetAhead::Operation::kLook, ELOOP, false, 0},
      {"long.art", LoadOutcome::kRead, MetAhead::Operation::kRead, EIO, true, kFileBufferSize},
      {"whole.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, true, kFileBufferSize + 5},
      {"nojob.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, false, 0},
  };

  struct Shape {
    const char* what;
    int workers;
    std::size_t fileLimit;
    int cores;
    bool workerTables = false;
  };
  const Shape shapes[] = {
      {"no workers", 0, ReadAhead<TinyLoader>::kMostFilesHeld, 1},
      {"one worker", 1, ReadAhead<TinyLoader>::kMostFilesHeld, 1},
      {"four workers", 4, ReadAhead<TinyLoader>::kMostFilesHeld, 1},
      {"one worker, looking on eight cores", 1, ReadAhead<TinyLoader>::kMostFilesHeld, 8},
      {"four workers, looking on sixteen cores", 4, ReadAhead<TinyLoader>::kMostFilesHeld, 16},
      {"sixteen workers, two files", 16, 2, 1},
      {"sixteen workers, two files, looking on eight cores", 16, 2, 8},
      {"four workers, no file", 4, 0, 1},
      // Where a worker has the oldest name, the taker loads the next one no worker has.
      {"four workers on two cores", 4, ReadAhead<TinyLoader>::kMostFilesHeld, 2},
      {"four workers on five cores", 4, ReadAhead<TinyLoader>::kMostFilesHeld, 5},
      {"sixteen workers, two files, on two cores", 16, 2, 2},
      // A worker's files never reach another thread: what no job reads the taker loads itself.
      {"four workers, tables of their own", 4, ReadAhead<TinyLoader>::kMostFilesHeld, 1, true},
      {"sixteen workers, tables of their own, two files, looking on eight cores", 16, 2, 8, true},
      {"four workers, tables of their own, on two cores", 4, ReadAhead<TinyLoader>::kMostFilesHeld,
       2, true},
  };
  const int filesBefore = OpenFileCount();
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(shape.what) + ", round " + std::to_string(round));
      const int directoryFd = ::open(directory.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(directoryFd, 0);
      FaultySystemCalls failingReads(Verb::kRead, 1, EIO);
      TinyLoader loader(directoryFd, "long.art", failingReads, "slow.art", shape.workerTables);
      CountingJob job;
      std::vector<Taken> taken;
      {
        auto ring = std::make_unique<ReadAhead<TinyLoader>>(loader, shape.workers, shape.fileLimit,
                                                            shape.cores);
        // A first search of one file, so that the ring holds another search's name before it.
        std::size_t next = 0;
        auto topUp = [&] {
          while (ring->HasRoom() && next < queued.size()) {
            const std::string& name = queued[next++];
            ring->Queue(name.c_str(), name.size(), 2, name == "nojob.art" ? nullptr : &job);
          }
          ring->Publish();
        };
        ring->Queue("read.art", 8, 1, &job);
        ring->Publish();
        ASSERT_NE(ring->TakeNext(1, [] {}), nullptr);
        topUp();
        EXPECT_EQ(ring->TakeNext(1, [] {}), nullptr);
        while (ReadAheadSlot* slot = ring->TakeNext(2, topUp)) {
          const int index = ring->FrontIndex();
          taken.push_back({std::string(slot->name, slot->nameLength), slot->outcome,
                           slot->met.operation, slot->met.error, slot->jobRan,
                           slot->jobRan ? job.Read(index) : 0});
        }
        ring->Finish();
      }
      ::close(directoryFd);
      std::vector<Taken> expectedRounds = expected;
      for (std::size_t i = 1; i < kRounds; ++i) {
        for (const Taken& again : expected) {
          if (again.name != "long.art") {
            expectedRounds.push_back(again);
          }
        }
      }
      expectedRounds.push_back(
          {"slow.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, true, 50});
      EXPECT_EQ(taken, expectedRounds);
      EXPECT_EQ(OpenFileCount(), filesBefore);
      EXPECT_EQ(loader.Crossings(), 0);
    }
  }
}

}  // namespace
}  // namespace wrnidx
