#pragma once

#include <cstddef>

#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What the console and the writer both need: the standard streams written whole, the system's
// words for an error, and the room a host path takes in what they say.

// Room for a host path: the longest path the system takes and a name beyond it.
inline constexpr std::size_t kHostPathCapacity = 4096 + 256 + 8;
// Room for the current directory's host path, which may be far longer than any path the system
// takes at once.
inline constexpr std::size_t kCurrentPathCapacity = 32768;

// Writes all of the bytes to `fd`, or as much as it takes; nothing written to
// the standard streams stops the run.
void WriteAllTo(SystemCalls& calls, int fd, const char* bytes, std::size_t count);

// The reason of `error` in the system's words, for standard error.
TextView ReasonOfErrno(int error);

}  // namespace wrnidx
