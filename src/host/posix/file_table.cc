#include "host/posix/file_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"
#include "host/posix/temp_files.h"
#include "host/temporary_name.h"

namespace wrnidx {

namespace {

void HostPathOfResolved(const ResolvedPath& path, TextRef hostPath) {
  CopyText(hostPath, path.directory.hostPath);
  AppendHostName(hostPath, path.name, std::strlen(path.name));
}

// Why an index file is not put where something other than a plain file stands.
TextView NotReplacedReason(mode_t mode) {
  if (S_ISDIR(mode)) {
    return kDirectoryNotReplaced;
  }
  if (S_ISLNK(mode)) {
    return "a symbolic link stands there and is not replaced";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO stands there and is not replaced";
  }
  if (S_ISSOCK(mode)) {
    return "a socket stands there and is not replaced";
  }
  return "a device stands there and is not replaced";
}

}  // namespace

FileTable::FileTable(SystemCalls& calls, SharedDirectories& directories, PathResolver& resolver,
                     DirectorySearches& searches, PosixConsole& console, WriteBehind& writer)
    : calls_(calls),
      directories_(directories),
      resolver_(resolver),
      searches_(searches),
      console_(console),
      writer_(writer),
      processId_(static_cast<std::uint32_t>(::getpid())),
      creationMask_(calls.SetCreationMask(0)),
      runOwner_(::geteuid()),
      runGroup_(::getegid()) {
  calls_.SetCreationMask(creationMask_);
}

FileTable::OpenFile& FileTable::TakeSlot(TextView label, TextView dosPath) {
  for (;;) {
    OpenFile* closing = nullptr;
    for (OpenFile& slot : files_) {
      if (!slot.inUse) {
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

TextView FileTable::HostPathOf(OpenFile& slot) {
  if (slot.readAhead && slot.hostPath.bytes[0] == '\0') {
    searches_.HostPathOfReadAhead(slot.hostPath);
  }
  return slot.hostPath;
}

File& FileTable::Attach(OpenFile& slot, int fd, bool writing, TextView dosPath,
                        const ResolvedPath& path) {
  OccupySlot(slot, writing, dosPath);
  slot.fd = fd;
  slot.directory = path.directory.identity;
  slot.readAhead = false;
  HostPathOfResolved(path, slot.hostPath);
  return slot;
}

File& FileTable::Create(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelCreate, dosPath);
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelCreate, resolved);
  // An index file of this directory still being replaced behind the run is so first: it may be
  // this one again, under another path.
  writer_.Settle(resolved.directory.identity.device, resolved.directory.identity.inode);
  int directoryFd = resolved.directory.fd;
  // The resolver has looked at the name already where it found it as spelled.
  struct stat existing = resolved.info;
  bool replaces = resolved.statted || RetryOnInterrupt([&] {
                                        return calls_.StatAt(directoryFd, resolved.name, &existing,
                                                             AT_SYMLINK_NOFOLLOW);
                                      }) == 0;
  if (!replaces && errno != ENOENT) {
    FailAt(kLabelCreate, dosPath, resolved, errno);
  }
  if (replaces && !S_ISREG(existing.st_mode)) {
    FailSaying(kLabelCreate, dosPath, resolved, NotReplacedReason(existing.st_mode));
  }
  // DOS does not open a read-only file for writing; neither is one replaced here.
  if (replaces && (existing.st_mode & S_IWUSR) == 0) {
    FailSaying(kLabelCreate, dosPath, resolved, kReadOnlyNotReplaced);
  }
  MakeTemporaryName(TextView(resolved.name, std::strlen(resolved.name)), processId_,
                    TextRef{slot.tempName, sizeof slot.tempName});
  std::memcpy(slot.finalName, resolved.name, sizeof slot.finalName);
  int fd = -1;
  bool made = false;
  {
    // Registered before it exists, so that no moment leaves it behind unknown.
    const DirectoryIdentity& directory = resolved.directory.identity;
    slot.tempEntry = TempFiles::Add(calls_, directories_, directoryFd, directory.device,
                                    directory.inode, slot.tempName);
    if (slot.tempEntry < 0) {
      FailAt(kLabelCreate, dosPath, resolved, errno);
    }
    // Made afresh with the rights it is to have where it can be; a leftover of an earlier run
    // of this process number is ours to overwrite, and keeps its own rights until set below.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const mode_t mode = replaces ? existing.st_mode & 0777 : 0666;
    fd = RetryOnInterrupt(
        [&] { return calls_.Open(directoryFd, slot.tempName, kFlags | O_EXCL, mode); });
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      fd = RetryOnInterrupt(
          [&] { return calls_.Open(directoryFd, slot.tempName, kFlags | O_TRUNC, mode); });
    }
    if (fd < 0) {
      int error = errno;
      TempFiles::Remove(slot.tempEntry);
      slot.tempEntry = -1;
      // A new name is refused for the directory's sake, not the file's: say which.
      if (error == EACCES || error == EPERM) {
        console_.FailSaying(kLabelCreate, dosPath, DosErrorCode(error, false),
                            "write in the directory", resolved.directory.hostPath,
                            ReasonOfErrno(error));
      }
      FailAt(kLabelCreate, dosPath, resolved, error);
    }
  }
  // Opened for writing, without following a link and without waiting for a FIFO's reader,
  // it is a plain file: a directory, link or FIFO in its place refuses such an open.
  //
  // It belongs to whoever the file it replaces belongs to, or, new, to its directory's owner:
  // after a root run over a user's store the user's newsreader can still write its index
  // files. Given away by its descriptor before it takes the name, and before its rights are
  // set, which a change of owner may clear. Only root may give a file to another owner, and
  // anyone a group of their own; where that is not allowed it stays the run's.
  struct stat directoryInfo;
  const struct stat* model = &existing;
  if (!replaces && RetryOnInterrupt([&] {
                     return calls_.StatAt(directoryFd, "", &directoryInfo, AT_EMPTY_PATH);
                   }) == 0) {
    model = &directoryInfo;
  } else if (!replaces) {
    model = nullptr;
  }
  if (model != nullptr && (model->st_uid != runOwner_ || model->st_gid != runGroup_)) {
    const uid_t owner = runOwner_ == 0 ? model->st_uid : static_cast<uid_t>(-1);
    if (calls_.ChangeOwner(fd, owner, model->st_gid) != 0 && runOwner_ == 0) {
      BoundedText<kHostPathCapacity> hostPath;
      HostPathOfResolved(resolved, hostPath);
      BoundedText<256> why;
      CopyText(why, replaces ? TextView(" the owner of the file it replaces: ")
                             : TextView(" the owner of its directory: "));
      AppendText(why, ReasonOfErrno(errno));
      console_.Tell("cannot give", hostPath, why);
    }
  }
  // The new index file keeps the rights of the one it replaces: made with them, and set again
  // where the creation mask took some away, for the set-id and sticky bits, or over a leftover.
  const mode_t rights = existing.st_mode & 07777;
  if (replaces && (!made || (rights & (07000 | creationMask_)) != 0) &&
      RetryOnInterrupt([&] { return calls_.ChangeMode(fd, rights); }) != 0) {
    FailAt(kLabelCreate, dosPath, resolved, errno);
  }
  File& file = Attach(slot, fd, true, dosPath, resolved);
  slot.replaces = replaces;
  return file;
}

File& FileTable::Open(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelOpen, dosPath);
  if (ReadAheadSlot* ahead = searches_.TakeReadAhead(dosPath)) {
    if (ahead->outcome == LoadOutcome::kOpenFailed) {
      BoundedText<kHostPathCapacity> hostPath;
      searches_.HostPathOfReadAhead(hostPath);
      console_.FailWithErrno(kLabelOpen, dosPath, hostPath, ahead->error, false);
    }
    if (ahead->outcome == LoadOutcome::kRead) {
      OccupySlot(slot, false, dosPath);
      slot.fd = static_cast<int>(ahead->file);
      ahead->file = kNoFile;
      slot.pendingReadError = ahead->readError;
      slot.atEnd = ahead->atEnd;
      slot.readAhead = true;
      // The slot's bytes stay this file's buffer until it is closed.
      slot.bytes = ahead->bytes;
      slot.end = ahead->length;
      slot.hostPath.bytes[0] = '\0';  // spelled out only if it is ever needed
      return slot;
    }
    // An empty file that was not deleted (it has grown, or is in use): the delete kept it open,
    // or it is opened afresh.
  }
  if (keptFd_ >= 0) {
    if (SameText(dosPath, keptDosPath_)) {
      return AttachKept(slot);
    }
    DropKept();
  }
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelOpen, resolved);
  writer_.Settle(resolved.directory.identity.device, resolved.directory.identity.inode);
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd =
      OpenEntry(calls_, resolved.directory.fd, resolved.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FailAt(kLabelOpen, dosPath, resolved, errno);
  }
  struct stat opened;
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &opened, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    CloseAndFail(fd, kLabelOpen, dosPath, resolved, error);
  }
  if (!S_ISREG(opened.st_mode)) {
    CloseAndFail(fd, kLabelOpen, dosPath, resolved, EACCES);
  }
  return Attach(slot, fd, false, dosPath, resolved);
}

