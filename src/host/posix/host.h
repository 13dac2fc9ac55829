#pragma once

#include <memory>

#include "host/host.h"
#include "host/posix/system_calls.h"

namespace wrnidx {

// How many threads read message files ahead of the indexing thread. Reading from a disk wants
// many reads in flight; from the page cache two workers are woken at a time.
inline constexpr int kReadAheadWorkers = 16;

// The host on a POSIX system, making its system calls through `calls`; with no read-ahead
// workers every file is read on the calling thread. With `writesBehind` the index files and the
// console are written behind the run on a thread of their own (WriteBehind); without, where
// they are asked for. With `releasesBehind` the old index files they replace are let go of on
// threads of their own (Releaser), where freeing their blocks waits for the disk; without, on
// the thread that replaced them. Either way, and with or without workers, the run prints and
// writes the same bytes.
std::unique_ptr<Host> MakePosixHost(SystemCalls& calls = RealSystemCalls(),
                                    int readAheadWorkers = kReadAheadWorkers,
                                    bool writesBehind = true, bool releasesBehind = true);

}  // namespace wrnidx
