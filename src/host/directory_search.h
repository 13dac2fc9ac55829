#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/path_resolver.h"
#include "host/posix_console.h"
#include "host/system_calls.h"

namespace wrnidx {

// Directory searches of the POSIX host with DOS attributes and the DOS mask rule: ordinary
// entries always, hidden, system and directory entries only when the mask holds their bit.
// Hidden is a name beginning with "."; system is anything that, symlinks followed, is neither
// a regular file nor a directory (so it is never opened); read-only is a clear owner write
// bit. "." and "..", and names no DOS path can name, are never returned. An entry that is gone
// by the time it is looked at is passed over; one that cannot be looked at ends the run.
class DirectorySearches {
 public:
  DirectorySearches(SystemCalls& calls, PathResolver& resolver, PosixConsole& console);
  ~DirectorySearches();
  DirectorySearches(const DirectorySearches&) = delete;
  DirectorySearches& operator=(const DirectorySearches&) = delete;

  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search);
  bool FindNext(DirSearch& search);

 private:
  static constexpr std::size_t kEntryBufferSize = 32768;
  struct Slot {
    int fd = -1;  // the search's own descriptor of its directory
    DirectoryIdentity directory;
    std::uint8_t mask = 0;
    BoundedText<kEntryNameCapacity + 1> wildcard;
    BoundedText<kDosPathCapacity> pattern;
    BoundedText<kHostPathCapacity> hostPath;  // of the directory
    // Entries read from the directory and not yet looked at.
    alignas(8) char entries[kEntryBufferSize];
    std::size_t next = 0;
    std::size_t held = 0;
  };

  void EndSearch(Slot& slot, DirSearch& search);
  // Ends the run with the search failure for the entry `name` of the search.
  [[noreturn]] void FailAtEntry(Slot& slot, const char* name, int error);

  SystemCalls& calls_;
  PathResolver& resolver_;
  PosixConsole& console_;
  Slot slots_[PathResolver::kMaxSearches];
};

}  // namespace wrnidx
