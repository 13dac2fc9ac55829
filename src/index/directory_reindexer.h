#pragma once

#include "host/host.h"
#include "index/message_job.h"

namespace wrnidx {

// The search of a directory's messages: ordinary files, read-only or not; no directories,
// hidden or system entries.
inline constexpr std::uint8_t kMessageSearchMask = kAttributeReadOnly | kAttributeArchive;

// What the reindexing of one directory did.
struct DirectoryCounts {
  std::uint32_t messages = 0;  // indexed: the count line of the bag file
  std::uint32_t deleted = 0;   // empty message files deleted
};

// Rebuilds the bag file of the directory planned in `context` of `job` and appends a list line
// per message to `listFile`, which stays open. Empty message files the pattern matches are
// deleted on the way; the host may read them ahead, running the job of `context` on each.
DirectoryCounts ReindexDirectory(Host& host, File& listFile, MessageJob& job, int context,
                                 bool debug);

}  // namespace wrnidx
