// Reading ahead on worker threads changes nothing the run prints or writes: the same stores go
// through the one-thread path and the read-ahead path and every byte is compared, failures
// included.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "host/posix/host.h"
#include "host/posix/slot_loader.h"
#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Runs the store through both paths from the same starting state and compares everything; the
// run with workers is returned.
ToolRun ExpectSameOnBothPaths(const TempStore& store, SystemCalls& oneThread,
                              SystemCalls& readAhead, const std::vector<std::string>& words) {
  const Files before = store.Snapshot();
  ToolRun sequential = RunProgramWith(store.root(), words, oneThread, 0);
  const Files afterSequential = store.Snapshot();
  for (const auto& [path, bytes] : before) {
    store.WriteFile(path, bytes);  // the deleted empty files come back
  }
  for (const auto& [path, bytes] : afterSequential) {
    if (!before.count(path)) {
      fs::remove(store.PathOf(path));
    }
  }
  ToolRun parallel = RunProgramWith(store.root(), words, readAhead, kReadAheadWorkers);
  EXPECT_EQ(parallel.exitStatus, sequential.exitStatus);
  EXPECT_BYTES_EQ(parallel.out, sequential.out);
  EXPECT_EQ(parallel.err, sequential.err);
  EXPECT_EQ(store.Snapshot(), afterSequential);
  return parallel;
}

// A message whose B word prints its pad character on the console.
std::string PaddedMessage(std::string_view id) {
  return "Message-ID: <" + std::string(id) + ">\r\nSubject: =?iso-8859-1?B?5A==?=\r\n\r\nBody\r\n";
}

TEST(ReadAhead, GivesTheBytesOfTheOneThreadPath) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  TempStore store;
  store.FillFolders(3, 150, PaddedMessage);  // more than the ring holds
  for (int d = 0; d < 3; ++d) {
    std::string folder = std::to_string(d);
    folder += ".FLD/";
    store.WriteFile(folder + "empty.art", "");
    store.WriteFile(folder + ".hidden.art", PaddedMessage("hidden"));
  }
  // A header block longer than the first buffer, and one that the file ends inside.
  store.WriteFile("0.FLD/long.art", "Subject: x\r\n" + std::string(30000, 'X') + "\r\n\r\n");
  store.WriteFile("1.FLD/cut.art", "Subject: no end\r\nFrom: a@b");
  store.MakeDirectory("1.FLD/dir.art");
  store.MakeFifo("1.FLD/pipe.art");
  store.MakeSymlink(store.PathOf("0.FLD/1.art"), "2.FLD/link.art");
  store.MakeSymlink(store.PathOf("nowhere"), "2.FLD/dangling.art");
  store.WriteFile("OUTBOX.FLD/1.msg", PaddedMessage("out"));
  store.WriteFile("COMP.GRP/1.art", PaddedMessage("news"));
  for (const auto& words : {std::vector<std::string>{"all"}, {"all", "-d"}}) {
    SCOPED_TRACE(words.back());
    ExpectSameOnBothPaths(store, RealSystemCalls(), RealSystemCalls(), words);
  }
}

TEST(ReadAhead, MessageThatPrintsMoreThanItsJobKeepsIsReadAgainWhereReached) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls";
  }
  TempStore store;
  // Each message prints the two pad characters of its B word; 57.art prints 600, more than
  // the job keeps of what a parse prints.
  for (int i = 0; i < 100; ++i) {
    store.WriteFile("INBOX.FLD/" + std::to_string(i) + ".art", PaddedMessage(std::to_string(i)));
  }
  std::string loud = "Message-ID: <57>\r\nSubject: =?iso-8859-1?B?";
  for (int i = 0; i < 300; ++i) {
    loud += "5A==";
  }
  store.WriteFile("INBOX.FLD/57.art", loud + "?=\r\n\r\nBody\r\n");
  ToolRun run = ExpectSameOnBothPaths(store, RealSystemCalls(), RealSystemCalls(), {"all"});
  EXPECT_EQ(run.exitStatus, 0);
  // Every character it printed, none twice: read again, not taken from its job.
  EXPECT_NE(run.out.find(std::string(600, '=')), std::string::npos);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '='), 600 + 99 * 2);
}

