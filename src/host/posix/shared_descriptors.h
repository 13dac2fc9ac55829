#pragma once

#include "host/posix/system_calls.h"

namespace wrnidx {

// Directory descriptors held by more than one part of the POSIX host at once, so that a
// directory is opened once however many parts work in it: the search that lists it ahead, the
// resolver that opens files in it, the temporary files being written there (which the writer
// may still be putting in place after the run has moved on). A descriptor that one part owns
// is shared by Hold, and let go of by each holder, its owner included, with Release; the last
// one closes it. Release closes a descriptor that was never shared at once. Any thread.
class SharedDescriptors {
 public:
  static constexpr int kCapacity = 16;

  // One more holder of `fd`, which its owner holds already; false when the table is full,
  // and the caller needs a descriptor of its own.
  static bool Hold(int fd);
  // One holder fewer; the last one closes it through `calls`.
  static void Release(SystemCalls& calls, int fd);
};

}  // namespace wrnidx
