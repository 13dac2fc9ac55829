// The order in which the run's index files are written, closed and put in place, with the
// writer behind the run and without it: a file is put in place only once it is closed whole,
// the next look at its directory finds it there, a read the system interrupts is made again,
// and an empty message that has grown by the time its delete opens it is never moved aside.
// The index files replaced are gone from the store, and let go of, by the end of the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

using Files = std::map<std::string, std::string>;

std::string LastLine(const std::string& out) {
  std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
  std::size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
  return start == std::string::npos ? out : out.substr(start + 2);
}

// No temporary file of the run is left anywhere in the store.
void ExpectNoTemporaryFile(const Files& files) {
  for (const auto& [path, bytes] : files) {
    EXPECT_EQ(path.find(".wrnidx-"), std::string::npos) << path;
  }
}

TEST(WriterOrder, FailedCloseOfAnIndexFileLeavesWhatStoodThereBefore) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct IndexFile {
    std::string directory;  // "" for the store itself
    std::string name;
  };
  // One with an old index file, one without; the list files, one old and one new.
  const IndexFile kIndexFiles[] = {{"INBOX.FLD", "FOLDER.BAG"},
                                   {"NEW.FLD", "FOLDER.BAG"},
                                   {"", "LISTFOLD.DAT"},
                                   {"", "LISTNEWS.DAT"}};
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1"));
  store.WriteFile("INBOX.FLD/2.art", Message("2"));
  store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
  store.WriteFile("NEW.FLD/1.art", Message("new"));
  store.WriteFile("LISTFOLD.DAT", "old folder list\r\n");

  auto relativeOf = [](const IndexFile& file) {
    return file.directory.empty() ? file.name : file.directory + "/" + file.name;
  };
  for (int workers : {0, 4}) {
    std::map<std::string, int> failedThere;
    auto everyOneFailed = [&] {
      for (const IndexFile& file : kIndexFiles) {
        if (failedThere[relativeOf(file)] == 0) {
          return false;
        }
      }
      return true;
    };
    // With workers the messages' closes come in an order of their own among the index files':
    // the closes are gone through again until each index file's has been the one to fail.
    for (int pass = 0; pass < 20 && !everyOneFailed(); ++pass) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::to_string(workers) + " workers, close " + std::to_string(nth));
        store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
        store.WriteFile("LISTFOLD.DAT", "old folder list\r\n");
        std::remove(store.PathOf("NEW.FLD/FOLDER.BAG").c_str());
        std::remove(store.PathOf("LISTNEWS.DAT").c_str());
        const Files before = store.Snapshot();
        FaultySystemCalls calls(Verb::kClose, nth, EIO);

        ToolRun run = RunProgramWith(store.root(), {"all"}, calls, workers);

        if (run.exitStatus == 0) {
          break;  // past the last close
        }
        ASSERT_EQ(run.exitStatus, 1) << Visible(run.out);
        const Files after = store.Snapshot();
        ExpectNoTemporaryFile(after);
        const std::string line = LastLine(run.out);
        for (const IndexFile& file : kIndexFiles) {
          const std::string relative = relativeOf(file);
          // The list files are named as the command line's store names them.
          const std::string dosPath =
              file.directory.empty() ? file.name : store.DosPath(file.directory) + "\\" + file.name;
          if (line != "Cannot close file : " + dosPath + ". Dos Error Code 31\r\n") {
            continue;
          }
          SCOPED_TRACE(relative);
          ++failedThere[relative];
          EXPECT_EQ(after.count(relative), before.count(relative));
          if (before.count(relative) != 0 && after.count(relative) != 0) {
            EXPECT_BYTES_EQ(after.at(relative), before.at(relative));
          }
        }
      }
    }
    for (const IndexFile& file : kIndexFiles) {
      EXPECT_GT(failedThere[relativeOf(file)], 0) << relativeOf(file) << " never failed to close";
    }
  }
}

// The real calls, except that the writer's thread takes its time before it puts a bag file in
// place: whatever looks at the directory meanwhile must wait for it.
class SlowToReplaceCalls final : public SystemCalls {
 public:
  int Rename(int directoryFd, const char* from, const char* to) override {
    Dawdle(from);
    return SystemCalls::Rename(directoryFd, from, to);
  }
  int Exchange(int directoryFd, const char* from, const char* to) override {
    Dawdle(from);
    return SystemCalls::Exchange(directoryFd, from, to);
  }