TEST(ReadAhead, CorpusGivesTheBytesOfTheOneThreadPath) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  const fs::path corpus = WRNIDX_CORPUS;
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus << "; skipped";
  }
  TempStore store("corpus");
  int number = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().filename() != "SOURCES.md") {
      std::string name = std::to_string(++number) + ".art";
      std::string folder = std::to_string(number % 4);
      folder += ".FLD/";
      std::ifstream in(entry.path(), std::ios::binary);
      store.WriteFile(folder + name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  ExpectSameOnBothPaths(store, RealSystemCalls(), RealSystemCalls(), {"all"});
}

// Reads as a disk would: every read of a message waits a while first, so that the read-ahead
// takes every worker it has, as it does when the files are not in memory.
class SlowReads final : public SystemCalls {
 public:
  ssize_t Read(int fd, void* bytes, std::size_t count) override {
    ::usleep(300);
    return SystemCalls::Read(fd, bytes, count);
  }
};

TEST(ReadAhead, SlowReadsGiveTheBytesOfTheOneThreadPath) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  TempStore store;
  store.FillFolders(3, 120, PaddedMessage);
  store.WriteFile("1.FLD/empty.art", "");
  store.WriteFile("0.FLD/long.art", "Subject: x\r\n" + std::string(30000, 'X') + "\r\n\r\n");
  SlowReads oneThread;
  SlowReads readAhead;
  ExpectSameOnBothPaths(store, oneThread, readAhead, {"all", "-d"});
}

// Directories of every kind in one pass, most of them small, so that the names of each are
// listed and read while the last of the one before it are taken: empty ones, one of empty files
// only, a file and a hidden directory among them, two that differ only in letter case, a link
// to a directory.
void FillManyDirectories(const TempStore& store) {
  for (int d = 0; d < 40; ++d) {
    const std::string folder = "F" + std::to_string(d) + ".FLD/";
    for (int m = 0; m < d % 7; ++m) {
      store.WriteFile(folder + std::to_string(m) + ".art",
                      PaddedMessage(std::to_string(d) + "." + std::to_string(m)));
    }
    if (d % 7 == 0) {
      store.MakeDirectory(folder);
    }
  }
  store.WriteFile("EMPTIES.FLD/1.art", "");
  store.WriteFile("EMPTIES.FLD/2.art", "");
  store.WriteFile("NOTES.FLD", "a file, passed over");
  store.WriteFile(".OLD.FLD/1.art", PaddedMessage("hidden"));
  store.WriteFile("Inbox.fld/1.art", PaddedMessage("lower"));
  store.WriteFile("INBOX.FLD/1.art", PaddedMessage("upper"));
  store.WriteFile("INBOX.FLD/2.art", PaddedMessage("upper2"));
  store.WriteFile("BIG.FLD/x.art", "");
  for (int m = 0; m < 150; ++m) {
    store.WriteFile("BIG.FLD/" + std::to_string(m) + ".art",
                    PaddedMessage("big" + std::to_string(m)));
  }
  store.MakeSymlink(store.PathOf("F3.FLD"), "LINKED.FLD");
  store.WriteFile("DRAFTS.FLD/1.msg", PaddedMessage("draft"));
  store.WriteFile("OUTBOX.GRP/1.msg", PaddedMessage("outgoing"));
  for (int g = 0; g < 10; ++g) {
    store.WriteFile("G" + std::to_string(g) + ".GRP/1.art", PaddedMessage("news"));
  }
}

TEST(ReadAhead, DirectoryAfterDirectoryGivesTheBytesOfTheOneThreadPath) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  TempStore store;
  FillManyDirectories(store);
  for (const auto& words : {std::vector<std::string>{"all"}, {"all", "-d"}}) {
    SCOPED_TRACE(words.back());
    ExpectSameOnBothPaths(store, RealSystemCalls(), RealSystemCalls(), words);
  }
}

