/*
 * Turns DOS paths into host paths and open directory descriptors, matching names without regard to
 * letter case. The constructor opens the root and current directories once; ResolveDirectory walks
 * from one of them, component by component, and caches the directory it reaches for later calls
 * with the same DOS spelling. ResolvePath adds the last name. Names noted from searches win over a
 * look at the directory, so a file is opened under the spelling its search returned. A directory
 * that cannot be reached ends the run.
 */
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
#include "host/retry.h"

namespace wrnidx {

namespace {

bool SameNameIgnoringCase(const char* a, const char* b, std::size_t bLength) {
  return SameTextIgnoringCase(TextView(a, std::strlen(a)), TextView(b, bLength));
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends "/" (unless `path` already ends in one) and the `length` characters of `name`.
void AppendComponent(TextRef path, const char* name, std::size_t length) {
  std::size_t at = Length(path);
  if (at == 0 || path.data[at - 1] != '/') {
    AppendChar(path, '/');
  }
  AppendText(path, TextView(name, length));
}

// The components of `dosPath` from `at` on, appended to `hostPath` as they are written.
void AppendDosComponents(TextView dosPath, std::size_t at, TextRef hostPath) {
  std::size_t length = Length(dosPath);
  while (at < length) {
    std::size_t end = at;
    while (end < length && dosPath.data[end] != '\\') {
      ++end;
    }
    if (end > at) {
      AppendComponent(hostPath, dosPath.data + at, end - at);
    }
    at = end + 1;
  }
}

}  // namespace

PathResolver::PathResolver(SystemCalls& calls, PosixConsole& console)
    : calls_(calls), console_(console) {
  rootFd_ = RetryOnInterrupt(
      [&] { return calls_.Open(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  currentFd_ = RetryOnInterrupt(
      [&] { return calls_.Open(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  char hostPath[PATH_MAX + 1];
  if (currentFd_ < 0 || ::getcwd(hostPath, sizeof hostPath) == nullptr) {
    // The error is only kept here: a run that never uses the current directory can still work from
    // the root. CurrentDirectory and ResolveDirectory report it when that directory is needed.
    currentError_ = errno != 0 ? errno : ENOENT;
    // Where the kernel still knows the directory (one that was removed), name it all the same.
    ssize_t length = ::readlink("/proc/self/cwd", hostPath, PATH_MAX);
    constexpr char kDeleted[] = " (deleted)";
    if (length > 0) {
      hostPath[length] = '\0';
      std::size_t end = static_cast<std::size_t>(length);
      // The suffix has 10 characters, so "/u/s (deleted)", 14 long, is cut to "/u/s"; the strict
      // comparison leaves at least one character.
      if (end > sizeof kDeleted - 1 &&
          std::strcmp(hostPath + end - (sizeof kDeleted - 1), kDeleted) == 0) {
        hostPath[end - (sizeof kDeleted - 1)] = '\0';
      }
    } else {
      std::strcpy(hostPath, "/");
    }
  }
  CopyText(currentHostPath_, TextView(hostPath, std::strlen(hostPath)));
  struct stat self;
  if (currentFd_ >= 0 && calls_.StatAt(currentFd_, "", &self, AT_EMPTY_PATH) == 0) {
    currentIdentity_ = {self.st_dev, self.st_ino};
  }
  if (rootFd_ >= 0 && calls_.StatAt(rootFd_, "", &self, AT_EMPTY_PATH) == 0) {
    rootIdentity_ = {self.st_dev, self.st_ino};
  }
  DosPathOfHostPath(currentHostPath_, currentDosPath_);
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
    console_.FailWithErrno(kLabelCurrentDirectory, currentDosPath_, currentHostPath_, currentError_,
                           true);
  }
  CopyText(fullPath, currentDosPath_);
}

// A cached directory lends the spelling its walk found; otherwise the components stay as written
// and may differ from the disk in letter case.
void PathResolver::HostPathOf(TextView dosPath, TextRef hostPath) const {
  PathSplit split = SplitDosPath(dosPath);
  if (cachedValid_ && SameText(TextView(dosPath.data, split.directoryLength), cachedDosPath_)) {
    CopyText(hostPath, cachedHostPath_);
    AppendDosComponents(dosPath, split.nameStart, hostPath);
    return;
  }
  PathStart start = LocateDosPath(dosPath, currentDosPath_);
  CopyText(hostPath, start.base == PathBase::kCurrent ? TextView(currentHostPath_) : "/");
  AppendDosComponents(dosPath, start.rest, hostPath);
}

// The descriptor closed here is also the one in each ResolvedDirectory copied from the cache, so
// such a copy must not be used afterwards.
void PathResolver::ForgetDirectory() {
  if (cachedValid_) {
    calls_.Close(cached_.fd);
    cachedValid_ = false;
  }
}

// Each search keeps one name, its latest. `length` must leave room for the terminator in the name
// buffer.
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

bool PathResolver::ResolveComponent(const ResolvedDirectory& parent, const char* component,
                                    std::size_t length, char (&name)[kHostNameCapacity],
                                    struct stat& found) {
  std::memcpy(name, component, length);
  name[length] = '\0';
  for (const Returned& returned : returned_) {
    if (returned.valid && returned.directory == parent.identity &&
        SameNameIgnoringCase(returned.name, component, length)) {
      std::memcpy(name, returned.name, std::strlen(returned.name) + 1);
      return false;
    }
  }
  if (RetryOnInterrupt(
          [&] { return calls_.StatAt(parent.fd, name, &found, AT_SYMLINK_NOFOLLOW); }) == 0) {
    return true;
  }
  // Not there as spelled: take the first entry that differs only in letter case.
  int own = RetryOnInterrupt(
      [&] { return calls_.Open(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (own < 0) {
    return false;
  }
  // From here the stream owns the descriptor and closedir closes it; only a failed fdopendir
  // leaves it to be closed by hand.
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    calls_.Close(own);
    return false;
  }
  while (const dirent* found = ::readdir(dir)) {
    if (!IsDotOrDotDot(found->d_name) && SameNameIgnoringCase(found->d_name, component, length)) {
      std::memcpy(name, found->d_name, std::strlen(found->d_name) + 1);
      break;
    }
  }
  ::closedir(dir);
  return false;
}

DirectoryIdentity PathResolver::IdentityOf(int fd, TextView label, TextView dosPath) {
  struct stat self;
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &self, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    calls_.Close(fd);
    BoundedText<kHostPathCapacity> hostPath;
    HostPathOf(dosPath, hostPath);
    console_.FailWithErrno(label, dosPath, hostPath, error, true);
  }
  return {self.st_dev, self.st_ino};
}

// Walks the first `length` characters of `dosPath`; the whole path serves the failure lines. The
// returned descriptor belongs to the cache: callers must not close it, and resolving another
// directory ends its use.
ResolvedDirectory PathResolver::ResolveDirectory(TextView dosPath, std::size_t length,
                                                 TextView label) {
  TextView directory(dosPath.data, length);
  if (cachedValid_ && SameText(directory, cachedDosPath_)) {
    return cached_;
  }
  PathStart start = LocateDosPath(directory, currentDosPath_);
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, start.base == PathBase::kCurrent ? TextView(currentHostPath_) : "/");
  if (start.base == PathBase::kOtherDrive) {
    AppendDosComponents(dosPath, start.rest, hostPath);
    console_.Fail(label, dosPath, kDosPathNotFound, hostPath, ENOENT);
  }
  if (start.base == PathBase::kCurrent && currentError_ != 0) {
    console_.FailWithErrno(label, dosPath, currentHostPath_, currentError_, true);
  }
  // The walk starts from the current or the root directory, whose descriptors stay the
  // resolver's; each directory opened on the way is closed once the next one is open.
  const bool fromCurrent = start.base == PathBase::kCurrent;
  int fd = fromCurrent ? currentFd_ : rootFd_;
  DirectoryIdentity identity = fromCurrent ? currentIdentity_ : rootIdentity_;
  bool own = false;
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
      if (own) {
        calls_.Close(fd);
      }
      AppendDosComponents(dosPath, at, hostPath);
      console_.Fail(label, dosPath, kDosPathNotFound, hostPath, ENAMETOOLONG);
    }
    // The base's identity is known from the constructor; a directory opened on the way needs its
    // own before names noted in it can be matched.
    if (own) {
      identity = IdentityOf(fd, label, dosPath);
    }
    char name[kHostNameCapacity];
    struct stat found;
    // The result is not needed: the open below tells whether the name is there, and its error is
    // reported with the host path built so far.
    ResolveComponent({fd, identity, ""}, directory.data + at, end - at, name, found);
    AppendComponent(hostPath, name, std::strlen(name));
    int next = RetryOnInterrupt(
        [&] { return calls_.Open(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    // Kept before the parent is closed, since Close may change errno.
    int error = errno;
    // For A\B, A is opened from the base, then B from A, and A is closed. The base itself stays
    // open, as `own` is still false at the first component.
    if (own) {
      calls_.Close(fd);
    }
    if (next < 0) {
      console_.FailWithErrno(label, dosPath, hostPath, error, true);
    }
    fd = next;
    own = true;
    at = end;
  }
  if (own) {
    identity = IdentityOf(fd, label, dosPath);
  } else {
    // The path names the base itself: the cache needs a descriptor of its own.
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      console_.FailWithErrno(label, dosPath, hostPath, errno, true);
    }
  }
  ForgetDirectory();
  cachedValid_ = true;
  CopyText(cachedHostPath_, hostPath);
  cached_ = {fd, identity, cachedHostPath_};
  CopyText(cachedDosPath_, directory);
  return cached_;
}

// `resolved.info` may be used only where `statted` is true. False does not mean that the file is
// missing: a noted name or one found by the scan gives false too.
void PathResolver::ResolvePath(TextView dosPath, TextView label, ResolvedPath& resolved) {
  std::size_t length = Length(dosPath);
  PathSplit split = SplitDosPath(dosPath);
  std::size_t leaf = split.nameStart;
  resolved.directory = ResolveDirectory(dosPath, split.directoryLength, label);
  // The first test also keeps the unsigned subtraction from wrapping. A path without a last name
  // is reported as a file not found, after its directory was resolved.
  if (leaf >= length || length - leaf >= kHostNameCapacity) {
    BoundedText<kHostPathCapacity> hostPath;
    HostPathOf(dosPath, hostPath);
    console_.Fail(label, dosPath, kDosFileNotFound, hostPath, ENOENT);
  }
  resolved.statted = ResolveComponent(resolved.directory, dosPath.data + leaf, length - leaf,
                                      resolved.name, resolved.info);
}

}  // namespace wrnidx
