/*
 * Hands each verb straight to the system, through the C library or, where its headers may lack the
 * call, through syscall(). errno stays as the call left it, and an interrupted call is not
 * repeated here: callers wrap a verb in RetryOnInterrupt where they want that. The class holds no
 * data, so one instance can serve the whole process.
 */
#include "host/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace wrnidx {

int SystemCalls::Open(int directoryFd, const char* name, int flags, mode_t mode) {
  return ::openat(directoryFd, name, flags, mode);
}

ssize_t SystemCalls::Read(int fd, void* bytes, std::size_t count) {
  return ::read(fd, bytes, count);
}

ssize_t SystemCalls::Write(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}

off_t SystemCalls::Seek(int fd, off_t offset) {
  return ::lseek(fd, offset, SEEK_SET);
}

int SystemCalls::Close(int fd) {
  return ::close(fd);
}

int SystemCalls::Delete(int directoryFd, const char* name) {
  // With flags of 0 a directory is refused, not removed.
  return ::unlinkat(directoryFd, name, 0);
}

int SystemCalls::Rename(int directoryFd, const char* from, const char* to) {
  return ::renameat(directoryFd, from, directoryFd, to);
}

int SystemCalls::RenameNoReplace(int directoryFd, const char* from, const char* to) {
  // The kernel checks and renames in one step, so a file that takes the name at the last moment is
  // not overwritten.
  return ::renameat2(directoryFd, from, directoryFd, to, RENAME_NOREPLACE);
}

int SystemCalls::Exchange(int directoryFd, const char* from, const char* to) {
  return ::renameat2(directoryFd, from, directoryFd, to, RENAME_EXCHANGE);
}

ssize_t SystemCalls::ReadDirectory(int fd, void* buffer, std::size_t size) {
  return ::getdents64(fd, buffer, size);
}

int SystemCalls::StatAt(int directoryFd, const char* name, struct stat* info, int flags) {
  return ::fstatat(directoryFd, name, info, flags);
}

ssize_t SystemCalls::ReadLink(int directoryFd, const char* name, char* buffer, std::size_t size) {
  return ::readlinkat(directoryFd, name, buffer, size);
}

int SystemCalls::SetLease(int fd, int type) {
  return ::fcntl(fd, F_SETLEASE, type);
}

int SystemCalls::Duplicate(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int SystemCalls::ChangeMode(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}

int SystemCalls::ChangeOwner(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}

int SystemCalls::LockExclusive(int fd, bool wait) {
  return ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
}

long SystemCalls::OpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return -1;
  }
  // Capped, since a plain cast would turn RLIM_INFINITY, all bits set on Linux, into -1, the value
  // for failure.
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > LONG_MAX
             ? LONG_MAX
             : static_cast<long>(limit.rlim_cur);
}

mode_t SystemCalls::SetCreationMask(mode_t mask) {
  // umask cannot only read: getting the old mask sets a new one, for every thread of the process.
  return ::umask(mask);
}

int SystemCalls::CurrentDirectory(char* buffer, std::size_t size) {
  return ::getcwd(buffer, size) != nullptr ? 0 : -1;
}

int SystemCalls::Signal(pid_t process, int signal) {
  return ::kill(process, signal);
}

int SystemCalls::IsTerminal(int fd) {
  return ::isatty(fd);
}

int SystemCalls::MonotonicTime(struct timespec* now) {
  return ::clock_gettime(CLOCK_MONOTONIC, now);
}

// Where the headers are older than the calls, the kernel may still have them.
#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif

int SystemCalls::OwnDescriptorTable() {
#ifdef SYS_close_range
  // Without the flag, the descriptors from 3 up would close for every thread that shares the
  // table.
  return static_cast<int>(::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE));
#else
  // The errno a kernel without the call gives, so callers meet one failure for both.
  errno = ENOSYS;
  return -1;
#endif
}

int SystemCalls::CloseFrom(int first) {
#ifdef SYS_close_range
  // Flags of 0 act on the table as it is, so threads sharing it lose these descriptors too.
  return static_cast<int>(::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U));
#else
  (void)first;
  errno = ENOSYS;
  return -1;
#endif
}

int SystemCalls::OpenThisProcess() {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int SystemCalls::CopyDescriptor(int processFd, int fd) {
#ifdef SYS_pidfd_getfd
  // The copy takes a free number of the calling thread's table, which may differ from fd.
  return static_cast<int>(::syscall(SYS_pidfd_getfd, processFd, fd, 0U));
#else
  (void)processFd;
  (void)fd;
  errno = ENOSYS;
  return -1;
#endif
}

SystemCalls& RealSystemCalls() {
  // Made at the first call, and only once even when threads race to it.
  static SystemCalls calls;
  return calls;
}

}  // namespace wrnidx
