// A failed or interrupted run never costs an index file or a message: every index file is
// either as it was before the run or complete, no temporary file is left, and no message file
// changes. Faults are made for real where root cannot bypass them, and by a host double whose
// Nth system call of one verb fails where they cannot.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

bool IsIndexFile(const std::string& path) {
  std::string upper = UpperCaseAscii(path);
  for (std::string_view name : {"LISTFOLD.DAT", "LISTNEWS.DAT", "FOLDER.BAG", "NEWSGRP.BAG"}) {
    if (upper.size() >= name.size() &&
        upper.compare(upper.size() - name.size(), name.size(), name) == 0) {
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

// True when `text` is `start`, something, and `end`.
bool BeginsAndEnds(const std::string& text, const std::string& start, const std::string& end) {
  return text.size() > start.size() + end.size() && text.compare(0, start.size(), start) == 0 &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string LastLine(const std::string& out) {
  std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
  std::size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
  return start == std::string::npos ? out : out.substr(start + 2);
}

// Marks on standard error a run in which the double's call was made on another thread than the
// program's own, a read-ahead worker or the writer; run in the child, after any other mark.
constexpr std::string_view kElsewhereMark = "[on another thread]\n";
void MarkIfReachedElsewhere(const FaultySystemCalls& calls) {
  if (calls.ReachedOnAnotherThread() &&
      write(2, kElsewhereMark.data(), kElsewhereMark.size()) < 0) {
    _exit(126);
  }
}

// Takes `mark` off the end of `err`; true when it was there.
bool TakeMark(std::string& err, std::string_view mark) {
  if (err.size() < mark.size() || err.compare(err.size() - mark.size(), mark.size(), mark) != 0) {
    return false;
  }
  err.resize(err.size() - mark.size());
  return true;
}

// Every verb failing at its first call with each error, with `readAheadWorkers` workers (and
// with any, the writer): the run ends with the verb's own failure line and code and leaves
// every index file old or complete, or, where the call is retried, completes. `elsewhere`
// gets the verbs whose failing call was made on a worker or the writer.
void ExpectEveryVerbFailingEndsTheRun(int readAheadWorkers, std::set<std::string>& elsewhere) {
  struct Step {
    Verb verb;
    std::string label;  // what the failure line begins with
    std::string told;   // what standard error begins with
  };
  const Step kSteps[] = {
      {Verb::kCreate, "Cannot create file : ", "wrnidx: cannot create "},
      {Verb::kOpen, "Cannot open file : ", "wrnidx: cannot open "},
      {Verb::kRead, "Cannot read file : ", "wrnidx: cannot read "},
      {Verb::kWrite, "Cannot write file : ", "wrnidx: cannot write "},
      {Verb::kSeek, "Cannot set position in file : ", "wrnidx: cannot set the position in "},
      {Verb::kClose, "Cannot close file : ", "wrnidx: cannot close "},
      {Verb::kDelete, "Cannot delete file : ", "wrnidx: cannot delete "},
      {Verb::kSearch, "Cannot search directory : ", "wrnidx: cannot search "},
      {Verb::kRename, "Cannot replace file : ", "wrnidx: cannot replace "},
  };
  struct Error {
    int error;
    std::string code;    // what the failure line ends with; "" when the call is retried
    std::string reason;  // what standard error ends with
  };
  const Error kErrors[] = {
      {ENOSPC, ". Dos Error Code 39\r\n", ": No space left on device\n"},
      {EIO, ". Dos Error Code 31\r\n", ": Input/output error\n"},
      {EACCES, ". Dos Error Code 5\r\n", ": Permission denied\n"},
      {EMFILE, ". Dos Error Code 4\r\n", ": Too many open files\n"},
      {EINTR, "", ""},
  };
  TempStore store;
  FillStore(store);
  const Files before = store.Snapshot();
  ASSERT_EQ(store.RunTool({"all"}).exitStatus, 0);
  const Files complete = store.Snapshot();

  for (const Step& step : kSteps) {
    for (const Error& error : kErrors) {
      SCOPED_TRACE(std::string(VerbName(step.verb)) + " " + std::strerror(error.error));
      Restore(store, before);
      // The first open and close must be a message's in any order the directory gives (tmpfs
      // gives the newest entry first): the empty file, opened and closed on the way to its
      // delete, fails neither.
      if (step.verb == Verb::kOpen || step.verb == Verb::kClose) {
        fs::remove(store.PathOf("INBOX.FLD/e.art"));
      }
      FaultySystemCalls calls(step.verb, 1, error.error);

      ToolRun run = RunProgramWith(store.root(), {"all"}, calls, readAheadWorkers,
                                   [&] { MarkIfReachedElsewhere(calls); });
      if (TakeMark(run.err, kElsewhereMark)) {
        elsewhere.insert(std::string(VerbName(step.verb)));
      }

      if (error.code.empty()) {  // retried: the run completes as if nothing happened
        EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
        EXPECT_EQ(store.Snapshot(), complete);
        continue;
      }
      EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
      // Which message file fails first depends on the order the directory gives its entries.
      std::string line = LastLine(run.out);
      EXPECT_TRUE(BeginsAndEnds(line, step.label, error.code)) << Visible(line);
      // A new name refused is the directory's refusal, and told as such.
      const bool refused = step.verb == Verb::kCreate && error.error == EACCES;
      EXPECT_TRUE(BeginsAndEnds(
          run.err, refused ? "wrnidx: cannot write in the directory " : step.told, error.reason))
          << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      ExpectOldOrComplete(before, complete, store.Snapshot());
    }
  }
}

TEST(HostDouble, EveryVerbThatFailsEndsTheRunAndKeepsTheOldIndex) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  std::set<std::string> elsewhere;
  ExpectEveryVerbFailingEndsTheRun(0, elsewhere);
  EXPECT_TRUE(elsewhere.empty());
}

// The same rows with read-ahead workers, and so with the writer, which writes the index files,
// sets the position in them and puts them in place behind the run: its first write, seek and
// rename are the first of the run, and each fails there.
TEST(HostDouble, EveryVerbThatFailsWithWorkersAndTheWriterEndsTheRunAndKeepsTheOldIndex) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  std::set<std::string> elsewhere;
  ExpectEveryVerbFailingEndsTheRun(4, elsewhere);
  for (const char* verb : {"write", "seek", "rename"}) {
    EXPECT_TRUE(elsewhere.count(verb)) << "no " << verb << " call failed off the indexing thread";
  }
}

// A store that makes the host use every call of its seam: a name found only in another letter
// case (the resolver reads the directory), an index file whose rights the creation mask would
// take away (chmod), a symlink to a message (readlink), an empty message (stat, lease, the
// renames of the delete).
void FillStoreForEveryCall(const TempStore& store) {
  FillStore(store);
  fs::rename(store.PathOf("INBOX.FLD/FOLDER.BAG"), store.PathOf("INBOX.FLD/folder.bag"));
  store.SetMode("LISTFOLD.DAT", 0666);
  store.MakeSymlink("1.art", "INBOX.FLD/link.art");
}

// Marks on standard error a run in which the double's call was reached; run in the child.
constexpr std::string_view kReachedMark = "[reached]\n";
void MarkIfReached(const FaultySystemCalls& calls) {
  if (calls.Reached() && write(2, kReachedMark.data(), kReachedMark.size()) < 0) {
    _exit(126);
  }
}

bool EndsWith(const std::string& text, std::string_view ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Every call of each verb in turn, interrupted and failing, with `readAheadWorkers` workers (and
// with any, the writer): an interrupted call is made again and the run is as if nothing had
// happened; a failing one ends the run with its own code and the old index, or changes nothing.
// `elsewhere` gets the verbs of which a call was failed on a worker or the writer.
void ExpectEachSystemCallRetriedOrFailingWithItsCode(int readAheadWorkers,
                                                     std::set<std::string>& elsewhere) {
  struct MaskGuard {
    mode_t previous = umask(022);
    ~MaskGuard() { umask(previous); }
  } mask;
  // The calls the host made past its seam once, and those it has always made through it.
  const Verb kVerbs[] = {Verb::kDuplicate,
                         Verb::kCurrentDirectory,
                         Verb::kSearch,
                         Verb::kChangeMode,
                         Verb::kReadLink,
                         Verb::kConsole,
                         Verb::kStat,
                         Verb::kLease,
                         Verb::kRenameNoReplace,
                         Verb::kLock};
  TempStore store;
  FillStoreForEveryCall(store);
  const Files before = store.Snapshot();
  FaultySystemCalls clean(Verb::kOpen, 0, 0);
  ToolRun cleanRun = RunProgramWith(store.root(), {"all"}, clean, readAheadWorkers);
  ASSERT_EQ(cleanRun.exitStatus, 0) << Visible(cleanRun.out);
  const Files complete = store.Snapshot();

  for (Verb verb : kVerbs) {
    for (int error : {EINTR, EIO}) {
      int calls = 0;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(VerbName(verb)) + " call " + std::to_string(nth) + " " +
                     std::strerror(error));
        Restore(store, before);
        FaultySystemCalls faulty(verb, nth, error);
        ToolRun run = RunProgramWith(store.root(), {"all"}, faulty, readAheadWorkers, [&] {
          MarkIfReached(faulty);
          MarkIfReachedElsewhere(faulty);
        });
        if (TakeMark(run.err, kElsewhereMark)) {
          elsewhere.insert(std::string(VerbName(verb)));
        }
        bool reached = run.exitStatus == 1 || run.err.find(kReachedMark) != std::string::npos;
        if (!reached) {
          break;  // past its last call
        }
        calls = nth;
        if (error == EINTR) {  // retried: as if nothing had happened
          EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
          EXPECT_BYTES_EQ(run.out, cleanRun.out);
          EXPECT_EQ(run.err, kReachedMark);
          EXPECT_EQ(store.Snapshot(), complete);
          continue;
        }
        // Either the run ends with the error's own code and the old index, or the call was
        // one whose failure changes nothing (a lease given up anyway by the close, the console)
        // and every file is what a clean run writes.
        if (run.exitStatus == 0) {
          EXPECT_EQ(store.Snapshot(), complete);
          continue;
        }
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(EndsWith(LastLine(run.out), ". Dos Error Code 31\r\n")) << Visible(run.out);
        EXPECT_TRUE(EndsWith(run.err, ": Input/output error\n")) << run.err;
        ExpectOldOrComplete(before, complete, store.Snapshot());
      }
      SCOPED_TRACE(VerbName(verb));
      EXPECT_GT(calls, 0) << "never called";
    }
  }
}

TEST(HostDouble, EachSystemCallIsRetriedOnEintrAndFailsWithItsOwnCode) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  std::set<std::string> elsewhere;
  ExpectEachSystemCallRetriedOrFailingWithItsCode(0, elsewhere);
  EXPECT_TRUE(elsewhere.empty());
}

// The same with read-ahead workers, and so with the writer, which writes the console behind the
// run (and makes some of the other calls, as the run's timing has it).
TEST(HostDouble, EachSystemCallWithWorkersAndTheWriterIsRetriedOnEintrAndFailsWithItsOwnCode) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  std::set<std::string> elsewhere;
  ExpectEachSystemCallRetriedOrFailingWithItsCode(4, elsewhere);
  EXPECT_TRUE(elsewhere.count("console")) << "no console write failed off the indexing thread";
}

