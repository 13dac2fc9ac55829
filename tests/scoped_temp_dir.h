#pragma once

// A fresh temporary directory that goes away with the object, also after a failed test.

#include <string>
#include <string_view>

namespace wrnidx {

// Upper-cases a to z and nothing else, the way the tool spells directory paths.
std::string UpperCaseAscii(std::string_view text);

// The drive that DOS paths of this system begin with: "C:", or WRNIDX_TEST_DRIVE when the tool
// under test shows the root under another drive (Wine shows it as "Z:").
std::string DosDrive();

class ScopedTempDir {
 public:
  // The directory is <parent>/wrnidx-<namePart>-XXXXXX (on Windows in the user's temporary
  // directory), so a test can put a word such as OUTBOX into its path. A failure to make it
  // throws std::runtime_error.
  explicit ScopedTempDir(std::string_view namePart = "test", std::string_view parent = "/tmp");
  ~ScopedTempDir();  // removes the whole tree, giving back rights a test took away first
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The real absolute path (symlinks resolved, as a process sees it as its current directory).
  const std::string& root() const { return root_; }
  std::string PathOf(std::string_view relative) const;

  // DosDrive() and the path with "/" turned into "\" and a..z upper-cased (on Windows the path
  // itself, upper-cased); with `relative`
  // ("Inbox.fld" or "Inbox.fld/1.art"), "\" and that path spelled the same way.
  std::string DosPath() const;
  std::string DosPath(std::string_view relative) const;

  // Writes `bytes` to the file, creating missing parent directories; replaces an existing file.
  void WriteFile(std::string_view relative, std::string_view bytes) const;
  std::string ReadFile(std::string_view relative) const;

 private:
  std::string root_;
};

}  // namespace wrnidx