// The host's sixteen workers pinned to one, two or five cores: one, one or four of them awake,
// and the indexing thread loading the names no worker has while it waits for one that has.
// Each way, what the run prints and writes is the one-thread path's.
TEST(ReadAhead, PinnedToFewCoresGivesTheBytesOfTheOneThreadPath) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  const std::vector<int> cpus = CpusOfThisProcess();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (int cpu : cpus) {
    CPU_SET(cpu, &allowed);
  }
  TempStore store;
  FillManyDirectories(store);
  store.WriteFile("0.FLD/empty.art", "");
  store.MakeDirectory("1.FLD/dir.art");
  int ran = 0;
  for (const std::size_t cores : {1, 2, 5}) {
    if (cores > cpus.size()) {
      std::printf("not run on %zu cores: this process may use %zu\n", cores, cpus.size());
      continue;
    }
    SCOPED_TRACE(std::to_string(cores) + " cores");
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t i = 0; i < cores; ++i) {
      CPU_SET(cpus[i], &pinned);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
    for (const auto& words : {std::vector<std::string>{"all"}, {"all", "-d"}}) {
      SCOPED_TRACE(words.back());
      ExpectSameOnBothPaths(store, RealSystemCalls(), RealSystemCalls(), words);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    ++ran;
  }
  if (ran == 0) {
    GTEST_SKIP() << "this process may use no core";
  }
}

// Fails the reading of one directory's entries: every descriptor opened on a directory of that
// name, and every one opened from such a descriptor, gives `error` when its entries are read,
// once the first `readsBefore` reads of it have gone through.
class UnlistableDirectory final : public TableAwareCalls {
 public:
  UnlistableDirectory(std::string victim, int error, int readsBefore = 0)
      : victim_(std::move(victim)), error_(error), readsBefore_(readsBefore) {}
  int Open(int directoryFd, const char* name, int flags, mode_t mode) override {
    int fd = SystemCalls::Open(directoryFd, name, flags, mode);
    std::lock_guard<std::mutex> lock(mutex_);
    bool victim = (flags & O_DIRECTORY) != 0 &&
                  (victim_ == name ||
                   (std::strcmp(name, ".") == 0 && fds_.count(DescriptorKey(directoryFd))));
    if (fd >= 0 && victim) {
      fds_[DescriptorKey(fd)] = 0;
    } else if (fd >= 0) {
      fds_.erase(DescriptorKey(fd));
    }
    return fd;
  }
  ssize_t ReadDirectory(int fd, void* buffer, std::size_t size) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = fds_.find(DescriptorKey(fd));
      if (found != fds_.end() && found->second++ >= readsBefore_) {
        errno = error_;
        return -1;
      }
    }
    return SystemCalls::ReadDirectory(fd, buffer, size);
  }

 private:
  std::string victim_;
  int error_;
  int readsBefore_;
  std::mutex mutex_;
  // The victim's descriptors (by DescriptorKey), and the reads made of each.
  std::map<std::int64_t, int> fds_;
};

TEST(ReadAhead, DirectoryThatCannotBeListedIsToldWhenTheRunReachesIt) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  TempStore store;
  FillManyDirectories(store);
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  for (const char* victim : {"F1.FLD", "F6.FLD", "F7.FLD", "BIG.FLD", "EMPTIES.FLD", "G9.GRP"}) {
    SCOPED_TRACE(victim);
    UnlistableDirectory oneThread(victim, EIO);
    UnlistableDirectory readAhead(victim, EIO);
    ExpectSameOnBothPaths(store, oneThread, readAhead, {"all"});
  }
  // And at points all through the run: the Nth reading of entries fails, of the store or of any
  // directory in it.
  for (int nth = 1; nth <= 140; nth += 7) {
    SCOPED_TRACE(nth);
    FaultySystemCalls oneThread(Verb::kSearch, nth, EIO);
    FaultySystemCalls readAhead(Verb::kSearch, nth, EIO);
    ExpectSameOnBothPaths(store, oneThread, readAhead, {"all"});
  }
}

