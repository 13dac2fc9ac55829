/*
 * Serves the run's files from a fixed set of slots. Open tries three sources in turn: the file
 * read ahead, the descriptor a delete kept, and last the path itself. Refill reads into a slot's
 * buffer, while Flush, Seek and CloseFile turn an index file's gathered bytes into FileOperation
 * values. WritesBehind decides whether those are carried out at once by CarryOutNow or queued by
 * HandToWriter. The writer works on the slot's own buffers and names, so a buffer or slot is used
 * again only once its atomic flag is clear.
 */
#include "host/posix/file_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/dos_error.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"

namespace wrnidx {

void FileTable::HostPathOfResolved(const ResolvedPath& path, TextRef hostPath) {
  CopyText(hostPath, path.directory.hostPath);
  AppendHostName(hostPath, path.name, std::strlen(path.name));
}

FileTable::FileTable(SystemCalls& calls, SharedDirectories& directories, PathResolver& resolver,
                     DirectorySearches& searches, PosixConsole& console, WriteBehind& writer,
                     Releaser& releaser)
    : calls_(calls),
      directories_(directories),
      resolver_(resolver),
      searches_(searches),
      console_(console),
      writer_(writer),
      releaser_(releaser),
      processId_(static_cast<std::uint32_t>(::getpid())),
      creationMask_(calls.SetCreationMask(0)),
      runOwner_(::geteuid()),
      runGroup_(::getegid()) {
  // The umask can be read only by setting it, so the initializer list set it to 0 to learn it.
  // Without this line the process would go on creating files with no permission bits masked.
  calls_.SetCreationMask(creationMask_);
  MakeJobRanSlot(jobFile_);
}

// A slot with `inUse` false but `closing` set still belongs to the writer and is passed over. If
// no slot is free but one is closing, this waits for it and scans again; if all are in use,
// waiting could not help and the run fails with EMFILE.
FileTable::OpenFile& FileTable::TakeSlot(TextView label, TextView dosPath) {
  for (;;) {
    OpenFile* closing = nullptr;
    for (OpenFile& slot : files_) {
      if (!slot.inUse) {
        // The acquire load keeps the reuse of the slot's fields from moving ahead of the check
        // that the writer is done with them.
        if (!slot.closing.load(std::memory_order_acquire)) {
          slot.filling = 0;
          return slot;
        }
        closing = &slot;
      }
    }
    if (closing == nullptr) {
      break;
    }
    writer_.AwaitClear(closing->closing);
  }
  BoundedText<kHostPathCapacity> hostPath;
  resolver_.HostPathOf(dosPath, hostPath);
  console_.Fail(label, dosPath, kDosTooManyOpenFiles, hostPath, EMFILE);
}

void FileTable::FailAt(TextView label, TextView dosPath, const ResolvedPath& path, int error) {
  BoundedText<kHostPathCapacity> hostPath;
  HostPathOfResolved(path, hostPath);
  console_.FailWithErrno(label, dosPath, hostPath, error, false);
}

void FileTable::FailSaying(TextView label, TextView dosPath, const ResolvedPath& path,
                           TextView reason) {
  BoundedText<kHostPathCapacity> hostPath;
  HostPathOfResolved(path, hostPath);
  console_.FailSaying(label, dosPath, kDosAccessDenied, "", hostPath, reason);
}

void FileTable::FailMetAhead(const MetAhead& met, TextView dosPath, TextView hostPath) {
  console_.FailWithErrno(LabelOf(met), dosPath, hostPath, met.error, false);
}

TextView FileTable::HostPathOf(OpenFile& slot) {
  // An empty path marks one not looked up yet, as Open leaves it; once filled in, it is reused.
  if (slot.readAhead && slot.hostPath.bytes[0] == '\0') {
    searches_.HostPathOfReadAhead(slot.hostPath);
  }
  return slot.hostPath;
}

File& FileTable::Attach(OpenFile& slot, int fd, bool writing, TextView dosPath,
                        const ResolvedPath& path) {
  OccupySlot(slot, writing, dosPath);
  if (writing) {
    slot.bytes = slot.gathered[slot.filling];
  }
  slot.windowAt = 0;
  slot.fd = fd;
  // HandToWriter passes this identity with each operation it queues, which lets Settle wait for
  // the work pending in one directory.
  slot.directory = path.directory.identity;
  slot.readAhead = false;
  HostPathOfResolved(path, slot.hostPath);
  return slot;
}

File& FileTable::Open(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelOpen, dosPath);
  ReadAheadSlot* ahead = searches_.TakeReadAhead(dosPath);
  LoadedFile taken = kNoFile;
  const HandOver handOver = TakeOverLoaded(slot, ahead, dosPath, taken);
  if (handOver == HandOver::kOpenFailed) {
    BoundedText<kHostPathCapacity> hostPath;
    searches_.HostPathOfReadAhead(hostPath);
    FailMetAhead(ahead->met, dosPath, hostPath);
  }
  if (handOver == HandOver::kTaken) {
    slot.fd = static_cast<int>(taken);
    slot.readAhead = true;
    slot.hostPath.bytes[0] = '\0';  // spelled out only if it is ever needed
    return slot;
  }
  // Otherwise an empty file that was not deleted may be one the delete kept open.
  if (keptFd_ >= 0) {
    // The kept descriptor serves only the next open that gets this far: the same path takes it
    // over, another path has it closed.
    if (SameText(dosPath, keptDosPath_)) {
      return AttachKept(slot);
    }
    DropKept();
  }
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelOpen, resolved);
  // This has to come before the open: an index file still being finished behind the run has its
  // new contents under the temporary name, and its own name may still lead to the old file.
  writer_.Settle(resolved.directory.identity.device, resolved.directory.identity.inode);
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd =
      OpenEntry(calls_, resolved.directory.fd, resolved.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FailAt(kLabelOpen, dosPath, resolved, errno);
  }
  struct stat opened;
  // With an empty name and AT_EMPTY_PATH the descriptor itself is examined, so the check holds for
  // the file opened even if its name has since gone to another.
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &opened, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    CloseAndFail(fd, kLabelOpen, dosPath, resolved, error);
  }
  if (!S_ISREG(opened.st_mode)) {
    CloseAndFail(fd, kLabelOpen, dosPath, resolved, EACCES);
  }
  return Attach(slot, fd, false, dosPath, resolved);
}

