#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/dos_error.h"
#include "host/dos_path.h"
#include "host/wildcard.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // the console never stops the run
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

// An fd on the directory `fd` itself, for a search or a scan of it.
DIR* OpenDirectoryStream(int fd) {
  int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) {
    return nullptr;
  }
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
  }
  return dir;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool SameNameIgnoringCase(const char* a, const char* b, std::size_t bLength) {
  std::size_t aLength = std::strlen(a);
  return SameTextIgnoringCase(TextView(a, aLength), TextView(b, bLength));
}

}  // namespace

PosixHost::PosixHost() {
  // A closed pipe on standard output must not end the run before the index is complete.
  ::signal(SIGPIPE, SIG_IGN);
  consoleIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
  rootFd_ = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  currentFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  static char hostPath[PATH_MAX + 1];
  if (currentFd_ < 0 || ::getcwd(hostPath, sizeof hostPath) == nullptr) {
    currentError_ = errno != 0 ? errno : ENOENT;
    return;
  }
  DosPathOfHostPath(TextView(hostPath, std::strlen(hostPath)), currentDosPath_);
}

PosixHost::~PosixHost() {
  FlushConsole();
}

void PosixHost::Print(TextView text) {
  std::size_t length = Length(text);
  if (length > kConsoleBufferSize - consoleUsed_) {
    FlushConsole();
  }
  if (length >= kConsoleBufferSize) {
    WriteAll(STDOUT_FILENO, text.data, length);
    return;
  }
  std::memcpy(console_ + consoleUsed_, text.data, length);
  consoleUsed_ += length;
  if (consoleIsTerminal_) {
    FlushConsole();  // progress marks show up as they happen
  }
}

void PosixHost::FlushConsole() {
  WriteAll(STDOUT_FILENO, console_, consoleUsed_);
  consoleUsed_ = 0;
}

void PosixHost::FailFileOperation(TextView label, TextView dosPath, int dosCode) {
  FlushConsole();
  Print(label);
  Print(" : ");
  Print(dosPath);
  Print(". Dos Error Code ");
  BoundedText<kMaxDecimalDigits + 1> code;
  WriteNumber(code, static_cast<std::uint32_t>(dosCode), 0);
  Print(code);
  Print(kLineEnd);
  FlushConsole();
  // Nothing is cleaned up: files keep what has been written out to them.
  ::_exit(1);
}

void PosixHost::FailWithErrno(TextView label, TextView dosPath, int error, bool inDirectoryPart) {
  FailFileOperation(label, dosPath, DosErrorCode(error, inDirectoryPart));
}

void PosixHost::CurrentDirectory(TextRef fullPath) {
  if (currentError_ != 0) {
    FailWithErrno(kLabelCurrentDirectory, ".", currentError_, true);
  }
  CopyText(fullPath, currentDosPath_);
}

void PosixHost::ForgetDirectory() {
  if (cachedValid_) {
    ::close(cachedFd_);
    cachedValid_ = false;
    cachedFd_ = -1;
  }
}

