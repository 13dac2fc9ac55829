/*
 * Moves a file within one directory, refusing a target name that is taken, and uses that move to
 * bring a hidden message back. PutBack tries the message's own name first and turns to the kept
 * name on EEXIST alone. Where it returns -1, errno is that of the move that failed.
 */
#include "host/posix/set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/posix/path_resolver.h"
#include "host/posix/retry.h"
#include "host/temporary_name.h"

namespace wrnidx {

int MoveNoReplace(SystemCalls& calls, int directoryFd, const char* from, const char* to) {
  int moved = RetryOnInterrupt([&] { return calls.RenameNoReplace(directoryFd, from, to); });
  if (moved == 0 || errno != EINVAL) {
    return moved;
  }
  // A file system without the call: the check and the rename are two steps there.
  struct stat taken;
  // Not following links makes a dangling link count as taken: followed, it would give ENOENT, and
  // the rename would replace it.
  if (RetryOnInterrupt(
          [&] { return calls.StatAt(directoryFd, to, &taken, AT_SYMLINK_NOFOLLOW); }) == 0) {
    errno = EEXIST;
    return -1;
  }
  // ENOENT alone shows the name to be free; after another error nothing is moved.
  if (errno != ENOENT) {
    return -1;
  }
  return RetryOnInterrupt([&] { return calls.Rename(directoryFd, from, to); });
}

int PutBack(SystemCalls& calls, PosixConsole& console, int directoryFd, TextView directoryPath,
            const char* hidden, const char* name, std::uint32_t processId) {
  if (MoveNoReplace(calls, directoryFd, hidden, name) == 0) {
    return 0;
  }
  if (errno != EEXIST) {
    return -1;
  }
  BoundedText<kHostNameCapacity + 32> kept;
  MakeKeptName(TextView(name, std::strlen(name)), processId, kept);
  if (MoveNoReplace(calls, directoryFd, hidden, kept.bytes) != 0) {
    return -1;
  }
  BoundedText<kHostPathCapacity> keptPath;
  CopyText(keptPath, directoryPath);
  AppendText(keptPath, "/");
  AppendText(keptPath, kept);
  BoundedText<kHostNameCapacity + 64> why;
  CopyText(why, ": another file took its name ");
  AppendText(why, TextView(name, std::strlen(name)));
  AppendText(why, " meanwhile");
  console.Tell("kept a message as", keptPath, why);
  return 1;
}

}  // namespace wrnidx
