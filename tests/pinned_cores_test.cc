// Pinned to one, two or five cores the tool fits its threads to them (on one none besides the
// indexing thread, below six no writer behind the run), and prints and writes byte for byte
// what it does with every core the machine gives it. The old index files it replaces there are
// gone from the store by the end of the run, under a low descriptor limit too.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

struct Outcome {
  ToolRun run;
  Files files;
};

// Runs the tool over the store as `before` had it: the empty files a run deleted come back,
// the index files it wrote go. With `cpus`, pinned to them.
Outcome RunPinned(const TempStore& store, const Files& before, const std::vector<int>& cpus) {
  for (const auto& [path, bytes] : store.Snapshot()) {
    if (!before.count(path)) {
      fs::remove(store.PathOf(path));
    }
  }
  for (const auto& [path, bytes] : before) {
    store.WriteFile(path, bytes);
  }
  Outcome outcome;
  outcome.run = FinishTool(store.StartTool({"all"}, ToolOutput::kCaptured, [&] {
    if (cpus.empty()) {
      return;
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu : cpus) {
      CPU_SET(cpu, &pinned);
    }
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
      _exit(125);
    }
  }));
  outcome.files = store.Snapshot();
  return outcome;
}

TEST(ReadAhead, PinnedToOneTwoOrFiveCoresPrintsAndWritesTheSameBytes) {
  const std::vector<int> cpus = CpusOfThisProcess();
  TempStore store;
  store.FillFolders(3, 150, Message);  // more than the read-ahead holds
  store.WriteFile("0.FLD/empty.art", "");
  store.WriteFile("1.FLD/long.art", "Subject: x\r\n" + std::string(30000, 'X') + "\r\n\r\n");
  store.WriteFile("2.FLD/cut.art", "Subject: no end\r\nFrom: a@b");
  store.MakeDirectory("2.FLD/dir.art");
  store.WriteFile("COMP.GRP/1.art", Message("news"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  store.WriteFile("0.FLD/FOLDER.BAG", "old bag\r\n");
  const Files before = store.Snapshot();

  const Outcome expected = RunPinned(store, before, {});
  ASSERT_EQ(expected.run.exitStatus, 0) << Visible(expected.run.out) << expected.run.err;
  ASSERT_NE(expected.files.count("0.FLD/FOLDER.BAG"), 0u);
  EXPECT_EQ(expected.files.count("0.FLD/empty.art"), 0u);

  int ran = 0;
  for (const std::size_t cores : {1, 2, 5}) {
    if (cores > cpus.size()) {
      std::printf("not run on %zu cores: this process may use %zu\n", cores, cpus.size());
      continue;
    }
    SCOPED_TRACE(std::to_string(cores) + " cores");
    const Outcome run =
        RunPinned(store, before, std::vector<int>(cpus.begin(), cpus.begin() + cores));
    EXPECT_EQ(run.run.exitStatus, 0) << Visible(run.run.out) << run.run.err;
    EXPECT_BYTES_EQ(run.run.out, expected.run.out);
    EXPECT_EQ(run.run.err, expected.run.err);
    EXPECT_EQ(run.files, expected.files);
    ++ran;
  }
  if (ran == 0) {
    GTEST_SKIP() << "this process may use no core";
  }
}

// Runs `binary` over the store as it stands, pinned to the first `cores` of `cpus` (none: not
// pinned), with at most `limit` descriptors open (none: no limit set).
Outcome RunUnder(const TempStore& store, const char* binary, const std::vector<int>& cpus,
                 std::size_t cores, int limit) {
  Outcome outcome;
  outcome.run = FinishTool(StartInChild(store.root(), ToolOutput::kCaptured, [&] {
    if (limit > 0) {
      rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(RLIMIT_NOFILE, &cap) != 0) {
        _exit(125);
      }
    }
    if (cores > 0) {
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (std::size_t i = 0; i < cores; ++i) {
        CPU_SET(cpus[i], &pinned);
      }
      if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
        _exit(125);
      }
    }
    execl(binary, "wrnidx", "all", static_cast<char*>(nullptr));
    _exit(126);
  }));
  outcome.files = store.Snapshot();
  return outcome;
}

TEST(ReadAhead, PinnedToFewCoresReplacesEveryOldIndexFileUnderALowDescriptorLimit) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: RLIMIT_NOFILE";
  }
  const std::vector<int> cpus = CpusOfThisProcess();
  constexpr int kDirectories = 40;
  TempStore store;
  auto directory = [](int i) { return "D" + std::to_string(10 + i) + ".FLD"; };
  for (int i = 0; i < kDirectories; ++i) {
    store.WriteFile(directory(i) + "/1.art", Message(directory(i) + "-1"));
    store.WriteFile(directory(i) + "/2.art", Message(directory(i) + "-2"));
  }
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  // Each directory gets an old bag file afresh before each run.
  const OldBagFiles oldBags(store, kDirectories, directory);
  oldBags.Plant();
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  const Outcome expected = RunUnder(store, WRNIDX_ONE_THREAD_BINARY, cpus, 0, 0);
  ASSERT_EQ(expected.run.exitStatus, 0) << Visible(expected.run.out) << expected.run.err;
  EXPECT_BYTES_EQ(expected.files.at("D10.FLD/FOLDER.BAG").substr(0, 12), "         2\r\n");
  for (const auto& [path, bytes] : expected.files) {
    EXPECT_EQ(path.find(".wrnidx-"), std::string::npos) << path;
  }
  EXPECT_EQ(oldBags.WhatIsLeft(), "");

  // The least limit under which the one-thread build completes.
  int least = 0;
  for (int limit = 4; limit <= 64 && least == 0; ++limit) {
    oldBags.Plant();
    store.WriteFile("LISTFOLD.DAT", "old list\r\n");
    if (RunUnder(store, WRNIDX_ONE_THREAD_BINARY, cpus, 0, limit).run.exitStatus == 0) {
      least = limit;
    }
  }
  ASSERT_GT(least, 0) << "the one-thread build needs more than 64 descriptors";

  int ran = 0;
  for (const std::size_t cores : {1, 2, 5}) {
    if (cores > cpus.size()) {
      std::printf("not run on %zu cores: this process may use %zu\n", cores, cpus.size());
      continue;
    }
    for (const int limit : {least, least + 1, least + 2, least + 4, least + 8, least + 16, 0}) {
      SCOPED_TRACE(std::to_string(cores) + " cores, a limit of " + std::to_string(limit));
      oldBags.Plant();
      store.WriteFile("LISTFOLD.DAT", "old list\r\n");
      const Outcome run = RunUnder(store, WRNIDX_BINARY, cpus, cores, limit);
      EXPECT_EQ(run.run.exitStatus, 0) << Visible(run.run.out) << run.run.err;
      EXPECT_BYTES_EQ(run.run.out, expected.run.out);
      EXPECT_EQ(run.run.err, expected.run.err);
      // Every new index file whole, and no temporary name left.
      EXPECT_EQ(run.files, expected.files);
      EXPECT_EQ(oldBags.WhatIsLeft(), "");
    }
    ++ran;
  }
  if (ran == 0) {
    GTEST_SKIP() << "this process may use no core";
  }
}

}  // namespace
}  // namespace wrnidx