void PosixHost::ResolveComponent(int parentFd, const DirectoryIdentity& parent,
                                 const char* component, std::size_t length,
                                 char (&name)[kNameCapacity]) {
  std::memcpy(name, component, length);
  name[length] = '\0';
  for (const SearchSlot& search : searches_) {
    if (search.dir != nullptr && search.directory.device == parent.device &&
        search.directory.inode == parent.inode && search.lastName[0] != '\0' &&
        SameNameIgnoringCase(search.lastName, component, length)) {
      std::memcpy(name, search.lastName, std::strlen(search.lastName) + 1);
      return;
    }
  }
  struct stat entry;
  if (::fstatat(parentFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    return;
  }
  // Not there as spelled: take the first entry that differs only in letter case.
  DIR* dir = OpenDirectoryStream(parentFd);
  if (dir == nullptr) {
    return;
  }
  while (const dirent* found = ::readdir(dir)) {
    if (!IsDotOrDotDot(found->d_name) && SameNameIgnoringCase(found->d_name, component, length)) {
      std::memcpy(name, found->d_name, std::strlen(found->d_name) + 1);
      break;
    }
  }
  ::closedir(dir);
}

PosixHost::DirectoryIdentity PosixHost::IdentityOf(int fd, TextView label, TextView fullPath) {
  struct stat self;
  if (::fstat(fd, &self) != 0) {
    int error = errno;
    ::close(fd);
    FailWithErrno(label, fullPath, error, true);
  }
  return {self.st_dev, self.st_ino};
}

int PosixHost::ResolveDirectory(TextView dosPath, std::size_t length, TextView label,
                                TextView fullPath) {
  TextView directory(dosPath.data, length);
  if (cachedValid_ && SameText(directory, cachedDosPath_)) {
    return cachedFd_;
  }
  PathStart start = LocateDosPath(directory, currentDosPath_);
  if (start.base == PathBase::kOtherDrive) {
    FailFileOperation(label, fullPath, kDosPathNotFound);
  }
  if (start.base == PathBase::kCurrent && currentError_ != 0) {
    FailWithErrno(label, fullPath, currentError_, true);
  }
  int fd = ::dup(start.base == PathBase::kCurrent ? currentFd_ : rootFd_);
  if (fd < 0) {
    FailWithErrno(label, fullPath, errno, true);
  }
  std::size_t at = start.rest;
  while (at < length) {
    if (directory.data[at] == '\\') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < length && directory.data[end] != '\\') {
      ++end;
    }
    if (end - at >= kNameCapacity) {
      FailFileOperation(label, fullPath, kDosPathNotFound);  // no host name is that long
    }
    char name[kNameCapacity];
    ResolveComponent(fd, IdentityOf(fd, label, fullPath), directory.data + at, end - at, name);
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    ::close(fd);
    if (next < 0) {
      FailWithErrno(label, fullPath, error, true);
    }
    fd = next;
    at = end;
  }
  DirectoryIdentity identity = IdentityOf(fd, label, fullPath);
  ForgetDirectory();
  cachedValid_ = true;
  cachedFd_ = fd;
  cachedIdentity_ = identity;
  CopyText(cachedDosPath_, directory);
  return fd;
}

void PosixHost::Resolve(TextView dosPath, TextView label, Resolved& resolved) {
  std::size_t length = Length(dosPath);
  PathSplit split = SplitDosPath(dosPath);
  std::size_t leaf = split.nameStart;
  resolved.parentFd = ResolveDirectory(dosPath, split.directoryLength, label, dosPath);
  if (leaf >= length) {
    FailFileOperation(label, dosPath, kDosFileNotFound);
  }
  if (length - leaf >= kNameCapacity) {
    FailFileOperation(label, dosPath, kDosFileNotFound);
  }
  // The directory part was just resolved, so the cache holds it.
  ResolveComponent(resolved.parentFd, cachedIdentity_, dosPath.data + leaf, length - leaf,
                   resolved.name);
}

FileId PosixHost::TakeFileSlot(TextView label, TextView dosPath) {
  for (std::size_t i = 0; i < kMaxOpenFiles; ++i) {
    if (files_[i].fd < 0) {
      return static_cast<FileId>(i);
    }
  }
  FailFileOperation(label, dosPath, kDosTooManyOpenFiles);
}

void PosixHost::AttachFile(FileId id, int fd, FileBuffer& buffer, bool writing, TextView dosPath) {
  OpenFileSlot& slot = files_[id];
  slot.fd = fd;
  slot.buffer = &buffer;
  slot.writing = writing;
  buffer.start = 0;
  buffer.end = 0;
  CopyText(slot.dosPath, dosPath);
}

