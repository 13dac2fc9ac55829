#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace wrnidx {

// The system calls the POSIX host makes, one verb each. Every verb returns what its system
// call returns and sets errno as it does, so a test can derive from this and make the Nth call
// of one verb fail exactly as the system would have.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  // openat(2): "open", or "create" when `flags` hold O_CREAT.
  virtual int Open(int directoryFd, const char* name, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* bytes, std::size_t count);
  virtual ssize_t Write(int fd, const void* bytes, std::size_t count);
  // lseek(2) to an absolute offset.
  virtual off_t Seek(int fd, off_t offset);
  virtual int Close(int fd);
  // unlinkat(2) of a file.
  virtual int Delete(int directoryFd, const char* name);
  // renameat(2) within one directory.
  virtual int Rename(int directoryFd, const char* from, const char* to);
  // getdents64(2): the entries of a directory, the "search" verb.
  virtual ssize_t ReadDirectory(int fd, void* buffer, std::size_t size);
  // fstatat(2); an empty name with AT_EMPTY_PATH is fstat(2) of `directoryFd` itself.
  virtual int StatAt(int directoryFd, const char* name, struct stat* info, int flags);
  // fcntl(2) F_SETLEASE.
  virtual int SetLease(int fd, int type);
};

// The system's own.
SystemCalls& RealSystemCalls();

}  // namespace wrnidx
