// A failed or interrupted run never costs an index file or a message: every index file is
// either as it was before the run or complete, no temporary file is left, and no message file
// changes. Faults are made for real where root cannot bypass them, and by a host double whose
// Nth system call of one verb fails where they cannot.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "host/dos_error.h"
#include "host/host.h"
#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

bool IsIndexFile(const std::string& path) {
  for (std::string_view name : {"LISTFOLD.DAT", "LISTNEWS.DAT", "FOLDER.BAG", "NEWSGRP.BAG"}) {
    if (path.size() >= name.size() &&
        path.compare(path.size() - name.size(), name.size(), name) == 0) {
      return true;
    }
  }
  return false;
}

// After a run that did not complete: messages as they were (the empty one may be gone), each
// index file as it was or as the complete run wrote it, and nothing else.
void ExpectOldOrComplete(const Files& before, const Files& complete, const Files& after) {
  for (const auto& [path, bytes] : after) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.find(".wrnidx-"), std::string::npos) << "temporary file left";
    if (!IsIndexFile(path)) {
      ASSERT_TRUE(before.count(path)) << "a file the run made";
      EXPECT_EQ(bytes, before.at(path));
    } else {
      bool old = before.count(path) && before.at(path) == bytes;
      bool done = complete.count(path) && complete.at(path) == bytes;
      EXPECT_TRUE(old || done) << Visible(bytes);
    }
  }
  for (const auto& [path, bytes] : before) {
    if (!bytes.empty()) {
      EXPECT_TRUE(after.count(path)) << path << " is gone";
    }
  }
}

// A small store with an old index, an empty message and messages in two kinds of directory.
void FillStore(const TempStore& store) {
  for (const char* name : {"1.art", "2.art", "3.art"}) {
    store.WriteFile(std::string("INBOX.FLD/") + name, Message(name));
  }
  store.WriteFile("INBOX.FLD/e.art", "");
  store.WriteFile("COMP.GRP/1.art", Message("news1"));
  store.WriteFile("COMP.GRP/2.art", Message("news2"));
  store.WriteFile("LISTFOLD.DAT", "old folder list\r\n");
  store.WriteFile("LISTNEWS.DAT", "old newsgroup list\r\n");
  store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
  store.WriteFile("COMP.GRP/NEWSGRP.BAG", "old bag\r\n");
}

// Puts the store back as `files` has it.
void Restore(const TempStore& store, const Files& files) {
  for (const auto& [path, bytes] : store.Snapshot()) {
    if (!files.count(path)) {
      fs::remove(store.PathOf(path));
    }
  }
  for (const auto& [path, bytes] : files) {
    store.WriteFile(path, bytes);
  }
}

std::string LastLine(const std::string& out) {
  std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
  std::size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
  return start == std::string::npos ? out : out.substr(start + 2);
}

TEST(HostDouble, EveryVerbThatFailsEndsTheRunAndKeepsTheOldIndex) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct Step {
    Verb verb;
    const char* label;
  };
  const Step kSteps[] = {
      {Verb::kCreate, kLabelCreate}, {Verb::kOpen, kLabelOpen},     {Verb::kRead, kLabelRead},
      {Verb::kWrite, kLabelWrite},   {Verb::kSeek, kLabelSeek},     {Verb::kClose, kLabelClose},
      {Verb::kDelete, kLabelDelete}, {Verb::kSearch, kLabelSearch}, {Verb::kRename, kLabelReplace},
  };
  const int kErrors[] = {ENOSPC, EIO, EACCES, EMFILE, EINTR};
  TempStore store;
  FillStore(store);
  const Files before = store.Snapshot();
  ASSERT_EQ(store.RunTool({"all"}).exitStatus, 0);
  const Files complete = store.Snapshot();

  for (const Step& step : kSteps) {
    for (int error : kErrors) {
      SCOPED_TRACE(std::string(VerbName(step.verb)) + " " + std::strerror(error));
      Restore(store, before);
      FaultySystemCalls calls(step.verb, 1, error);

      ToolRun run = RunProgramWith(store.root(), {"all"}, calls);

      if (error == EINTR) {  // retried: the run completes as if nothing happened
        EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
        EXPECT_EQ(store.Snapshot(), complete);
        continue;
      }
      EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
      std::string line = LastLine(run.out);
      std::string code = ". Dos Error Code " + std::to_string(DosErrorCode(error, false)) + "\r\n";
      EXPECT_EQ(line.rfind(std::string(step.label) + " : ", 0), 0u) << Visible(line);
      EXPECT_TRUE(line.size() > code.size() &&
                  line.compare(line.size() - code.size(), code.size(), code) == 0)
          << Visible(line);
      EXPECT_EQ(run.err.rfind("wrnidx: cannot ", 0), 0u) << run.err;
      ExpectOldOrComplete(before, complete, store.Snapshot());
    }
  }
}

