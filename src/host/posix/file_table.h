#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/file_slots.h"
#include "host/host.h"
#include "host/posix/console.h"
#include "host/posix/directory_search.h"
#include "host/posix/file_operation.h"
#include "host/posix/path_resolver.h"
#include "host/posix/releaser.h"
#include "host/posix/system_calls.h"
#include "host/posix/write_behind.h"

namespace wrnidx {

// The open files of the POSIX host, each with its own 10240-byte buffer (an index file with
// larger ones, where its bytes are gathered before they are written out). The tool never has
// more than three open at once: the list file, a bag file and a message file. With a writer
// thread (WriteBehind) an index file's full buffers are written, and the file closed and
// replaced, behind the run: it fills a second buffer of its own meanwhile, and a bag file
// being closed behind the run keeps its slot until it is.
class FileTable final {
 public:
  // The temporary files hold their directories in `directories`. The old index files its
  // own exchanges replace (where the writer does not put the files in place) go to `releaser`.
  FileTable(SystemCalls& calls, SharedDirectories& directories, PathResolver& resolver,
            DirectorySearches& searches, PosixConsole& console, WriteBehind& writer,
            Releaser& releaser);

  // An index file is written under a hidden temporary name beside it and renamed over it on
  // Close, so it is replaced whole or not at all (index_file_create.cc). It is never replaced
  // through a symlink, onto a directory, device or FIFO, or when it is read-only: those fail with
  // code 5.
  File& Create(TextView dosPath);
  // A file the read-ahead has opened is taken over with the bytes already read.
  File& Open(TextView dosPath);
  // The entry `search` returned last, where its job has read and closed it: taken over with
  // no system call, for its Close to tell what the job met. nullptr where that is not so; the
  // caller opens it by its path.
  File* TakeJobRan(const DirSearch& search);
  bool Refill(File& file);
  void Flush(File& file);
  void Seek(File& file, std::uint32_t offset);
  // A file written behind the run is finished behind it too (see WriteBehind): the next
  // search, open, create or delete in its directory waits for it (WriteBehind::Settle), and
  // the end of the run for all.
  void Close(File& file) {
    FileSlot& slot = static_cast<FileSlot&>(file);
    if (!slot.jobRan) {
      CloseFile(file);
    } else if (LetGoOfJobRan(slot) != nullptr) {
      FailAtClose(slot);
    }
  }
  // Deletes the file only while it is an empty regular file that no process has open. Under a
  // write lease it is set aside under a hidden name first, out of the reach of a writer that
  // would open it by its name; a writer that had found it already holds it open once the lease
  // is given up, and a fresh lease then tells. A file that is to be indexed after all goes back
  // under its name and stays open, for Open to take; one gone already is passed over (true).
  bool DeleteEmptyFile(TextView dosPath);

 private:
  // How many bytes of an index file are written out at once: eight buffers, some 80 KB, so
  // that the list file, most of what a run writes, is written out in few calls, and most bag
  // files in one. Measured (under strace, one sitting): 10^4 messages in 30 directories, 346
  // writes a run a buffer at a time, 97 with eight; 10^5 in 300 directories, 3,510 and 970
  // (twelve buffers: 860). Each write behind the run is a hand-over to the writer, so the
  // futex calls fell with them: under strace 0.39 to 0.45 a message at 10^4, 0.11 to 0.19;
  // 10^5 without strace, medians of 7 runs, 12,700 futex calls a run and 5,600. Peak memory
  // at 10^5: 4.5 to 4.7 MB a buffer at a time, 5.0 to 5.3 with eight (5.2 to 5.5 with twelve).
  static constexpr std::size_t kGatheredBytes = 8 * kFileBufferSize;
  struct OpenFile : FileSlot {
    int fd = -1;
    bool readAhead = false;  // the descriptor goes back to the read-ahead when closed
    BoundedText<kHostPathCapacity> hostPath;
    // An index file being written: its temporary name and entry in TempFiles (which holds
    // the directory), and the name it replaces.
    int tempEntry = -1;
    char tempName[kHostNameCapacity + 32] = {};
    char finalName[kHostNameCapacity] = {};
    bool replaces = false;  // a file stood under its name when it was made
    // An index file's bytes are gathered in one of two buffers of kGatheredBytes, a window of
    // kFileBufferSize at a time (`bytes` is the window, at `windowAt` in the buffer), and
    // written out when the buffer is full, at a Seek and at the Close. Behind the run the
    // writer writes out one buffer while the other fills: which of the two fills, which the
    // writer still has, and whether its closing is still to be done.
    char gathered[2][kGatheredBytes];
    std::size_t windowAt = 0;
    DirectoryIdentity directory;
    int filling = 0;
    std::atomic<bool> written[2] = {};
    std::atomic<bool> closing{false};
  };
  // One more than the files open at once: a bag file closed behind the run holds its slot
  // until the writer has replaced it, while the next directory's is begun.
  static constexpr std::size_t kSlots = kMaxOpenFiles + 1;