// The last line a run printed.
std::string LastLine(const std::string& out) {
  const std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
  const std::size_t start = end == 0 ? std::string::npos : out.rfind("\r\n", end - 1);
  return start == std::string::npos ? out : out.substr(start + 2);
}

TEST(ReadAhead, ListingAheadKeepsEachDirectorysNamesAndEndsTheRunAtItsFailedRead) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  // Directories of fewer names than the ring holds, of more, and of more entries than one read
  // of them gives. In whatever order the store lists them, the first is searched afresh and
  // each after it is listed ahead while the one before it is taken, after a small directory or
  // a big one.
  TempStore store;
  const std::map<std::string, int> kMessages = {
      {"A.FLD", 3}, {"B.FLD", 100}, {"C.FLD", 2}, {"D.FLD", 1100}, {"E.FLD", 1}};
  for (const auto& [folder, count] : kMessages) {
    for (int m = 0; m < count; ++m) {
      const std::string id = folder.substr(0, 1) + std::to_string(m);
      store.WriteFile(folder + "/message-with-a-long-name-" + std::to_string(m) + ".art",
                      Message(id));
    }
  }
  const std::vector<HostThreads> kThreads = {HostThreads(0, false), HostThreads(4, false),
                                             HostThreads(4, true)};
  for (const HostThreads& threads : kThreads) {
    SCOPED_TRACE(std::to_string(threads.readAheadWorkers) + " workers" +
                 (threads.writesBehind ? " and the writer" : ""));
    // Each directory's bag holds its own messages, and none of another's.
    SystemCalls calls;
    ToolRun run = RunProgramWith(store.root(), {"all"}, calls, threads);
    ASSERT_EQ(run.exitStatus, 0) << Visible(run.out);
    for (const auto& [folder, count] : kMessages) {
      SCOPED_TRACE(folder);
      const std::string bag = store.ReadFile(folder + "/FOLDER.BAG");
      EXPECT_BYTES_EQ(bag.substr(0, 12), CountLine(static_cast<unsigned>(count)));
      for (const auto& [other, otherCount] : kMessages) {
        const std::string prefix = "<" + other.substr(0, 1);
        for (int m = 0; m < otherCount; ++m) {
          const bool found = bag.find(prefix + std::to_string(m) + ">") != std::string::npos;
          ASSERT_EQ(found, other == folder) << other << " " << m;
        }
      }
    }
  }
  struct Victim {
    const char* folder;
    int readsBefore;  // its reads of entries that go through
  };
  const Victim kVictims[] = {{"A.FLD", 0}, {"B.FLD", 0}, {"C.FLD", 0},
                             {"D.FLD", 0}, {"D.FLD", 1}, {"E.FLD", 0}};
  for (const Victim& victim : kVictims) {
    for (const HostThreads& threads : kThreads) {
      SCOPED_TRACE(std::string(victim.folder) + " after " + std::to_string(victim.readsBefore) +
                   " reads, " + std::to_string(threads.readAheadWorkers) + " workers" +
                   (threads.writesBehind ? " and the writer" : ""));
      UnlistableDirectory calls(victim.folder, EIO, victim.readsBefore);
      ToolRun run = RunProgramWith(store.root(), {"all"}, calls, threads);
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_BYTES_EQ(LastLine(run.out),
                      "Cannot search directory : " + store.DosPath(victim.folder) +
                          "\\*.art. Dos Error Code 31\r\n");
      EXPECT_EQ(run.err,
                "wrnidx: cannot search " + store.PathOf(victim.folder) + ": Input/output error\n");
      // The messages of the reads that went through are indexed first, one mark each, and
      // none after.
      const std::string begun = "ReIndexing " + store.DosPath(victim.folder) + "\r\n";
      const std::size_t from = run.out.find(begun);
      const std::size_t to = run.out.rfind("Cannot search directory");
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
          << Visible(run.out);
      std::string marks = run.out.substr(from + begun.size(), to - from - begun.size());
      if (marks.ends_with("\r\n")) {
        marks.resize(marks.size() - 2);
      }
      EXPECT_EQ(marks.find_first_not_of('.'), std::string::npos) << Visible(marks);
      if (victim.readsBefore == 0) {
        EXPECT_EQ(marks, "");
      } else {
        EXPECT_GT(marks.size(), 100u);
        EXPECT_LT(marks.size(), 1100u);
      }
    }
  }
}

