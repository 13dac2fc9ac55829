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

// Loads a name of one directory: looked at (links followed), opened (no links followed) and
// read. A job reads on in the file named `failing` through `failingReads`, where a test makes a
// read fail, and in every other file through the system calls as they are. The file named
// `slow` takes some milliseconds to load.
class TinyLoader {
 public:
  TinyLoader(int directoryFd, const char* failing, SystemCalls& failingReads, const char* slow)
      : directoryFd_(directoryFd), failing_(failing), failingReads_(failingReads), slow_(slow) {}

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
  int Close(LoadedFile file) { return ::close(static_cast<int>(file)) != 0 ? errno : 0; }
  static constexpr bool kTimesLoads = true;
  void StartingWorker() {}
  void StartedWorker() {}

 private:
  static constexpr int kMostFds = 1024;
  int directoryFd_;
  const char* failing_;
  SystemCalls& failingReads_;
  const char* slow_;
  SystemCalls plainReads_;
  // By descriptor: whether it is the failing file's. Set by the thread that opens it, read by
  // the job's thread, which may be another.
  std::atomic<bool> readsFailing_[kMostFds] = {};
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
  write("slow.art", 50);

  // The names as a search queues them, "gone.art" removed since.
  const std::vector<std::string> queued = {"read.art", "empty.art", "gone.art", "folder.art",
                                           "link.art", "loop.art",  "long.art", "whole.art",
                                           "slow.art"};
  // The first read inside long.art's job fails; whole.art's job reads on to its end.
  const std::vector<Taken> expected = {
      {"read.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, true, 100},
      {"empty.art", LoadOutcome::kEmpty, MetAhead::Operation::kNone, 0, false, 0},
      {"link.art", LoadOutcome::kOpenFailed, MetAhead::Operation::kOpen, ELOOP, false, 0},
      {"loop.art", LoadOutcome::kStatFailed, MetAhead::Operation::kLook, ELOOP, false, 0},
      {"long.art", LoadOutcome::kRead, MetAhead::Operation::kRead, EIO, true, kFileBufferSize},
      {"whole.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, true, kFileBufferSize + 5},
      {"slow.art", LoadOutcome::kRead, MetAhead::Operation::kNone, 0, true, 50},
  };

  struct Shape {
    const char* what;
    int workers;
    std::size_t fileLimit;
    int cores;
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
  };
  const int filesBefore = OpenFileCount();
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(shape.what) + ", round " + std::to_string(round));
      const int directoryFd = ::open(directory.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(directoryFd, 0);
      FaultySystemCalls failingReads(Verb::kRead, 1, EIO);
      TinyLoader loader(directoryFd, "long.art", failingReads, "slow.art");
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
            ring->Queue(name.c_str(), name.size(), 2, &job);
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
      EXPECT_EQ(taken, expected);
      EXPECT_EQ(OpenFileCount(), filesBefore);
    }
  }
}

}  // namespace
}  // namespace wrnidx