TEST(FailedRun, KeepsTheOldIndexOfWhatItHadNotFinished) {
  TempStore store;
  store.WriteFile("A.FLD/1.art", Message("a"));
  store.WriteFile("B.FLD/1.art", Message("b"));
  store.MakeDirectory("B.FLD/FOLDER.BAG");  // root cannot write through that either
  store.WriteFile("A.FLD/FOLDER.BAG", "old bag of A\r\n");
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  const Files before = store.Snapshot();

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 1);
  Files after = store.Snapshot();
  EXPECT_EQ(after.at("LISTFOLD.DAT"), "old list\r\n");
  // A's bag is old when B came first, complete when A did.
  std::string bag = after.at("A.FLD/FOLDER.BAG");
  EXPECT_TRUE(bag == "old bag of A\r\n" || bag.rfind(CountLine(1), 0) == 0) << Visible(bag);
  for (const auto& [path, bytes] : after) {
    EXPECT_EQ(path.find(".wrnidx-"), std::string::npos) << path;
  }
  EXPECT_TRUE(fs::is_directory(store.PathOf("B.FLD/FOLDER.BAG")));
}

TEST(FailedRun, ReadOnlyIndexFileIsNotReplaced) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"LISTFOLD.DAT", {}}, {"INBOX.FLD/FOLDER.BAG", {}}, {"LISTNEWS.DAT", {"group"}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("1"));
    store.WriteFile("COMP.GRP/1.art", Message("2"));
    store.WriteFile(c.file, "old and read-only\r\n");
    store.SetMode(c.file, 0444);

    ToolRun run = store.RunTool(c.args);

    EXPECT_EQ(run.exitStatus, 1);
    std::string dosPath =
        std::string(c.file).find('/') == std::string::npos ? c.file : store.DosPath(c.file);
    EXPECT_BYTES_EQ(LastLine(run.out),
                    std::string(kLabelCreate) + " : " + dosPath + ". Dos Error Code 5\r\n");
    EXPECT_EQ(store.ReadFile(c.file), "old and read-only\r\n");
  }
}

TEST(FailedRun, ReplacementKeepsThePermissionBits) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: no permission bits beyond read-only";
  }
  // Under a creation mask of 022: rights the mask leaves alone, and rights it would take away.
  // The test process's own mask comes back however the test ends.
  struct MaskGuard {
    mode_t previous = umask(022);
    ~MaskGuard() { umask(previous); }
  } mask;
  for (mode_t rights : {0640, 0600, 0666, 0664}) {
    SCOPED_TRACE(rights);
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("1"));
    store.WriteFile("LISTFOLD.DAT", "old\r\n");
    store.SetMode("LISTFOLD.DAT", rights);

    ASSERT_EQ(store.RunTool({}).exitStatus, 0);

    EXPECT_EQ(fs::status(store.PathOf("LISTFOLD.DAT")).permissions(), fs::perms(rights));
    EXPECT_EQ(fs::status(store.PathOf("INBOX.FLD/FOLDER.BAG")).permissions(), fs::perms(0644));
  }
}

TEST(FailedRun, CutMessagePathIsNeverOpened) {
  // The store's own path is long, so the message name decides where its path is cut.
  TempStore store(std::string(150, 'p'));
  std::size_t room = 256 - store.DosPath("INBOX.FLD").size() - 1;
  std::string name = std::string(room - 4, 'm') + "x.art";  // one character too many
  std::string cut = name.substr(0, room);
  store.WriteFile("INBOX.FLD/" + name, Message("long"));
  store.WriteFile("INBOX.FLD/" + cut, Message("another file"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_BYTES_EQ(LastLine(run.out), std::string(kLabelOpen) + " : " + store.DosPath("INBOX.FLD") +
                                         "\\" + cut + ". Dos Error Code 3\r\n");
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
}

TEST(FailedRun, CutSearchPatternEndsTheRunInsteadOfFindingNothing) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "Windows keeps no current directory of 250 characters or more";
  }
  TempStore store(std::string(240, 'p'));
  ASSERT_GE(store.DosPath().size(), 250u);
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 1);
  std::string pattern = (store.DosPath() + "\\*.FLD").substr(0, 256);
  EXPECT_BYTES_EQ(LastLine(run.out),
                  std::string(kLabelSearch) + " : " + pattern + ". Dos Error Code 3\r\n");
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
}

