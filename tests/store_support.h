#pragma once

// A message store in a fresh temporary directory, and a way to run the real tool in it.
// Setup steps that fail throw std::runtime_error, so the test fails at the step that went wrong.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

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
};

// Upper-cases a to z and nothing else, the way the tool spells directory paths.
std::string UpperCaseAscii(std::string_view text);

class TempStore {
 public:
  // The directory is /tmp/wrnidx-<namePart>-XXXXXX, so a test can put a word such as OUTBOX
  // into the store's own path.
  explicit TempStore(std::string_view namePart = "e2e");
  ~TempStore();  // removes the whole tree, also after a failed test
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  // The store's real absolute path (symlinks resolved, as the tool sees its current directory).
  const std::string& root() const { return root_; }
  std::string PathOf(std::string_view relative) const;

  // "C:" and the store's path with "/" turned into "\" and a..z upper-cased; with `relative`
  // ("Inbox.fld" or "Inbox.fld/1.art"), "\" and that path spelled the same way.
  std::string DosPath() const;
  std::string DosPath(std::string_view relative) const;
  // The last component of the store's path, upper-cased: the first part of a relative path
  // in the list lines.
  std::string DosName() const;

  // Writes `bytes` to the file, creating missing parent directories; replaces an existing file.
  void WriteFile(std::string_view relative, std::string_view bytes) const;
  void MakeDirectory(std::string_view relative) const;  // with missing parents
  void MakeSymlink(std::string_view target, std::string_view relative) const;
  void MakeFifo(std::string_view relative) const;
  void SetMode(std::string_view relative, mode_t mode) const;

  std::string ReadFile(std::string_view relative) const;
  // True when anything stands at the path, a dangling symlink included.
  bool Exists(std::string_view relative) const;
  // The names in a directory ("" is the store itself), sorted, without "." and "..".
  std::vector<std::string> ListNames(std::string_view relative = "") const;

  // Runs the tool with the store as its current directory, standard input from /dev/null.
  ToolRun RunTool(const std::vector<std::string>& args,
                  ToolOutput output = ToolOutput::kCaptured) const;

 private:
  std::string root_;
};

}  // namespace wrnidx
