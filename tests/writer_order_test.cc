// The order in which the run's index files are written, closed and put in place, with the
// writer behind the run and without it: a file is put in place only once it is closed whole,
// the next look at its directory finds it there, a read the system interrupts is made again,
// and an empty message that has grown by the time its delete opens it is never moved aside.

#include <fcntl.h>
#include <gtest/gtest.h>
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
    std::vector<Outcome> outcomes;
    for (HostThreads threads :
         {HostThreads(0, false), HostThreads(4, false), HostThreads(4, true)}) {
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
      SCOPED_TRACE(i == 1 ? "workers, no writer" : "workers and the writer");
      EXPECT_EQ(outcomes[i].run.exitStatus, outcomes[0].run.exitStatus);
      EXPECT_BYTES_EQ(outcomes[i].run.out, outcomes[0].run.out);
      EXPECT_BYTES_EQ(outcomes[i].run.err, outcomes[0].run.err);
      EXPECT_EQ(outcomes[i].files, outcomes[0].files);
    }
  }
}

}  // namespace
}  // namespace wrnidx
