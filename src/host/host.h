#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Every line the tool writes, to a file or to the console, ends with CR LF.
inline constexpr char kLineEnd[] = "\r\n";
inline constexpr std::size_t kLineEndLength = 2;

// Every file is read or written through a buffer of this size that the host holds for it.
inline constexpr std::size_t kFileBufferSize = 10240;

// An open file as its callers see it: the host's buffer for it. A reader takes the bytes
// bytes[start, end) and asks Host::Refill for more once it has taken them all; a writer puts
// bytes at `end` (WriteBytes below) and the host writes them out when the buffer is full, on
// Seek and on Close. Valid from CreateFile or OpenFile until Close.
struct File {
  char* bytes = nullptr;  // kFileBufferSize bytes
  std::size_t start = 0;
  std::size_t end = 0;
};

// Attribute bits of a directory entry.
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeDirectory = 0x10;
inline constexpr std::uint8_t kAttributeArchive = 0x20;

inline constexpr std::size_t kEntryNameCapacity = 255;

// One directory search. The host fills `name`, `size` and `attributes` for every entry it
// returns; `slot` is the host's own.
//
// A caller that sets `opensEach` promises to open each file the search returns (or delete it
// when it is empty) and close it again before it asks for the next entry. The host may then
// open and read the files ahead; it learns their size only as empty (0) or not (at least 1),
// and does not report the read-only bit.
struct DirSearch {
  BoundedText<kEntryNameCapacity> name;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;
  bool opensEach = false;
  int slot = -1;
};

// DOS error codes reported for failed file operations.
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosDiskFull = 39;

// Labels of the failure line, one per file operation.
inline constexpr char kLabelCreate[] = "Cannot create file";
inline constexpr char kLabelOpen[] = "Cannot open file";
inline constexpr char kLabelRead[] = "Cannot read file";
inline constexpr char kLabelWrite[] = "Cannot write file";
inline constexpr char kLabelSeek[] = "Cannot set position in file";
inline constexpr char kLabelClose[] = "Cannot close file";
inline constexpr char kLabelDelete[] = "Cannot delete file";
inline constexpr char kLabelSearch[] = "Cannot search directory";
// An index file is written under a temporary name and renamed over its own when complete.
inline constexpr char kLabelReplace[] = "Cannot replace file";
inline constexpr char kLabelCurrentDirectory[] = "Cannot read current directory";
// The run could not begin in the store (no memory for its buffers).
inline constexpr char kLabelStart[] = "Cannot start in directory";

// The operating system as the tool sees it: DOS-style paths (drive, backslashes, names matched
// without regard to letter case). A call that returns has succeeded: every failure of a file
// operation ends the run through FailFileOperation.
class Host : public Console {
 public:
  // Creates (or replaces with an empty file) the file at `dosPath`, for writing.
  virtual File& CreateFile(TextView dosPath) = 0;
  // Opens the file at `dosPath` for reading; nothing is buffered yet.
  virtual File& OpenFile(TextView dosPath) = 0;
  // Reading: once all buffered bytes are taken, fills the buffer with the next bytes of the
  // file (start 0); false, with nothing buffered, at its end.
  virtual bool Refill(File& file) = 0;
  // Writing: writes out the buffered bytes and empties the buffer.
  virtual void Flush(File& file) = 0;
  // Writes out what is buffered, then moves to `offset`.
  virtual void Seek(File& file, std::uint32_t offset) = 0;
  // Writes out what is buffered and releases the file and its buffer.
  virtual void Close(File& file) = 0;
  // Deletes the file at `dosPath` if it is still an empty regular file; true also when it is
  // gone already. Returns false, and leaves it alone, when it is no longer empty or is in use
  // (it is a message like any other then).
  virtual bool DeleteEmptyFile(TextView dosPath) = 0;
  // Directory search: true and the entry filled, or false when no (further) entry matches.
  virtual bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) = 0;
  virtual bool FindNext(DirSearch& search) = 0;
  // Drive letter, colon, backslash and the current directory's path, a..z upper-cased.
  virtual void CurrentDirectory(TextRef fullPath) = 0;
  // Writes out the console, prints "<label> : <dosPath>. Dos Error Code <n>" and ends the run.
  [[noreturn]] virtual void FailFileOperation(TextView label, TextView dosPath, int dosCode) = 0;
};

// Puts `count` bytes into the file's buffer, writing it out each time it fills up.
inline void WriteBytes(Host& host, File& file, const char* bytes, std::size_t count) {
  while (count > kFileBufferSize - file.end) {
    std::size_t room = kFileBufferSize - file.end;
    std::memcpy(file.bytes + file.end, bytes, room);
    file.end = kFileBufferSize;
    host.Flush(file);
    bytes += room;
    count -= room;
  }
  std::memcpy(file.bytes + file.end, bytes, count);
  file.end += count;
}

// Writes the bytes of `text` up to its terminator.
inline void WriteText(Host& host, File& file, TextView text) {
  WriteBytes(host, file, text.data, Length(text));
}

}  // namespace wrnidx