TEST(ReadAhead, IndexFileFailuresAreToldWhereTheOneThreadPathTellsThem) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the read-ahead is the POSIX host's";
  }
  // With workers the index files are written, closed and put in place behind the run, and the
  // console written after them: a failure of any of those calls ends the run at the same
  // place, with the same bytes printed before it, as writing them on the one thread does.
  TempStore store;
  FillManyDirectories(store);
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  store.WriteFile("F3.FLD/FOLDER.BAG", "old bag\r\n");
  store.WriteFile("BIG.FLD/FOLDER.BAG", "old bag\r\n");
  struct Step {
    Verb verb;
    const char* names;  // only the calls on names beginning so are counted ("" for all)
  };
  const Step kSteps[] = {{Verb::kWrite, ""},
                         {Verb::kSeek, ""},
                         {Verb::kRename, ""},
                         {Verb::kDelete, ".FOLDER.BAG.wrnidx-"},
                         {Verb::kCreate, ""}};
  for (const Step& step : kSteps) {
    for (int nth : {1, 2, 5, 17, 40}) {
      SCOPED_TRACE(std::string(VerbName(step.verb)) + " " + std::to_string(nth));
      FaultySystemCalls oneThread(step.verb, nth, EIO);
      FaultySystemCalls readAhead(step.verb, nth, EIO);
      if (step.names[0] != '\0') {
        oneThread.CountOnlyNamesStartingWith(step.names);
        readAhead.CountOnlyNamesStartingWith(step.names);
      }
      ExpectSameOnBothPaths(store, oneThread, readAhead, {"all"});
    }
  }
}

// Where a message file fails: its open, its first read, a read after the first (a header longer
// than a buffer, read on by the job on a worker), its close, or a later read and its close.
enum class Fault { kOpen, kFirstRead, kLaterRead, kClose, kLaterReadAndClose };

// Fails the one message named `victim` where `fault` says, with `error`.
class FailingFile final : public TableAwareCalls {
 public:
  FailingFile(std::string victim, Fault fault, int error)
      : victim_(std::move(victim)), fault_(fault), error_(error) {}
  int Open(int directoryFd, const char* name, int flags, mode_t mode) override {
    bool victim = victim_ == name && (flags & O_CREAT) == 0;
    if (victim && fault_ == Fault::kOpen) {
      errno = error_;
      return -1;
    }
    int fd = SystemCalls::Open(directoryFd, name, flags, mode);
    std::lock_guard<std::mutex> lock(mutex_);
    if (victim && fd >= 0) {
      reads_[DescriptorKey(fd)] = 0;
    } else {
      reads_.erase(DescriptorKey(fd));
    }
    return fd;
  }
  ssize_t Read(int fd, void* bytes, std::size_t count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = reads_.find(DescriptorKey(fd));
      if (found != reads_.end() &&
          (fault_ == Fault::kFirstRead ||
           ((fault_ == Fault::kLaterRead || fault_ == Fault::kLaterReadAndClose) &&
            ++found->second > 1))) {
        errno = error_;
        return -1;
      }
    }
    return SystemCalls::Read(fd, bytes, count);
  }
  int Close(int fd) override {
    bool victim = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      victim = reads_.erase(DescriptorKey(fd)) > 0;
    }
    int result = SystemCalls::Close(fd);
    if (victim && (fault_ == Fault::kClose || fault_ == Fault::kLaterReadAndClose) && result == 0) {
      // Closed all the same, as a close that reports a failed write-back is.
      errno = error_;
      return -1;
    }
    return result;
  }

 private:
  std::string victim_;
  Fault fault_;
  int error_;
  std::mutex mutex_;
  // The victim's open descriptors (by DescriptorKey), and the reads made of each.
  std::map<std::int64_t, int> reads_;
};

