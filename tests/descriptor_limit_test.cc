// The read-ahead keeps its open descriptors within what the process's limit leaves once the
// indexing thread and the writer have theirs, down to none: under the least limit the
// one-thread build needs, and a little above it, the tool completes and prints and writes what
// the one-thread build does.

#include <gtest/gtest.h>
#include <sys/resource.h>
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

// Puts the store back as `before` had it: the empty files a run deleted come back, and the
// index files it wrote go.
void Restore(const TempStore& store, const Files& before) {
  for (const auto& [path, bytes] : store.Snapshot()) {
    if (!before.count(path)) {
      fs::remove(store.PathOf(path));
    }
  }
  for (const auto& [path, bytes] : before) {
    store.WriteFile(path, bytes);
  }
}

// Runs `binary` over the store as `before` had it, with at most `limit` descriptors open
// (none: no limit set).
Outcome RunUnder(const TempStore& store, const Files& before, const char* binary, int limit) {
  Restore(store, before);
  Outcome outcome;
  outcome.run = FinishTool(StartInChild(store.root(), ToolOutput::kCaptured, [&] {
    if (limit > 0) {
      rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(RLIMIT_NOFILE, &cap) != 0) {
        _exit(125);
      }
    }
    execl(binary, "wrnidx", "all", static_cast<char*>(nullptr));
    _exit(126);
  }));
  outcome.files = store.Snapshot();
  return outcome;
}

TEST(ReadAhead, WithinTheLeastDescriptorLimitOfTheOneThreadBuildGivesItsBytes) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: RLIMIT_NOFILE";
  }
  TempStore store;
  for (const char* directory : {"A.FLD/", "B.FLD/", "C.FLD/", "A.GRP/", "B.GRP/", "C.GRP/"}) {
    for (int i = 0; i < 80; ++i) {
      store.WriteFile(directory + std::to_string(i) + ".art",
                      Message(std::string(directory) + std::to_string(i)));
    }
    store.WriteFile(std::string(directory) + "e1.art", "");
    store.WriteFile(std::string(directory) + "e2.art", "");
  }
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  store.WriteFile("A.FLD/FOLDER.BAG", "old bag\r\n");
  const Files before = store.Snapshot();

  const Outcome expected = RunUnder(store, before, WRNIDX_ONE_THREAD_BINARY, 0);
  ASSERT_EQ(expected.run.exitStatus, 0) << Visible(expected.run.out) << expected.run.err;

  // The least limit under which the one-thread build completes.
  int least = 0;
  for (int limit = 4; limit <= 64 && least == 0; ++limit) {
    if (RunUnder(store, before, WRNIDX_ONE_THREAD_BINARY, limit).run.exitStatus == 0) {
      least = limit;
    }
  }
  ASSERT_GT(least, 0) << "the one-thread build needs more than 64 descriptors";
  std::printf("the one-thread build completes from a limit of %d descriptors\n", least);

  // At it, and up to where the workers have room for a few files.
  for (int limit = least; limit <= least + 12; ++limit) {
    for (const char* binary : {WRNIDX_ONE_THREAD_BINARY, WRNIDX_BINARY}) {
      SCOPED_TRACE(std::string(binary) + " under a limit of " + std::to_string(limit));
      const Outcome run = RunUnder(store, before, binary, limit);
      EXPECT_EQ(run.run.exitStatus, 0) << Visible(run.run.out) << run.run.err;
      EXPECT_BYTES_EQ(run.run.out, expected.run.out);
      EXPECT_EQ(run.run.err, expected.run.err);
      EXPECT_EQ(run.files, expected.files);
    }
  }
}

}  // namespace
}  // namespace wrnidx