 private:
  static void Dawdle(const char* name) {
    const bool indexingThread = ::syscall(SYS_gettid) == ::getpid();
    if (!indexingThread && std::string_view(name).rfind(".FOLDER.BAG.wrnidx-", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST(WriterOrder, TwoNamesOfOneDirectoryHaveTheirBagReplacedWholeInTurn) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  TempStore store;
  for (int i = 1; i <= 3; ++i) {
    store.WriteFile("A.FLD/" + std::to_string(i) + ".art", Message("a" + std::to_string(i)));
  }
  store.WriteFile("A.FLD/FOLDER.BAG", "old bag\r\n");
  store.WriteFile("LISTFOLD.DAT", "old folder list\r\n");
  // A second name of the same directory, of the same owner: indexed under both names.
  store.MakeSymlink("A.FLD", "B.FLD");
  const Files before = store.Snapshot();
  SystemCalls plain;
  ToolRun reference = RunProgramWith(store.root(), {"all"}, plain, 0);
  ASSERT_EQ(reference.exitStatus, 0) << Visible(reference.out);
  ASSERT_NE(reference.out.find("B.FLD"), std::string::npos) << Visible(reference.out);
  const Files complete = store.Snapshot();
  ASSERT_NE(complete.at("A.FLD/FOLDER.BAG"), "old bag\r\n");

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& [path, bytes] : before) {
      store.WriteFile(path, bytes);
    }
    SlowToReplaceCalls calls;

    ToolRun run = RunProgramWith(store.root(), {"all"}, calls, 4);

    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
    EXPECT_BYTES_EQ(run.out, reference.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(store.Snapshot(), complete);
  }
}

// The real calls, except that the empty message grows just as its delete first looks at it (so
// that the delete leaves it to the index, which reads it on the indexing thread), a move of it
// aside is marked on standard error, and, where asked, every read is interrupted once by a
// signal before it is made.
class GrowsBeforeItsDeleteCalls final : public SystemCalls {
 public:
  GrowsBeforeItsDeleteCalls(std::string path, bool interruptReads)
      : path_(std::move(path)), interruptReads_(interruptReads) {}
  static constexpr std::string_view kMovedMark = "[moved aside]\n";

  int Open(int directoryFd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_PATH) != 0 && std::strcmp(name, "e.art") == 0 && !grown_.exchange(true)) {
      std::ofstream(path_, std::ios::binary | std::ios::app) << "Subject: late\r\n\r\nlate\r\n";
    }
    return SystemCalls::Open(directoryFd, name, flags, mode);
  }
  ssize_t Read(int fd, void* bytes, std::size_t count) override {
    thread_local bool interrupted = false;
    if (interruptReads_ && !interrupted) {
      interrupted = true;
      errno = EINTR;
      return -1;
    }
    interrupted = false;
    return SystemCalls::Read(fd, bytes, count);
  }
  int RenameNoReplace(int directoryFd, const char* from, const char* to) override {
    if (std::strcmp(from, "e.art") == 0 && write(2, kMovedMark.data(), kMovedMark.size()) < 0) {
      _exit(126);
    }
    return SystemCalls::RenameNoReplace(directoryFd, from, to);
  }

 private:
  std::string path_;
  bool interruptReads_;
  std::atomic<bool> grown_{false};
};

