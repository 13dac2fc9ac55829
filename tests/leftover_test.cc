// A run that ends without its clean-up (SIGKILL, a power cut, an abort) leaves its hidden
// files behind. A later run tidies what the tool itself made there, of a process that is gone:
// it removes the temporary file of an index file it is writing, puts a message that a delete
// had set aside back under its name, and says so on standard error. Nothing else is touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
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

// The paths of the hidden files of the tool's naming anywhere in the store.
std::vector<std::string> HiddenNamesLeft(const TempStore& store) {
  std::vector<std::string> left;
  for (const auto& [path, bytes] : store.Snapshot()) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name[0] == '.' && name.find(".wrnidx-") != std::string::npos) {
      left.push_back(path);
    }
  }
  return left;
}

// The lines of standard error, sorted: directories are tidied in search order.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The number of a process that has ended, and that no process has had since.
std::string DeadProcessId() {
  pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH);
  return std::to_string(child);
}

TEST(LeftoverFile, KilledRunsTemporaryFilesAreRemovedByTheNextRun) {
  TempStore store;
  store.FillFolders(20, 150, Message);
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  // Wine ends a process on SIGTERM without its console handler, as SIGKILL ends any.
  std::vector<int> signals = {SIGKILL};
  if (TestsWindowsBuild()) {
    signals.push_back(SIGTERM);
  }
  for (int signal : signals) {
    SCOPED_TRACE(signal);
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 10 && left.empty(); ++attempt) {
      RunningTool running = store.StartTool({});
      // Killed once it is under way: its temporary list file is there.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool started = false;
      while (!started && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(store.root())) {
          started =
              started || entry.path().filename().string().find(".wrnidx-") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      kill(running.pid, signal);
      ToolRun killed = FinishTool(running);
      if (killed.exitStatus != 0) {
        left = HiddenNamesLeft(store);
      }
    }
    if (left.empty()) {
      GTEST_SKIP() << "no run was killed while it had a temporary file";
    }

    ToolRun run = store.RunTool({});

    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
    EXPECT_EQ(HiddenNamesLeft(store), std::vector<std::string>{});
    std::vector<std::string> told;
    for (const std::string& path : left) {
      told.push_back("wrnidx: removed " + store.SystemPathOf(path) +
                     ", a temporary file left by a run that ended unfinished");
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(SortedLines(run.err), told);
    for (int d = 0; d < 20; ++d) {
      EXPECT_BYTES_EQ(store.ReadFile(std::to_string(d) + ".FLD/FOLDER.BAG").substr(0, 12),
                      CountLine(150));
    }
  }
}

TEST(LeftoverFile, OnlyWhatTheToolMadeForAProcessThatIsGoneIsTidied) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: process numbers of POSIX processes";
  }
  const std::string dead = DeadProcessId();
  const std::string live = std::to_string(getpid());
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("one"));
  store.WriteFile("INBOX.FLD/7.art", Message("seven"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  const std::vector<std::pair<std::string, std::string>> kLeft = {
      {"INBOX.FLD/.FOLDER.BAG.wrnidx-" + dead, "half a bag"},       // removed
      {"INBOX.FLD/.FOLDER.BAG.wrnidx-" + live, "a running bag"},    // that process runs
      {"INBOX.FLD/.5.art.wrnidx-" + dead, Message("five")},         // back as 5.art
      {"INBOX.FLD/.6.art.wrnidx-" + dead, ""},                      // back, empty as it is
      {"INBOX.FLD/.7.art.wrnidx-" + dead, Message("seven aside")},  // beside the new 7.art
      {"INBOX.FLD/.8.msg.wrnidx-" + dead, Message("eight")},        // not of this folder's pattern
      {"INBOX.FLD/.notes.wrnidx-" + dead, "the user's own"},
      {".LISTFOLD.DAT.wrnidx-" + dead, "half a list"},    // removed
      {".LISTNEWS.DAT.wrnidx-" + dead, "half a list"},    // no newsgroup pass in this run
      {"COMP.GRP/.NEWSGRP.BAG.wrnidx-" + dead, "a bag"},  // nor its directory
  };
  for (const auto& [path, bytes] : kLeft) {
    store.WriteFile(path, bytes);
  }

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
  const std::string inbox = store.PathOf("INBOX.FLD");
  EXPECT_EQ(SortedLines(run.err),
            (std::vector<std::string>{
                "wrnidx: kept a message as " + inbox + "/7.wrnidx-" + dead +
                    ".art: another file took its name 7.art meanwhile",
                "wrnidx: put back " + inbox + "/5.art" +
                    ", a message left set aside by a run that ended unfinished",
                "wrnidx: put back " + inbox + "/6.art" +
                    ", a message left set aside by a run that ended unfinished",
                "wrnidx: removed " + store.PathOf(".LISTFOLD.DAT.wrnidx-" + dead) +
                    ", a temporary file left by a run that ended unfinished",
                "wrnidx: removed " + inbox + "/.FOLDER.BAG.wrnidx-" + dead +
                    ", a temporary file left by a run that ended unfinished",
            }));
  EXPECT_EQ(HiddenNamesLeft(store),
            (std::vector<std::string>{
                ".LISTNEWS.DAT.wrnidx-" + dead, "COMP.GRP/.NEWSGRP.BAG.wrnidx-" + dead,
                "INBOX.FLD/.8.msg.wrnidx-" + dead, "INBOX.FLD/.FOLDER.BAG.wrnidx-" + live,
                "INBOX.FLD/.notes.wrnidx-" + dead}));
  EXPECT_EQ(store.ReadFile("INBOX.FLD/5.art"), Message("five"));
  EXPECT_EQ(store.ReadFile("INBOX.FLD/7.art"), Message("seven"));
  EXPECT_EQ(store.ReadFile("INBOX.FLD/7.wrnidx-" + dead + ".art"), Message("seven aside"));
  // The empty one is back for the delete, which this run's search may or may not have reached.
  EXPECT_TRUE(!store.Exists("INBOX.FLD/6.art") || store.ReadFile("INBOX.FLD/6.art").empty());

  // The next run indexes what came back and has nothing to tidy.
  ToolRun next = store.RunTool({});
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_FALSE(store.Exists("INBOX.FLD/6.art"));
  std::string bag = store.ReadFile("INBOX.FLD/FOLDER.BAG");
  EXPECT_BYTES_EQ(bag.substr(0, 12), CountLine(4));
  for (const char* id : {"<one>", "<five>", "<seven>", "<seven aside>"}) {
    EXPECT_NE(bag.find(IndexLine({"0", "1", "1", "0", "0", id, "0"})), std::string::npos) << id;
  }
}

TEST(LeftoverFile, DirectoriesListedAheadAreTidiedAsTheFirstIs) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: process numbers of POSIX processes";
  }
  // The names of every folder after the first are listed while the one before it is indexed,
  // before its own bag file is begun: its leftovers are tidied all the same.
  const std::string dead = DeadProcessId();
  TempStore store;
  for (int d = 0; d < 6; ++d) {
    const std::string folder = std::to_string(d) + ".FLD/";
    store.WriteFile(folder + "1.art", Message("one"));
    store.WriteFile(folder + ".FOLDER.BAG.wrnidx-" + dead, "half a bag");
    store.WriteFile(folder + ".2.art.wrnidx-" + dead, Message("two"));
  }

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0) << Visible(run.out);
  std::vector<std::string> told;
  for (int d = 0; d < 6; ++d) {
    const std::string folder = store.PathOf(std::to_string(d) + ".FLD");
    told.push_back("wrnidx: put back " + folder +
                   "/2.art, a message left set aside by a run that ended unfinished");
    told.push_back("wrnidx: removed " + folder + "/.FOLDER.BAG.wrnidx-" + dead +
                   ", a temporary file left by a run that ended unfinished");
  }
  std::sort(told.begin(), told.end());
  EXPECT_EQ(SortedLines(run.err), told);
  EXPECT_EQ(HiddenNamesLeft(store), std::vector<std::string>{});
  for (int d = 0; d < 6; ++d) {
    EXPECT_EQ(store.ReadFile(std::to_string(d) + ".FLD/2.art"), Message("two"));
  }
}

