#pragma once

// A message store in a fresh temporary directory, and a way to run the real tool in it.
// Setup steps that fail throw std::runtime_error, so the test fails at the step that went wrong.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scoped_temp_dir.h"

namespace wrnidx {

struct ToolRun {
  int exitStatus = -1;  // the exit status, or 128 + the signal that ended the tool
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error
};

// What the tool's standard output is connected to.
enum class ToolOutput {
  kCaptured,    // a pipe read to its end
  kClosedPipe,  // a pipe whose reading end is already closed, as under `wrnidx | head`
  kTerminal,    // a terminal (a pseudo-terminal in raw mode, so bytes pass unchanged)
};

// A child process whose standard output and error are being collected.
struct RunningTool {
  pid_t pid;
  int outFd;
  int errFd;
};

// Forks a child that runs `body` in `directory` with standard input from /dev/null and its
// output going to pipes; FinishTool reads them to their ends and waits for it.
RunningTool StartInChild(const std::string& directory, ToolOutput output,
                         const std::function<void()>& body);
ToolRun FinishTool(const RunningTool& running);

// The tool under test is build/'s own binary, or WRNIDX_TEST_BINARY run through
// WRNIDX_TEST_WRAPPER when that is set (the Windows build through Wine).
// True for the Windows build: its system has no FIFOs, no symlinks a test can make, no two
// names that differ only in letter case and no permission bits beyond read-only, so tests
// that need them are skipped for it.
bool TestsWindowsBuild();

// The processors this process may run on, as the system numbers them, lowest first.
std::vector<int> CpusOfThisProcess();

// A small message every test store can index: "Message-ID: <id>", a subject, a body.
std::string Message(std::string_view id);

// The messages of the corpus at `corpus` as a store's files, relative path -> bytes: each one
// as <n>.art (n from 1) in CORPUS.FLD and again in CORPUS.GRP.
std::map<std::string, std::string> CorpusStoreFiles(const std::string& corpus);

// A message store in its own temporary directory.
class TempStore : public ScopedTempDir {
 public:
  explicit TempStore(std::string_view namePart = "e2e", std::string_view parent = "/tmp")
      : ScopedTempDir(namePart, parent) {}

  // The last component of the store's path, upper-cased: the first part of a relative path
  // in the list lines.
  std::string DosName() const;

  // Folders 0.FLD to <folders - 1>.FLD of `messages` files each, 0.art on, made by `message`
  // from the file's number.
  void FillFolders(int folders, int messages,
                   const std::function<std::string(std::string_view)>& message) const;
  void MakeDirectory(std::string_view relative) const;  // with missing parents
  void MakeSymlink(std::string_view target, std::string_view relative) const;
  void MakeFifo(std::string_view relative) const;
  void SetMode(std::string_view relative, mode_t mode) const;

  // A file of the store as the tool under test names it on standard error: the POSIX build by
  // its host path, the Windows build by its Windows path on the drive that shows the root.
  std::string SystemPathOf(std::string_view relative) const;
  // True when anything stands at the path, a dangling symlink included.
  bool Exists(std::string_view relative) const;
  // Every regular file of the store (links not followed) by its relative path, with its bytes.
  std::map<std::string, std::string> Snapshot() const;
  // The names in a directory ("" is the store itself), sorted, without "." and "..".
  std::vector<std::string> ListNames(std::string_view relative = "") const;

  // Runs the tool with the store as its current directory, standard input from /dev/null.
  ToolRun RunTool(const std::vector<std::string>& args,
                  ToolOutput output = ToolOutput::kCaptured) const;
  // Starts it and returns at once; `beforeExec` runs in the child first (to set a limit).
  RunningTool StartTool(const std::vector<std::string>& args,
                        ToolOutput output = ToolOutput::kCaptured,
                        const std::function<void()>& beforeExec = nullptr) const;
  // The same with the directory `relative` of this one as the store.
  ToolRun RunToolIn(std::string_view relative, const std::vector<std::string>& args) const;
  RunningTool StartToolIn(std::string_view relative, const std::vector<std::string>& args,
                          ToolOutput output = ToolOutput::kCaptured,
                          const std::function<void()>& beforeExec = nullptr) const;
};

// The old bag files of the directories 0 to `count` - 1 of a store (`directory` names each), each
// with a second name outside the store by which a test sees that the store's name of it went
// and that it was never written to.
class OldBagFiles {
 public:
  OldBagFiles(const TempStore& store, int count, std::function<std::string(int)> directory)
      : store_(store), count_(count), directory_(std::move(directory)) {}
  // Each directory's old bag file afresh ("old bag <i>"), with its second name.
  void Plant() const;
  // What is wrong of what a run should have done to them, a line each: "" where each store
  // name is gone and each file's bytes are as planted.
  std::string WhatIsLeft() const;

 private:
  const TempStore& store_;
  int count_;
  std::function<std::string(int)> directory_;
  ScopedTempDir elsewhere_{"replaced"};
};

}  // namespace wrnidx
