#pragma once

#include <cstdint>

#include "host/host.h"

namespace wrnidx {

// The first failure met with a file ahead of the caller: which operation failed, and the
// host's own error (errno, or a Win32 error). It is told where the one-thread path would meet
// it: a look at the entry or a close after finding it empty where the search returns it, an
// open where the file is opened, a first read at the first Refill, and what a job met (a read,
// else the close after it) at the file's Close.
struct MetAhead {
  enum class Operation : std::uint8_t { kNone, kLook, kOpen, kRead, kClose };
  Operation operation = Operation::kNone;
  int error = 0;

  bool Failed() const { return operation != Operation::kNone; }
  // Keeps `error` of `failed`, unless a failure was met before it.
  void Meet(Operation failed, int failure) {
    if (!Failed()) {
      operation = failed;
      error = failure;
    }
  }
};

// The label of the failure line that tells what `met` met.
TextView LabelOf(const MetAhead& met);

}  // namespace wrnidx