bool FileTable::Refill(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (slot.pendingReadError != 0) {
    console_.FailWithErrno(kLabelRead, slot.dosPath, HostPathOf(slot), slot.pendingReadError,
                           false);
  }
  if (slot.atEnd) {
    slot.atEnd = false;
    slot.start = 0;
    slot.end = 0;
    return false;
  }
  ssize_t got = RetryOnInterrupt([&] { return calls_.Read(slot.fd, slot.bytes, kFileBufferSize); });
  if (got < 0) {
    int error = errno;
    console_.FailWithErrno(kLabelRead, slot.dosPath, HostPathOf(slot), error, false);
  }
  slot.start = 0;
  slot.end = static_cast<std::size_t>(got);
  return got > 0;
}

void FileTable::WriteOut(OpenFile& slot, const char* bytes, std::size_t count) {
  // A short write is continued; one that writes nothing means the disk is full.
  while (count > 0) {
    ssize_t written = RetryOnInterrupt([&] { return calls_.Write(slot.fd, bytes, count); });
    if (written < 0) {
      console_.FailWithErrno(kLabelWrite, slot.dosPath, slot.hostPath, errno, false);
    }
    if (written == 0) {
      console_.Fail(kLabelWrite, slot.dosPath, kDosDiskFull, slot.hostPath, ENOSPC);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void FileTable::HandToWriter(OpenFile& slot, WriteBehind::Kind kind, std::uint32_t offset) {
  // What the console shows comes before this file's bytes, whatever fails first.
  console_.HandOverToWriter();
  const int filled = slot.filling;
  writer_.Queue(kind, &slot, slot.bytes, slot.end, offset,
                kind == WriteBehind::Kind::kClose ? &slot.closing : &slot.written[filled],
                slot.directory.device, slot.directory.inode);
  if (kind == WriteBehind::Kind::kClose) {
    return;
  }
  const int next = 1 - filled;
  writer_.AwaitClear(slot.written[next]);
  slot.filling = next;
  slot.bytes = next == 0 ? slot.buffer : slot.spare;
  slot.start = 0;
  slot.end = 0;
}

void FileTable::Flush(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (WritesBehind(slot)) {
    HandToWriter(slot, WriteBehind::Kind::kWrite, 0);
    return;
  }
  WriteOut(slot, slot.bytes, slot.end);
  slot.end = 0;
}

void FileTable::SeekNow(OpenFile& slot, std::uint32_t offset) {
  if (RetryOnInterrupt([&] { return calls_.Seek(slot.fd, static_cast<off_t>(offset)); }) < 0) {
    console_.FailWithErrno(kLabelSeek, slot.dosPath, slot.hostPath, errno, false);
  }
}

void FileTable::Seek(File& file, std::uint32_t offset) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (WritesBehind(slot)) {
    HandToWriter(slot, WriteBehind::Kind::kSeek, offset);
    return;
  }
  if (slot.writing) {
    Flush(slot);
  }
  SeekNow(slot, offset);
  slot.start = 0;
  slot.end = 0;
}

bool FileTable::ExchangeInto(OpenFile& slot, int directoryFd) {
  // Renamed over, the old index file would have this one's data written out first by some file
  // systems (ext4 does, so that a crash cannot leave it empty), at the cost of a disk write
  // per directory that the run waits for. Exchanged with it, the new one takes its name at
  // once as well, and the old one, now under the temporary name, is removed.
  if (RetryOnInterrupt(
          [&] { return calls_.Exchange(directoryFd, slot.tempName, slot.finalName); }) != 0) {
    // A file system without exchange, or the old file gone: it is renamed into place.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOENT) {
      return false;
    }
    console_.FailWithErrno(kLabelReplace, slot.dosPath, slot.hostPath, errno, false);
  }
  // Let go of off the indexing thread, where freeing its blocks may wait for the disk; the
  // writer's thread is off it already.
  int replaced = writer_.OnWriterThread() ? -1 : RetryOnInterrupt([&] {
    return calls_.Open(directoryFd, slot.tempName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  });
  if (RetryOnInterrupt([&] { return calls_.Delete(directoryFd, slot.tempName); }) != 0) {
    // What took the index file's name is no plain file (a directory put there meanwhile), or
    // cannot be removed: it gets its name back, as a rename over it would have failed.
    int error = errno;
    if (replaced >= 0) {
      calls_.Close(replaced);
    }
    RetryOnInterrupt([&] { return calls_.Exchange(directoryFd, slot.tempName, slot.finalName); });
    console_.FailWithErrno(kLabelReplace, slot.dosPath, slot.hostPath, error, false);
  }
  if (replaced >= 0) {
    searches_.CloseLater(replaced);
  }
  return true;
}

void FileTable::Replace(OpenFile& slot) {
  int directoryFd = TempFiles::DirectoryOf(slot.tempEntry);
  if (!slot.replaces || !ExchangeInto(slot, directoryFd)) {
    // Nothing stood there when it was made, so nothing is renamed over (a file put there since
    // is).
    if (RetryOnInterrupt(
            [&] { return calls_.Rename(directoryFd, slot.tempName, slot.finalName); }) != 0) {
      console_.FailWithErrno(kLabelReplace, slot.dosPath, slot.hostPath, errno, false);
    }
  }
  TempFiles::Remove(slot.tempEntry);
  slot.tempEntry = -1;
}

void FileTable::CloseNow(OpenFile& slot) {
  const int fd = slot.fd;
  slot.fd = -1;
  // After EINTR the descriptor is gone all the same on this system: never close it twice.
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    console_.FailWithErrno(kLabelClose, slot.dosPath, HostPathOf(slot), error, false);
  }
  if (slot.writing) {
    Replace(slot);
  }
}

void FileTable::Close(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (WritesBehind(slot)) {
    HandToWriter(slot, WriteBehind::Kind::kClose, 0);
    // The slot is free for the caller; the writer gives it back for use once it is closed.
    FreeSlot(slot);
    return;
  }
  if (slot.writing) {
    Flush(slot);
  }
  FreeSlot(slot);
  // Closed here, a message file taken over from the read-ahead too, so that a close that fails
  // is told as that file's where the run is; only the few that the parse on a worker could not
  // finish come here.
  const bool readAhead = slot.readAhead;
  CloseNow(slot);
  if (readAhead) {
    searches_.ClosedReadAhead();
  }
}

void FileTable::Carry(WriteBehind::Kind kind, void* file, const char* bytes, std::size_t count,
                      std::uint32_t offset) {
  OpenFile& slot = *static_cast<OpenFile*>(file);
  WriteOut(slot, bytes, count);
  if (kind == WriteBehind::Kind::kSeek) {
    SeekNow(slot, offset);
  } else if (kind == WriteBehind::Kind::kClose) {
    CloseNow(slot);
  }
}

File& FileTable::AttachKept(OpenFile& slot) {
  OccupySlot(slot, false, keptDosPath_);
  slot.fd = keptFd_;
  keptFd_ = -1;
  slot.readAhead = false;
  CopyText(slot.hostPath, keptHostPath_);
  return slot;
}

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
  keptFd_ = -1;
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    console_.FailWithErrno(kLabelClose, keptDosPath_, keptHostPath_, error, false);
  }
}

}  // namespace wrnidx