  enum class Lease { kHeld, kInUse, kNone };
  static constexpr int kDeleteGone = -1;
  static constexpr int kDeleteLink = -2;

  OpenFile& TakeSlot(TextView label, TextView dosPath);
  // Close of a file that is open here.
  void CloseFile(File& file);
  // Ends the run with what the job of the file read ahead met (MetAtClose).
  [[noreturn]] void FailAtClose(FileSlot& slot);
  static void HostPathOfResolved(const ResolvedPath& path, TextRef hostPath);
  // The delete's steps. Each ends the run with kLabelDelete on a failure it cannot survive.
  // The file opened, or kDeleteGone or kDeleteLink.
  int OpenToDelete(TextView dosPath, const ResolvedPath& resolved);
  Lease TakeLease(int fd, TextView dosPath, const ResolvedPath& resolved);
  void ReleaseLease(int fd, bool leased);
  // kDone: deleted, or passed over as gone; kIndexed: left to the index.
  enum class DeleteResult { kDone, kIndexed, kLookAgain };
  // One look at the name and what follows from it; kLookAgain (only where `mayLookAgain`) when
  // another file took the name meanwhile.
  DeleteResult DeleteOnce(TextView dosPath, const ResolvedPath& resolved, bool mayLookAgain);
  DeleteResult DeleteSetAside(int fd, bool leased, const struct stat& opened, TextView dosPath,
                              const ResolvedPath& resolved, bool mayLookAgain);
  // True when it is back under its own name, false when kept beside the file that took it.
  bool PutBackSetAside(int fd, int entry, const char* hidden, TextView dosPath,
                       const ResolvedPath& resolved);
  // The descriptor of a file the delete leaves to the index, for Open of its path.
  void Keep(int fd, TextView dosPath, const ResolvedPath& path);
  File& AttachKept(OpenFile& slot);
  void DropKept();
  File& Attach(OpenFile& slot, int fd, bool writing, TextView dosPath, const ResolvedPath& path);
  [[noreturn]] void FailAt(TextView label, TextView dosPath, const ResolvedPath& path, int error);
  // Closes the file the delete opened; a close that fails ends the run as that file's.
  void CloseChecked(int fd, TextView dosPath, const ResolvedPath& resolved);
  // Closes `fd`, then fails as FailAt; `error` is taken before the close. A file set aside by
  // its delete is put back under its name (TempFiles::Abandon) before the run ends.
  [[noreturn]] void CloseAndFail(int fd, TextView label, TextView dosPath,
                                 const ResolvedPath& resolved, int error);
  // Access denied, with standard error telling `reason` instead of the system's words.
  [[noreturn]] void FailSaying(TextView label, TextView dosPath, const ResolvedPath& path,
                               TextView reason);
  // The operation `kind` on the slot's file, as it stands.
  FileOperation Operation(OpenFile& slot, FileOperation::Kind kind);
  // Carries it out now, ending the run if that fails.
  void CarryOutNow(OpenFile& slot, const FileOperation& op);
  void CloseNow(OpenFile& slot);
  // Writes out the bytes an index file has gathered, here or behind the run, and begins to
  // gather again at the start of a buffer.
  void WriteOut(OpenFile& slot);
  // Hands the bytes gathered to the writer, then the operation `then` (a seek or the close and
  // putting in place), and goes on in the other buffer.
  void HandToWriter(OpenFile& slot, FileOperation::Kind then, std::uint32_t offset);
  bool WritesBehind(const OpenFile& slot) const { return slot.writing && writer_.IsOn(); }
  // Ends the run with what was met ahead with the file at `dosPath`.
  [[noreturn]] void FailMetAhead(const MetAhead& met, TextView dosPath, TextView hostPath);
  // The file's host path; for a file read ahead, found when first asked for.
  TextView HostPathOf(OpenFile& slot);

  SystemCalls& calls_;
  SharedDirectories& directories_;
  PathResolver& resolver_;
  DirectorySearches& searches_;
  PosixConsole& console_;
  WriteBehind& writer_;
  Releaser& releaser_;
  OpenFile files_[kSlots];
  // A message file read and closed by its job on a worker, as the caller opens it: it holds no
  // descriptor, and the host path only where the job met a failure.
  OpenFile jobFile_;
  std::uint32_t processId_;
  mode_t creationMask_;  // the process's umask
  // Whom a file the run makes belongs to, until it is given away (see Create).
  uid_t runOwner_;
  gid_t runGroup_;
  int keptFd_ = -1;
  BoundedText<kDosPathCapacity> keptDosPath_;
  BoundedText<kHostPathCapacity> keptHostPath_;
};

}  // namespace wrnidx
