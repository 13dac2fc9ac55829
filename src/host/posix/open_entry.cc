#include "host/posix/open_entry.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstdio>

#include "host/posix/retry.h"

namespace wrnidx {

namespace {

// Closes `fd` and gives back `result` with errno as it stood before.
int CloseKeepingErrno(SystemCalls& calls, int fd, int result) {
  int error = errno;
  calls.Close(fd);
  errno = error;
  return result;
}

// An O_PATH hold on `name` (`holdFlags`: O_NOFOLLOW, O_DIRECTORY or none) and what it is,
// looked at on the hold: nothing is opened for reading, so no device's open runs and no FIFO is
// joined. The hold, or -1 and errno.
int HoldEntry(SystemCalls& calls, int directoryFd, const char* name, int holdFlags,
              struct stat& info) {
  int held = RetryOnInterrupt(
      [&] { return calls.Open(directoryFd, name, O_PATH | O_CLOEXEC | holdFlags, 0); });
  if (held >= 0 &&
      RetryOnInterrupt([&] { return calls.StatAt(held, "", &info, AT_EMPTY_PATH); }) != 0) {
    return CloseKeepingErrno(calls, held, -1);
  }
  return held;
}

// The text of the symlink `name` and its owner, read from the link itself, so that the text is
// that of the link whose owner was looked at. Its length, or -1 and errno (EINVAL where `name`
// is no link).
ssize_t ReadOwnLink(SystemCalls& calls, int directoryFd, const char* name, char (&text)[PATH_MAX],
                    uid_t& owner) {
  struct stat info;
  int link = HoldEntry(calls, directoryFd, name, O_NOFOLLOW, info);
  if (link < 0) {
    return -1;
  }
  if (!S_ISLNK(info.st_mode)) {
    errno = EINVAL;
    return CloseKeepingErrno(calls, link, -1);
  }
  owner = info.st_uid;
  ssize_t length =
      RetryOnInterrupt([&] { return calls.ReadLink(link, "", text, sizeof text - 1); });
  if (length < 0) {
    return CloseKeepingErrno(calls, link, -1);
  }
  calls.Close(link);
  if (static_cast<std::size_t>(length) >= sizeof text - 1) {
    errno = ENAMETOOLONG;
    return -1;
  }
  text[length] = '\0';
  return length;
}

// What the symlink `name` leads to, in `target`, with the link's text in `text`: 0 where the
// link's owner owns it, else -1 and errno (ENOENT for another owner).
int StatOwnedTarget(SystemCalls& calls, int directoryFd, const char* name, char (&text)[PATH_MAX],
                    struct stat& target) {
  uid_t owner = 0;
  if (ReadOwnLink(calls, directoryFd, name, text, owner) < 0) {
    return -1;
  }
  if (RetryOnInterrupt([&] { return calls.StatAt(directoryFd, text, &target, 0); }) != 0) {
    return -1;
  }
  if (target.st_uid != owner) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

// Opens what the symlink `name` leads to, by the rule of OpenEntry. What the link's text leads
// to is taken hold of first without being opened (O_PATH: no device's open runs, no FIFO is
// joined), its owner and kind are checked on that hold, and only then is that same file opened
// for reading, through its own descriptor: a target swapped in after the check is never opened.
int OpenOwnedTarget(SystemCalls& calls, int directoryFd, const char* name, int flags) {
  char text[PATH_MAX];
  uid_t owner = 0;
  if (ReadOwnLink(calls, directoryFd, name, text, owner) < 0) {
    return -1;
  }
  const bool directory = (flags & O_DIRECTORY) != 0;
  struct stat target;
  int held = HoldEntry(calls, directoryFd, text, flags & O_DIRECTORY, target);
  if (held < 0) {
    return -1;
  }
  if (target.st_uid != owner) {
    errno = ENOENT;
    return CloseKeepingErrno(calls, held, -1);
  }
  if (directory ? !S_ISDIR(target.st_mode) : !S_ISREG(target.st_mode)) {
    errno = directory ? ENOTDIR : EACCES;
    return CloseKeepingErrno(calls, held, -1);
  }
  int fd = ReopenHeld(calls, held, flags);
  if (fd < 0 && errno == ENOENT) {
    // No /proc to reopen it through: by the link's text again, and what was opened must be what
    // was looked at.
    fd = RetryOnInterrupt([&] { return calls.Open(directoryFd, text, flags, 0); });
    if (fd < 0 && errno == EAGAIN) {
      fd = WaitForLease(calls, directoryFd, text, flags);
    }
    struct stat opened;
    if (fd >= 0 &&
        RetryOnInterrupt([&] { return calls.StatAt(fd, "", &opened, AT_EMPTY_PATH); }) != 0) {
      fd = CloseKeepingErrno(calls, fd, -1);
    } else if (fd >= 0 && (opened.st_dev != target.st_dev || opened.st_ino != target.st_ino)) {
      errno = ENOENT;
      fd = CloseKeepingErrno(calls, fd, -1);
    }
  }
  return CloseKeepingErrno(calls, held, fd);
}

}  // namespace

int OpenEntry(SystemCalls& calls, int directoryFd, const char* name, int flags) {
  int fd = RetryOnInterrupt(
      [&] { return calls.Open(directoryFd, name, flags | O_NOFOLLOW | O_CLOEXEC, 0); });
  if (fd >= 0) {
    return fd;
  }
  int error = errno;
  if (error == EAGAIN) {
    return WaitForLease(calls, directoryFd, name, flags | O_NOFOLLOW | O_CLOEXEC);
  }
  // O_NOFOLLOW refuses a link with ELOOP, or with ENOTDIR where a directory is asked for.
  if (error != ELOOP && !(error == ENOTDIR && (flags & O_DIRECTORY) != 0)) {
    return -1;
  }
  fd = OpenOwnedTarget(calls, directoryFd, name, flags | O_CLOEXEC);
  if (fd < 0 && errno == EINVAL) {
    errno = error;  // no link after all
  }
  return fd;
}

int WaitForLease(SystemCalls& calls, int directoryFd, const char* name, int flags) {
  struct stat info;
  int path = HoldEntry(calls, directoryFd, name, flags & O_NOFOLLOW, info);
  if (path < 0) {
    return -1;
  }
  const int waiting = flags & ~(O_NONBLOCK | O_NOFOLLOW);
  int fd = -1;
  if (!S_ISREG(info.st_mode)) {
    // Something else has taken the name meanwhile: opened as asked, never waited for.
    fd = RetryOnInterrupt([&] { return calls.Open(directoryFd, name, flags, 0); });
  } else {
    // Reopened through its own descriptor, the file the name led to and no other; this open
    // waits for the lease to be given up, as any open without O_NONBLOCK does.
    fd = ReopenHeld(calls, path, waiting);
    if (fd < 0 && errno == ENOENT) {
      // No /proc: by its name again.
      fd = RetryOnInterrupt(
          [&] { return calls.Open(directoryFd, name, waiting | (flags & O_NOFOLLOW), 0); });
    }
  }
  return CloseKeepingErrno(calls, path, fd);
}

int ReopenHeld(SystemCalls& calls, int held, int flags) {
  // The calling thread's table, which a read-ahead worker's may be, not the process's.
  char own[48];
  std::snprintf(own, sizeof own, "/proc/thread-self/fd/%d", held);
  const int reopening = flags & ~O_NOFOLLOW;
  int fd = RetryOnInterrupt([&] { return calls.Open(AT_FDCWD, own, reopening, 0); });
  if (fd < 0 && errno == EAGAIN && (flags & O_NONBLOCK) != 0) {
    // Another process's lease on this plain file: waited for, as an open without O_NONBLOCK
    // waits.
    fd = RetryOnInterrupt([&] { return calls.Open(AT_FDCWD, own, reopening & ~O_NONBLOCK, 0); });
  }
  return fd;
}

int LookAtEntry(SystemCalls& calls, int directoryFd, const char* name, struct stat& info) {
  if (RetryOnInterrupt(
          [&] { return calls.StatAt(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW); }) != 0) {
    return -1;
  }
  if (!S_ISLNK(info.st_mode)) {
    return 0;
  }
  char text[PATH_MAX];
  struct stat target;
  if (StatOwnedTarget(calls, directoryFd, name, text, target) == 0) {
    info = target;
    return 0;
  }
  // A link that leads nowhere, nowhere this process may reach, or to another owner's file, is
  // an entry like any other link that is not followed; a failure to read it is a failure.
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EACCES:
    case ENAMETOOLONG:
    case EINVAL:  // no link any more
      return 0;
    default:
      return -1;
  }
}

}  // namespace wrnidx
