/*
 * Forwards each verb straight to its system call and keeps no state. Nothing is retried or looped
 * here, so EINTR and short reads or writes reach the caller as they are.
 */
#include "host/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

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
  // With flags 0 a directory is refused, and a symbolic link is itself removed, not its target.
  return ::unlinkat(directoryFd, name, 0);
}

int SystemCalls::Rename(int directoryFd, const char* from, const char* to) {
  // An existing `to` is replaced in one step, so its name never goes missing.
  return ::renameat(directoryFd, from, directoryFd, to);
}

ssize_t SystemCalls::ReadDirectory(int fd, void* buffer, std::size_t size) {
  // Continues from the descriptor's position; 0 means no entries are left.
  return ::getdents64(fd, buffer, size);
}

int SystemCalls::StatAt(int directoryFd, const char* name, struct stat* info, int flags) {
  return ::fstatat(directoryFd, name, info, flags);
}

int SystemCalls::SetLease(int fd, int type) {
  return ::fcntl(fd, F_SETLEASE, type);
}

SystemCalls& RealSystemCalls() {
  // Built on the first call, even if threads race to it, then shared by every caller.
  static SystemCalls calls;
  return calls;
}

}  // namespace wrnidx
