#include "host/posix/host.h"

#include <fcntl.h>
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "host/dos_path.h"
#include "host/failure_message.h"
#include "host/line_count.h"
#include "host/posix/console.h"
#include "host/posix/directory_search.h"
#include "host/posix/file_table.h"
#include "host/posix/path_resolver.h"
#include "host/posix/releaser.h"
#include "host/posix/retry.h"
#include "host/posix/shared_directories.h"
#include "host/posix/slot_loader.h"
#include "host/posix/store_lock.h"
#include "host/posix/temp_files.h"
#include "host/posix/write_behind.h"
#include "host/read_ahead_cores.h"
#include "host/system_host.h"

namespace wrnidx {

namespace {

[[noreturn]] void FailToStart(SystemCalls& calls, int error);

// Descriptors a run holds at most without read-ahead workers, beyond those open when it starts
// (measured, and held to by the descriptor-limit test): the root and the store directory, the
// store's listing and the copy its temporary list files keep, both list files, a directory's
// listing and the one listed ahead, the directory of a bag file and the bag file, a message,
// and the empty message a delete holds open. A directory listed ahead is opened once for its
// listing, its bag file and the temporary file's entry (SharedDirectories).
constexpr long kIndexingDescriptors = 12;
// Behind it: the replaced file an exchange holds while it hands it to the releaser, besides
// the replaced files the releaser holds while it closes them; and with the writer, the bag and
// list files it closes and replaces behind the run while the next ones are made.
constexpr long kHandedDescriptors = 1;
constexpr long kWriterDescriptors = 3;
constexpr long kBehindDescriptors =
    kWriterDescriptors + kHandedDescriptors + static_cast<long>(Releaser::kHeld);

// The read-ahead within the process's descriptor limit: its workers, and the files it may hold
// open at once, what is left of the limit once the indexing thread, the writer and the
// releaser have what they can need; and the replaced files the releaser may hold. Where nothing
// is left for the workers, none: the run is the one-thread run, with its releaser holding what
// the limit leaves beyond the indexing thread's, down to nothing (each closed as it goes).
struct ReadAheadRoom {
  int workers;
  std::size_t files;
  std::size_t released;
};

ReadAheadRoom RoomForReadAhead(SystemCalls& calls, int workers, bool writesBehind,
                               bool releasesBehind) {
  constexpr std::size_t kAll = ReadAhead<PosixSlotLoader>::kMostFilesHeld;
  const std::size_t released = releasesBehind ? Releaser::kHeld : 0;
  const long limit = workers > 0 || releasesBehind ? calls.OpenFileLimit() : -1;
  if (limit < 0 || limit == LONG_MAX) {
    return {workers, kAll, released};
  }
  // Descriptors are given lowest first: the first free one counts those open already.
  const int first = RetryOnInterrupt(
      [&] { return calls.Open(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
  if (first < 0) {
    return {0, 0, 0};
  }
  calls.Close(first);
  const long spare = limit - first - kIndexingDescriptors;
  const long room = spare - kBehindDescriptors;
  if (workers > 0 && room > 0) {
    return {workers, static_cast<std::size_t>(room) < kAll ? static_cast<std::size_t>(room) : kAll,
            released};
  }
  // The writer is on here only where no workers were asked for (see PosixHost).
  const long held =
      spare - kHandedDescriptors - (writesBehind && workers == 0 ? kWriterDescriptors : 0);
  return {0, 0, releasesBehind && held > 0 ? static_cast<std::size_t>(held) : 0};
}

// The POSIX host: its parts, each doing one job, built whole in this order. The host holds
// every buffer of the run. It is made with malloc, whose failure is a null pointer, not an
// exception: with memory that tight there may be none left to throw one.
class PosixHost final : public Host {
 public:
  PosixHost(SystemCalls& systemCalls, int readAheadWorkers, bool writesBehind, bool releasesBehind)
      : room_(RoomForReadAhead(systemCalls, readAheadWorkers, writesBehind, releasesBehind)),
        releaser_(systemCalls, room_.released, room_.workers == 0),
        directories_(systemCalls),
        writer_(systemCalls, releaser_),
        console_(systemCalls, &writer_),
        resolver_(systemCalls, directories_, console_),
        searches_(systemCalls, directories_, resolver_, console_, writer_, room_.workers,
                  room_.files),
        files_(systemCalls, directories_, resolver_, searches_, console_, writer_, releaser_),
        calls_(systemCalls) {
    // Nothing has been changed yet: a run on the same store ends first.
    LockStore(systemCalls, console_, resolver_.CurrentFd(), resolver_.CurrentHostPath());
    // The writer has a switch of its own; where the descriptor limit leaves the read-ahead no
    // room, it leaves none for what the writer holds behind the run either. The console and
    // the searches have the writer from their making and look to it only once it is on.
    if (writesBehind && (readAheadWorkers == 0 || room_.workers > 0)) {
      writer_.Begin();
    }
  }
  // Everything asked of the writer is done before the parts it works on go.
  ~PosixHost() override {
    console_.Flush();
    writer_.Drain();
  }

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
  }
  static void operator delete(void* memory) noexcept { std::free(memory); }
  static void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

  void Print(TextView text) override { console_.Print(text); }
  File& CreateFile(TextView dosPath) override { return files_.Create(dosPath); }
  File& OpenFile(TextView dosPath) override { return files_.Open(dosPath); }
  File& OpenFile(const DirSearch& search) override {
    return OpenSearchEntry(*this, files_, searches_, search);
  }
  bool Refill(File& file) override { return files_.Refill(file); }
  void Flush(File& file) override { files_.Flush(file); }
  void Seek(File& file, std::uint32_t offset) override { files_.Seek(file, offset); }
  void Close(File& file) override { files_.Close(file); }
  bool DeleteEmptyFile(TextView dosPath) override { return files_.DeleteEmptyFile(dosPath); }
  using Host::FindFirst;
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search,
                 SearchAhead ahead) override {
    return searches_.FindFirst(pattern, mask, search, ahead);
  }
  bool FindNext(DirSearch& search) override { return searches_.FindNext(search); }
  void ShowProgress() override { console_.FlushIfLive(); }
  [[noreturn]] void FailToStart() override { wrnidx::FailToStart(calls_, ENOMEM); }
  void CurrentDirectory(TextRef fullPath) override { resolver_.CurrentDirectory(fullPath); }
  [[noreturn]] void FailFileOperation(TextView label, TextView dosPath, int dosCode) override {
    // Room for the current directory, which a cut path may name.
    BoundedText<kCurrentPathCapacity> hostPath;
    resolver_.HostPathOf(dosPath, hostPath);
    console_.Fail(label, dosPath, dosCode, hostPath, ErrorOfDosCode(dosCode));
  }
  [[noreturn]] void FailPathTooLong(TextView label, TextView dosPath, int dosCode, TextView first,
                                    TextView second, std::size_t capacity) override {
    BoundedText<2 * kPathCapacity + 2> whole;
    JoinPath(whole, first, second);
    BoundedText<64> reason;
    WritePathTooLong(reason, capacity);
    BoundedText<kCurrentPathCapacity> hostPath;
    resolver_.HostPathOf(whole, hostPath);
    console_.FailSaying(label, dosPath, dosCode, "", hostPath, reason);
  }
  void Tell(TextView line) override { console_.Tell(line); }
  bool TellsTerminal() override { return console_.ErrorIsTerminal(); }
  std::uint64_t Microseconds() override {
    timespec now{};
    calls_.MonotonicTime(&now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  }
  bool CountLines(TextView dosPath, std::uint64_t& lines) override;

 private:
  ReadAheadRoom room_;
  // Closes what the writer and the file table hand it, and goes once both have: the end of
  // the run waits for every close.
  Releaser releaser_;
  // Below every part that works in a directory, and so the last to go of those.
  SharedDirectories directories_;
  WriteBehind writer_;
  PosixConsole console_;
  PathResolver resolver_;
  DirectorySearches searches_;
  FileTable files_;
  SystemCalls& calls_;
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

bool PosixHost::CountLines(TextView dosPath, std::uint64_t& lines) {
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelOpen, resolved);
  // A file closed there behind the run is in place first.
  writer_.Settle(resolved.directory.identity.device, resolved.directory.identity.inode);
  int fd = RetryOnInterrupt([&] {
    return calls_.Open(resolved.directory.fd, resolved.name,
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  });
  if (fd < 0) {
    return false;
  }
  LineCount count;
  char buffer[kFileBufferSize];
  ssize_t got;
  while ((got = RetryOnInterrupt([&] { return calls_.Read(fd, buffer, sizeof buffer); })) > 0) {
    count.Add(buffer, static_cast<std::size_t>(got));
  }
  // Only read, but a close that fails is told as that file's all the same.
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    BoundedText<kHostPathCapacity> hostPath;
    resolver_.HostPathOf(dosPath, hostPath);
    console_.FailWithErrno(kLabelClose, dosPath, hostPath, error, false);
  }
  lines = count.Lines();
  return got == 0;
}

}  // namespace

std::unique_ptr<Host> MakePosixHost(SystemCalls& calls, int readAheadWorkers, bool writesBehind,
                                    bool releasesBehind) {
  // Without room for its buffers the run cannot begin.
  std::unique_ptr<Host> host(new (std::nothrow)
                                 PosixHost(calls, readAheadWorkers, writesBehind, releasesBehind));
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
  // The workers and the writer as the processors the run may use want them.
  const int cores = CoresOfRun();
  return MakePosixHost(RealSystemCalls(), ReadAheadWorkersOn(cores, kReadAheadWorkers),
                       WritesBehindOn(cores), true);
}

}  // namespace wrnidx
