#pragma once

#include "host/host.h"
#include "index/message_job.h"

namespace wrnidx {

// Rebuilds the bag file of the directory planned in `context` of `job` and appends a list line
// per message to `listFile`, which stays open. Empty message files the pattern matches are
// deleted on the way. With `nextContext` >= 0, the directory planned there is the next one to
// be reindexed, and the host may read its messages ahead. Returns the number of messages
// indexed.
std::uint32_t ReindexDirectory(Host& host, File& listFile, MessageJob& job, int context,
                               int nextContext, bool debug);

}  // namespace wrnidx
