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

// Work the host may do on each message file a search returns, ahead of the caller and on
// another thread: it reads the file, whose first bytes `file` holds, reading on through
// `source`, and leaves in `output` all the caller is to write once it reaches the file. A read
// that fails gives the end of the file here; the host closes the file after the job, and the
// caller's Close of that file tells a failure of either. Jobs of one search run in any order,
// each in the `workspace` given. False when the output could not keep all the job found: the
// caller then reads the file itself, which the host opens afresh. The job keeps its own outputs
// and workspaces, as many as it says: the host runs it only where the outputs it may need at
// once and the workspaces of the threads it runs jobs on are among them.
//
// A job prints nothing once its source has ended (a Refill gave false): the caller prints what
// it printed and then, where a read failed there, the failure line, which is where reading the
// file on the caller's own thread stops printing.
class FileJob {
 public:
  virtual bool Run(int workspace, int output, TextView name, FileSource& source, File& file) = 0;

  const int outputs;
  const int workspaces;

 protected:
  FileJob(int outputCount, int workspaceCount) : outputs(outputCount), workspaces(workspaceCount) {}
  ~FileJob() = default;
};

// The search of a directory's message files that follows it, as a caller who searches each
// directory a search returns in turn plans it.
struct PlannedSearch {
  TextView pattern = "";
  std::uint8_t mask = 0;
  FileJob* job = nullptr;
};

// A caller that searches the files of each directory a search of directories returns, in turn:
// the host asks it for the search that follows a directory before that directory is returned,
// so that it may list and read that directory's files ahead while the caller is still at the
// one before.
class DirectoryPlanner {
 public:
  // `name` is the directory the search returns after the one it is returning now: false when
  // no search of its files follows, else that search in `next` (its pattern valid until the
  // caller searches it).
  virtual bool PlanNext(TextView name, PlannedSearch& next) = 0;

 protected:
  ~DirectoryPlanner() = default;
};

// What a caller does with the entries of a search, which the host may do ahead of it. With a
// job for its files, the caller promises to open each file the search returns (or delete it
// when it is empty) and close it again before it asks for the next entry; the host may then
// open and read the files ahead, and run the job on them. It learns their size only as empty
// (0) or not (at least 1), and does not report the read-only bit. With a planner, the host asks
// it for the search that follows each directory the search returns.
struct SearchAhead {
  FileJob* files = nullptr;
  DirectoryPlanner* directories = nullptr;
};

// One directory search. The host fills `name`, `size` and `attributes` for every entry it
// returns; `slot` is the host's own. In a search with a job for its files, `output` is the
// job's output of the entry's file (-1: the job did not run, or could not finish, and the
// caller reads the file itself). The caller opens and closes a file whose job ran all the same:
// the open makes no system call, and the close ends the run with a failed read of the job, else
// a failed close, as reading the file itself would have.
struct DirSearch {
  BoundedText<kEntryNameCapacity> name;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;
  int output = -1;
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
  // Opens the entry `search` returned last, in the directory it lists, as OpenFile of its path
  // would; REQUIRES: the search has not ended. A file whose job ran (`output`) is taken over
  // with no system call and gives no bytes: its Close tells what its job met.
  virtual File& OpenFile(const DirSearch& search) = 0;
  // Reading, as FileSource says; a failed read ends the run.
  bool Refill(File& file) override = 0;
  // Writing: takes the buffered bytes and empties the buffer. They are written out now, or
  // gathered with the next ones and written out with them, at the latest at Seek or Close.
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
  // What the caller does with the entries, which the host may do ahead of it, is `ahead`.
  virtual bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search,
                         SearchAhead ahead) = 0;
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
    return FindFirst(pattern, mask, search, SearchAhead{});
  }
  virtual bool FindNext(DirSearch& search) = 0;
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
