#pragma once

#include <cstdint>

#include "host/host.h"

namespace wrnidx {

// What one pass of the store scan did.
struct PassCounts {
  bool ran = false;
  std::uint32_t directories = 0;
  std::uint64_t messages = 0;  // indexed: the lines of the new list file
  std::uint64_t deleted = 0;   // empty message files deleted
  // The list file it replaced, when asked for: whether there was one, and its line count.
  bool oldListFound = false;
  std::uint64_t oldListLines = 0;
};

struct ScanCounts {
  PassCounts folders;
  PassCounts newsgroups;
  // Whether the store holds a folder or a newsgroup directory at all, of a kind scanned or not.
  bool storeFound = false;
};

// Runs the folder pass (run-mode bit 1) and then the newsgroup pass (bit 2) over the message
// store, the current directory: each creates its list file and reindexes every directory of
// its kind in search order. With `countOldLists` each pass also counts the lines of the list
// file it replaces.
ScanCounts ScanStore(Host& host, std::uint8_t runMode, bool debug, bool countOldLists = false);

}  // namespace wrnidx
