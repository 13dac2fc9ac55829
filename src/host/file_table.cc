#include "host/file_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/retry.h"
#include "host/temp_files.h"

namespace wrnidx {

namespace {

void HostPathOfResolved(const ResolvedPath& path, TextRef hostPath) {
  CopyText(hostPath, path.directory.hostPath);
  AppendChar(hostPath, '/');
  AppendText(hostPath, TextView(path.name, std::strlen(path.name)));
}

}  // namespace

FileTable::FileTable(SystemCalls& calls, PathResolver& resolver, DirectorySearches& searches,
                     PosixConsole& console)
    : calls_(calls),
      resolver_(resolver),
      searches_(searches),
      console_(console),
      processId_(static_cast<long>(::getpid())),
      creationMask_(::umask(0)) {
  ::umask(creationMask_);
}

FileTable::OpenFile& FileTable::TakeSlot(TextView label, TextView dosPath) {
  for (OpenFile& slot : files_) {
    if (slot.fd < 0) {
      return slot;
    }
  }
  BoundedText<kHostPathCapacity> hostPath;
  resolver_.HostPathOf(dosPath, hostPath);
  console_.Fail(label, dosPath, kDosTooManyOpenFiles, hostPath, EMFILE);
}

void FileTable::FailAt(TextView label, TextView dosPath, const ResolvedPath& path, int error,
                       int dosCode) {
  BoundedText<kHostPathCapacity> hostPath;
  HostPathOfResolved(path, hostPath);
  if (dosCode != 0) {
    console_.Fail(label, dosPath, dosCode, hostPath, error);
  }
  console_.FailWithErrno(label, dosPath, hostPath, error, false);
}

TextView FileTable::HostPathOf(OpenFile& slot) {
  if (slot.readAhead && slot.hostPath.bytes[0] == '\0') {
    searches_.HostPathOfReadAhead(slot.hostPath);
  }
  return slot.hostPath;
}

File& FileTable::Attach(OpenFile& slot, int fd, bool writing, TextView dosPath,
                        const ResolvedPath& path) {
  slot.fd = fd;
  slot.writing = writing;
  slot.pendingReadError = 0;
  slot.atEnd = false;
  slot.readAhead = false;
  slot.bytes = slot.buffer;
  slot.start = 0;
  slot.end = 0;
  CopyText(slot.dosPath, dosPath);
  HostPathOfResolved(path, slot.hostPath);
  return slot;
}

File& FileTable::Create(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelCreate, dosPath);
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelCreate, resolved);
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
    FailAt(kLabelCreate, dosPath, resolved, EACCES, kDosAccessDenied);
  }
  // DOS does not open a read-only file for writing; neither is one replaced here.
  if (replaces && (existing.st_mode & S_IWUSR) == 0) {
    FailAt(kLabelCreate, dosPath, resolved, EACCES, kDosAccessDenied);
  }
  // Hidden, so no search of the tool sees it, and never a name the message patterns match.
  std::snprintf(slot.tempName, sizeof slot.tempName, ".%s.wrnidx-%ld", resolved.name, processId_);
  std::memcpy(slot.finalName, resolved.name, sizeof slot.finalName);
  int fd = -1;
  bool made = false;
  {
    // Registered before it exists, so that no moment leaves it behind unknown.
    slot.tempEntry = TempFiles::Add(directoryFd, slot.tempName);
    if (slot.tempEntry < 0) {
      FailAt(kLabelCreate, dosPath, resolved, EMFILE);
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
      FailAt(kLabelCreate, dosPath, resolved, error);
    }
  }
  // Opened for writing, without following a link and without waiting for a FIFO's reader,
  // it is a plain file: a directory, link or FIFO in its place refuses such an open.
  // The new index file keeps the rights of the one it replaces: made with them, and set again
  // where the creation mask took some away, for the set-id and sticky bits, or over a leftover.
  const mode_t rights = existing.st_mode & 07777;
  if (replaces && (!made || (rights & (07000 | creationMask_)) != 0) && ::fchmod(fd, rights) != 0) {
    FailAt(kLabelCreate, dosPath, resolved, errno);
  }
  return Attach(slot, fd, true, dosPath, resolved);
}

