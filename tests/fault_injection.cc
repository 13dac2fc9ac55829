/*
 * Stands between the program under test and the real system calls, so that one chosen call can be
 * made to fail or to set off an action. An override first asks Fails, which filters by verb and
 * name prefix, counts, and sets errno; otherwise the call goes on to SystemCalls. Open, Close and
 * Duplicate also keep a set of file descriptors, under a mutex, because a bare number does not
 * tell a file from a directory. RunProgramWith drives the program through such calls in a child,
 * and a second double marks opens of one watched object.
 */
#include "fault_injection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "driver/program.h"
#include "host/posix/host.h"
#include "host/system_host.h"

namespace wrnidx {

namespace {

// The calling thread's table: 0, the first, unless it took one of its own.
thread_local int tTable = 0;
// Shared by the threads and incremented before use, so the tables taken are numbered from 1 and 0
// stays the first table's.
std::atomic<int> tablesTaken{0};

}  // namespace

int TableAwareCalls::OwnDescriptorTable() {
  const int result = SystemCalls::OwnDescriptorTable();
  // A failed call leaves the thread on the table it had, so its keys must not change.
  if (result == 0) {
    tTable = ++tablesTaken;
  }
  return result;
}

// Table 2 and descriptor 5 give 2 * 2^32 + 5 = 8589934597. The cast to unsigned keeps a negative
// descriptor's sign bits out of the table's half.
std::int64_t TableAwareCalls::DescriptorKey(int fd) {
  return (static_cast<std::int64_t>(tTable) << 32) | static_cast<std::uint32_t>(fd);
}

bool TableAwareCalls::InFirstTable() {
  return tTable == 0;
}

// Indexed by the enumerator's value, so the names must stand in the order of Verb.
std::string_view VerbName(Verb verb) {
  constexpr std::string_view kNames[kVerbCount] = {
      "create",   "open",    "read",      "write",  "seek",
      "close",    "delete",  "search",    "rename", "rename-noreplace",
      "stat",     "lease",   "duplicate", "getcwd", "chmod",
      "readlink", "console", "lock"};
  return kNames[static_cast<int>(verb)];
}

bool FaultySystemCalls::Fails(Verb verb, const char* name) {
  if (verb != verb_) {
    return false;
  }
  // Tested before counting, so calls that are filtered out do not use up a number. Once a prefix
  // is set, calls without a name never match.
  if (!prefix_.empty() && (name == nullptr || std::string_view(name).rfind(prefix_, 0) != 0)) {
    return false;
  }
  // fetch_add returns the old count: with nth_ at 3, the call that finds 2 is the one. The atomic
  // step gives that number to a single thread, and later calls pass through again.
  if (calls_[static_cast<int>(verb)].fetch_add(1) + 1 != nth_) {
    return false;
  }
  reached_.store(true);
  reachedElsewhere_.store(std::this_thread::get_id() != maker_);
  if (before_) {
    before_();
  }
  if (error_ == 0) {
    return false;
  }
  // Set after the action has run, since the action may change errno itself.
  errno = error_;
  return true;
}

int FaultySystemCalls::Open(int directoryFd, const char* name, int flags, mode_t mode) {
  // Directories are not files here, and neither is a reference held by O_PATH, which opens
  // nothing for reading or writing.
  bool file = (flags & (O_DIRECTORY | O_PATH)) == 0;
  if (file && Fails((flags & O_CREAT) != 0 ? Verb::kCreate : Verb::kOpen, name)) {
    return -1;
  }
  // A hold on what a name leads to without opening it looks at the name as a stat does.
  if ((flags & (O_DIRECTORY | O_PATH)) == O_PATH && Fails(Verb::kStat, name)) {
    return -1;
  }
  int fd = SystemCalls::Open(directoryFd, name, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(filesMutex_);
    if (file) {
      files_.insert(DescriptorKey(fd));
    } else {
      // The kernel reuses numbers, so a key left from an earlier file must not make this
      // descriptor count as one.
      files_.erase(DescriptorKey(fd));
    }
  }
  return fd;
}

ssize_t FaultySystemCalls::Read(int fd, void* bytes, std::size_t count) {
  return Fails(Verb::kRead) ? -1 : SystemCalls::Read(fd, bytes, count);
}

ssize_t FaultySystemCalls::Write(int fd, const void* bytes, std::size_t count) {
  bool console = fd == STDOUT_FILENO || fd == STDERR_FILENO;
  // Console output has its own count, so messages do not shift the number of a file write.
  return Fails(console ? Verb::kConsole : Verb::kWrite) ? -1 : SystemCalls::Write(fd, bytes, count);
}

off_t FaultySystemCalls::Seek(int fd, off_t offset) {
  return Fails(Verb::kSeek) ? -1 : SystemCalls::Seek(fd, offset);
}

int FaultySystemCalls::Close(int fd) {
  bool file = false;
  {
    std::lock_guard<std::mutex> lock(filesMutex_);
    // Erased before the real close: afterwards another thread could be given the same number, and
    // a late erase would drop its new entry. The lock ends here because the action in Fails may
    // itself call Open or Close, which take it.
    file = files_.erase(DescriptorKey(fd)) > 0;
  }
  if (file && Fails(Verb::kClose)) {
    // A failed close has released the descriptor all the same.
    int error = errno;
    SystemCalls::Close(fd);
    errno = error;
    return -1;
  }
  return SystemCalls::Close(fd);
}

int FaultySystemCalls::Delete(int directoryFd, const char* name) {
  return Fails(Verb::kDelete, name) ? -1 : SystemCalls::Delete(directoryFd, name);
}

int FaultySystemCalls::Rename(int directoryFd, const char* from, const char* to) {
  return Fails(Verb::kRename, from) ? -1 : SystemCalls::Rename(directoryFd, from, to);
}

int FaultySystemCalls::Exchange(int directoryFd, const char* from, const char* to) {
  return Fails(Verb::kRename, from) ? -1 : SystemCalls::Exchange(directoryFd, from, to);
}

int FaultySystemCalls::RenameNoReplace(int directoryFd, const char* from, const char* to) {
  return Fails(Verb::kRenameNoReplace, from) ? -1
                                             : SystemCalls::RenameNoReplace(directoryFd, from, to);
}

ssize_t FaultySystemCalls::ReadDirectory(int fd, void* buffer, std::size_t size) {
  return Fails(Verb::kSearch) ? -1 : SystemCalls::ReadDirectory(fd, buffer, size);
}

int FaultySystemCalls::StatAt(int directoryFd, const char* name, struct stat* info, int flags) {
  return Fails(Verb::kStat, name) ? -1 : SystemCalls::StatAt(directoryFd, name, info, flags);
}

ssize_t FaultySystemCalls::ReadLink(int directoryFd, const char* name, char* buffer,
                                    std::size_t size) {
  return Fails(Verb::kReadLink, name) ? -1 : SystemCalls::ReadLink(directoryFd, name, buffer, size);
}

int FaultySystemCalls::SetLease(int fd, int type) {
  return Fails(Verb::kLease) ? -1 : SystemCalls::SetLease(fd, type);
}

int FaultySystemCalls::Duplicate(int fd) {
  int copy = Fails(Verb::kDuplicate) ? -1 : SystemCalls::Duplicate(fd);
  if (copy >= 0) {
    std::lock_guard<std::mutex> lock(filesMutex_);
    // A copy is not tracked as a file, so closing it does not count as a "close".
    files_.erase(DescriptorKey(copy));
  }
  return copy;
}

int FaultySystemCalls::LockExclusive(int fd, bool wait) {
  return Fails(Verb::kLock) ? -1 : SystemCalls::LockExclusive(fd, wait);
}

int FaultySystemCalls::ChangeMode(int fd, mode_t mode) {
  return Fails(Verb::kChangeMode) ? -1 : SystemCalls::ChangeMode(fd, mode);
}

int FaultySystemCalls::CurrentDirectory(char* buffer, std::size_t size) {
  return Fails(Verb::kCurrentDirectory) ? -1 : SystemCalls::CurrentDirectory(buffer, size);
}

ToolRun RunProgramWith(const std::string& directory, const std::vector<std::string>& words,
                       SystemCalls& calls, HostThreads threads,
                       const std::function<void()>& afterRun) {
  std::vector<const char*> argv;
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
  }
  return FinishTool(StartInChild(directory, ToolOutput::kCaptured, [&] {
    PrepareProcess();
    std::unique_ptr<Host> host = MakePosixHost(calls, threads.readAheadWorkers,
                                               threads.writesBehind, threads.releasesBehind);
    int status = RunProgram(*host, static_cast<int>(argv.size()), argv.data());
    // _exit runs no destructors, so the host has to be destroyed by hand. Doing it before afterRun
    // also lets that see the calls made during teardown.
    host.reset();  // writes out the console
    if (afterRun) {
      afterRun();
    }
    _exit(status);
  }));
}

int OpenWatchingCalls::Open(int directoryFd, const char* name, int flags, mode_t mode) {
  int fd = SystemCalls::Open(directoryFd, name, flags, mode);
  struct stat info;
  // Compares device and inode rather than the name, so the object is recognised whatever path led
  // to it. If the mark cannot be written the child exits with 126, so that a missing mark is not
  // taken for no open.
  if (fd >= 0 && watching_ && (flags & O_PATH) == 0 && fstat(fd, &info) == 0 &&
      info.st_dev == watchedDevice_ && info.st_ino == watchedInode_ &&
      write(2, kOpenedMark.data(), kOpenedMark.size()) < 0) {
    _exit(126);
  }
  return fd;
}

void OpenWatchingCalls::Watch(const std::string& path) {
  struct stat info;
  // An empty path or a failed lstat leaves the earlier watch, if any, as it was.
  if (!path.empty() && lstat(path.c_str(), &info) == 0) {
    watchedDevice_ = info.st_dev;
    watchedInode_ = info.st_ino;
    watching_ = true;
  }
}

}  // namespace wrnidx
