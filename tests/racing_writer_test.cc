// Other processes at work in the store while the tool runs: a writer that reopens the empty
// messages it made by their names, a second run of the tool, a process that holds a lease on a
// message. No message is lost, and no run fails for a reason it could survive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "index_lines.h"
#include "index_reading.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// The hidden names of the tool's own left anywhere in the store.
std::vector<std::string> HiddenNamesLeft(const TempStore& store) {
  std::vector<std::string> left;
  for (const auto& [path, bytes] : store.Snapshot()) {
    if (path.find(".wrnidx-") != std::string::npos) {
      left.push_back(path);
    }
  }
  return left;
}

bool StillRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// The writer's own check that every message it wrote is there with its bytes.
ToolRun CheckWritten(const TempStore& store, const std::string& manifest) {
  return FinishTool(StartInChild(store.root(), ToolOutput::kCaptured, [&] {
    execl(WRNIDX_REOPENING_WRITER, "reopening_writer", "check", store.root().c_str(),
          manifest.c_str(), static_cast<char*>(nullptr));
  }));
}

TEST(RacingWriter, ReopenedEmptyMessageIsNeverWrittenIntoADeletedFile) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the writer reopens files by POSIX name and counts links";
  }
  TempStore store;
  ScopedTempDir outside("writer");
  const std::string manifest = outside.PathOf("written.list");
  RunningTool writer = StartInChild(outside.root(), ToolOutput::kCaptured, [&] {
    execl(WRNIDX_REOPENING_WRITER, "reopening_writer", "write", store.root().c_str(), "120",
          "10000", manifest.c_str(), static_cast<char*>(nullptr));
  });
  int runs = 0;
  std::map<int, int> statuses;
  std::string failures;
  while (StillRunning(writer.pid)) {
    ToolRun run = store.RunTool({});
    ++runs;
    ++statuses[run.exitStatus];
    if (run.exitStatus != 0 && failures.size() < 2000) {
      failures += run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0) + run.err;
    }
  }
  ToolRun written = FinishTool(writer);

  EXPECT_EQ(written.exitStatus, 0) << written.out << written.err;
  EXPECT_NE(written.out.find(" 0 written into a deleted file"), std::string::npos)
      << written.out << written.err;
  EXPECT_EQ(statuses, (std::map<int, int>{{0, runs}})) << Visible(failures);
  // The race was run: some empty files were deleted before the writer came back.
  long writes = 0, kept = 0, deletedFirst = 0;
  ASSERT_EQ(std::sscanf(written.out.c_str(), "reopening writer: %ld writes, %ld written, %ld",
                        &writes, &kept, &deletedFirst),
            3)
      << written.out;
  EXPECT_EQ(writes, 10000);
  EXPECT_GT(deletedFirst, 0) << "no run met an empty file; " << runs << " runs";
  ToolRun check = CheckWritten(store, manifest);
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  EXPECT_EQ(store.RunTool({}).exitStatus, 0);
  EXPECT_EQ(HiddenNamesLeft(store), std::vector<std::string>{});
  RecordProperty("runs", runs);
  RecordProperty("deleted_before_their_write", static_cast<int>(deletedFirst));
}

// A bag line of a folder message with this identifier and no Xref; "" for an empty file.
std::string FolderBagLine(const std::string& id) {
  return IndexLine({"0", "1", "1", "0", "0", id, "0"});
}

TEST(RacingWriter, TwoRunsAtOnceBothCompleteWithEachIndexFileWhole) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the runs race each other's POSIX leases";
  }
  constexpr int kRounds = 20;
  constexpr int kEmpty = 100;
  constexpr int kMessages = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempStore store;
    for (int i = 0; i < kEmpty; ++i) {
      store.WriteFile("A.FLD/e" + std::to_string(i) + ".art", "");
      store.WriteFile("B.FLD/e" + std::to_string(i) + ".art", "");
    }
    for (int i = 0; i < kMessages; ++i) {
      store.WriteFile("A.FLD/m" + std::to_string(i) + ".art", Message("m" + std::to_string(i)));
    }
    store.WriteFile("LISTFOLD.DAT", "old list\r\n");

    RunningTool first = store.StartTool({});
    RunningTool second = store.StartTool({});
    ToolRun one = FinishTool(first);
    ToolRun two = FinishTool(second);

    EXPECT_EQ(one.exitStatus, 0) << Visible(one.out) << one.err;
    EXPECT_EQ(two.exitStatus, 0) << Visible(two.out) << two.err;
    EXPECT_EQ(HiddenNamesLeft(store), std::vector<std::string>{});
    // Each index file is one run's, whole: its count, every message once, and beside them only
    // empty files that the other run held open at the moment and were indexed as they were.
    for (const char* bagPath : {"A.FLD/FOLDER.BAG", "B.FLD/FOLDER.BAG"}) {
      SCOPED_TRACE(bagPath);
      std::vector<std::string> lines = IndexLinesOf(store.ReadFile(bagPath));
      ASSERT_FALSE(lines.empty());
      EXPECT_BYTES_EQ(lines[0], CountLine(static_cast<unsigned>(lines.size() - 1)));
      std::map<std::string, int> seen;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        ++seen[lines[i]];
      }
      int messages = bagPath[0] == 'A' ? kMessages : 0;
      for (int i = 0; i < messages; ++i) {
        EXPECT_EQ(seen[FolderBagLine("<m" + std::to_string(i) + ">")], 1) << i;
      }
      seen.erase(FolderBagLine(""));
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(messages));
    }
    std::string list = store.ReadFile("LISTFOLD.DAT");
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_EQ(CountOf(list, "\\A.FLD\\m" + std::to_string(i) + ".art\xDE\r\n"), 1u) << i;
    }
    std::size_t emptyLines = 0;
    for (const std::string& line : IndexLinesOf(list)) {
      emptyLines += line.find("\\e") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(IndexLinesOf(list).size(), kMessages + emptyLines) << Visible(list);
    // What is left of the empty files was held open by the other run when this one came.
    for (const auto& [path, bytes] : store.Snapshot()) {
      EXPECT_TRUE(path.find("/m") != std::string::npos || bytes.empty() ||
                  path.find(".BAG") != std::string::npos || path == "LISTFOLD.DAT")
          << path;
    }
  }
}

