// Pinned to one, two or five cores the tool fits its threads to them (on one none besides the
// indexing thread, below six no writer behind the run), and prints and writes byte for byte
// what it does with every core the machine gives it.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace
}  // namespace wrnidx