FileId PosixHost::CreateFile(TextView dosPath, FileBuffer& buffer) {
  FileId id = TakeFileSlot(kLabelCreate, dosPath);
  Resolved resolved;
  Resolve(dosPath, kLabelCreate, resolved);
  // An index file is replaced in place, never through a symlink or onto a device or FIFO.
  struct stat existing;
  if (::fstatat(resolved.parentFd, resolved.name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(existing.st_mode)) {
    FailFileOperation(kLabelCreate, dosPath, kDosAccessDenied);
  }
  int fd = ::openat(resolved.parentFd, resolved.name,
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    FailWithErrno(kLabelCreate, dosPath, errno, false);
  }
  struct stat created;
  if (::fstat(fd, &created) != 0 || !S_ISREG(created.st_mode)) {
    ::close(fd);
    FailFileOperation(kLabelCreate, dosPath, kDosAccessDenied);
  }
  AttachFile(id, fd, buffer, true, dosPath);
  return id;
}

FileId PosixHost::OpenFile(TextView dosPath, FileBuffer& buffer) {
  FileId id = TakeFileSlot(kLabelOpen, dosPath);
  Resolved resolved;
  Resolve(dosPath, kLabelOpen, resolved);
  // O_NONBLOCK: a FIFO put in a message's place must not hang the run.
  int fd = ::openat(resolved.parentFd, resolved.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FailWithErrno(kLabelOpen, dosPath, errno, false);
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    FailFileOperation(kLabelOpen, dosPath, kDosAccessDenied);
  }
  AttachFile(id, fd, buffer, false, dosPath);
  return id;
}

void PosixHost::FlushFile(OpenFileSlot& slot) {
  FileBuffer& buffer = *slot.buffer;
  const char* bytes = buffer.bytes;
  std::size_t count = buffer.end;
  while (count > 0) {
    ssize_t written = ::write(slot.fd, bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      FailWithErrno(kLabelWrite, slot.dosPath, errno, false);
    }
    if (written == 0) {
      FailFileOperation(kLabelWrite, slot.dosPath, kDosDiskFull);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  buffer.end = 0;
}

void PosixHost::Write(FileId file, const char* bytes, std::size_t count) {
  OpenFileSlot& slot = files_[file];
  FileBuffer& buffer = *slot.buffer;
  while (count > 0) {
    std::size_t room = kFileBufferSize - buffer.end;
    std::size_t chunk = count < room ? count : room;
    std::memcpy(buffer.bytes + buffer.end, bytes, chunk);
    buffer.end += chunk;
    bytes += chunk;
    count -= chunk;
    if (buffer.end == kFileBufferSize) {
      FlushFile(slot);
    }
  }
}

std::size_t PosixHost::Read(FileId file, char* bytes, std::size_t count) {
  OpenFileSlot& slot = files_[file];
  for (;;) {
    ssize_t got = ::read(slot.fd, bytes, count);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      FailWithErrno(kLabelRead, slot.dosPath, errno, false);
    }
  }
}

void PosixHost::Seek(FileId file, std::uint32_t offset) {
  OpenFileSlot& slot = files_[file];
  if (slot.writing) {
    FlushFile(slot);
  }
  if (::lseek(slot.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    FailWithErrno(kLabelSeek, slot.dosPath, errno, false);
  }
  if (!slot.writing) {
    slot.buffer->start = 0;
    slot.buffer->end = 0;
  }
}

void PosixHost::Close(FileId file) {
  OpenFileSlot& slot = files_[file];
  if (slot.writing) {
    FlushFile(slot);
  }
  int fd = slot.fd;
  slot.fd = -1;
  slot.buffer = nullptr;
  if (::close(fd) != 0 && errno != EINTR) {
    FailWithErrno(kLabelClose, slot.dosPath, errno, false);
  }
}

bool PosixHost::DeleteEmptyFile(TextView dosPath) {
  Resolved resolved;
  Resolve(dosPath, kLabelDelete, resolved);
  struct stat entry;
  if (::fstatat(resolved.parentFd, resolved.name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(kLabelDelete, dosPath, errno, false);
  }
  // Only an empty regular file goes; one that has grown since the search (a new article being
  // written), or a link, is left for the caller to index.
  if (!S_ISREG(entry.st_mode) || entry.st_size != 0) {
    return false;
  }
  if ((entry.st_mode & S_IWUSR) == 0) {
    FailFileOperation(kLabelDelete, dosPath, kDosAccessDenied);  // read-only
  }
  if (::unlinkat(resolved.parentFd, resolved.name, 0) != 0) {
    FailWithErrno(kLabelDelete, dosPath, errno, false);
  }
  return true;
}

bool PosixHost::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
  std::size_t slotIndex = kMaxSearches;
  for (std::size_t i = 0; i < kMaxSearches; ++i) {
    if (searches_[i].dir == nullptr) {
      slotIndex = i;
      break;
    }
  }
  if (slotIndex == kMaxSearches) {
    FailFileOperation(kLabelSearch, pattern, kDosTooManyOpenFiles);
  }
  std::size_t length = Length(pattern);
  PathSplit split = SplitDosPath(pattern);
  std::size_t wildcardStart = split.nameStart;
  int directoryFd = ResolveDirectory(pattern, split.directoryLength, kLabelSearch, pattern);
  DIR* dir = OpenDirectoryStream(directoryFd);
  if (dir == nullptr) {
    FailWithErrno(kLabelSearch, pattern, errno, true);
  }
  SearchSlot& slot = searches_[slotIndex];
  slot.dir = dir;
  slot.dirFd = ::dirfd(dir);
  slot.directory = cachedIdentity_;  // the directory ResolveDirectory just cached
  slot.mask = mask;
  slot.lastName[0] = '\0';
  CopyText(slot.wildcard, TextView(pattern.data + wildcardStart, length - wildcardStart));
  CopyText(slot.pattern, pattern);
  search.slot = static_cast<int>(slotIndex);
  return FindNext(search);
}

bool PosixHost::FindNext(DirSearch& search) {
  if (search.slot < 0) {
    return false;
  }
  SearchSlot& slot = searches_[search.slot];
  DIR* dir = static_cast<DIR*>(slot.dir);
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) {
      int error = errno;
      ::closedir(dir);
      slot.dir = nullptr;
      slot.dirFd = -1;
      slot.lastName[0] = '\0';
      search.slot = -1;
      if (error != 0) {
        FailWithErrno(kLabelSearch, slot.pattern, error, true);
      }
      return false;
    }
    const char* name = found->d_name;
    std::size_t nameLength = std::strlen(name);
    // No DOS path can name an entry holding a backslash.
    if (IsDotOrDotDot(name) || nameLength > kEntryNameCapacity ||
        std::memchr(name, '\\', nameLength) != nullptr ||
        !MatchesWildcard(slot.wildcard, TextView(name, nameLength))) {
      continue;
    }
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
    struct stat entry;
    if (::fstatat(slot.dirFd, name, &entry, 0) == 0) {
      if (S_ISDIR(entry.st_mode)) {
        attributes |= kAttributeDirectory;
      } else if (S_ISREG(entry.st_mode)) {
        attributes |= kAttributeArchive;
        size = static_cast<std::uint64_t>(entry.st_size);
      } else {
        attributes |= kAttributeSystem;  // FIFO, socket, device: never opened
      }
      if ((entry.st_mode & S_IWUSR) == 0) {
        attributes |= kAttributeReadOnly;
      }
    } else if (::fstatat(slot.dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
      attributes |= kAttributeSystem;  // a dangling link
    } else {
      continue;  // gone since the directory was read
    }
    if (name[0] == '.') {
      attributes |= kAttributeHidden;
    }
    std::uint8_t special = attributes & (kAttributeHidden | kAttributeSystem | kAttributeDirectory);
    if ((special & ~slot.mask) != 0) {
      continue;
    }
    std::memcpy(slot.lastName, name, nameLength + 1);
    CopyText(search.name, TextView(name, nameLength));
    search.size = size;
    search.attributes = attributes;
    if ((attributes & kAttributeDirectory) != 0) {
      // The same DOS path may now mean another directory (Inbox.fld after INBOX.FLD).
      ForgetDirectory();
    }
    return true;
  }
}

}  // namespace wrnidx