TEST(HostDouble, EmptyFileThatVanishesBeforeItsDeleteIsPassedOver) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct Moment {
    const char* what;
    Verb verb;
    int nth;  // of the calls on the name "e.art"
  };
  // The read-ahead opens it first and finds it empty; the delete looks at it again, opens it,
  // then moves it.
  const Moment kMoments[] = {{"before the delete looks at it", Verb::kStat, 1},
                             {"before the delete moves it aside", Verb::kRenameNoReplace, 1}};
  TempStore store;
  FillStore(store);
  const Files before = store.Snapshot();
  for (const Moment& moment : kMoments) {
    SCOPED_TRACE(moment.what);
    Restore(store, before);
    FaultySystemCalls calls(moment.verb, moment.nth, 0);
    calls.CountOnlyNamesStartingWith("e.art");
    calls.RunBefore([&] { fs::remove(store.PathOf("INBOX.FLD/e.art")); });

    ToolRun run = RunProgramWith(store.root(), {"all"}, calls, 0, [&] { MarkIfReached(calls); });

    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
    EXPECT_EQ(run.err, kReachedMark);
    EXPECT_FALSE(store.Exists("INBOX.FLD/e.art"));
    EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), CountLine(3));
  }
}

// The descriptors of an empty message, only read from, are closed and checked like any other:
// a close that fails ends the run as the close of that file, where the run reaches it.
TEST(HostDouble, FailedCloseOfAnEmptyMessageIsToldAsThatFilesClose) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct Case {
    const char* what;
    int nth;  // of the closes of files in the run
    int workers;
    bool deleted;
  };
  const Case kCases[] = {
      {"after its first read, on the indexing thread", 1, 0, false},
      {"after its first read, on a worker", 1, 4, false},
      {"after its delete", 2, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempStore store;
    store.WriteFile("INBOX.FLD/e.art", "");
    store.WriteFile("LISTFOLD.DAT", "old list\r\n");
    FaultySystemCalls calls(Verb::kClose, c.nth, EIO);

    ToolRun run = RunProgramWith(store.root(), {}, calls, c.workers);

    EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
    EXPECT_BYTES_EQ(run.out,
                    "Wrenpost Reindexer\r\nMessage store index rebuilder, Ver. 1.10\r\n"
                    "\r\n\r\nReIndexing " +
                        store.DosPath("INBOX.FLD") + "\r\nCannot close file : " +
                        store.DosPath("INBOX.FLD") + "\\e.art. Dos Error Code 31\r\n");
    EXPECT_BYTES_EQ(run.err, "wrnidx: cannot close " + store.PathOf("INBOX.FLD/e.art") +
                                 ": Input/output error\n");
    EXPECT_EQ(store.Exists("INBOX.FLD/e.art"), !c.deleted);
    EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
    EXPECT_EQ(store.ListNames("INBOX.FLD"),
              c.deleted ? std::vector<std::string>{} : std::vector<std::string>{"e.art"});
  }
}