File* FileTable::TakeJobRan(const DirSearch& search) {
  const ReadAheadSlot* ahead = searches_.JobRanReturned(search);
  if (ahead == nullptr || jobFile_.inUse) {
    return nullptr;
  }
  if (TakeOverJobRan(jobFile_, *ahead, searches_.DirectoryOf(search))) {
    // Filled in now because FailAtClose passes `hostPath` on as it stands, without going through
    // HostPathOf.
    searches_.HostPathOfReadAhead(jobFile_.hostPath);
  }
  return &jobFile_;
}

bool FileTable::Refill(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  // A failure met ahead is told before the end of the file is considered, so that it cannot pass
  // for a normal end.
  if (const MetAhead* met = MetAtRefill(slot)) {
    FailMetAhead(*met, slot.dosPath, HostPathOf(slot));
  }
  if (RefillEnds(slot)) {
    return false;
  }
  ssize_t got = RetryOnInterrupt([&] { return calls_.Read(slot.fd, slot.bytes, kFileBufferSize); });
  // FailWithErrno does not return, so the cast to an unsigned size below never sees a negative
  // count.
  if (got < 0) {
    int error = errno;
    console_.FailWithErrno(kLabelRead, slot.dosPath, HostPathOf(slot), error, false);
  }
  slot.start = 0;
  slot.end = static_cast<std::size_t>(got);
  return got > 0;
}

// The operation points at the slot's buffer and names instead of holding copies, so the slot must
// stay as it is until the operation is done.
FileOperation FileTable::Operation(OpenFile& slot, FileOperation::Kind kind) {
  FileOperation op;
  op.kind = kind;
  op.fd = slot.fd;
  // An index file's bytes from the start of the buffer they are gathered in.
  op.bytes = slot.bytes - slot.windowAt;
  // With `windowAt` at 20480 and `end` at 100, the write starts 20480 bytes before the window and
  // covers 20580 bytes.
  op.count = slot.windowAt + slot.end;
  op.tempEntry = slot.tempEntry;
  op.tempName = slot.tempName;
  op.finalName = slot.finalName;
  op.replaces = slot.replaces;
  op.dosPath = slot.dosPath;
  op.hostPath = slot.hostPath;  // an index file's; a file read ahead has it found on a failure
  return op;
}

void FileTable::CarryOutNow(OpenFile& slot, const FileOperation& op) {
  FileOperationFailure failure;
  // Stays -1 unless CarryOut exchanges an index file with the old one. Where the releaser holds
  // nothing, null is passed instead, no hold is opened, and the delete alone lets go of the old
  // file.
  int replaced = -1;
  if (!CarryOut(calls_, op, failure, releaser_.Holds() ? &replaced : nullptr)) {
    console_.FailWithErrno(failure.label, slot.dosPath, HostPathOf(slot), failure.error, false);
  }
  // The index file it replaced is let go of off the indexing thread, where freeing its blocks
  // may wait for the disk.
  releaser_.Release(replaced);
}

