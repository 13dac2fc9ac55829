#include "fault_injection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "driver/program.h"
#include "host/posix_host.h"
#include "host/system_host.h"

namespace wrnidx {

std::string_view VerbName(Verb verb) {
  constexpr std::string_view kNames[] = {"create", "open",   "read",   "write", "seek",
                                         "close",  "delete", "search", "rename"};
  return kNames[static_cast<int>(verb)];
}

bool FaultySystemCalls::Fails(Verb verb) {
  if (calls_[static_cast<int>(verb)].fetch_add(1) + 1 != nth_ || verb != verb_) {
    return false;
  }
  errno = error_;
  return true;
}

int FaultySystemCalls::Open(int directoryFd, const char* name, int flags, mode_t mode) {
  // Directories are not files here, and neither is a reference held by O_PATH, which opens
  // nothing for reading or writing.
  bool file = (flags & (O_DIRECTORY | O_PATH)) == 0;
  if (file && Fails((flags & O_CREAT) != 0 ? Verb::kCreate : Verb::kOpen)) {
    return -1;
  }
  int fd = SystemCalls::Open(directoryFd, name, flags, mode);
  if (fd >= 0 && fd < kTrackedFds) {
    isFile_[fd] = file;
  }
  return fd;
}

ssize_t FaultySystemCalls::Read(int fd, void* bytes, std::size_t count) {
  return Fails(Verb::kRead) ? -1 : SystemCalls::Read(fd, bytes, count);
}

ssize_t FaultySystemCalls::Write(int fd, const void* bytes, std::size_t count) {
  return Fails(Verb::kWrite) ? -1 : SystemCalls::Write(fd, bytes, count);
}

off_t FaultySystemCalls::Seek(int fd, off_t offset) {
  return Fails(Verb::kSeek) ? -1 : SystemCalls::Seek(fd, offset);
}

int FaultySystemCalls::Close(int fd) {
  bool file = fd >= 0 && fd < kTrackedFds && isFile_[fd].exchange(false);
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
  return Fails(Verb::kDelete) ? -1 : SystemCalls::Delete(directoryFd, name);
}

int FaultySystemCalls::Rename(int directoryFd, const char* from, const char* to) {
  return Fails(Verb::kRename) ? -1 : SystemCalls::Rename(directoryFd, from, to);
}

ssize_t FaultySystemCalls::ReadDirectory(int fd, void* buffer, std::size_t size) {
  return Fails(Verb::kSearch) ? -1 : SystemCalls::ReadDirectory(fd, buffer, size);
}

ToolRun RunProgramWith(const std::string& directory, const std::vector<std::string>& words,
                       SystemCalls& calls, int readAheadWorkers,
                       const std::function<void()>& afterRun) {
  std::vector<const char*> argv;
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
  }
  return FinishTool(StartInChild(directory, ToolOutput::kCaptured, [&] {
    PrepareProcess();
    std::unique_ptr<Host> host = MakePosixHost(calls, readAheadWorkers);
    int status = RunProgram(*host, static_cast<int>(argv.size()), argv.data());
    host.reset();  // writes out the console
    if (afterRun) {
      afterRun();
    }
    _exit(status);
  }));
}

}  // namespace wrnidx
