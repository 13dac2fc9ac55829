#pragma once

#include "host/host.h"
#include "index/message_job.h"

namespace wrnidx {

// What the reindexing of one directory did.
struct DirectoryCounts {
  std::uint32_t messages = 0;  // indexed: the count line of the bag file
  std::uint32_t deleted = 0;   // empty message files deleted
};

// Rebuilds the bag file of the directory planned in `context` of `job` and appends a list line
// per message to `listFile`, which stays open. Empty message files the pattern matches are
// deleted on the way. With `nextContext` >= 0, the directory planned there is the next one to
// be reindexed, and the host may read its messages ahead.
DirectoryCounts ReindexDirectory(Host& host, File& listFile, MessageJob& job, int context,
                                 int nextContext, bool debug);

}  // namespace wrnidx