TEST(WriterOrder, EveryReadTheSystemInterruptsIsMadeAgain) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1"));
  // Headers of more than a buffer holds, read on past the first buffer.
  std::string headers;
  for (int i = 0; i < 300; ++i) {
    headers += "X-Pad: " + std::string(100, 'x') + "\r\n";
  }
  store.WriteFile("INBOX.FLD/2.art", headers + Message("2"));
  store.WriteFile("INBOX.FLD/e.art", "");
  store.WriteFile("COMP.GRP/1.art", Message("news1"));
  store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
  const Files before = store.Snapshot();
  GrowsBeforeItsDeleteCalls plain(store.PathOf("INBOX.FLD/e.art"), false);
  ToolRun clean = RunProgramWith(store.root(), {"all"}, plain, 0);
  ASSERT_EQ(clean.exitStatus, 0) << Visible(clean.out);
  const Files complete = store.Snapshot();
  ASSERT_NE(complete.at("INBOX.FLD/FOLDER.BAG").find("<2>"), std::string::npos);
  ASSERT_EQ(complete.at("INBOX.FLD/e.art"), "Subject: late\r\n\r\nlate\r\n");

  for (int workers : {0, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    for (const auto& [path, bytes] : before) {
      store.WriteFile(path, bytes);
    }
    GrowsBeforeItsDeleteCalls calls(store.PathOf("INBOX.FLD/e.art"), true);

    ToolRun run = RunProgramWith(store.root(), {"all"}, calls, workers);

    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
    EXPECT_BYTES_EQ(run.out, clean.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(store.Snapshot(), complete);
  }
}

TEST(WriterOrder, MessageFoundNonEmptyWhenItsDeleteOpensItIsNeverMovedAside) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1"));
  store.WriteFile("INBOX.FLD/e.art", "");
  GrowsBeforeItsDeleteCalls calls(store.PathOf("INBOX.FLD/e.art"), false);

  ToolRun run = RunProgramWith(store.root(), {"all"}, calls, 0);

  EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(store.ListNames("INBOX.FLD"),
            (std::vector<std::string>{"1.art", "FOLDER.BAG", "e.art"}));
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/e.art"), "Subject: late\r\n\r\nlate\r\n");
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), CountLine(2));
}

TEST(WriterOrder, OneThreadWorkersAloneAndWorkersWithTheWriterPrintAndWriteTheSameBytes) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct Planted {
    const char* what;
    std::function<void(const TempStore&)> plant;
    Verb verb;  // with nth 0, no call fails
    int nth;
    int error;
    const char* names;  // the calls counted, by the name they take
  };
  const Planted kPlanted[] = {
      {"nothing", [](const TempStore&) {}, Verb::kOpen, 0, 0, ""},
      {"a directory where a bag file goes",
       [](const TempStore& store) {
         std::remove(store.PathOf("B.FLD/FOLDER.BAG").c_str());
         store.MakeDirectory("B.FLD/FOLDER.BAG");
       },
       Verb::kOpen, 0, 0, ""},
      {"a read-only list file", [](const TempStore& store) { store.SetMode("LISTNEWS.DAT", 0444); },
       Verb::kOpen, 0, 0, ""},
      {"a bag file that cannot be put in place", [](const TempStore&) {}, Verb::kRename, 2, EIO,
       ".FOLDER.BAG.wrnidx-"},
      {"a full disk on the third write of an index file", [](const TempStore&) {}, Verb::kWrite, 3,
       ENOSPC, ""},
      {"a message that cannot be opened", [](const TempStore&) {}, Verb::kOpen, 1, EIO, "a2.art"},
  };
  for (const Planted& planted : kPlanted) {
    SCOPED_TRACE(planted.what);
    TempStore store;
    for (int i = 1; i <= 3; ++i) {
      store.WriteFile("A.FLD/a" + std::to_string(i) + ".art", Message("a" + std::to_string(i)));
    }
    store.WriteFile("A.FLD/e.art", "");
    // A bag of more than one buffer.
    for (int i = 1; i <= 150; ++i) {
      store.WriteFile("B.FLD/" + std::to_string(i) + ".art", Message("b" + std::to_string(i)));
    }
    store.WriteFile("B.FLD/FOLDER.BAG", "old bag\r\n");
    store.WriteFile("COMP.GRP/1.art", Message("news1"));
    store.WriteFile("COMP.GRP/2.art", Message("news2"));
    store.WriteFile("LISTFOLD.DAT", "old folder list\r\n");
    store.WriteFile("LISTNEWS.DAT", "old newsgroup list\r\n");
    planted.plant(store);
    const Files before = store.Snapshot();

    struct Outcome {
      ToolRun run;
      Files files;
    };
    // The first is the one-thread build's way; the others as the tool runs on one core, on a
    // few and on many.
    const char* const kWays[] = {"one thread", "workers, no writer", "no workers, the releaser",
                                 "workers and the releaser, no writer", "workers and the writer"};
    std::vector<Outcome> outcomes;
    for (HostThreads threads :
         {HostThreads(0, false), HostThreads(4, false), HostThreads(0, false, true),
          HostThreads(4, false, true), HostThreads(4, true)}) {
      for (const auto& [path, bytes] : store.Snapshot()) {
        if (before.count(path) == 0) {
          std::remove(store.PathOf(path).c_str());
        }
      }
      for (const auto& [path, bytes] : before) {
        store.WriteFile(path, bytes);
      }
      FaultySystemCalls calls(planted.verb, planted.nth, planted.error);
      if (planted.names[0] != '\0') {
        calls.CountOnlyNamesStartingWith(planted.names);
      }
      outcomes.push_back({RunProgramWith(store.root(), {"all"}, calls, threads), store.Snapshot()});
    }
    const bool fails = planted.nth != 0 || planted.what != std::string("nothing");
    EXPECT_EQ(outcomes[0].run.exitStatus, fails ? 1 : 0) << Visible(outcomes[0].run.out);
    ExpectNoTemporaryFile(outcomes[0].files);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      SCOPED_TRACE(kWays[i]);
      EXPECT_EQ(outcomes[i].run.exitStatus, outcomes[0].run.exitStatus);
      EXPECT_BYTES_EQ(outcomes[i].run.out, outcomes[0].run.out);
      EXPECT_BYTES_EQ(outcomes[i].run.err, outcomes[0].run.err);
      EXPECT_EQ(outcomes[i].files, outcomes[0].files);
    }
  }
}

