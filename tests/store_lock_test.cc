// Runs on one store take turns: a run holds a lock on the store directory for as long as it
// runs, and another waits for it before it changes anything, saying once on standard error
// which process it waits for. Ctrl-C while it waits ends it with nothing changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

using Files = std::map<std::string, std::string>;

std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = bytes.find("\r\n"); end != std::string::npos;
       end = bytes.find("\r\n", start)) {
    lines.push_back(bytes.substr(start, end + 2 - start));
    start = end + 2;
  }
  EXPECT_EQ(start, bytes.size()) << "no line end at the end of " << Visible(bytes);
  return lines;
}

// The relative path of the message a list line names: its last field is the DOS path, whose
// last two components are the directory and the file ("...\A.FLD\m3.art" gives "A.FLD/m3.art").
std::string MessageOfListLine(const std::string& line) {
  std::size_t end = line.rfind('\xDE');
  std::size_t start = line.rfind('\xDE', end - 1) + 1;
  std::string path = line.substr(start, end - start);
  std::size_t name = path.rfind('\\');
  std::size_t directory = path.rfind('\\', name - 1);
  return path.substr(directory + 1, name - directory - 1) + "/" + path.substr(name + 1);
}

// Standard error of a running tool up to the end of its first line, within `seconds`.
std::string FirstErrorLine(const RunningTool& running, int seconds) {
  std::string err;
  for (int waited = 0; err.find('\n') == std::string::npos && waited < seconds * 10; ++waited) {
    pollfd ready{running.errFd, POLLIN, 0};
    if (poll(&ready, 1, 100) == 1) {
      char bytes[256];
      ssize_t got = read(running.errFd, bytes, sizeof bytes);
      if (got <= 0) {
        break;
      }
      err.append(bytes, static_cast<std::size_t>(got));
    }
  }
  return err;
}

// The store directory locked as a run locks it, by this test process.
class StoreHeld {
 public:
  explicit StoreHeld(const std::string& store)
      : fd_(open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~StoreHeld() { Release(); }
  void Release() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

TEST(InterruptedRun, RunWaitingForAnotherSaysForWhichProcessAndCtrlCChangesNothing) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the lock of another process is taken with flock";
  }
  for (bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "Ctrl-C while it waits" : "the other run ends");
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("one"));
    store.WriteFile("INBOX.FLD/e.art", "");
    store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
    store.WriteFile("LISTFOLD.DAT", "old list\r\n");
    const Files before = store.Snapshot();
    StoreHeld held(store.root());

    RunningTool running = store.StartTool({});
    std::string err = FirstErrorLine(running, 30);
    EXPECT_EQ(err, "wrnidx: waiting for the run of process " + std::to_string(getpid()) + " on " +
                       store.root() + " to end\n");
    // Still waiting, with nothing changed: the empty file is there, the old index too.
    usleep(200 * 1000);
    EXPECT_EQ(store.Snapshot(), before);
    if (interrupted) {
      kill(running.pid, SIGINT);
    } else {
      held.Release();
    }
    ToolRun run = FinishTool(running);
    run.err = err + run.err;
    if (interrupted) {
      EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(store.Snapshot(), before);
    } else {
      // Said once; then the run is an ordinary run.
      EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
      EXPECT_EQ(run.err, err);
      EXPECT_FALSE(store.Exists("INBOX.FLD/e.art"));
      EXPECT_EQ(LinesOf(store.ReadFile("INBOX.FLD/FOLDER.BAG")).size(), 2u);
    }
  }
}

TEST(RacingWriter, FourRunsAtOnceEachListOnlyFilesThatExist) {
  // Each run of the Windows build starts a Wine process of its own: fewer rounds.
  const int kRounds = TestsWindowsBuild() ? 3 : 12;
  constexpr int kRuns = 4;
  constexpr int kFolders = 4;
  constexpr int kEmpty = 300;
  constexpr int kMessages = 40;
  int runsDone = 0;
  int staleLines = 0;
  int lostMessages = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempStore store;
    std::map<std::string, std::string> messages;
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string directory = std::string(1, static_cast<char>('A' + folder)) + ".FLD/";
      for (int i = 0; i < kEmpty; ++i) {
        store.WriteFile(directory + "e" + std::to_string(i) + ".art", "");
      }
      for (int i = 0; i < kMessages; ++i) {
        std::string name = directory + "m" + std::to_string(i) + ".art";
        messages[name] = Message(name);
        store.WriteFile(name, messages[name]);
      }
    }
    store.WriteFile("LISTFOLD.DAT", "old list\r\n");

    std::vector<RunningTool> running;
    for (int i = 0; i < kRuns; ++i) {
      running.push_back(store.StartTool({}));
    }
    for (const RunningTool& each : running) {
      ToolRun run = FinishTool(each);
      EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
      runsDone += run.exitStatus == 0 ? 1 : 0;
    }

    // Every message is there with its bytes, and no empty file or hidden name is left.
    Files after = store.Snapshot();
    for (const auto& [name, bytes] : messages) {
      bool kept = after.count(name) == 1 && after[name] == bytes;
      EXPECT_TRUE(kept) << name;
      lostMessages += kept ? 0 : 1;
    }
    for (const auto& [path, bytes] : after) {
      EXPECT_TRUE(messages.count(path) == 1 || path.find(".BAG") != std::string::npos ||
                  path == "LISTFOLD.DAT")
          << path;
    }
    // Each index file lists every message once and nothing else: no record of an empty file
    // another run has deleted.
    std::map<std::string, int> listed;
    for (const std::string& line : LinesOf(store.ReadFile("LISTFOLD.DAT"))) {
      std::string name = MessageOfListLine(line);
      ++listed[name];
      bool exists = messages.count(name) == 1;
      EXPECT_TRUE(exists) << "listed but not there: " << name;
      staleLines += exists ? 0 : 1;
    }
    for (const auto& [name, bytes] : messages) {
      EXPECT_EQ(listed[name], 1) << name;
    }
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string bag = std::string(1, static_cast<char>('A' + folder)) + ".FLD/FOLDER.BAG";
      std::vector<std::string> lines = LinesOf(store.ReadFile(bag));
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(kMessages + 1)) << bag;
      EXPECT_BYTES_EQ(lines.empty() ? "" : lines[0], CountLine(kMessages));
      for (std::size_t i = 1; i < lines.size(); ++i) {
        bool stale = lines[i].find("\xDE\xDE") != std::string::npos;  // an empty record
        EXPECT_FALSE(stale) << bag << ": " << Visible(lines[i]);
        staleLines += stale ? 1 : 0;
      }
    }
  }
  std::printf("%d runs of %d ended 0; %d index lines of files that are gone; %d messages lost\n",
              runsDone, kRounds * kRuns, staleLines, lostMessages);
}

}  // namespace
}  // namespace wrnidx