// A run killed while it held an empty message set aside, and a writer that had the message open
// adding its bytes after that: the file is left under the hidden name with the bytes in it.
void SetAsideAndWrittenTo(const TempStore& store, const std::string& directory,
                          const std::string& name, const std::string& dead,
                          const std::string& bytes) {
  store.WriteFile(directory + name, "");
  int writer = open(store.PathOf(directory + name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(rename(store.PathOf(directory + name).c_str(),
                   store.PathOf(directory + "." + name + ".wrnidx-" + dead).c_str()),
            0);
  ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(close(writer), 0);
}

TEST(LeftoverFile, MessagePutBackIsIndexedByTheRunThatPutsItBack) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: process numbers of POSIX processes";
  }
  struct Case {
    const char* what;
    std::string directory;  // where the message was set aside
    bool nameTaken;         // another file took its name meanwhile
  };
  const Case kCases[] = {
      {"in the first folder", "A.FLD/", false},
      {"in a folder listed ahead", "C.FLD/", false},
      {"in a newsgroup listed ahead", "B.GRP/", false},
      {"its name taken meanwhile", "B.FLD/", true},
  };
  for (bool workers : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (workers ? ", with workers" : ", one thread"));
      const std::string dead = DeadProcessId();
      TempStore store;
      for (const char* directory : {"A.FLD/", "B.FLD/", "C.FLD/", "A.GRP/", "B.GRP/"}) {
        for (int i = 1; i <= 3; ++i) {
          store.WriteFile(directory + std::to_string(i) + ".art", Message("m" + std::to_string(i)));
        }
      }
      SetAsideAndWrittenTo(store, c.directory, "5.art", dead, Message("five"));
      if (c.nameTaken) {
        store.WriteFile(c.directory + "5.art", Message("new five"));
      }
      const std::string back = c.nameTaken ? "5.wrnidx-" + dead + ".art" : "5.art";

      ToolRun run;
      if (workers) {
        run = store.RunTool({"all"});
      } else {
        FaultySystemCalls calls(Verb::kOpen, 0, 0);
        run = RunProgramWith(store.root(), {"all"}, calls, 0);
      }

      EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
      EXPECT_EQ(HiddenNamesLeft(store), std::vector<std::string>{});
      EXPECT_EQ(store.ReadFile(c.directory + back), Message("five"));
      const bool folder = c.directory.find(".FLD") != std::string::npos;
      const std::string bag = store.ReadFile(c.directory + (folder ? "FOLDER.BAG" : "NEWSGRP.BAG"));
      const unsigned count = c.nameTaken ? 5 : 4;
      EXPECT_BYTES_EQ(bag.substr(0, 12), CountLine(count));
      const std::string line = folder ? IndexLine({"0", "1", "1", "0", "0", "<five>", "0"})
                                      : IndexLine({"0", "1", "1", "0", "0", "<five>"});
      EXPECT_NE(bag.find(line), std::string::npos)
          << Visible(bag);
      const std::string list = store.ReadFile(folder ? "LISTFOLD.DAT" : "LISTNEWS.DAT");
      std::string dosDirectory = c.directory.substr(0, c.directory.size() - 1);
      EXPECT_NE(list.find("\\" + dosDirectory + "\\" + back + "\xDE\r\n"), std::string::npos)
          << Visible(list);
    }
  }
}

}  // namespace
}  // namespace wrnidx