// The real calls, with the last close of a file an index file replaced made slow, as it is
// where freeing its blocks waits for the disk: a hold is an O_PATH open of a temporary name.
// It counts the holds open at once, and whether one was closed on another thread than the one
// that made it (the thread the program runs on).
class SlowReleaseCalls final : public TableAwareCalls {
 public:
  int Open(int directoryFd, const char* name, int flags, mode_t mode) override {
    int fd = SystemCalls::Open(directoryFd, name, flags, mode);
    if (InFirstTable() && fd >= 0 && fd < kTrackedFds &&
        (flags & (O_PATH | O_DIRECTORY)) == O_PATH && std::strstr(name, ".wrnidx-") != nullptr) {
      isHold_[fd].store(true);
      const int open = ++holdsOpen_;
      for (int most = mostHoldsOpen_.load(); open > most;) {
        mostHoldsOpen_.compare_exchange_weak(most, open);
      }
    }
    return fd;
  }
  int Close(int fd) override {
    // Holds are the process's table's: a worker's own descriptor of the same number is none.
    if (InFirstTable() && fd >= 0 && fd < kTrackedFds && isHold_[fd].exchange(false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (std::this_thread::get_id() != maker_) {
        closedElsewhere_.store(true);
      }
      // Counted as let go of before the descriptor can be given out again.
      --holdsOpen_;
    }
    return SystemCalls::Close(fd);
  }
  int MostHoldsOpen() const { return mostHoldsOpen_.load(); }
  bool ClosedElsewhere() const { return closedElsewhere_.load(); }

 private:
  static constexpr int kTrackedFds = 4096;
  std::atomic<bool> isHold_[kTrackedFds] = {};
  std::atomic<int> holdsOpen_{0};
  std::atomic<int> mostHoldsOpen_{0};
  std::atomic<bool> closedElsewhere_{false};
  const std::thread::id maker_ = std::this_thread::get_id();
};

constexpr std::string_view kLetGoBehind = "[several let go of behind]\n";

// Written to standard error by the child once its host is gone: the O_PATH descriptors it
// still holds; then whether several holds were open at once and one was closed on another
// thread than the program's.
void MarkWhatIsLeft(const SlowReleaseCalls& calls) {
  int holds = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    holds += flags >= 0 && (flags & O_PATH) != 0 ? 1 : 0;
  }
  std::string mark = "[path descriptors " + std::to_string(holds) + "]\n";
  if (calls.ClosedElsewhere() && calls.MostHoldsOpen() > 1) {
    mark += kLetGoBehind;
  }
  if (write(2, mark.data(), mark.size()) < 0) {
    _exit(126);
  }
}

