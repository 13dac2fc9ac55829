#pragma once

#include <cstddef>

#include "host/dos_path.h"
#include "host/entry_filter.h"
#include "host/host.h"
#include "host/win32/console.h"
#include "host/win32/system_calls.h"
#include "host/win32/text.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Maps DOS paths onto the long paths of the wide calls ("\\?\D:\...", which neither MAX_PATH
// nor device names such as NUL limit). The DOS paths come from the current directory's DOS
// spelling and from the names searches returned, which are the names in the OEM code page or,
// where a name has no exact form there, its 8.3 short name. So a path is mapped back name by
// name: the current directory's part to the current directory, a name that a running search of
// that directory returned to the entry it returned, letter case aside; any other name, read in
// the OEM code page, is the system's to find. The directory of the last path is kept, so the
// files of one directory cost the same however large it is.
class Win32PathResolver {
 public:
  static constexpr int kMaxSearches = kMaxDirectorySearches;

  Win32PathResolver(Win32Console& console, Win32SystemCalls& calls);

  // The current directory in DOS spelling, a..z upper-cased; a failure when it cannot be
  // read, or when a name of its path has no exact spelling in the OEM code page (OemOfWide,
  // as a directory's) and no short name that has one.
  void CurrentDirectory(TextRef fullPath);
  // The first `length` characters of `dosPath` name a directory: its long path, valid until
  // the next call. A path that cannot be one ends the run with `label` and code 3.
  const WidePath& ResolveDirectory(TextView dosPath, std::size_t length, TextView label);
  // The long path of the file `dosPath`; one with no last name, or one too long, ends the run
  // with `label` and code 2.
  void ResolvePath(TextView dosPath, TextView label, WidePath& path);
  // The long path of `dosPath` for a failure message: the same as ResolvePath where it can
  // be made, else the DOS text as it is. Never fails.
  void SystemPathOf(TextView dosPath, WidePath& path) const;

  // Search `search` reads the directory at the long path `directory`.
  void BeginSearch(int search, const WidePath& directory);
  // It has returned the entry `wideName` as `dosName`: later paths mean that entry by it.
  void NoteReturned(int search, TextView dosName, const wchar_t* wideName, std::size_t wideLength,
                    bool isDirectory);
  void ForgetSearch(int search);

 private:
  struct Returned {
    bool valid = false;
    WidePath directory;
    BoundedText<kEntryNameCapacity + 1> dosName;
    wchar_t wideName[kWideNameCapacity] = {};
    std::size_t wideLength = 0;
  };

  // Appends the long path of the `length` characters of `dosPath` to `path`, from the start
  // that they name: false when a name is too long or no text of the OEM code page.
  bool BuildPath(TextView dosPath, std::size_t length, WidePath& path) const;
  // The long path of the directory the `length` characters of `text` start from, and where
  // the names to take from it begin (`at`).
  bool BuildBase(const char* text, std::size_t length, std::size_t& at, WidePath& path) const;
  // Appends one name of a path to `path`, the directory that holds it.
  bool AppendName(WidePath& path, const char* name, std::size_t length) const;
  void ReadCurrentDirectory();

  Win32Console& console_;
  Win32SystemCalls& calls_;
  WidePath currentPath_;  // long path, no trailing backslash but at a drive's root
  BoundedText<kDosPathCapacity> currentDosPath_;
  unsigned long currentError_ = 0;   // reading the current directory failed with this
  bool currentUnspellable_ = false;  // a name of it has no DOS spelling

  bool cachedValid_ = false;
  BoundedText<kDosPathCapacity> cachedDosPath_;
  WidePath cachedPath_;

  Returned returned_[kMaxSearches];
};

}  // namespace wrnidx