TEST(HostDouble, StatErrorBeforeADeleteFailsTheDeleteAndPutsTheFileBack) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct Case {
    int error;
    const char* code;
  };
  const Case kCases[] = {{EIO, "31"}, {EACCES, "5"}, {ENOMEM, "31"}};
  TempStore store;
  FillStore(store);
  const Files before = store.Snapshot();
  ASSERT_EQ(store.RunTool({"all"}).exitStatus, 0);
  const Files complete = store.Snapshot();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::strerror(c.error));
    Restore(store, before);
    // The look at the file under its hidden name, just before it is deleted there.
    FaultySystemCalls calls(Verb::kStat, 1, c.error);
    calls.CountOnlyNamesStartingWith(".e.art.wrnidx-");

    ToolRun run = RunProgramWith(store.root(), {"all"}, calls);

    EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
    EXPECT_BYTES_EQ(LastLine(run.out), "Cannot delete file : " + store.DosPath("INBOX.FLD") +
                                           "\\e.art. Dos Error Code " + c.code + "\r\n");
    EXPECT_EQ(store.ListNames("INBOX.FLD"),
              (std::vector<std::string>{"1.art", "2.art", "3.art", "FOLDER.BAG", "e.art"}));
    ExpectOldOrComplete(before, complete, store.Snapshot());
    EXPECT_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG"), "old bag\r\n");
  }
}