void FileTable::HandToWriter(OpenFile& slot, FileOperation::Kind then, std::uint32_t offset) {
  // What the console shows comes before this file's bytes, whatever fails first.
  console_.HandOverToWriter();
  const int filled = slot.filling;
  const DirectoryIdentity& directory = slot.directory;
  // With nothing gathered no write is queued, but the seek or close that follows still is.
  if (slot.windowAt + slot.end > 0) {
    writer_.Queue(Operation(slot, FileOperation::Kind::kWrite), &slot.written[filled],
                  directory.device, directory.inode);
  }
  if (then == FileOperation::Kind::kSeek) {
    FileOperation seek = Operation(slot, FileOperation::Kind::kSeek);
    seek.offset = offset;
    writer_.Queue(seek, nullptr, directory.device, directory.inode);
  } else if (then == FileOperation::Kind::kClose) {
    writer_.Queue(Operation(slot, FileOperation::Kind::kClose), nullptr, directory.device,
                  directory.inode);
    // Only this last operation carries the `closing` flag, since the slot's names are needed until
    // the file is in place.
    writer_.Queue(Operation(slot, FileOperation::Kind::kPutInPlace), &slot.closing,
                  directory.device, directory.inode);
    // The queued operations now carry the descriptor and the entry; the slot forgets them so that
    // nothing here closes or removes them a second time.
    slot.fd = -1;
    slot.tempEntry = -1;
    slot.windowAt = 0;
    return;
  }
  // Swaps 0 and 1. The wait is what keeps new bytes from overwriting a buffer the writer is still
  // writing out, so the run gets at most one buffer ahead for each file.
  const int next = 1 - filled;
  writer_.AwaitClear(slot.written[next]);
  slot.filling = next;
  slot.windowAt = 0;
  slot.bytes = slot.gathered[next];
  slot.start = 0;
  slot.end = 0;
}

void FileTable::WriteOut(OpenFile& slot) {
  if (WritesBehind(slot)) {
    HandToWriter(slot, FileOperation::Kind::kWrite, 0);
    return;
  }
  CarryOutNow(slot, Operation(slot, FileOperation::Kind::kWrite));
  slot.windowAt = 0;
  // The write is finished by now, so the same buffer can be filled again without a swap.
  slot.bytes = slot.gathered[slot.filling];
  slot.end = 0;
}

void FileTable::Flush(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  // A flush need not write: while the gathering buffer has room the window just moves on, and a
  // write follows only when it cannot.
  if (!MoveWindowOn(slot, kGatheredBytes)) {
    WriteOut(slot);
  }
}

void FileTable::Seek(File& file, std::uint32_t offset) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (WritesBehind(slot)) {
    HandToWriter(slot, FileOperation::Kind::kSeek, offset);
    return;
  }
  // The gathered bytes belong at the old position, so they must be written before the descriptor
  // moves.
  if (slot.writing) {
    WriteOut(slot);
  }
  FileOperation seek = Operation(slot, FileOperation::Kind::kSeek);
  seek.offset = offset;
  CarryOutNow(slot, seek);
  // Bytes buffered from the old position are dropped, so that the next Refill reads from the new
  // one.
  slot.start = 0;
  slot.end = 0;
}

void FileTable::CloseNow(OpenFile& slot) {
  // Taken before `fd` is cleared, because Operation copies the descriptor from the slot. The close
  // comes before the putting in place, so a failed close ends the run with the old index file
  // still under its name.
  const FileOperation close = Operation(slot, FileOperation::Kind::kClose);
  slot.fd = -1;
  CarryOutNow(slot, close);
  if (slot.writing) {
    CarryOutNow(slot, Operation(slot, FileOperation::Kind::kPutInPlace));
    slot.tempEntry = -1;
  }
}

void FileTable::FailAtClose(FileSlot& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  FailMetAhead(slot.metAhead, slot.dosPath, slot.hostPath);
}

void FileTable::CloseFile(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (WritesBehind(slot)) {
    HandToWriter(slot, FileOperation::Kind::kClose, 0);
    // The slot is free for the caller; the writer gives it back for use once it is in place.
    FreeSlot(slot);
    return;
  }
  if (slot.writing) {
    WriteOut(slot);
  }
  // The steps below still read `fd`, `readAhead` and `writing` from the slot, so FreeSlot must
  // leave those standing.
  FreeSlot(slot);
  if (slot.readAhead && slot.fd < 0) {
    // Closed already by the worker that read it, whose table was its own.
    return;
  }
  // Closed here, a message file taken over from the read-ahead too, so that a close that fails
  // is told as that file's where the run is; only the few that the parse on a worker could not
  // finish come here.
  const bool readAhead = slot.readAhead;
  CloseNow(slot);
  if (readAhead) {
    searches_.ClosedReadAhead();
  }
}

File& FileTable::AttachKept(OpenFile& slot) {
  OccupySlot(slot, false, keptDosPath_);
  slot.fd = keptFd_;
  // Ownership passes to the slot; left set, DropKept could close a descriptor that is in use.
  keptFd_ = -1;
  slot.readAhead = false;
  CopyText(slot.hostPath, keptHostPath_);
  return slot;
}

// Replaces `keptFd_` without closing what it held, so no descriptor may be kept when this is
// called.
void FileTable::Keep(int fd, TextView dosPath, const ResolvedPath& path) {
  keptFd_ = fd;
  CopyText(keptDosPath_, dosPath);
  HostPathOfResolved(path, keptHostPath_);
}

void FileTable::DropKept() {
  if (keptFd_ < 0) {
    return;
  }
  const int fd = keptFd_;
  // Cleared before the close, so that no path, a failing one included, can close the same number
  // twice.
  keptFd_ = -1;
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    console_.FailWithErrno(kLabelClose, keptDosPath_, keptHostPath_, error, false);
  }
}

}  // namespace wrnidx
