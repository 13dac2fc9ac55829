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
  // renameat2(2) with RENAME_NOREPLACE within one directory: fails with EEXIST where `to` is
  // taken.
  virtual int RenameNoReplace(int directoryFd, const char* from, const char* to);
  // renameat2(2) with RENAME_EXCHANGE within one directory: each name takes the other's file.
  virtual int Exchange(int directoryFd, const char* from, const char* to);
  // getdents64(2): the entries of a directory, the "search" verb.
  virtual ssize_t ReadDirectory(int fd, void* buffer, std::size_t size);
  // fstatat(2); an empty name with AT_EMPTY_PATH is fstat(2) of `directoryFd` itself.
  virtual int StatAt(int directoryFd, const char* name, struct stat* info, int flags);
  // readlinkat(2); an empty name reads the link `directoryFd` was opened on (O_PATH).
  virtual ssize_t ReadLink(int directoryFd, const char* name, char* buffer, std::size_t size);
  // fcntl(2) F_SETLEASE.
  virtual int SetLease(int fd, int type);
  // fcntl(2) F_DUPFD_CLOEXEC.
  virtual int Duplicate(int fd);
  // fchmod(2).
  virtual int ChangeMode(int fd, mode_t mode);
  // fchown(2).
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
  // flock(2) LOCK_EX, waiting for it unless `wait` is false (then EWOULDBLOCK where another
  // holds it).
  virtual int LockExclusive(int fd, bool wait);
  // getrlimit(2) of RLIMIT_NOFILE: the soft limit on open descriptors, or -1 and errno.
  virtual long OpenFileLimit();
  // umask(2): the previous mask; it cannot fail.
  virtual mode_t SetCreationMask(mode_t mask);
  // getcwd(3): 0 with the path in `buffer`, or -1 and errno (ERANGE: longer than `size`).
  virtual int CurrentDirectory(char* buffer, std::size_t size);
  // kill(2).
  virtual int Signal(pid_t process, int signal);
  // isatty(3): 1 for a terminal, else 0 and errno.
  virtual int IsTerminal(int fd);
  // clock_gettime(2) of CLOCK_MONOTONIC.
  virtual int MonotonicTime(struct timespec* now);
  // close_range(2) of every descriptor from 3 up, with CLOSE_RANGE_UNSHARE: the calling thread
  // takes a descriptor table of its own, which holds only descriptors 0 to 2.
  virtual int OwnDescriptorTable();
  // close_range(2) of every descriptor from `first` up.
  virtual int CloseFrom(int first);
  // pidfd_open(2) of this process.
  virtual int OpenThisProcess();
  // pidfd_getfd(2): a copy, in the calling thread's table, of descriptor `fd` of the process
  // `processFd` (as its first thread's table holds it).
  virtual int CopyDescriptor(int processFd, int fd);
};

// The system's own.
SystemCalls& RealSystemCalls();

}  // namespace wrnidx
