#pragma once

#include <cstddef>
#include <cstdint>

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Every line the tool writes, to a file or to the console, ends with CR LF.
inline constexpr char kLineEnd[] = "\r\n";
inline constexpr std::size_t kLineEndLength = 2;

// Every file is read or written through one of these; the tool has three for the whole run.
inline constexpr std::size_t kFileBufferSize = 10240;
struct FileBuffer {
  char bytes[kFileBufferSize];
  std::size_t start = 0;  // next byte to hand out (reading)
  std::size_t end = 0;    // bytes held
};

using FileId = int;

// Attribute bits of a directory entry.
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeDirectory = 0x10;
inline constexpr std::uint8_t kAttributeArchive = 0x20;

inline constexpr std::size_t kEntryNameCapacity = 255;

// One directory search. The host fills `name`, `size` and `attributes` for every entry it
// returns; `slot` is the host's own.
struct DirSearch {
  BoundedText<kEntryNameCapacity> name;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;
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
inline constexpr char kLabelCurrentDirectory[] = "Cannot read current directory";

// The operating system as the tool sees it: DOS-style paths (drive, backslashes, names matched
// without regard to letter case). A call that returns has succeeded: every failure of a file
// operation ends the run through FailFileOperation.
class Host : public Console {
 public:
  // Creates (or replaces with an empty file) the file at `dosPath`; the buffer is attached.
  virtual FileId CreateFile(TextView dosPath, FileBuffer& buffer) = 0;
  virtual FileId OpenFile(TextView dosPath, FileBuffer& buffer) = 0;
  // Write collects bytes in the attached buffer; Seek and Close write it out first.
  virtual void Write(FileId file, const char* bytes, std::size_t count) = 0;
  // Up to `count` bytes straight from the file; 0 only at its end. Readers go through
  // NextByte below, which refills the attached buffer with it.
  virtual std::size_t Read(FileId file, char* bytes, std::size_t count) = 0;
  virtual void Seek(FileId file, std::uint32_t offset) = 0;
  virtual void Close(FileId file) = 0;
  // Deletes the file at `dosPath` if it is still an empty regular file. Returns false, and
  // leaves it alone, when it is no longer empty (it is a message like any other then).
  virtual bool DeleteEmptyFile(TextView dosPath) = 0;
  // Directory search: true and the entry filled, or false when no (further) entry matches.
  virtual bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) = 0;
  virtual bool FindNext(DirSearch& search) = 0;
  // Drive letter, colon, backslash and the current directory's path, a..z upper-cased.
  virtual void CurrentDirectory(TextRef fullPath) = 0;
  // Writes out the console, prints "<label> : <dosPath>. Dos Error Code <n>" and ends the run.
  [[noreturn]] virtual void FailFileOperation(TextView label, TextView dosPath, int dosCode) = 0;
};

// The next byte of a file opened with OpenFile (0 to 255), or -1 at its end.
inline int NextByte(Host& host, FileId file, FileBuffer& buffer) {
  if (buffer.start == buffer.end) {
    buffer.start = 0;
    buffer.end = host.Read(file, buffer.bytes, kFileBufferSize);
    if (buffer.end == 0) {
      return -1;
    }
  }
  return static_cast<unsigned char>(buffer.bytes[buffer.start++]);
}

// Writes the bytes of `text` up to its terminator.
inline void WriteText(Host& host, FileId file, TextView text) {
  host.Write(file, text.data, Length(text));
}

}  // namespace wrnidx
