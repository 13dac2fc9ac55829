#include "host/posix/host.h"

#include <fcntl.h>
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <time.h>

#include <cerrno>
#include <climits>
#include <new>

#include "host/composed_host.h"
#include "host/dos_path.h"
#include "host/line_count.h"
#include "host/posix/console.h"
#include "host/posix/directory_search.h"
#include "host/posix/file_table.h"
#include "host/posix/path_resolver.h"
#include "host/posix/retry.h"
#include "host/posix/store_lock.h"
#include "host/posix/temp_files.h"
#include "host/posix/write_behind.h"
#include "host/system_host.h"

namespace wrnidx {

namespace {

[[noreturn]] void FailToStart(SystemCalls& calls, int error);

// Descriptors a run holds at most without read-ahead workers, beyond those open when it starts
// (measured, and held to by the descriptor-limit test): the root and the store directory, the
// store's listing and the copy its temporary list files keep, both list files, a directory's
// listing and the one listed ahead, the directory of a bag file and the bag file, a message,
// and the empty message a delete holds open.
constexpr long kIndexingDescriptors = 12;
// With workers, besides: the bag and list files the writer closes and replaces behind the run
// while the next ones are made, and the replaced file an exchange leaves to be closed later.
constexpr long kBehindDescriptors = 4;

// The read-ahead within the process's descriptor limit: its workers, and the files it may hold
// open at once, what is left of the limit once the indexing thread and the writer have what
// they can need. Where nothing is left, no workers: the run is the one-thread run.
struct ReadAheadRoom {
  int workers;
  std::size_t files;
};

ReadAheadRoom RoomForReadAhead(SystemCalls& calls, int workers) {
  constexpr std::size_t kAll = ReadAhead<PosixSlotLoader>::kMostFilesHeld;
  const long limit = workers > 0 ? calls.OpenFileLimit() : -1;
  if (limit < 0 || limit == LONG_MAX) {
    return {workers, kAll};
  }
  // Descriptors are given lowest first: the first free one counts those open already.
  const int first = RetryOnInterrupt(
      [&] { return calls.Open(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
  if (first < 0) {
    return {0, 0};
  }
  calls.Close(first);
  const long room = limit - first - kIndexingDescriptors - kBehindDescriptors;
  if (room <= 0) {
    return {0, 0};
  }
  return {workers, static_cast<std::size_t>(room) < kAll ? static_cast<std::size_t>(room) : kAll};
}

struct PosixParts {
  PosixParts(SystemCalls& systemCalls, int readAheadWorkers, bool writesBehind)
      : room(RoomForReadAhead(systemCalls, readAheadWorkers)),
        writer(systemCalls),
        console(systemCalls, &writer),
        resolver(systemCalls, console),
        searches(systemCalls, resolver, console, writer, room.workers, room.files),
        files(systemCalls, resolver, searches, console, writer),
        calls(systemCalls) {
    // Nothing has been changed yet: a run on the same store ends first.
    LockStore(systemCalls, console, resolver.CurrentFd(), resolver.CurrentHostPath());
    // The writer has a switch of its own; where the descriptor limit leaves the read-ahead no
    // room, it leaves none for what the writer holds behind the run either. The console and
    // the searches have the writer from their making and look to it only once it is on.
    if (writesBehind && (readAheadWorkers == 0 || room.workers > 0)) {
      writer.Begin();
    }
  }
  // Everything asked of the writer is done before the parts it works on go.
  ~PosixParts() {
    console.Flush();
    writer.Drain();
  }

  [[noreturn]] void Fail(TextView label, TextView dosPath, int dosCode) {
    // Room for the current directory, which a cut path may name.
    BoundedText<kCurrentPathCapacity> hostPath;
    resolver.HostPathOf(dosPath, hostPath);
    console.Fail(label, dosPath, dosCode, hostPath, ErrorOfDosCode(dosCode));
  }
  [[noreturn]] void FailSaying(TextView label, TextView dosPath, int dosCode, TextView pathNamed,
                               TextView reason) {
    BoundedText<kCurrentPathCapacity> hostPath;
    resolver.HostPathOf(pathNamed, hostPath);
    console.FailSaying(label, dosPath, dosCode, "", hostPath, reason);
  }
  [[noreturn]] void FailToStart() { wrnidx::FailToStart(calls, ENOMEM); }
  std::uint64_t Microseconds() {
    timespec now{};
    calls.MonotonicTime(&now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  }
  bool CountLines(TextView dosPath, std::uint64_t& lines);

  ReadAheadRoom room;
  WriteBehind writer;
  PosixConsole console;
  PathResolver resolver;
  DirectorySearches searches;
  FileTable files;
  SystemCalls& calls;
};

// The run cannot start: the failure line names the store, as far as it can be known.
[[noreturn]] void FailToStart(SystemCalls& calls, int error) {
  BoundedText<kHostPathCapacity> hostPath;
  BoundedText<kDosPathCapacity> dosPath;
  if (calls.CurrentDirectory(hostPath.bytes, kHostPathCapacity) == 0) {
    DosPathOfHostPath(hostPath, dosPath);
  } else {
    CopyText(hostPath, ".");
    CopyText(dosPath, ".");
  }
  PosixConsole console(calls);
  console.FailWithErrno(kLabelStart, dosPath, hostPath, error, false);
}

bool PosixParts::CountLines(TextView dosPath, std::uint64_t& lines) {
  ResolvedPath resolved;
  resolver.ResolvePath(dosPath, kLabelOpen, resolved);
  // A file closed there behind the run is in place first.
  writer.Settle(resolved.directory.identity.device, resolved.directory.identity.inode);
  int fd = RetryOnInterrupt([&] {
    return calls.Open(resolved.directory.fd, resolved.name,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  });
  if (fd < 0) {
    return false;
  }
  LineCount count;
  char buffer[kFileBufferSize];
  ssize_t got;
  while ((got = RetryOnInterrupt([&] { return calls.Read(fd, buffer, sizeof buffer); })) > 0) {
    count.Add(buffer, static_cast<std::size_t>(got));
  }
  // Only read, but a close that fails is told as that file's all the same.
  if (calls.Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    BoundedText<kHostPathCapacity> hostPath;
    resolver.HostPathOf(dosPath, hostPath);
    console.FailWithErrno(kLabelClose, dosPath, hostPath, error, false);
  }
  lines = count.Lines();
  return got == 0;
}

}  // namespace

std::unique_ptr<Host> MakePosixHost(SystemCalls& calls, int readAheadWorkers, bool writesBehind) {
  // Without room for its buffers the run cannot begin.
  std::unique_ptr<Host> host(
      new (std::nothrow) ComposedHost<PosixParts>(calls, readAheadWorkers, writesBehind));
  if (host == nullptr) {
    FailToStart(calls, ENOMEM);
  }
  return host;
}

void PrepareProcess() {
#if defined(M_ARENA_MAX)
  // Threads allocate only as they start one another, a few bytes each: they share the one
  // heap instead of each reserving a heap of its own with four system calls.
  ::mallopt(M_ARENA_MAX, 1);
#endif
  // A closed pipe on standard output must not end the run before the index is complete.
  ::signal(SIGPIPE, SIG_IGN);
  // The kernel tells a lease holder with SIGIO that another process wants the file; the
  // empty-file delete holds its lease for a moment only and needs no telling.
  ::signal(SIGIO, SIG_IGN);
  // A file-size limit makes a write fail with EFBIG, a full disk as far as the index goes,
  // instead of ending the process with its temporary files left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  TempFiles::InstallSignalHandlers();
}

std::unique_ptr<Host> MakeSystemHost() {
  return MakePosixHost();
}

}  // namespace wrnidx
