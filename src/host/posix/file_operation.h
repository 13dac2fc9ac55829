#pragma once

#include <cstddef>
#include <cstdint>

#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// One operation on an index file being written, as data: write these bytes to this descriptor,
// set its position, close it, or put its temporary file in place of the index file. The file
// table carries it out itself, or hands it to the writer to carry out behind the run; either
// tells a failure in its own way.
struct FileOperation {
  enum class Kind : std::uint8_t { kWrite, kSeek, kClose, kPutInPlace };
  Kind kind = Kind::kWrite;
  int fd = -1;                  // kWrite, kSeek, kClose
  const char* bytes = nullptr;  // kWrite: `count` of them
  std::size_t count = 0;
  std::uint32_t offset = 0;  // kSeek
  // kPutInPlace: the temporary file's entry in TempFiles (which holds its directory), its name
  // there, the name it takes, and whether a file stood under that name when it was made.
  int tempEntry = -1;
  const char* tempName = nullptr;
  const char* finalName = nullptr;
  bool replaces = false;
  // What a failure names; both stay as they are until the operation is done.
  TextView dosPath{"", 0};
  TextView hostPath{"", 0};
};

// Why an operation was not done: the failure line's label and the system's error.
struct FileOperationFailure {
  TextView label{"", 0};
  int error = 0;
};

// Carries `op` out on the calling thread: true when it is done, false with `failure` set when
// it is not. An exchange of the new index file with the one it replaces leaves the replaced
// one under the temporary name, where it is removed; where `replacedHold` is given, a hold on it
// (an O_PATH descriptor, or -1) is left there for the caller to close later, so that freeing its
// blocks, which may wait for the disk, happens off the caller's thread.
bool CarryOut(SystemCalls& calls, const FileOperation& op, FileOperationFailure& failure,
              int* replacedHold = nullptr);

}  // namespace wrnidx