TEST(ReadAhead, FailureOfAFileIsToldWhenTheRunReachesIt) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  TempStore store;
  for (int i = 0; i < 100; ++i) {
    store.WriteFile("INBOX.FLD/" + std::to_string(i) + ".art", PaddedMessage(std::to_string(i)));
  }
  // A header of some 20,000 bytes, more than one read gives.
  std::string longHeader = "Message-ID: <57>\r\n";
  for (int i = 0; i < 400; ++i) {
    longHeader += "X-Filler: 0123456789012345678901234567890123456789\r\n";
  }
  store.WriteFile("INBOX.FLD/57.art",
                  longHeader + "Subject: =?iso-8859-1?B?5A==?=\r\n\r\nBody\r\n");
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  const struct {
    const char* name;
    Fault fault;
    int error;
    const char* label;   // how the failure line begins
    const char* ending;  // and how it ends
  } kCases[] = {
      {"open", Fault::kOpen, EIO, "Cannot open file : ", "\\INBOX.FLD\\57.art. Dos Error Code 31"},
      {"first read", Fault::kFirstRead, EIO,
       "Cannot read file : ", "\\INBOX.FLD\\57.art. Dos Error Code 31"},
      {"later read", Fault::kLaterRead, EIO,
       "Cannot read file : ", "\\INBOX.FLD\\57.art. Dos Error Code 31"},
      {"close", Fault::kClose, EDQUOT,
       "Cannot close file : ", "\\INBOX.FLD\\57.art. Dos Error Code 39"},
      // The read comes first: its failure is the one told, not the close's after it.
      {"later read, then close", Fault::kLaterReadAndClose, EIO,
       "Cannot read file : ", "\\INBOX.FLD\\57.art. Dos Error Code 31"},
  };
  for (const auto& fault : kCases) {
    SCOPED_TRACE(fault.name);
    FailingFile oneThread("57.art", fault.fault, fault.error);
    FailingFile readAhead("57.art", fault.fault, fault.error);
    ToolRun run = ExpectSameOnBothPaths(store, oneThread, readAhead, {"-d"});
    // The failure is met on both paths, not passed by on either.
    EXPECT_EQ(run.exitStatus, 1);
    const std::size_t line = run.out.rfind(fault.label);
    ASSERT_NE(line, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(fault.ending, line), std::string::npos) << run.out.substr(line);
  }
}

// Every message file the run opens, until it is closed. A close of a descriptor that is not
// open (a message file closed twice) is told on stderr at once; ReportLeftOpen tells the message
// files still open. Directories are the path resolver's and the searches', and are not tracked.
class DescriptorLedger final : public TableAwareCalls {
 public:
  int Open(int directoryFd, const char* name, int flags, mode_t mode) override {
    int fd = SystemCalls::Open(directoryFd, name, flags, mode);
    if (fd >= 0 && (flags & (O_DIRECTORY | O_CREAT)) == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      open_.insert(DescriptorKey(fd));
    }
    return fd;
  }
  int Close(int fd) override {
    {
      // Struck off before it is closed: once closed, another thread may be given it again.
      std::lock_guard<std::mutex> lock(mutex_);
      if (open_.erase(DescriptorKey(fd)) == 0 && ::fcntl(fd, F_GETFD) < 0) {
        Report(fd, "closed while not open");
      }
    }
    return SystemCalls::Close(fd);
  }
  void ReportLeftOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::int64_t key : open_) {
      Report(static_cast<int>(key & 0xFFFFFFFF), "left open");
    }
  }

 private:
  static void Report(int fd, const char* what) { dprintf(2, "descriptor %d %s\n", fd, what); }

  std::mutex mutex_;
  std::set<std::int64_t> open_;  // by DescriptorKey
};

