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

// Reading on in an open file.
class FileSource {
 public:
  // Once all buffered bytes are taken, fills the buffer with the next bytes of the file (start
  // 0); false, with nothing buffered, at its end.
  virtual bool Refill(File& file) = 0;

 protected:
  ~FileSource() = default;
};

// Attribute bits of a directory entry.
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeDirectory = 0x10;
inline constexpr std::uint8_t kAttributeArchive = 0x20;

inline constexpr std::size_t kEntryNameCapacity = 255;
// A DOS path the tool builds: a directory path, or a path built from one.
inline constexpr std::size_t kPathCapacity = 256;

// How many files a search may have read ahead at once; a job leaves its results in the output
// slot of its file, 0 to kJobSlots - 1.
inline constexpr int kJobSlots = 64;
// How many jobs may run at once, each in a workspace of its own, 0 to kJobWorkspaces - 1.
inline constexpr int kJobWorkspaces = 17;

// Work the host may do on each message file a search returns, ahead of the caller and on
// another thread: it reads the file, whose first bytes `file` holds, reading on through
// `source`, and leaves in its output `slot` all the caller is to write once it reaches the
// file. A read that fails gives the end of the file here; the host closes the file after the
// job, and FindNext tells the caller of a failure of either when it reaches that file. Jobs of one
// search run in any order, each in the `workspace` given; `context` is the one the caller gave with
// the search.
//
// A job prints nothing once its source has ended (a Refill gave false): the caller prints what
// it printed and then, where a read failed there, the failure line, which is where reading the
// file on the caller's own thread stops printing.
class FileJob {
 public:
  virtual void Run(int workspace, int slot, int context, TextView name, FileSource& source,
                   File& file) = 0;

 protected:
  ~FileJob() = default;
};

// One directory search. The host fills `name`, `size` and `attributes` for every entry it
// returns; `slot` is the host's own.
//
// A caller that sets `opensEach` promises to open each file the search returns (or delete it
// when it is empty) and close it again before it asks for the next entry. The host may then
// open and read the files ahead; it learns their size only as empty (0) or not (at least 1),
// and does not report the read-only bit. With a `job` as well, the host may run it on each file
// it reads ahead: `jobSlot` is then the output slot of the entry's file (-1: the job did not
// run, and the caller opens the file itself), and `jobFailed` tells that reading or closing
// it failed once the job had begun (ReportJobFailure ends the run with that failure).
struct DirSearch {
  BoundedText<kEntryNameCapacity> name;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;
  bool opensEach = false;
  FileJob* job = nullptr;
  int jobContext = 0;
  int jobSlot = -1;
  bool jobFailed = false;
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
class Host : public Console, public FileSource {
 public:
  // Creates (or replaces with an empty file) the file at `dosPath`, for writing.
  virtual File& CreateFile(TextView dosPath) = 0;
  // Opens the file at `dosPath` for reading; nothing is buffered yet.
  virtual File& OpenFile(TextView dosPath) = 0;
  // Reading, as FileSource says; a failed read ends the run.
  bool Refill(File& file) override = 0;
  // Writing: writes out the buffered bytes and empties the buffer.
  virtual void Flush(File& file) = 0;
  // Writes out what is buffered, then moves to `offset`.
  virtual void Seek(File& file, std::uint32_t offset) = 0;
  // Writes out what is buffered and releases the file and its buffer. A written file may be
  // finished and put in place behind the caller: a failure is told in its order all the same,
  // after what was asked before it and before anything asked after, and whatever of the host
  // looks at the file's directory next (a search, an open or a create there, a delete) sees
  // the file in place, as does anyone once the host has ended.
  virtual void Close(File& file) = 0;
  // Deletes the file at `dosPath` if it is still an empty regular file; true also when it is
  // gone already. Returns false, and leaves it alone, when it is no longer empty or is in use
  // (it is a message like any other then).
  virtual bool DeleteEmptyFile(TextView dosPath) = 0;
  // Directory search: true and the entry filled, or false when no (further) entry matches.
  virtual bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) = 0;
  virtual bool FindNext(DirSearch& search) = 0;
  // The entry the next FindNext of `search` will return, without returning it yet; false when
  // there is none, or when looking for it failed (FindNext then ends the run with that failure).
  virtual bool PeekNext(DirSearch& search, DirSearch& next) = 0;
  // The search of message files that will follow the current one, of the directory that
  // PeekNext has just given: the host may list and read its files ahead once it has the current
  // search's. It is taken up only by a FindFirst with the same pattern, mask, job and context.
  virtual void ExpectSearch(TextView pattern, std::uint8_t mask, FileJob& job, int context) = 0;
  // Ends the run with the failure met reading or closing the file the search returned last
  // (jobFailed), named `dosPath`.
  [[noreturn]] virtual void ReportJobFailure(DirSearch& search, TextView dosPath) = 0;
  // Ends the run before it has begun: there is no memory for what it needs.
  [[noreturn]] virtual void FailToStart() = 0;
  // Writes out what the console holds where a person watches it (a terminal); elsewhere it
  // goes on collecting bytes for a larger write.
  virtual void ShowProgress() = 0;
  // Drive letter, colon, backslash and the current directory's path, a..z upper-cased.
  virtual void CurrentDirectory(TextRef fullPath) = 0;
  // Writes out the console, prints "<label> : <dosPath>. Dos Error Code <n>" and ends the run.
  [[noreturn]] virtual void FailFileOperation(TextView label, TextView dosPath, int dosCode) = 0;
  // The same for a DOS path that would be longer than its `capacity`: the failure line names
  // `dosPath`, the path cut there, and standard error the whole path, `first`, a backslash and
  // `second`, in the host's terms, with that cause.
  [[noreturn]] virtual void FailPathTooLong(TextView label, TextView dosPath, int dosCode,
                                            TextView first, TextView second,
                                            std::size_t capacity) = 0;

  // Standard error, where the user is told what the console's fixed texts cannot say. Writes
  // "wrnidx: ", `line` and a line end at once; never fails as far as callers can tell.
  virtual void Tell(TextView line) = 0;
  // Whether standard error is a terminal, where a run ends with a summary line.
  virtual bool TellsTerminal() = 0;
  // Microseconds on a clock that never goes back, for the time a run takes.
  virtual std::uint64_t Microseconds() = 0;
  // The number of lines of the file at `dosPath` as it stands (a last line without its end
  // counts too); false, and no failure, when no file there can be read. A close that fails
  // ends the run as that file's.
  virtual bool CountLines(TextView dosPath, std::uint64_t& lines) = 0;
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

// Joins `first`, a backslash and `second` into `path`, as JoinPath does; where that would not fit
// in `path`, ends the run with `label` and `dosCode` on the path cut there (a cut path names
// another file), standard error naming the whole path.
inline void JoinPathOrFail(Host& host, TextRef path, TextView first, TextView second,
                           TextView label, int dosCode) {
  if (!JoinPath(path, first, second)) {
    host.FailPathTooLong(label, path, dosCode, first, second, path.capacity);
  }
}

// Writes the bytes of `text` up to its terminator.
inline void WriteText(Host& host, File& file, TextView text) {
  WriteBytes(host, file, text.data, Length(text));
}

}  // namespace wrnidx
