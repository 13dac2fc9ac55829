// Every failure label, end to end: the operation that fails, and the exact line the run prints
// for it on standard output and on standard error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "fault_injection.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// The store that each failure is made in: one message and one empty message file in a folder,
// and the list file of an earlier run, so that the first directory read is the store's search.
void FillStore(const TempStore& store) {
  store.WriteFile("INBOX.FLD/1.art", Message("1"));
  store.WriteFile("INBOX.FLD/e.art", "");
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
}

// The last line the run printed.
std::string LastLine(const std::string& out) {
  std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
  std::size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
  return start == std::string::npos ? out : out.substr(start + 2);
}

// Runs the program in the store with the first call of `verb` failing with `error`.
std::function<ToolRun(const TempStore&)> FirstCallFails(Verb verb, int error) {
  return [=](const TempStore& store) {
    FaultySystemCalls calls(verb, 1, error);
    return RunProgramWith(store.root(), {}, calls);
  };
}

// Runs the tool in the store once the store's directory is gone.
ToolRun RunInRemovedDirectory(const TempStore& store) {
  for (const fs::directory_entry& entry : fs::directory_iterator(store.root())) {
    fs::remove_all(entry.path());
  }
  const std::string root = store.root();
  return FinishTool(store.StartTool({}, ToolOutput::kCaptured, [&] { rmdir(root.c_str()); }));
}

TEST(FailureLine, EveryOperationPrintsItsOwnLabel) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the host double wraps the POSIX host";
  }
  struct Case {
    std::string label;
    std::function<ToolRun(const TempStore&)> fail;
    std::string directory;  // of the store that holds `name`: "" for a bare name, "." the store
    std::string name;
    std::string code;
    std::string told;  // standard error: what could not be done, to which file of the store
    std::string file;  // "" for the store itself
    std::string reason;
  };
  const Case kCases[] = {
      {"Cannot create file", FirstCallFails(Verb::kCreate, EACCES), "", "LISTFOLD.DAT", "5",
       "write in the directory", "", "Permission denied"},
      {"Cannot open file", FirstCallFails(Verb::kOpen, EMFILE), "INBOX.FLD", "1.art", "4", "open",
       "INBOX.FLD/1.art", "Too many open files"},
      {"Cannot read file", FirstCallFails(Verb::kRead, EIO), "INBOX.FLD", "1.art", "31", "read",
       "INBOX.FLD/1.art", "Input/output error"},
      {"Cannot write file", FirstCallFails(Verb::kWrite, ENOSPC), "INBOX.FLD", "FOLDER.BAG", "39",
       "write", "INBOX.FLD/FOLDER.BAG", "No space left on device"},
      {"Cannot set position in file", FirstCallFails(Verb::kSeek, EINVAL), "INBOX.FLD",
       "FOLDER.BAG", "31", "set the position in", "INBOX.FLD/FOLDER.BAG", "Invalid argument"},
      {"Cannot close file", FirstCallFails(Verb::kClose, EDQUOT), "INBOX.FLD", "1.art", "39",
       "close", "INBOX.FLD/1.art", "Disk quota exceeded"},
      {"Cannot delete file", FirstCallFails(Verb::kDelete, EPERM), "INBOX.FLD", "e.art", "5",
       "delete", "INBOX.FLD/e.art", "Operation not permitted"},
      {"Cannot search directory", FirstCallFails(Verb::kSearch, ENOENT), ".", "*.FLD", "3",
       "search", "", "No such file or directory"},
      {"Cannot replace file", FirstCallFails(Verb::kRename, EROFS), "INBOX.FLD", "FOLDER.BAG", "5",
       "replace", "INBOX.FLD/FOLDER.BAG", "Read-only file system"},
      {"Cannot read current directory", RunInRemovedDirectory, ".", "", "3",
       "read the current directory", "", "No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TempStore store;
    FillStore(store);

    ToolRun run = c.fail(store);

    EXPECT_EQ(run.exitStatus, 1);
    std::string dosPath = c.directory.empty()  ? c.name
                          : c.directory == "." ? store.DosPath()
                                               : store.DosPath(c.directory);
    if (!c.directory.empty() && !c.name.empty()) {
      dosPath += "\\" + c.name;
    }
    EXPECT_BYTES_EQ(LastLine(run.out),
                    c.label + " : " + dosPath + ". Dos Error Code " + c.code + "\r\n");
    EXPECT_EQ(run.err,
              "wrnidx: cannot " + c.told + " " + store.PathOf(c.file) + ": " + c.reason + "\n");
  }
}

}  // namespace
}  // namespace wrnidx