// Whether a thread here can take a descriptor table of its own and copy a descriptor of the
// process's into it, as a read-ahead worker does.
bool SystemGivesTablesOfTheirOwn() {
  SystemCalls calls;
  bool given = false;
  std::thread([&] {
    if (calls.OwnDescriptorTable() != 0) {
      return;
    }
    const int process = calls.OpenThisProcess();
    if (process < 0) {
      return;
    }
    const int copy = calls.CopyDescriptor(process, STDERR_FILENO);
    given = copy >= 0;
    calls.CloseFrom(process);
  }).join();
  return given;
}

// Refuses what a worker needs to load in a descriptor table of its own: this process's
// descriptor (then no worker takes a table), the table itself (then that worker loads in the
// process's), or, in a worker's own table, the copy of a directory's descriptor (then the
// indexing thread loads each name that worker claimed). Report tells on standard error, from
// the child that runs the tool, whether anything was refused.
class RefusedTables final : public TableAwareCalls {
 public:
  enum class Refused { kProcess, kOwnTable, kCopyInWorker };
  explicit RefusedTables(Refused refused) : refused_(refused) {}
  int OpenThisProcess() override {
    return Refuse(refused_ == Refused::kProcess, ENOSYS) ? -1 : TableAwareCalls::OpenThisProcess();
  }
  int OwnDescriptorTable() override {
    return Refuse(refused_ == Refused::kOwnTable, EPERM) ? -1
                                                         : TableAwareCalls::OwnDescriptorTable();
  }
  int CopyDescriptor(int processFd, int fd) override {
    return Refuse(refused_ == Refused::kCopyInWorker && !InFirstTable(), EPERM)
               ? -1
               : TableAwareCalls::CopyDescriptor(processFd, fd);
  }
  void Report() const { dprintf(2, "refused: %s\n", refusals_.load() > 0 ? "yes" : "no"); }

 private:
  bool Refuse(bool refuse, int error) {
    if (refuse) {
      ++refusals_;
      errno = error;
    }
    return refuse;
  }

  Refused refused_;
  std::atomic<int> refusals_{0};
};

TEST(ReadAhead, WorkersWithoutTablesOfTheirOwnGiveTheBytesOfTheOneThreadPath) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls";
  }
  if (!kWorkerTablesFollowed) {
    GTEST_SKIP() << "the workers share the process's descriptor table in this build";
  }
  if (!SystemGivesTablesOfTheirOwn()) {
    GTEST_SKIP() << "this system gives a thread no descriptor table of its own with a copy of "
                    "another's descriptor (close_range, pidfd_open, pidfd_getfd)";
  }
  TempStore store;
  store.FillFolders(3, 150, PaddedMessage);
  store.WriteFile("0.FLD/empty.art", "");
  store.WriteFile("0.FLD/long.art", "Subject: x\r\n" + std::string(30000, 'X') + "\r\n\r\n");
  store.MakeSymlink(store.PathOf("0.FLD/1.art"), "2.FLD/link.art");
  const Files before = store.Snapshot();
  ToolRun sequential = RunProgramWith(store.root(), {"all", "-d"}, RealSystemCalls(), 0);
  const Files after = store.Snapshot();
  for (auto refused : {RefusedTables::Refused::kProcess, RefusedTables::Refused::kOwnTable,
                       RefusedTables::Refused::kCopyInWorker}) {
    SCOPED_TRACE(static_cast<int>(refused));
    for (const auto& [path, bytes] : before) {
      store.WriteFile(path, bytes);  // the deleted empty file comes back
    }
    RefusedTables calls(refused);
    ToolRun run = RunProgramWith(store.root(), {"all", "-d"}, calls, kReadAheadWorkers,
                                 [&] { calls.Report(); });
    EXPECT_EQ(run.exitStatus, sequential.exitStatus);
    EXPECT_BYTES_EQ(run.out, sequential.out);
    EXPECT_EQ(run.err, sequential.err + "refused: yes\n");
    EXPECT_EQ(store.Snapshot(), after);
  }
}