File& FileTable::Open(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelOpen, dosPath);
  if (ReadAhead::Slot* ahead = searches_.TakeReadAhead(dosPath)) {
    if (ahead->outcome == ReadAhead::Outcome::kOpenFailed) {
      BoundedText<kHostPathCapacity> hostPath;
      searches_.HostPathOfReadAhead(hostPath);
      console_.FailWithErrno(kLabelOpen, dosPath, hostPath, ahead->error, false);
    }
    if (ahead->outcome == ReadAhead::Outcome::kRead) {
      slot.fd = ahead->fd;
      ahead->fd = -1;
      slot.writing = false;
      slot.pendingReadError = ahead->readError;
      slot.atEnd = ahead->atEnd;
      slot.readAhead = true;
      // The slot's bytes stay this file's buffer until it is closed.
      slot.bytes = ahead->bytes;
      slot.start = 0;
      slot.end = ahead->length;
      CopyText(slot.dosPath, dosPath);
      slot.hostPath.bytes[0] = '\0';  // spelled out only if it is ever needed
      return slot;
    }
    // An empty file that was not deleted (it has grown, or is in use): opened afresh.
  }
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelOpen, resolved);
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd = RetryOnInterrupt([&] {
    return calls_.Open(resolved.directory.fd, resolved.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  });
  if (fd < 0) {
    FailAt(kLabelOpen, dosPath, resolved, errno);
  }
  struct stat opened;
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &opened, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    calls_.Close(fd);
    FailAt(kLabelOpen, dosPath, resolved, error);
  }
  if (!S_ISREG(opened.st_mode)) {
    calls_.Close(fd);
    FailAt(kLabelOpen, dosPath, resolved, EACCES, kDosAccessDenied);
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

void FileTable::Flush(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  const char* bytes = slot.buffer;
  std::size_t count = slot.end;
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
  slot.end = 0;
}

void FileTable::Seek(File& file, std::uint32_t offset) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (slot.writing) {
    Flush(slot);
  }
  if (RetryOnInterrupt([&] { return calls_.Seek(slot.fd, static_cast<off_t>(offset)); }) < 0) {
    console_.FailWithErrno(kLabelSeek, slot.dosPath, slot.hostPath, errno, false);
  }
  slot.start = 0;
  slot.end = 0;
}

void FileTable::Replace(OpenFile& slot) {
  int directoryFd = TempFiles::DirectoryOf(slot.tempEntry);
  // The file replaced is let go of by the last reference to it, which may wait for its blocks
  // to be freed on the disk: a reference held here moves that to whoever closes it, off the
  // indexing thread where there are workers. O_PATH opens nothing for reading, whatever stands
  // there; if it fails, the rename frees the file itself.
  int replaced = RetryOnInterrupt(
      [&] { return calls_.Open(directoryFd, slot.finalName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
  if (RetryOnInterrupt([&] { return calls_.Rename(directoryFd, slot.tempName, slot.finalName); }) !=
      0) {
    console_.FailWithErrno(kLabelReplace, slot.dosPath, slot.hostPath, errno, false);
  }
  TempFiles::Remove(slot.tempEntry);
  slot.tempEntry = -1;
  if (replaced >= 0) {
    searches_.CloseLater(replaced);
  }
}

void FileTable::Close(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (slot.writing) {
    Flush(slot);
  }
  int fd = slot.fd;
  slot.fd = -1;
  slot.bytes = nullptr;
  // A worker closes a message file read ahead; it was only read, so nothing can be lost.
  if (slot.readAhead && searches_.RetireReadAhead(fd)) {
    return;
  }
  // After EINTR the descriptor is gone all the same on this system: never close it twice.
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    int error = errno;
    console_.FailWithErrno(kLabelClose, slot.dosPath, HostPathOf(slot), error, false);
  }
  if (slot.writing) {
    Replace(slot);
  }
}

bool FileTable::DeleteEmptyFile(TextView dosPath) {
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelDelete, resolved);
  int directoryFd = resolved.directory.fd;
  // O_NOFOLLOW: a link is never deleted; O_NONBLOCK: nor is a FIFO waited for.
  int fd = RetryOnInterrupt([&] {
    return calls_.Open(directoryFd, resolved.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0);
  });
  if (fd < 0) {
    if (errno == ELOOP) {
      return false;  // a link: indexed like any message
    }
    FailAt(kLabelDelete, dosPath, resolved, errno);
  }
  // The lease is granted only while no other descriptor of the file is open anywhere, and while
  // it is held an opener waits: a writer that has the file open, or opens it now, keeps it.
  // File systems without leases leave the size check alone to decide.
  int lease = RetryOnInterrupt([&] { return calls_.SetLease(fd, F_WRLCK); });
  if (lease != 0 && (errno == EAGAIN || errno == EBUSY)) {
    calls_.Close(fd);
    return false;  // in use: indexed like a message that has grown
  }
  bool leased = lease == 0;
  auto release = [&] {
    if (leased) {
      calls_.SetLease(fd, F_UNLCK);
    }
    calls_.Close(fd);
  };
  struct stat opened;
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &opened, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    release();
    FailAt(kLabelDelete, dosPath, resolved, error);
  }
  if (!S_ISREG(opened.st_mode) || opened.st_size != 0) {
    release();
    return false;  // grown since the search, or no plain file
  }
  if ((opened.st_mode & S_IWUSR) == 0) {
    release();
    FailAt(kLabelDelete, dosPath, resolved, EACCES, kDosAccessDenied);  // read-only
  }
  // The name must still be this file, not one put in its place since it was opened.
  struct stat named;
  if (RetryOnInterrupt([&] {
        return calls_.StatAt(directoryFd, resolved.name, &named, AT_SYMLINK_NOFOLLOW);
      }) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    release();
    return false;
  }
  if (RetryOnInterrupt([&] { return calls_.Delete(directoryFd, resolved.name); }) != 0) {
    int error = errno;
    release();
    FailAt(kLabelDelete, dosPath, resolved, error);
  }
  release();
  return true;
}

}  // namespace wrnidx