TEST(HostDouble, IndexFileIsExchangedIntoPlaceOrRenamedWhereItCannotBe) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  TempStore store;
  FillStore(store);
  const Files before = store.Snapshot();
  ASSERT_EQ(store.RunTool({"all"}).exitStatus, 0);
  const Files complete = store.Snapshot();

  // A file system that cannot exchange two names: the new bag file is renamed over the old.
  Restore(store, before);
  FaultySystemCalls noExchange(Verb::kRename, 1, EINVAL);
  noExchange.CountOnlyNamesStartingWith(".FOLDER.BAG.wrnidx-");
  ToolRun renamed =
      RunProgramWith(store.root(), {"all"}, noExchange, 0, [&] { MarkIfReached(noExchange); });
  EXPECT_EQ(renamed.exitStatus, 0) << Visible(renamed.out);
  EXPECT_EQ(renamed.err, kReachedMark);
  EXPECT_EQ(store.Snapshot(), complete);

  // A directory put where the bag file goes, just before its exchange, takes the hidden name
  // for a moment: it gets its own back, and the run ends as a rename onto it would end it.
  Restore(store, before);
  FaultySystemCalls raced(Verb::kRename, 1, 0);
  raced.CountOnlyNamesStartingWith(".FOLDER.BAG.wrnidx-");
  raced.RunBefore([&] {
    fs::remove(store.PathOf("INBOX.FLD/FOLDER.BAG"));
    fs::create_directory(store.PathOf("INBOX.FLD/FOLDER.BAG"));
  });
  ToolRun run = RunProgramWith(store.root(), {"all"}, raced);
  EXPECT_EQ(run.exitStatus, 1) << Visible(run.out);
  EXPECT_BYTES_EQ(LastLine(run.out), "Cannot replace file : " + store.DosPath("INBOX.FLD") +
                                         "\\FOLDER.BAG. Dos Error Code 5\r\n");
  EXPECT_TRUE(fs::is_directory(store.PathOf("INBOX.FLD/FOLDER.BAG")));
  EXPECT_EQ(store.ListNames("INBOX.FLD"),
            (std::vector<std::string>{"1.art", "2.art", "3.art", "FOLDER.BAG"}));
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old folder list\r\n");
}

