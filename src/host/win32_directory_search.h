#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos_path.h"
#include "host/host.h"
#include "host/win32_console.h"
#include "host/win32_path_resolver.h"
#include "host/win32_system.h"
#include "host/win32_text.h"

namespace wrnidx {

// Directory searches of the Windows host: the wide calls, with the entries' own attributes and
// the DOS mask rule. The system is asked for every entry, since it would match the pattern
// against short names too ("*.art" would find x.article by X~1.ART); the tool's own filter on
// the long name decides, as on any other system. A temporary file that a killed run left is
// removed on the way. An entry is returned by its name in the OEM code page where every
// character has an exact form there, else by its 8.3 short name; one with neither ends the run
// (code 2). Files are read one after the other: no read-ahead.
class Win32DirectorySearches {
 public:
  Win32DirectorySearches(Win32PathResolver& resolver, Win32Console& console);
  ~Win32DirectorySearches();
  Win32DirectorySearches(const Win32DirectorySearches&) = delete;
  Win32DirectorySearches& operator=(const Win32DirectorySearches&) = delete;

  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search);
  bool FindNext(DirSearch& search);
  // Files are read one by one here: no search is looked ahead or expected, and no job runs.
  bool PeekNext(DirSearch&, DirSearch&) { return false; }
  void ExpectSearch(TextView, std::uint8_t, FileJob&, int) {}
  [[noreturn]] void ReportJobFailure(DirSearch& search, TextView dosPath);

 private:
  struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint8_t mask = 0;
    bool holdsEntry = false;  // `entry` is the first one, not yet looked at
    WIN32_FIND_DATAW entry;
    BoundedText<kEntryNameCapacity + 1> wildcard;
    BoundedText<kDosPathCapacity> pattern;
    std::size_t directoryLength = 0;  // of the pattern's directory part
    WidePath directory;
  };

  // The DOS spelling of the current entry into `search.name`; false when it is gone.
  bool SpellEntry(Slot& slot, const wchar_t* name, std::size_t length, TextView longSpelling,
                  bool exact, DirSearch& search);
  void EndSearch(Slot& slot, DirSearch& search);

  Win32PathResolver& resolver_;
  Win32Console& console_;
  Slot slots_[Win32PathResolver::kMaxSearches];
};

}  // namespace wrnidx
