#include "host/path_resolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "host/dos_path.h"
#include "host/host.h"

namespace wrnidx {

namespace {

bool SameNameIgnoringCase(const char* a, const char* b, std::size_t bLength) {
  return SameTextIgnoringCase(TextView(a, std::strlen(a)), TextView(b, bLength));
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

PathResolver::PathResolver(SystemCalls& calls, PosixConsole& console)
    : calls_(calls), console_(console) {
  rootFd_ = calls_.Open(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  currentFd_ = calls_.Open(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  char hostPath[PATH_MAX + 1];
  if (currentFd_ < 0 || ::getcwd(hostPath, sizeof hostPath) == nullptr) {
    currentError_ = errno != 0 ? errno : ENOENT;
    return;
  }
  DosPathOfHostPath(TextView(hostPath, std::strlen(hostPath)), currentDosPath_);
}

PathResolver::~PathResolver() {
  ForgetDirectory();
  for (int fd : {currentFd_, rootFd_}) {
    if (fd >= 0) {
      calls_.Close(fd);
    }
  }
}

void PathResolver::CurrentDirectory(TextRef fullPath) {
  if (currentError_ != 0) {
    console_.FailWithErrno(kLabelCurrentDirectory, ".", currentError_, true);
  }
  CopyText(fullPath, currentDosPath_);
}

void PathResolver::ForgetDirectory() {
  if (cachedValid_) {
    calls_.Close(cached_.fd);
    cachedValid_ = false;
  }
}

void PathResolver::NoteReturned(int search, const DirectoryIdentity& directory, const char* name,
                                std::size_t length, bool isDirectory) {
  Returned& returned = returned_[search];
  returned.valid = true;
  returned.directory = directory;
  std::memcpy(returned.name, name, length);
  returned.name[length] = '\0';
  if (isDirectory) {
    // The same DOS path may now mean another directory (Inbox.fld after INBOX.FLD).
    ForgetDirectory();
  }
}

void PathResolver::ForgetSearch(int search) {
  returned_[search].valid = false;
}

void PathResolver::ResolveComponent(const ResolvedDirectory& parent, const char* component,
                                    std::size_t length, char (&name)[kHostNameCapacity]) {
  std::memcpy(name, component, length);
  name[length] = '\0';
  for (const Returned& returned : returned_) {
    if (returned.valid && returned.directory == parent.identity &&
        SameNameIgnoringCase(returned.name, component, length)) {
      std::memcpy(name, returned.name, std::strlen(returned.name) + 1);
      return;
    }
  }
  struct stat entry;
  if (calls_.StatAt(parent.fd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    return;
  }
  // Not there as spelled: take the first entry that differs only in letter case.
  int own = calls_.Open(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (own < 0) {
    return;
  }
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    calls_.Close(own);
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

DirectoryIdentity PathResolver::IdentityOf(int fd, TextView label, TextView dosPath) {
  struct stat self;
  if (calls_.StatAt(fd, "", &self, AT_EMPTY_PATH) != 0) {
    int error = errno;
    calls_.Close(fd);
    console_.FailWithErrno(label, dosPath, error, true);
  }
  return {self.st_dev, self.st_ino};
}

ResolvedDirectory PathResolver::ResolveDirectory(TextView dosPath, std::size_t length,
                                                 TextView label) {
  TextView directory(dosPath.data, length);
  if (cachedValid_ && SameText(directory, cachedDosPath_)) {
    return cached_;
  }
  PathStart start = LocateDosPath(directory, currentDosPath_);
  if (start.base == PathBase::kOtherDrive) {
    console_.Fail(label, dosPath, kDosPathNotFound);
  }
  if (start.base == PathBase::kCurrent && currentError_ != 0) {
    console_.FailWithErrno(label, dosPath, currentError_, true);
  }
  int fd = ::dup(start.base == PathBase::kCurrent ? currentFd_ : rootFd_);
  if (fd < 0) {
    console_.FailWithErrno(label, dosPath, errno, true);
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
    if (end - at >= kHostNameCapacity) {
      calls_.Close(fd);
      console_.Fail(label, dosPath, kDosPathNotFound);  // no host name is that long
    }
    char name[kHostNameCapacity];
    ResolveComponent({fd, IdentityOf(fd, label, dosPath)}, directory.data + at, end - at, name);
    int next = calls_.Open(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    int error = errno;
    calls_.Close(fd);
    if (next < 0) {
      console_.FailWithErrno(label, dosPath, error, true);
    }
    fd = next;
    at = end;
  }
  ResolvedDirectory resolved{fd, IdentityOf(fd, label, dosPath)};
  ForgetDirectory();
  cachedValid_ = true;
  cached_ = resolved;
  CopyText(cachedDosPath_, directory);
  return resolved;
}

void PathResolver::ResolvePath(TextView dosPath, TextView label, ResolvedPath& resolved) {
  std::size_t length = Length(dosPath);
  PathSplit split = SplitDosPath(dosPath);
  std::size_t leaf = split.nameStart;
  resolved.directory = ResolveDirectory(dosPath, split.directoryLength, label);
  if (leaf >= length || length - leaf >= kHostNameCapacity) {
    console_.Fail(label, dosPath, kDosFileNotFound);
  }
  ResolveComponent(resolved.directory, dosPath.data + leaf, length - leaf, resolved.name);
}

}  // namespace wrnidx