TEST(HostDouble, MessageWrittenWhileSetAsideGoesBackUnderItsName) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  const std::string kWritten = Message("late");
  const std::string kNewcomer = Message("newcomer");
  for (bool nameTaken : {false, true}) {
    SCOPED_TRACE(nameTaken ? "another file took its name" : "its name is free");
    TempStore store;
    FillStore(store);
    // A writer that had found the empty file before it was moved aside writes it there once
    // the lease is given up, before the fresh lease is asked for (the lease's third call); a
    // second file may be made under its name meanwhile.
    FaultySystemCalls calls(Verb::kLease, 3, 0);
    calls.RunBefore([&] {
      for (const auto& entry : fs::directory_iterator(store.PathOf("INBOX.FLD"))) {
        if (entry.path().filename().string().rfind(".e.art.wrnidx-", 0) == 0) {
          std::ofstream(entry.path(), std::ios::binary | std::ios::app) << kWritten;
        }
      }
      if (nameTaken) {
        store.WriteFile("INBOX.FLD/e.art", kNewcomer);
      }
    });

    ToolRun run = RunProgramWith(store.root(), {"all"}, calls);

    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
    EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), CountLine(4));
    std::vector<std::string> names = store.ListNames("INBOX.FLD");
    if (!nameTaken) {
      EXPECT_EQ(names,
                (std::vector<std::string>{"1.art", "2.art", "3.art", "FOLDER.BAG", "e.art"}));
      EXPECT_EQ(store.ReadFile("INBOX.FLD/e.art"), kWritten);
      EXPECT_NE(store.ReadFile("INBOX.FLD/FOLDER.BAG").find("<late>"), std::string::npos);
      EXPECT_EQ(run.err, "");
      continue;
    }
    // Neither replaces the other: the message is kept beside the newcomer, which is indexed.
    ASSERT_EQ(names.size(), 6u);
    std::string kept = names[5];
    EXPECT_TRUE(kept.rfind("e.wrnidx-", 0) == 0 && kept.size() > 13 &&
                kept.compare(kept.size() - 4, 4, ".art") == 0)
        << kept;
    EXPECT_EQ(store.ReadFile("INBOX.FLD/" + kept), kWritten);
    EXPECT_EQ(store.ReadFile("INBOX.FLD/e.art"), kNewcomer);
    EXPECT_NE(store.ReadFile("INBOX.FLD/FOLDER.BAG").find("<newcomer>"), std::string::npos);
    EXPECT_EQ(run.err, "wrnidx: kept a message as " + store.PathOf("INBOX.FLD/" + kept) +
                           ": another file took its name e.art meanwhile\n");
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
                    "Cannot create file : " + dosPath + ". Dos Error Code 5\r\n");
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
  EXPECT_BYTES_EQ(LastLine(run.out), "Cannot open file : " + store.DosPath("INBOX.FLD") + "\\" +
                                         cut + ". Dos Error Code 3\r\n");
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
                  "Cannot search directory : " + pattern + ". Dos Error Code 3\r\n");
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
}

// A chain of directories below `parent` deeper than any path the system takes at once, made and
// removed one level at a time through descriptors; the deepest stays open for a run in it.
class DeepDirectory {
 public:
  DeepDirectory(const std::string& parent, int levels, const std::string& name)
      : name_(name), path_(parent) {
    fds_.push_back(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < levels && fds_.back() >= 0; ++i) {
      if (mkdirat(fds_.back(), name.c_str(), 0755) != 0) {
        break;
      }
      fds_.push_back(openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      path_ += "/" + name;
    }
  }
  ~DeepDirectory() {
    // From the deepest up: what a run left there first, then the level itself.
    for (std::size_t i = fds_.size(); i-- > 1;) {
      RemoveFilesIn(fds_[i]);
      close(fds_[i]);
      unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
    }
    close(fds_[0]);
  }
  int deepest() const { return fds_.back(); }
  std::size_t levels() const { return fds_.size() - 1; }
  const std::string& path() const { return path_; }

 private:
  static void RemoveFilesIn(int fd) {
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(dup(fd))) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_type == DT_REG) {
          names.push_back(entry->d_name);
        }
      }
      closedir(dir);
    }
    for (const std::string& name : names) {
      unlinkat(fd, name.c_str(), 0);
    }
  }

  std::string name_;
  std::string path_;
  std::vector<int> fds_;
};

