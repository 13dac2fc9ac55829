#pragma once

#include <cstddef>

#include "text/bounded_text.h"

namespace wrnidx {

// Longest DOS path a host keeps: the tool's own paths are at most 256 characters, the current
// directory may be as long as the system allows.
inline constexpr std::size_t kDosPathCapacity = 4096 + 8;

// The DOS spelling of an absolute host path: "C:", every "/" as "\", a..z upper-cased, no
// trailing backslash except at the root. "/home/u/store" gives "C:\HOME\U\STORE", "/" "C:\".
void DosPathOfHostPath(TextView hostPath, TextRef dosPath);

// Where the components to look up begin in `dosPath`, and from which host directory.
enum class PathBase { kCurrent, kRoot, kOtherDrive };
struct PathStart {
  PathBase base;
  std::size_t rest;  // first character after the part that names the base
};
// "C:\HOME\U\STORE\INBOX.FLD" with the current directory "C:\HOME\U\STORE" starts at the
// current directory with "INBOX.FLD"; "C:\ETC" starts at the root; "LIST.DAT" at the current
// directory. Letter case does not matter.
PathStart LocateDosPath(TextView dosPath, TextView currentDosPath);

// Where the directory part of a DOS path ends and its last name begins, and that name's
// length. "C:\S\A.FLD" gives 4, 5 and 5; "C:\A.FLD" keeps the root's backslash in its
// directory part (3, 3 and 5); "LIST.DAT" has none (0, 0 and 8); "C:\S\" has no last name.
struct PathSplit {
  std::size_t directoryLength;
  std::size_t nameStart;
  std::size_t nameLength;
};
PathSplit SplitDosPath(TextView dosPath);

}  // namespace wrnidx