TEST(WriterOrder, ReplacedBagFilesAreGoneAndLetGoOfUnderALowDescriptorLimit) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  constexpr int kDirectories = 30;
  TempStore store;
  auto directory = [](int i) { return "D" + std::to_string(10 + i) + ".FLD"; };
  const OldBagFiles oldBags(store, kDirectories, directory);
  for (int i = 0; i < kDirectories; ++i) {
    for (int m = 1; m <= 3; ++m) {
      store.WriteFile(directory(i) + "/" + std::to_string(m) + ".art",
                      Message(directory(i) + std::to_string(m)));
    }
  }
  const Files before = store.Snapshot();
  auto restore = [&] {
    for (const auto& [path, bytes] : store.Snapshot()) {
      if (before.count(path) == 0) {
        std::remove(store.PathOf(path).c_str());
      }
    }
    // Every directory has an old bag file.
    oldBags.Plant();
  };
  struct Outcome {
    ToolRun run;
    Files files;
  };
  // A run with the soft limit on descriptors at `limit`, which the child inherits.
  auto runUnder = [&](int limit, HostThreads threads, SlowReleaseCalls& calls) {
    restore();
    rlimit was{};
    getrlimit(RLIMIT_NOFILE, &was);
    rlimit cap = was;
    cap.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_NOFILE, &cap);
    ToolRun run =
        RunProgramWith(store.root(), {"all"}, calls, threads, [&] { MarkWhatIsLeft(calls); });
    setrlimit(RLIMIT_NOFILE, &was);
    return Outcome{run, store.Snapshot()};
  };

  // The least limit under which the run completes on one thread.
  int least = 0;
  Outcome expected;
  for (int limit = 8; limit <= 96 && least == 0; ++limit) {
    SlowReleaseCalls calls;
    expected = runUnder(limit, HostThreads(0, false), calls);
    least = expected.run.exitStatus == 0 ? limit : 0;
  }
  ASSERT_GT(least, 0) << "the run needs more than 96 descriptors";
  EXPECT_BYTES_EQ(expected.run.err, "[path descriptors 0]\n");
  ExpectNoTemporaryFile(expected.files);
  for (int i = 0; i < kDirectories; ++i) {
    EXPECT_EQ(expected.files.at(directory(i) + "/FOLDER.BAG").substr(0, 12), CountLine(3));
  }

  // From there to where the writer and the workers are on with room to spare, the old bag
  // files held while they are let go of are within the limit too: with the writer, and
  // without it as on a few cores (workers) and on one (none), the releaser on.
  struct Way {
    const char* name;
    HostThreads threads;
  };
  for (const Way& way : {Way{"the writer and workers", HostThreads(4, true, true)},
                         Way{"workers, no writer", HostThreads(4, false, true)},
                         Way{"no workers, no writer", HostThreads(0, false, true)}}) {
    SCOPED_TRACE(way.name);
    bool closedBehind = false;
    for (int limit = least; limit <= least + 40; ++limit) {
      SCOPED_TRACE("under a limit of " + std::to_string(limit));
      SlowReleaseCalls calls;
      const Outcome run = runUnder(limit, way.threads, calls);
      EXPECT_EQ(run.run.exitStatus, 0) << Visible(run.run.out) << run.run.err;
      EXPECT_BYTES_EQ(run.run.out, expected.run.out);
      // No replaced file is held open once the host is gone.
      std::string err = run.run.err;
      if (err.size() >= kLetGoBehind.size() &&
          err.compare(err.size() - kLetGoBehind.size(), kLetGoBehind.size(), kLetGoBehind) == 0) {
        err.resize(err.size() - kLetGoBehind.size());
        closedBehind = true;
      }
      EXPECT_BYTES_EQ(err, expected.run.err);
      EXPECT_EQ(run.files, expected.files);
      EXPECT_EQ(oldBags.WhatIsLeft(), "");
    }
    // The limit was high enough, at the end, for several to be let go of behind.
    EXPECT_TRUE(closedBehind);
  }
}

}  // namespace
}  // namespace wrnidx