TEST(FailedRun, CurrentDirectoryFarOverThePathCapacityIsAPathNotFound) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: Windows keeps no current directory that deep";
  }
  TempStore store;
  // 5,000 characters and more: more than the kernel gives getcwd in one piece.
  DeepDirectory deep(store.root(), 20, std::string(250, 'd'));
  ASSERT_EQ(deep.levels(), 20u);
  ASSERT_GT(deep.path().size(), 5000u);
  std::string dosPath = store.DosPath() + "\\" + std::string(250 * 20 + 19, 'D');
  for (std::size_t at = store.DosPath().size() + 251; at < dosPath.size(); at += 251) {
    dosPath[at] = '\\';
  }

  ToolRun run = FinishTool(store.StartTool({}, ToolOutput::kCaptured, [&] {
    if (fchdir(deep.deepest()) != 0) {
      _exit(126);
    }
  }));

  EXPECT_EQ(run.exitStatus, 1);
  // As for a store of 257 characters: the search pattern, cut at 256, is a path not found.
  EXPECT_BYTES_EQ(LastLine(run.out),
                  "Cannot search directory : " + dosPath.substr(0, 256) + ". Dos Error Code 3\r\n");
  EXPECT_EQ(run.err, "wrnidx: cannot search " + deep.path() + ": File name too long\n");
}

TEST(FailedRun, AllocationFailureAtStartUpEndsWithAFailureLine) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: an address-space limit is a POSIX resource limit";
  }
  if (WRNIDX_SANITIZED) {
    GTEST_SKIP() << "a sanitizer's runtime cannot start under an address-space limit; skipped";
  }
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  const std::string kFailure =
      "Cannot start in directory : " + store.DosPath() + ". Dos Error Code 31\r\n";
  // From limits the program's own libraries do not fit in, up to one it completes in: each run
  // either cannot be loaded, fails with the start-up line, or completes; none ends by a signal.
  int failedToStart = 0;
  bool completed = false;
  for (rlim_t limit = 1 << 20; limit < (rlim_t{256} << 20) && !completed; limit += 16 << 10) {
    RunningTool running = store.StartTool({}, ToolOutput::kCaptured, [limit] {
      rlimit space{limit, limit};
      setrlimit(RLIMIT_AS, &space);
    });
    ToolRun run = FinishTool(running);
    SCOPED_TRACE("limit " + std::to_string(limit));
    switch (run.exitStatus) {
      case 127:  // the loader could not map a library: the program never ran
        break;
      case 1:
        ++failedToStart;
        EXPECT_BYTES_EQ(run.out, kFailure);
        EXPECT_EQ(run.err,
                  "wrnidx: cannot start in " + store.root() + ": Cannot allocate memory\n");
        EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
        break;
      case 0:
        completed = true;
        EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), CountLine(1));
        break;
      default:
        ADD_FAILURE() << "exit status " << run.exitStatus << ": " << Visible(run.out) << run.err;
        completed = true;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failedToStart, 0) << "no limit let the program load but not make its host";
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
  EXPECT_BYTES_EQ(LastLine(run.out), "Cannot write file : LISTFOLD.DAT. Dos Error Code 39\r\n");
  EXPECT_EQ(run.err, "wrnidx: cannot write " + store.PathOf("LISTFOLD.DAT") + ": File too large\n");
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
  // The third write is the list file's first: the folder's bag file takes the two before it,
  // its lines and then its count line.
  EXPECT_BYTES_EQ(LastLine(run.out), "Cannot write file : LISTFOLD.DAT. Dos Error Code 39\r\n");
  EXPECT_EQ(run.err,
            "wrnidx: cannot write " + store.PathOf("LISTFOLD.DAT") + ": No space left on device\n");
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

// The real host's calls, except that once the first read of the empty message `emptyName`
// has found it empty (the read-ahead's look, before its delete), `swap` puts something else
// under its name. Any open for reading of the object `watched` names afterwards is marked on
// standard error, from the child that runs the tool.
class SwapAfterTheEmptyRead final : public OpenWatchingCalls {
 public:
  SwapAfterTheEmptyRead(const std::string& emptyPath, std::function<void()> swap,
                        std::string watched)
      : swap_(std::move(swap)), watched_(std::move(watched)) {
    struct stat info;
    if (stat(emptyPath.c_str(), &info) == 0) {
      emptyDevice_ = info.st_dev;
      emptyInode_ = info.st_ino;
    }
  }

  ssize_t Read(int fd, void* bytes, std::size_t count) override {
    ssize_t got = SystemCalls::Read(fd, bytes, count);
    struct stat info;
    if (!swapped_ && got == 0 && fstat(fd, &info) == 0 && info.st_dev == emptyDevice_ &&
        info.st_ino == emptyInode_) {
      swapped_ = true;
      swap_();
      Watch(watched_);
    }
    return got;
  }

 private:
  std::function<void()> swap_;
  std::string watched_;
  dev_t emptyDevice_ = 0;
  ino_t emptyInode_ = 0;
  bool swapped_ = false;
};