TEST(ReadAhead, ClosesEveryDescriptorItOpensOnce) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  // Directories of more messages than the ring holds, whose last files are still held by the
  // ring when the next directory begins.
  TempStore store;
  store.FillFolders(4, 100, PaddedMessage);
  store.WriteFile("2.FLD/empty.art", "");
  store.WriteFile("COMP.GRP/1.art", PaddedMessage("news"));
  for (const auto& words : {std::vector<std::string>{"all"}, {"all", "-d"}}) {
    SCOPED_TRACE(words.back());
    DescriptorLedger ledger;
    ToolRun run = RunProgramWith(store.root(), words, ledger, kReadAheadWorkers,
                                 [&] { ledger.ReportLeftOpen(); });
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
  }
}

// Counts, for each directory of a store, the opens of it by its name and the copies made of a
// descriptor opened so; ReportOpens tells them on standard error, from the child that runs the
// tool.
class DirectoryOpens final : public TableAwareCalls {
 public:
  int Open(int directoryFd, const char* name, int flags, mode_t mode) override {
    const std::string_view named(name);
    const bool counted = (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0 &&
                         (named.ends_with(".FLD") || named.ends_with(".GRP"));
    const int fd = SystemCalls::Open(directoryFd, name, flags, mode);
    if (counted) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++opened_[std::string(named)];
      if (fd >= 0) {
        open_[DescriptorKey(fd)] = named;
      }
    }
    return fd;
  }
  int Duplicate(int fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (open_.count(DescriptorKey(fd))) {
        ++copied_[open_[DescriptorKey(fd)]];
      }
    }
    return SystemCalls::Duplicate(fd);
  }
  int Close(int fd) override {
    {
      // Struck off before it is closed: once closed, another thread may be given it again.
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(DescriptorKey(fd));
    }
    return SystemCalls::Close(fd);
  }
  void ReportOpens() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, count] : opened_) {
      dprintf(2, "%s opened %d\n", name.c_str(), count);
    }
    for (const auto& [name, count] : copied_) {
      dprintf(2, "%s copied %d\n", name.c_str(), count);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> opened_;
  std::map<std::string, int> copied_;
  std::map<std::int64_t, std::string> open_;  // by DescriptorKey
};

TEST(ReadAhead, OpensEachDirectoryOnceForItsListingAndItsIndexFile) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: runs the POSIX host in this process, over its system calls "
                    "(the Windows build's read-ahead: src/host/win32/read_ahead_test.cc)";
  }
  // The directory listed ahead is open already when the run writes its bag file there, before
  // its search: the bag file, its temporary file's entry and the search all work in it through
  // that one descriptor, which the writer may be the last to let go of; none is copied.
  TempStore store;
  store.FillFolders(5, 20, PaddedMessage);
  store.WriteFile("COMP.GRP/1.art", PaddedMessage("news"));
  store.WriteFile("MISC.GRP/1.art", PaddedMessage("misc"));
  store.WriteFile("2.FLD/FOLDER.BAG", "old bag\r\n");
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  for (int workers : {0, kReadAheadWorkers}) {
    SCOPED_TRACE(workers);
    DirectoryOpens counted;
    ToolRun run =
        RunProgramWith(store.root(), {"all"}, counted, workers, [&] { counted.ReportOpens(); });
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err,
              "0.FLD opened 1\n"
              "1.FLD opened 1\n"
              "2.FLD opened 1\n"
              "3.FLD opened 1\n"
              "4.FLD opened 1\n"
              "COMP.GRP opened 1\n"
              "MISC.GRP opened 1\n");
  }
}

}  // namespace
}  // namespace wrnidx
