#pragma once

#include <cstdint>

#include "host/file_slots.h"
#include "host/host.h"
#include "host/win32/console.h"
#include "host/win32/directory_search.h"
#include "host/win32/message_file.h"
#include "host/win32/path_resolver.h"
#include "host/win32/system.h"
#include "host/win32/text.h"

namespace wrnidx {

// The open files of the Windows host, each with its own 10240-byte buffer, opened by their
// long paths with the wide calls.
class Win32FileTable {
 public:
  Win32FileTable(Win32PathResolver& resolver, Win32DirectorySearches& searches,
                 Win32Console& console);

  // Opening and closing. An index file is written under a hidden temporary name beside it and
  // renamed over it on Close, so it is replaced whole or not at all, under the name it had,
  // letter case and all. A read-only one, a directory or a link in its place fail with code 5.
  File& Create(TextView dosPath);
  // As OpenMessageFile opens it; a file the read-ahead has opened is taken over with the bytes
  // already read.
  File& Open(TextView dosPath);
  // The entry `search` returned last, where its job has read and closed it: taken over with
  // no system call, for its Close to tell what the job met. nullptr where that is not so; the
  // caller opens it by its path.
  File* TakeJobRan(const DirSearch& search);
  // An index file gets its attributes and takes its real name.
  void Close(File& file) {
    FileSlot& slot = static_cast<FileSlot&>(file);
    if (!slot.jobRan) {
      CloseFile(file);
    } else if (LetGoOfJobRan(slot) != nullptr) {
      FailAtClose(slot);
    }
  }
  // Deletes the file only while it is an empty plain file that no process has open: it is
  // opened unshared, checked and deleted on that one handle.
  bool DeleteEmptyFile(TextView dosPath);
  // The number of lines of the file as it stands; false, and no failure, where none can be read.
  bool CountLines(TextView dosPath, std::uint64_t& lines);

  // The buffer's moves. An index file's bytes are gathered and written out when its larger
  // buffer is full, at a Seek and at the Close. A short write is continued; one that writes
  // nothing is a full disk.
  bool Refill(File& file);
  void Flush(File& file);
  void Seek(File& file, std::uint32_t offset);

 private:
  // How many bytes of an index file are written out at once: eight buffers, as on POSIX, so
  // that a run makes a write (a request to Wine's server there) for some 80 KB rather than
  // 10 KB. Measured (Wine's relay trace of 600 messages, as `make bench-windows` counts):
  // 4.19 to 4.20 Win32 calls a message a buffer at a time, 4.15 to 4.16 with eight.
  static constexpr std::size_t kGatheredBytes = 8 * kFileBufferSize;
  struct OpenFile : FileSlot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WidePath path;             // the file's own, or for an index file the one it replaces
    // An index file being written: its temporary file, its entry in Win32TempFiles and the
    // attributes it is to have.
    int tempEntry = -1;
    WidePath tempPath;
    DWORD finalAttributes = 0;
    // An index file's bytes, gathered a window of kFileBufferSize at a time: `bytes` is the
    // window, at `windowAt` here.
    char gathered[kGatheredBytes];
    std::size_t windowAt = 0;
  };

  OpenFile& TakeSlot(TextView label, TextView dosPath);
  // Close of a file that is open here.
  void CloseFile(File& file);
  // Ends the run with what the job of the file read ahead met (MetAtClose).
  [[noreturn]] void FailAtClose(FileSlot& slot);
  // Ends the run with what was met ahead with the file at `dosPath`.
  [[noreturn]] void FailMetAhead(const MetAhead& met, TextView dosPath, const WidePath& path);
  void Replace(OpenFile& slot);
  // Writes out the bytes an index file has gathered and begins to gather again.
  void WriteOut(OpenFile& slot);
  // The entry that stands at `path`, if any: its name's letter case and its attributes.
  bool FindExisting(const WidePath& path, WIN32_FIND_DATAW& existing);

  Win32PathResolver& resolver_;
  Win32DirectorySearches& searches_;
  Win32Console& console_;
  OpenFile files_[kMaxOpenFiles];
  // A message file read and closed by its job on a worker, as the caller opens it: it holds no
  // handle, and its path only where the job met a failure.
  OpenFile jobFile_;
  WidePath deletePath_;
};

}  // namespace wrnidx
