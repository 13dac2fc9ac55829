#pragma once

#include <cstddef>
#include <cstdint>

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

  FileTable(SystemCalls& calls, PathResolver& resolver, PosixConsole& console);

  // An index file is replaced in place, never through a symlink or onto a device or FIFO.
  File& Create(TextView dosPath);
  File& Open(TextView dosPath);
  bool Refill(File& file);
  void Flush(File& file);
  void Seek(File& file, std::uint32_t offset);
  void Close(File& file);
  bool DeleteEmptyFile(TextView dosPath);

 private:
  struct OpenFile : File {
    int fd = -1;
    bool writing = false;
    BoundedText<kDosPathCapacity> dosPath;
    char buffer[kFileBufferSize];
  };

  OpenFile& TakeSlot(TextView label, TextView dosPath);
  File& Attach(OpenFile& slot, int fd, bool writing, TextView dosPath);

  SystemCalls& calls_;
  PathResolver& resolver_;
  PosixConsole& console_;
  OpenFile files_[kMaxOpenFiles];
};

}  // namespace wrnidx