// A process that holds a write lease on a file until it sees that another wants it, then
// gives it up a moment later, as a file server does once it has written its cache back. It
// keeps the file open until it is ended.
class LeaseHolder {
 public:
  explicit LeaseHolder(const std::string& path) {
    int ready[2];
    int done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGIO, SIG_IGN);  // the kernel's word that someone wants the file
      int fd = open(path.c_str(), O_RDONLY);
      char granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &granted, 1);
      // Once a break has begun, F_GETLEASE tells the lease the breaker needs instead.
      char broken = 'n';
      for (int i = 0; i < 30000 && broken == 'n'; ++i) {
        if (fcntl(fd, F_GETLEASE) != F_WRLCK) {
          broken = 'y';
        } else {
          usleep(1000);
        }
      }
      usleep(200 * 1000);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      (void)!write(done[1], &broken, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    close(done[1]);
    done_ = done[0];
    char granted = 'n';
    granted_ = read(ready[0], &granted, 1) == 1 && granted == 'y';
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (done_ >= 0) {
      close(done_);
    }
  }
  bool granted() const { return granted_; }
  // Whether another process asked for the file while the lease was held.
  bool WasBroken() {
    char broken = 'n';
    return read(done_, &broken, 1) == 1 && broken == 'y';
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool granted_ = false;
};

// A process that keeps turning the store's empty messages into what the search passes over (a
// link that leads nowhere, a FIFO) and back, with the tool run again and again meanwhile:
// whatever an empty message is when its delete looks at it, no run fails, and the message
// beside them is always indexed.
TEST(RacingWriter, EmptyMessagesSwappedForLinksAndFifosNeverFailARun) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: POSIX links and FIFOs";
  }
  constexpr int kRuns = 150;
  constexpr int kEmpty = 20;
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  for (int i = 0; i < kEmpty; ++i) {
    store.WriteFile("INBOX.FLD/e" + std::to_string(i) + ".art", "");
  }
  const std::string swap = store.PathOf("swap.tmp");
  const std::string nowhere = store.PathOf("nowhere.art");
  std::vector<std::string> names;
  for (int i = 0; i < kEmpty; ++i) {
    names.push_back(store.PathOf("INBOX.FLD/e" + std::to_string(i) + ".art"));
  }
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (unsigned i = 0;; ++i) {
      const char* name = names[i % kEmpty].c_str();
      // Three rounds of links that lead nowhere, then one of FIFOs.
      bool made = i / kEmpty % 4 != 3 ? symlink(nowhere.c_str(), swap.c_str()) == 0
                                      : mkfifo(swap.c_str(), 0644) == 0;
      if (made) {
        rename(swap.c_str(), name);
      }
      int fd = open(swap.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        close(fd);
        rename(swap.c_str(), name);
      }
    }
  }

  int failed = 0;
  int lost = 0;
  for (int run = 0; run < kRuns; ++run) {
    ToolRun result = store.RunTool({});
    if (result.exitStatus != 0) {
      ++failed;
      ADD_FAILURE() << "run " << run << ": " << Visible(result.out) << result.err;
    } else if (CountOf(store.ReadFile("LISTFOLD.DAT"), "<1@x>") != 1) {
      ++lost;
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);

  EXPECT_EQ(failed, 0) << "of " << kRuns << " runs";
  EXPECT_EQ(lost, 0) << "of " << kRuns << " runs";
}

TEST(RacingWriter, LeaseOfAnotherProcessIsWaitedFor) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: POSIX file leases";
  }
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty file" : "message");
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("one"));
    store.WriteFile("INBOX.FLD/held.art", empty ? "" : Message("held"));
    LeaseHolder holder(store.PathOf("INBOX.FLD/held.art"));
    if (!holder.granted()) {
      GTEST_SKIP() << "this file system grants no leases";
    }

    ToolRun run = store.RunTool({});

    EXPECT_TRUE(holder.WasBroken()) << "the run never asked for the file";
    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
    std::string bag = store.ReadFile("INBOX.FLD/FOLDER.BAG");
    if (empty) {
      // Still open in the other process: indexed as the empty file it is, not deleted.
      EXPECT_TRUE(store.Exists("INBOX.FLD/held.art"));
      EXPECT_BYTES_EQ(bag.substr(0, 12), CountLine(2));
      EXPECT_EQ(CountOf(bag, FolderBagLine("")), 1u) << Visible(bag);
    } else {
      EXPECT_BYTES_EQ(bag.substr(0, 12), CountLine(2));
      EXPECT_EQ(CountOf(bag, FolderBagLine("<held>")), 1u) << Visible(bag);
    }
  }
}

}  // namespace
}  // namespace wrnidx