// What a run that passes the swapped entry over shows: the one message, and only it indexed.
struct SwapCase {
  const char* what;
  // Puts it under the empty message's name; store-relative paths.
  std::function<void(const TempStore&)> swap;
  std::string watched;  // store-relative: what must never be opened ("" for nothing)
  bool indexed;         // a link that may be followed to a message is indexed like one
};

void ExpectSwapPassedOver(const SwapCase& c) {
  SCOPED_TRACE(c.what);
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  store.WriteFile("INBOX.FLD/e.art", "");
  store.WriteFile("elsewhere/m.art", Message("m@x"));
  SwapAfterTheEmptyRead calls(
      store.PathOf("INBOX.FLD/e.art"),
      [&] {
        fs::remove(store.PathOf("INBOX.FLD/e.art"));
        c.swap(store);
      },
      c.watched.empty() ? "" : store.PathOf(c.watched));

  ToolRun run = RunProgramWith(store.root(), {}, calls);

  EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
  EXPECT_BYTES_EQ(run.out,
                  "Wrenpost Reindexer\r\nMessage store index rebuilder, Ver. 1.10\r\n\r\n"
                  "\r\nReIndexing " +
                      store.DosPath("INBOX.FLD") + "\r\n" + (c.indexed ? ".." : "."));
  EXPECT_BYTES_EQ(run.err, "");
  ASSERT_TRUE(store.Exists("INBOX.FLD/FOLDER.BAG"));
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12),
                  CountLine(c.indexed ? 2 : 1));
  // Still there as it was put there: nothing was deleted, moved or left aside.
  EXPECT_TRUE(fs::exists(fs::symlink_status(store.PathOf("INBOX.FLD/e.art"))));
  EXPECT_EQ(store.ListNames("INBOX.FLD"),
            (std::vector<std::string>{"1.art", "FOLDER.BAG", "e.art"}));
}

// An empty message that another program turns into something the search would have passed
// over, after the run found it empty and before its delete looks at it.
TEST(DeleteEmptyFile, EntrySwappedInBeforeItsDeleteIsPassedOverUnopened) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host; FIFOs and sockets";
  }
  const SwapCase kCases[] = {
      {"a dangling link",
       [](const TempStore& store) {
         store.MakeSymlink(store.PathOf("nowhere.art"), "INBOX.FLD/e.art");
       },
       "", false},
      {"a FIFO", [](const TempStore& store) { store.MakeFifo("INBOX.FLD/e.art"); },
       "INBOX.FLD/e.art", false},
      {"a socket",
       [](const TempStore& store) {
         int listener = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = store.PathOf("INBOX.FLD/e.art");
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(listener);
       },
       "INBOX.FLD/e.art", false},
      {"a link to a directory",
       [](const TempStore& store) {
         store.MakeSymlink(store.PathOf("elsewhere"), "INBOX.FLD/e.art");
       },
       "elsewhere", false},
      {"a link to a message, followed",
       [](const TempStore& store) {
         store.MakeSymlink(store.PathOf("elsewhere/m.art"), "INBOX.FLD/e.art");
       },
       "", true},
  };
  for (const SwapCase& c : kCases) {
    ExpectSwapPassedOver(c);
  }
}

// The real calls, except that the empty message's name is taken twice while its delete sets
// it aside: by another empty file (`other`) just before the move, so that the file moved aside
// is not the one the delete opened, and by a link that leads nowhere (`nowhere`) just before
// that file is put back under the name.
class TakesTheNameTwice final : public SystemCalls {
 public:
  TakesTheNameTwice(std::string name, std::string other, std::string nowhere)
      : name_(std::move(name)), other_(std::move(other)), nowhere_(std::move(nowhere)) {}
  int RenameNoReplace(int directoryFd, const char* from, const char* to) override {
    // In the child that runs the tool: a step that fails ends it, failing the test.
    if (std::strcmp(from, "e.art") == 0 && moves_++ == 0) {
      if (rename(other_.c_str(), name_.c_str()) != 0) {
        _exit(126);
      }
    } else if (std::strcmp(to, "e.art") == 0 && putBacks_++ == 0) {
      if (symlink(nowhere_.c_str(), name_.c_str()) != 0) {
        _exit(126);
      }
    }
    return SystemCalls::RenameNoReplace(directoryFd, from, to);
  }

 private:
  std::string name_;
  std::string other_;
  std::string nowhere_;
  int moves_ = 0;
  int putBacks_ = 0;
};