TEST(FailedRun, FullDiskKeepsTheOldIndex) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: a file-size limit is a POSIX resource limit";
  }
  TempStore store;
  for (int i = 0; i < 200; ++i) {
    store.WriteFile("INBOX.FLD/" + std::to_string(i) + ".art", Message(std::to_string(i)));
  }
  std::string oldList(3000, 'o');
  store.WriteFile("LISTFOLD.DAT", oldList);
  store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
  // No file may grow past 8 KiB: the list file, a buffer of 10240 bytes, cannot be written.
  RunningTool running = store.StartTool({}, ToolOutput::kCaptured, [] {
    rlimit limit{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  ToolRun run = FinishTool(running);

  EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
  EXPECT_NE(LastLine(run.out).find(". Dos Error Code 39\r\n"), std::string::npos)
      << Visible(run.out);
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), oldList);
  for (const auto& [path, bytes] : store.Snapshot()) {
    EXPECT_EQ(path.find(".wrnidx-"), std::string::npos) << path;
  }
}

TEST(FailedRun, InjectedWriteFailureUnderStrace) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: strace follows POSIX system calls";
  }
  if (system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed; skipped";
  }
  if (WRNIDX_SANITIZED) {
    GTEST_SKIP() << "a sanitizer's own writes would take the injected failure; skipped";
  }
  TempStore store;
  FillStore(store);
  const Files before = store.Snapshot();
  ASSERT_EQ(store.RunTool({"all"}).exitStatus, 0);
  const Files complete = store.Snapshot();
  Restore(store, before);
  RunningTool running = store.StartTool({"all"}, ToolOutput::kCaptured, [] {
    const char* tool = WRNIDX_BINARY;
    execlp("strace", "strace", "-f", "-o", "/dev/null", "-e", "inject=write:error=ENOSPC:when=3",
           tool, "all", static_cast<char*>(nullptr));
  });
  ToolRun run = FinishTool(running);
  EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
  EXPECT_NE(LastLine(run.out).find(". Dos Error Code 39\r\n"), std::string::npos)
      << Visible(run.out);
  ExpectOldOrComplete(before, complete, store.Snapshot());
}

// True when this file system grants write leases, which the empty-file delete relies on.
bool LeasesWork(const TempStore& store) {
  store.WriteFile("lease.probe", "");
  int fd = open(store.PathOf("lease.probe").c_str(), O_RDONLY);
  bool works = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (fd >= 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
  }
  fs::remove(store.PathOf("lease.probe"));
  return works;
}

TEST(DeleteEmptyFile, MessageAWriterHoldsOpenIsIndexedNotDeleted) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: a POSIX descriptor held open is no Windows handle";
  }
  TempStore store;
  if (!LeasesWork(store)) {
    GTEST_SKIP() << "this file system grants no leases; the size check alone decides here";
  }
  store.WriteFile("INBOX.FLD/new.art", "");
  store.WriteFile("INBOX.FLD/old.art", "");
  int writer = open(store.PathOf("INBOX.FLD/new.art").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);

  ToolRun run = store.RunTool({});
  close(writer);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(store.Exists("INBOX.FLD/new.art"));
  EXPECT_FALSE(store.Exists("INBOX.FLD/old.art"));
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), CountLine(1));
}

TEST(InterruptedRun, SignalRemovesTemporaryFilesAndEndsByThatSignal) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: POSIX signals";
  }
  TempStore store;
  store.FillFolders(20, 150, Message);
  for (int d = 0; d < 20; ++d) {
    store.WriteFile(std::to_string(d) + ".FLD/FOLDER.BAG", "old bag\r\n");
  }
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  const Files before = store.Snapshot();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Restore(store, before);
    RunningTool running = store.StartTool({});
    // Wait until the run is under way: its temporary list file is there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(store.root())) {
        started = started || entry.path().filename().string().find(".wrnidx-") != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(running.pid, signal);
    ToolRun run = FinishTool(running);
    if (run.exitStatus == 0) {
      GTEST_SKIP() << "the run ended before the signal came";
    }
    EXPECT_EQ(run.exitStatus, 128 + signal);
    Files after = store.Snapshot();
    EXPECT_EQ(after.at("LISTFOLD.DAT"), "old list\r\n");
    for (const auto& [path, bytes] : after) {
      SCOPED_TRACE(path);
      EXPECT_EQ(path.find(".wrnidx-"), std::string::npos);
      if (path.find("FOLDER.BAG") != std::string::npos && bytes != "old bag\r\n") {
        EXPECT_EQ(bytes.substr(0, 12), CountLine(150));  // complete
      }
    }
  }
}

}  // namespace
}  // namespace wrnidx
