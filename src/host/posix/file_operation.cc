#include "host/posix/file_operation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"
#include "host/posix/retry.h"
#include "host/posix/temp_files.h"

namespace wrnidx {

namespace {

bool Failed(FileOperationFailure& failure, TextView label, int error) {
  failure.label = label;
  failure.error = error;
  return false;
}

bool WriteAll(SystemCalls& calls, const FileOperation& op, FileOperationFailure& failure) {
  // A short write is continued; one that writes nothing means the disk is full.
  const char* bytes = op.bytes;
  std::size_t count = op.count;
  while (count > 0) {
    ssize_t written = RetryOnInterrupt([&] { return calls.Write(op.fd, bytes, count); });
    if (written < 0) {
      return Failed(failure, kLabelWrite, errno);
    }
    if (written == 0) {
      return Failed(failure, kLabelWrite, ENOSPC);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Puts the index file in place by exchanging it with the one it replaces, which goes. 1 when
// done, 0 where that cannot be done (no exchange on this file system, nothing to exchange
// with), -1 with `failure` set.
int ExchangeInto(SystemCalls& calls, const FileOperation& op, int directoryFd,
                 FileOperationFailure& failure, int* replacedHold) {
  // Renamed over, the old index file would have this one's data written out first by some file
  // systems (ext4 does, so that a crash cannot leave it empty), at the cost of a disk write
  // per directory that the run waits for. Exchanged with it, the new one takes its name at
  // once as well, and the old one, now under the temporary name, is removed.
  if (RetryOnInterrupt([&] { return calls.Exchange(directoryFd, op.tempName, op.finalName); }) !=
      0) {
    // A file system without exchange, or the old file gone: it is renamed into place.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOENT) {
      return 0;
    }
    Failed(failure, kLabelReplace, errno);
    return -1;
  }
  int replaced = replacedHold == nullptr ? -1 : RetryOnInterrupt([&] {
    return calls.Open(directoryFd, op.tempName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  });
  if (RetryOnInterrupt([&] { return calls.Delete(directoryFd, op.tempName); }) != 0) {
    // What took the index file's name is no plain file (a directory put there meanwhile), or
    // cannot be removed: it gets its name back, as a rename over it would have failed.
    int error = errno;
    if (replaced >= 0) {
      calls.Close(replaced);
    }
    RetryOnInterrupt([&] { return calls.Exchange(directoryFd, op.tempName, op.finalName); });
    Failed(failure, kLabelReplace, error);
    return -1;
  }
  if (replacedHold != nullptr) {
    *replacedHold = replaced;
  }
  return 1;
}

bool PutInPlace(SystemCalls& calls, const FileOperation& op, FileOperationFailure& failure,
                int* replacedHold) {
  const int directoryFd = TempFiles::DirectoryOf(op.tempEntry);
  const int exchanged =
      op.replaces ? ExchangeInto(calls, op, directoryFd, failure, replacedHold) : 0;
  if (exchanged < 0) {
    return false;
  }
  // Nothing stood there when it was made, so nothing is renamed over (a file put there since
  // is).
  if (exchanged == 0 &&
      RetryOnInterrupt([&] { return calls.Rename(directoryFd, op.tempName, op.finalName); }) != 0) {
    return Failed(failure, kLabelReplace, errno);
  }
  TempFiles::Remove(op.tempEntry);
  return true;
}

}  // namespace

bool CarryOut(SystemCalls& calls, const FileOperation& op, FileOperationFailure& failure,
              int* replacedHold) {
  if (replacedHold != nullptr) {
    *replacedHold = -1;
  }
  switch (op.kind) {
    case FileOperation::Kind::kWrite:
      return WriteAll(calls, op, failure);
    case FileOperation::Kind::kSeek:
      if (RetryOnInterrupt([&] { return calls.Seek(op.fd, static_cast<off_t>(op.offset)); }) < 0) {
        return Failed(failure, kLabelSeek, errno);
      }
      return true;
    case FileOperation::Kind::kClose:
      // After EINTR the descriptor is gone all the same on this system: never close it twice.
      if (calls.Close(op.fd) != 0 && errno != EINTR) {
        return Failed(failure, kLabelClose, errno);
      }
      return true;
    case FileOperation::Kind::kPutInPlace:
      return PutInPlace(calls, op, failure, replacedHold);
  }
  return true;
}

}  // namespace wrnidx