TEST(DeleteEmptyFile, NameTakenTwiceWhileItIsSetAsideIsLookedAtAfresh) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  store.WriteFile("INBOX.FLD/e.art", "");
  store.WriteFile("elsewhere/other.art", "");
  TakesTheNameTwice calls(store.PathOf("INBOX.FLD/e.art"), store.PathOf("elsewhere/other.art"),
                          store.PathOf("nowhere.art"));

  ToolRun run = RunProgramWith(store.root(), {}, calls);

  // The file set aside is kept beside the link that took its name, which is passed over as
  // the search would have passed it over.
  EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
  EXPECT_BYTES_EQ(run.out,
                  "Wrenpost Reindexer\r\nMessage store index rebuilder, Ver. 1.10\r\n\r\n"
                  "\r\nReIndexing " +
                      store.DosPath("INBOX.FLD") + "\r\n.");
  EXPECT_NE(run.err.find("kept a message as "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": another file took its name e.art meanwhile\n"), std::string::npos)
      << run.err;
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), CountLine(1));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(store.PathOf("INBOX.FLD/e.art"))));
}

TEST(DeleteEmptyFile, LinkOfAnotherOwnerOrDeviceSwappedInBeforeItsDeleteIsPassedOverUnopened) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: owners of POSIX links, device files";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make a link of another owner and a device file";
  }
  const SwapCase kCases[] = {
      // The owner rule refuses it: the link is the user's, the message it leads to root's.
      {"a link the owner rule refuses",
       [](const TempStore& store) {
         store.MakeSymlink(store.PathOf("elsewhere/m.art"), "INBOX.FLD/e.art");
         ASSERT_EQ(lchown(store.PathOf("INBOX.FLD/e.art").c_str(), 4242, 4242), 0);
       },
       "elsewhere/m.art", false},
      {"a device",
       [](const TempStore& store) {
         ASSERT_EQ(mknod(store.PathOf("INBOX.FLD/e.art").c_str(), S_IFCHR | 0644, makedev(1, 3)),
                   0);
       },
       "INBOX.FLD/e.art", false},
  };
  for (const SwapCase& c : kCases) {
    ExpectSwapPassedOver(c);
  }
}

// Waits until the run is under way: one of its temporary files is in the store.
bool WaitForTemporary(const TempStore& store) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(store.root())) {
      if (entry.path().filename().string().find(".wrnidx-") != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Twenty folders of 150 messages each, with an old bag in each and an old folder list: a run
// long enough to be caught on the way.
void FillLongStore(const TempStore& store) {
  store.FillFolders(20, 150, Message);
  for (int d = 0; d < 20; ++d) {
    store.WriteFile(std::to_string(d) + ".FLD/FOLDER.BAG", "old bag\r\n");
  }
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
}

TEST(InterruptedRun, SignalRemovesTemporaryFilesAndEndsByThatSignal) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: POSIX signals";
  }
  TempStore store;
  FillLongStore(store);
  const Files before = store.Snapshot();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Restore(store, before);
    RunningTool running = store.StartTool({});
    WaitForTemporary(store);
    kill(running.pid, signal);
    ToolRun run = FinishTool(running);
    if (run.exitStatus == 0) {
      GTEST_SKIP() << "the run ended before the signal came";
    }
    EXPECT_EQ(run.exitStatus, 128 + signal) << run.err;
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

TEST(InterruptedRun, CtrlCRemovesTemporaryFilesAndEndsAsWindowsEndsSuch) {
  if (!TestsWindowsBuild()) {
    GTEST_SKIP() << "Windows only: the console's Ctrl-C (POSIX signals: see above)";
  }
  TempStore store;
  FillLongStore(store);
  const Files before = store.Snapshot();
  ASSERT_EQ(store.RunTool({}).exitStatus, 0);
  const Files complete = store.Snapshot();
  Restore(store, before);
  RunningTool running = store.StartTool({});
  ASSERT_TRUE(WaitForTemporary(store));
  // Wine hands SIGINT to the process as the console's Ctrl-C.
  kill(running.pid, SIGINT);
  ToolRun run = FinishTool(running);
  if (run.exitStatus == 0) {
    GTEST_SKIP() << "the run ended before Ctrl-C came";
  }
  // STATUS_CONTROL_C_EXIT (0xC000013A), of which a POSIX parent sees the low byte.
  EXPECT_EQ(run.exitStatus, 0x3A);
  Files after = store.Snapshot();
  EXPECT_EQ(after.at("LISTFOLD.DAT"), "old list\r\n");
  ExpectOldOrComplete(before, complete, after);
}

}  // namespace
}  // namespace wrnidx
