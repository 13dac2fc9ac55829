#include "host/posix_host.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/directory_search.h"
#include "host/dos_path.h"
#include "host/file_table.h"
#include "host/path_resolver.h"
#include "host/posix_console.h"
#include "host/retry.h"
#include "host/system_host.h"
#include "host/temp_files.h"

namespace wrnidx {

namespace {

[[noreturn]] void FailToStart(SystemCalls& calls, int error);

class PosixHost final : public Host {
 public:
  PosixHost(SystemCalls& calls, int readAheadWorkers)
      : console_(calls),
        resolver_(calls, console_),
        searches_(calls, resolver_, console_, readAheadWorkers),
        files_(calls, resolver_, searches_, console_),
        calls_(calls) {}
  ~PosixHost() override { console_.Flush(); }

  // The host holds every buffer of the run. It is made with malloc, whose failure is a null
  // pointer, not an exception: with memory that tight there may be none left to throw one.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
  }
  static void operator delete(void* memory) noexcept { std::free(memory); }
  static void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

  void Print(TextView text) override { console_.Print(text); }
  File& CreateFile(TextView dosPath) override { return files_.Create(dosPath); }
  File& OpenFile(TextView dosPath) override { return files_.Open(dosPath); }
  bool Refill(File& file) override { return files_.Refill(file); }
  void Flush(File& file) override { files_.Flush(file); }
  void Seek(File& file, std::uint32_t offset) override { files_.Seek(file, offset); }
  void Close(File& file) override { files_.Close(file); }
  bool DeleteEmptyFile(TextView dosPath) override { return files_.DeleteEmptyFile(dosPath); }
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) override {
    return searches_.FindFirst(pattern, mask, search);
  }
  bool FindNext(DirSearch& search) override { return searches_.FindNext(search); }
  bool PeekNext(DirSearch& search, DirSearch& next) override {
    return searches_.PeekNext(search, next);
  }
  void ExpectSearch(TextView pattern, std::uint8_t mask, FileJob& job, int context) override {
    searches_.ExpectSearch(pattern, mask, job, context);
  }
  [[noreturn]] void ReportJobFailure(DirSearch& search, TextView dosPath) override {
    searches_.ReportJobFailure(search, dosPath);
  }
  void ShowProgress() override { console_.FlushIfLive(); }
  [[noreturn]] void FailToStart() override;
  void CurrentDirectory(TextRef fullPath) override { resolver_.CurrentDirectory(fullPath); }
  [[noreturn]] void FailFileOperation(TextView label, TextView dosPath, int dosCode) override {
    // Room for the current directory, which a cut path may name.
    BoundedText<kCurrentPathCapacity> hostPath;
    resolver_.HostPathOf(dosPath, hostPath);
    console_.Fail(label, dosPath, dosCode, hostPath, ErrorOfDosCode(dosCode));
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

void PosixHost::FailToStart() {
  wrnidx::FailToStart(calls_, ENOMEM);
}

bool PosixHost::CountLines(TextView dosPath, std::uint64_t& lines) {
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelOpen, resolved);
  int fd = RetryOnInterrupt([&] {
    return calls_.Open(resolved.directory.fd, resolved.name,
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  });
  if (fd < 0) {
    return false;
  }
  lines = 0;
  char buffer[kFileBufferSize];
  char last = '\n';
  ssize_t got;
  while ((got = RetryOnInterrupt([&] { return calls_.Read(fd, buffer, sizeof buffer); })) > 0) {
    const char* end = buffer + got;
    const char* at = buffer;
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
      ++lines;
      ++at;
    }
    last = end[-1];
  }
  calls_.Close(fd);
  lines += last != '\n' ? 1 : 0;
  return got == 0;
}

}  // namespace

std::unique_ptr<Host> MakePosixHost(SystemCalls& calls, int readAheadWorkers) {
  // Without room for its buffers the run cannot begin.
  std::unique_ptr<Host> host(new (std::nothrow) PosixHost(calls, readAheadWorkers));
  if (host == nullptr) {
    FailToStart(calls, ENOMEM);
  }
  return host;
}

void PrepareProcess() {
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
