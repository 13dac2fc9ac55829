#pragma once

#include <sys/stat.h>

#include "host/posix/system_calls.h"

namespace wrnidx {

// How the POSIX host opens a message file or a directory by its name in `directoryFd`
// (`flags` as for openat(2); a file with O_NONBLOCK, so that a FIFO put in its place cannot
// hang the run):
// - a symlink is followed only where the link's owner owns what it leads to (the rule of a web
//   server's "follow symlinks if owner matches"), so that a run by root over a user's store
//   reads and writes nothing of anyone else's through the user's links; any other link fails
//   with ENOENT, as one that leads nowhere does, and one that leads to neither a plain file nor
//   (with O_DIRECTORY) a directory with EACCES, so no device is ever opened through a link;
// - a file that another process holds a lease on is waited for until the lease is given up,
//   as an open without O_NONBLOCK waits; the common case costs the one openat;
// - EINTR is retried.
// The descriptor, or -1 and errno.
int OpenEntry(SystemCalls& calls, int directoryFd, const char* name, int flags);

// The open of `name` once it has failed with EAGAIN, another process's lease on the file: the
// file the name leads to now is opened again without O_NONBLOCK and waited for, unless it is
// no plain file by now. `flags` as given to that open (with O_NOFOLLOW where it had it).
int WaitForLease(SystemCalls& calls, int directoryFd, const char* name, int flags);

// Opens for reading (`flags` as for openat(2)) the very file that `held`, an O_PATH descriptor,
// refers to, through /proc/thread-self/fd, whatever its name leads to by now; there is no other way
// to turn such a hold into an open file (openat(2) takes no empty name). A plain file another
// process holds a lease on is waited for, also with O_NONBLOCK. The descriptor, or -1 and
// errno: ENOENT where /proc is not mounted.
int ReopenHeld(SystemCalls& calls, int held, int flags);

// lstat(2) of `name`, and for a symlink that may be followed (see OpenEntry) what it leads to.
// 0 with `info` filled, S_ISLNK for a link that leads nowhere it can reach or may not be
// followed; -1 and errno when `name` cannot be looked at, or the link cannot be read.
int LookAtEntry(SystemCalls& calls, int directoryFd, const char* name, struct stat& info);

}  // namespace wrnidx
