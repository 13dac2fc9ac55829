#include "host/file_table.h"

#include <fcntl.h>

#include <cerrno>

namespace wrnidx {

FileTable::FileTable(SystemCalls& calls, PathResolver& resolver, PosixConsole& console)
    : calls_(calls), resolver_(resolver), console_(console) {}

FileTable::OpenFile& FileTable::TakeSlot(TextView label, TextView dosPath) {
  for (OpenFile& slot : files_) {
    if (slot.fd < 0) {
      return slot;
    }
  }
  console_.Fail(label, dosPath, kDosTooManyOpenFiles);
}

File& FileTable::Attach(OpenFile& slot, int fd, bool writing, TextView dosPath) {
  slot.fd = fd;
  slot.writing = writing;
  slot.bytes = slot.buffer;
  slot.start = 0;
  slot.end = 0;
  CopyText(slot.dosPath, dosPath);
  return slot;
}

File& FileTable::Create(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelCreate, dosPath);
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelCreate, resolved);
  int directoryFd = resolved.directory.fd;
  struct stat existing;
  if (calls_.StatAt(directoryFd, resolved.name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(existing.st_mode)) {
    console_.Fail(kLabelCreate, dosPath, kDosAccessDenied);
  }
  int fd = calls_.Open(directoryFd, resolved.name,
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    console_.FailWithErrno(kLabelCreate, dosPath, errno, false);
  }
  struct stat created;
  if (calls_.StatAt(fd, "", &created, AT_EMPTY_PATH) != 0 || !S_ISREG(created.st_mode)) {
    calls_.Close(fd);
    console_.Fail(kLabelCreate, dosPath, kDosAccessDenied);
  }
  return Attach(slot, fd, true, dosPath);
}

File& FileTable::Open(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelOpen, dosPath);
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelOpen, resolved);
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd = calls_.Open(resolved.directory.fd, resolved.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    console_.FailWithErrno(kLabelOpen, dosPath, errno, false);
  }
  struct stat opened;
  if (calls_.StatAt(fd, "", &opened, AT_EMPTY_PATH) != 0 || !S_ISREG(opened.st_mode)) {
    calls_.Close(fd);
    console_.Fail(kLabelOpen, dosPath, kDosAccessDenied);
  }
  return Attach(slot, fd, false, dosPath);
}

bool FileTable::Refill(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  for (;;) {
    ssize_t got = calls_.Read(slot.fd, slot.buffer, kFileBufferSize);
    if (got >= 0) {
      slot.start = 0;
      slot.end = static_cast<std::size_t>(got);
      return got > 0;
    }
    if (errno != EINTR) {
      console_.FailWithErrno(kLabelRead, slot.dosPath, errno, false);
    }
  }
}

void FileTable::Flush(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  const char* bytes = slot.buffer;
  std::size_t count = slot.end;
  while (count > 0) {
    ssize_t written = calls_.Write(slot.fd, bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      console_.FailWithErrno(kLabelWrite, slot.dosPath, errno, false);
    }
    if (written == 0) {
      console_.Fail(kLabelWrite, slot.dosPath, kDosDiskFull);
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
  if (calls_.Seek(slot.fd, static_cast<off_t>(offset)) < 0) {
    console_.FailWithErrno(kLabelSeek, slot.dosPath, errno, false);
  }
  slot.start = 0;
  slot.end = 0;
}

void FileTable::Close(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (slot.writing) {
    Flush(slot);
  }
  int fd = slot.fd;
  slot.fd = -1;
  slot.bytes = nullptr;
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    console_.FailWithErrno(kLabelClose, slot.dosPath, errno, false);
  }
}

bool FileTable::DeleteEmptyFile(TextView dosPath) {
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelDelete, resolved);
  struct stat entry;
  if (calls_.StatAt(resolved.directory.fd, resolved.name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    console_.FailWithErrno(kLabelDelete, dosPath, errno, false);
  }
  // Only an empty regular file goes; one that has grown since the search (a new article being
  // written), or a link, is left for the caller to index.
  if (!S_ISREG(entry.st_mode) || entry.st_size != 0) {
    return false;
  }
  if ((entry.st_mode & S_IWUSR) == 0) {
    console_.Fail(kLabelDelete, dosPath, kDosAccessDenied);  // read-only
  }
  if (calls_.Delete(resolved.directory.fd, resolved.name) != 0) {
    console_.FailWithErrno(kLabelDelete, dosPath, errno, false);
  }
  return true;
}

}  // namespace wrnidx
