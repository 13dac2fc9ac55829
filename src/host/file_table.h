#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "host/directory_search.h"
#include "host/host.h"
#include "host/path_resolver.h"
#include "host/posix_console.h"
#include "host/system_calls.h"

namespace wrnidx {

// The open files of the POSIX host, each with its own 10240-byte buffer. The tool never has
// more than three open at once: the list file, a bag file and a message file.
class FileTable {
 public:
  static constexpr std::size_t kMaxOpenFiles = 3;

  FileTable(SystemCalls& calls, PathResolver& resolver, DirectorySearches& searches,
            PosixConsole& console);

  // An index file is written under a hidden temporary name beside it and renamed over it on
  // Close, so it is replaced whole or not at all. It is never replaced through a symlink, onto
  // a directory, device or FIFO, or when it is read-only: those fail with code 5.
  File& Create(TextView dosPath);
  // A file the read-ahead has opened is taken over with the bytes already read.
  File& Open(TextView dosPath);
  bool Refill(File& file);
  void Flush(File& file);
  void Seek(File& file, std::uint32_t offset);
  void Close(File& file);
  // Deletes the file only while it is an empty regular file that no process has open; a
  // write lease makes that check and the unlink one step that no writer can slip into.
  bool DeleteEmptyFile(TextView dosPath);

 private:
  struct OpenFile : File {
    int fd = -1;
    bool writing = false;
    int pendingReadError = 0;  // met by the read-ahead; the first Refill fails with it
    bool atEnd = false;        // the read-ahead saw the end: the first Refill gives nothing
    bool readAhead = false;    // the descriptor goes back to the read-ahead when closed
    BoundedText<kDosPathCapacity> dosPath;
    BoundedText<kHostPathCapacity> hostPath;
    // An index file being written: its temporary name and entry in TempFiles (which holds
    // the directory), and the name it replaces.
    int tempEntry = -1;
    char tempName[kHostNameCapacity + 32] = {};
    char finalName[kHostNameCapacity] = {};
    char buffer[kFileBufferSize];
  };

  OpenFile& TakeSlot(TextView label, TextView dosPath);
  File& Attach(OpenFile& slot, int fd, bool writing, TextView dosPath, const ResolvedPath& path);
  [[noreturn]] void FailAt(TextView label, TextView dosPath, const ResolvedPath& path, int error,
                           int dosCode = 0);
  void Replace(OpenFile& slot);
  // The file's host path; for a file read ahead, found when first asked for.
  TextView HostPathOf(OpenFile& slot);

  SystemCalls& calls_;
  PathResolver& resolver_;
  DirectorySearches& searches_;
  PosixConsole& console_;
  OpenFile files_[kMaxOpenFiles];
  long processId_;
  mode_t creationMask_;  // the process's umask
};

}  // namespace wrnidx
