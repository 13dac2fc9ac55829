/*
 * Turns a DOS path into an open host directory and the host spelling of its last name. The
 * constructor opens the root and the current directory, and a path is walked from one of the two,
 * component by component: a name is looked for first among those the searches last returned, then
 * as spelled, then ignoring letter case. The directory reached is cached under its DOS spelling,
 * so further files in it need no new walk. Searches feed the lookup through NoteReturned and
 * ForgetSearch, and a returned directory drops the cache. HostPathOf composes a host path from
 * stored text alone, without a system call.
 */
#include "host/posix/path_resolver.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "host/dos_path.h"
#include "host/entry_filter.h"
#include "host/host.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"

namespace wrnidx {

namespace {

// `b` is a stretch of a longer path with no terminator of its own, so its length is passed along;
// `a` must end in a null character.
bool SameNameIgnoringCase(const char* a, const char* b, std::size_t bLength) {
  return SameTextIgnoringCase(TextView(a, std::strlen(a)), TextView(b, bLength));
}

// The components of `dosPath` from `at` on, appended to `hostPath` as they are written.
void AppendDosComponents(TextView dosPath, std::size_t at, TextRef hostPath) {
  std::size_t length = Length(dosPath);
  // Empty components add nothing, so doubled, leading and trailing backslashes vanish: "A\\B\"
  // appends A and then B.
  while (at < length) {
    std::size_t end = at;
    while (end < length && dosPath.data[end] != '\\') {
      ++end;
    }
    if (end > at) {
      AppendHostName(hostPath, TextView(dosPath.data + at, end - at), end - at);
    }
    at = end + 1;
  }
}

}  // namespace

// Nothing fails here. What goes wrong is kept in rootError_ or currentError_ and told once a path
// starts from that directory, so a run whose paths all start at the root is not stopped by an
// unreadable current directory.
PathResolver::PathResolver(SystemCalls& calls, SharedDirectories& directories,
                           PosixConsole& console)
    : calls_(calls), directories_(directories), console_(console) {
  rootFd_ = RetryOnInterrupt(
      [&] { return calls_.Open(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  rootError_ = rootFd_ < 0 ? errno : 0;
  currentFd_ = RetryOnInterrupt(
      [&] { return calls_.Open(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  currentError_ = currentFd_ < 0 ? errno : 0;
  if (currentError_ == 0 && RetryOnInterrupt([&] {
                              return calls_.CurrentDirectory(currentHostPath_.bytes,
                                                             kCurrentPathCapacity);
                            }) != 0) {
    // Longer than even this room: a path too long, as one cut at 256 characters is.
    currentError_ = errno == ERANGE ? ENAMETOOLONG : errno;
  }
  if (currentError_ != 0) {
    NameLostCurrentDirectory();
  }
  struct stat self;
  if (currentFd_ >= 0) {
    if (RetryOnInterrupt([&] { return calls_.StatAt(currentFd_, "", &self, AT_EMPTY_PATH); }) ==
        0) {
      currentIdentity_ = {self.st_dev, self.st_ino};
    } else if (currentError_ == 0) {
      // Set only where no error stands yet, so the first cause is the one reported.
      currentError_ = errno;
    }
  }
  if (rootFd_ >= 0) {
    if (RetryOnInterrupt([&] { return calls_.StatAt(rootFd_, "", &self, AT_EMPTY_PATH); }) == 0) {
      rootIdentity_ = {self.st_dev, self.st_ino};
    } else {
      rootError_ = errno;
    }
  }
  // Last, because the DOS form is derived from the host path, which NameLostCurrentDirectory may
  // have replaced above.
  DosPathOfHostPath(currentHostPath_, currentDosPath_);
}

void PathResolver::NameLostCurrentDirectory() {
  // Where the kernel still knows the directory (one that was removed), name it all the same.
  char* path = currentHostPath_.bytes;
  // readlink(2) writes no terminator, so one byte is held back for the one set below.
  ssize_t length = RetryOnInterrupt(
      [&] { return calls_.ReadLink(AT_FDCWD, "/proc/self/cwd", path, kCurrentPathCapacity - 1); });
  constexpr char kDeleted[] = " (deleted)";
  constexpr std::size_t kDeletedLength = sizeof kDeleted - 1;
  if (length <= 0) {
    CopyText(currentHostPath_, "/");
    return;
  }
  std::size_t end = static_cast<std::size_t>(length);
  path[end] = '\0';
  // Linux appends this mark to the path of a removed directory. "/home/a (deleted)" has 17
  // characters, the mark 10, so it is cut at 7 to "/home/a". The strict comparison keeps the path
  // from becoming empty.
  if (end > kDeletedLength && std::strcmp(path + end - kDeletedLength, kDeleted) == 0) {
    path[end - kDeletedLength] = '\0';
  }
}

PathResolver::~PathResolver() {
  // The cached descriptor may be shared and goes back through SharedDirectories; the two base
  // descriptors are the resolver's alone and are closed directly.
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

void PathResolver::HostPathOf(TextView dosPath, TextRef hostPath) const {
  PathSplit split = SplitDosPath(dosPath);
  // The cached host path has the letter case found on disk, so it is preferred to the DOS
  // spelling, which is all the branches below have for names outside the current directory's path.
  if (cachedValid_ && SameText(TextView(dosPath.data, split.directoryLength), cachedDosPath_)) {
    CopyText(hostPath, cachedHostPath_);
    AppendDosComponents(dosPath, split.nameStart, hostPath);
    return;
  }
  std::size_t length = Length(dosPath);
  if (length > 2 && length < Length(currentDosPath_) &&
      SameTextIgnoringCase(dosPath, TextView(currentDosPath_.bytes, length))) {
    // Part of the current directory's own path: one of its parents, spelled character for
    // character ("C:" and the host path), or a path cut inside one of its names, where it is
    // the current directory itself that is too deep.
    bool parent = currentDosPath_.bytes[length] == '\\' || dosPath.data[length - 1] == '\\';
    CopyText(hostPath, currentHostPath_);
    // With the current directory "C:\home\ann", the path "C:\home" has length 7 and a backslash
    // follows it there, so "/home/ann" is cut to 5 characters, "/home". "C:\ho" ends inside a name
    // and keeps "/home/ann" whole. "C:\" ends in a backslash itself and gives "/".
    if (parent) {
      TruncateText(hostPath, length - 2);
    }
    return;
  }
  PathStart start = LocateDosPath(dosPath, currentDosPath_);
  CopyText(hostPath, start.base == PathBase::kCurrent ? TextView(currentHostPath_) : "/");
  AppendDosComponents(dosPath, start.rest, hostPath);
}

void PathResolver::ForgetDirectory() {
  if (cachedValid_) {
    // A temporary file being written there, or the search listing it, may hold it still.
    directories_.Release(cached_.fd);
    cachedValid_ = false;
  }
}

// Each search has one entry, overwritten by its next name. `length` must leave room in the entry
// for the terminator.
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

// True only where the name exists as spelled, with `found` filled. False leaves `found` unset and
// covers three cases: a name a search returned, an entry differing in case, and no entry at all,
// where `name` stays as spelled. A caller learns which only by using the name. `length` must be
// below kHostNameCapacity.
bool PathResolver::ResolveComponent(const ResolvedDirectory& parent, const char* component,
                                    std::size_t length, char (&name)[kHostNameCapacity],
                                    struct stat& found, TextView label, TextView dosPath) {
  std::memcpy(name, component, length);
  name[length] = '\0';
  // Ahead of the exact spelling on purpose: where Inbox.fld and INBOX.FLD both exist, the one a
  // search has just returned is the one meant.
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
  if (errno != ENOENT) {
    FailAtComponent(label, dosPath, parent, name, errno);
  }
  // Not there as spelled: take the first entry that differs only in letter case.
  int own = RetryOnInterrupt(
      [&] { return calls_.Open(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (own < 0) {
    FailAtComponent(label, dosPath, parent, name, errno);
  }
  alignas(8) char entries[8192];
  for (;;) {
    ssize_t got =
        RetryOnInterrupt([&] { return calls_.ReadDirectory(own, entries, sizeof entries); });
    if (got < 0) {
      // Saved first, since the close may change errno.
      int error = errno;
      calls_.Close(own);
      FailAtComponent(label, dosPath, parent, name, error);
    }
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (!IsDotOrDotDot(entry->d_name) && SameNameIgnoringCase(entry->d_name, component, length)) {
        std::memcpy(name, entry->d_name, std::strlen(entry->d_name) + 1);
        calls_.Close(own);
        return false;
      }
    }
    if (got == 0) {
      break;
    }
  }
  calls_.Close(own);
  return false;
}

void PathResolver::FailAtComponent(TextView label, TextView dosPath,
                                   const ResolvedDirectory& parent, const char* name, int error) {
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, parent.hostPath);
  const std::size_t nameLength = std::strlen(name);
  AppendHostName(hostPath, TextView(name, nameLength), nameLength);
  console_.FailWithErrno(label, dosPath, hostPath, error, false);
}

// Closes `fd` when it fails, so it may be given only a descriptor the walk has opened itself,
// never the resolver's base descriptors or a shared one.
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

// The descriptor handed back is the cache's: callers do not close it, and it is released when
// another directory is resolved or ForgetDirectory is called.
ResolvedDirectory PathResolver::ResolveDirectory(TextView dosPath, std::size_t length,
                                                 TextView label) {
  TextView directory(dosPath.data, length);
  // Compared exactly, case included, because two spellings may name two directories on the host.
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
  if (start.base == PathBase::kRoot && rootError_ != 0) {
    console_.FailWithErrno(label, dosPath, "/", rootError_, true);
  }
  // The walk starts from the current or the root directory, whose descriptors stay the
  // resolver's; each directory opened on the way is closed once the next one is open.
  const bool fromCurrent = start.base == PathBase::kCurrent;
  int fd = fromCurrent ? currentFd_ : rootFd_;
  DirectoryIdentity identity = fromCurrent ? currentIdentity_ : rootIdentity_;
  bool own = false;
  bool shared = false;
  DirectoryIdentity sharedIdentity;
  std::size_t at = start.rest;
  // For "News\Inbox.fld" walked from 0, the first `end` is 4 and News is opened; the backslash is
  // skipped, and the second `end` is 14, the whole length, so only Inbox.fld is looked for among
  // the shared directories. A shared descriptor therefore ends the loop and is never closed by it.
  while (at < length) {
    if (directory.data[at] == '\\') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < length && directory.data[end] != '\\') {
      ++end;
    }
    // ResolveComponent copies the name and a terminator into a buffer of this size, so a longer
    // one must be refused before the call.
    if (end - at >= kHostNameCapacity) {
      if (own) {
        calls_.Close(fd);
      }
      AppendDosComponents(dosPath, at, hostPath);
      console_.Fail(label, dosPath, kDosPathNotFound, hostPath, ENAMETOOLONG);
    }
    if (own) {
      identity = IdentityOf(fd, label, dosPath);
    }
    char name[kHostNameCapacity];
    struct stat found;
    // The result is not needed: a name that does not exist fails in the open below, which reports
    // it.
    ResolveComponent({fd, identity, hostPath}, directory.data + at, end - at, name, found, label,
                     dosPath);
    const std::size_t nameLength = std::strlen(name);
    AppendHostName(hostPath, TextView(name, nameLength), nameLength);
    int next = -1;
    // The last directory may be listed ahead by a search, which has it open already.
    shared = end == length && directories_.Find(identity, name, next, sharedIdentity);
    if (!shared) {
      next = OpenEntry(calls_, fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // Taken before the parent is closed, which could overwrite the reason the open failed.
    int error = errno;
    if (own) {
      calls_.Close(fd);
    }
    if (next < 0) {
      console_.FailReadingDirectory(label, dosPath, hostPath, error);
    }
    fd = next;
    own = true;
    at = end;
  }
  if (own) {
    identity = shared ? sharedIdentity : IdentityOf(fd, label, dosPath);
  } else {
    // The path names the base itself: the cache needs a descriptor of its own.
    fd = RetryOnInterrupt([&] { return calls_.Duplicate(fd); });
    if (fd < 0) {
      console_.FailWithErrno(label, dosPath, hostPath, errno, true);
    }
  }
  // Before cached_ is overwritten, or the old descriptor would be lost without being released.
  ForgetDirectory();
  cachedValid_ = true;
  CopyText(cachedHostPath_, hostPath);
  cached_ = {fd, identity, cachedHostPath_};
  CopyText(cachedDosPath_, directory);
  return cached_;
}

// The directory is resolved first, so its failure is told ahead of one in the name. Success does
// not mean the file exists: with `statted` false, `info` is unset and the caller has to look for
// itself, as FileTable::Create does.
void PathResolver::ResolvePath(TextView dosPath, TextView label, ResolvedPath& resolved) {
  std::size_t length = Length(dosPath);
  PathSplit split = SplitDosPath(dosPath);
  std::size_t leaf = split.nameStart;
  resolved.directory = ResolveDirectory(dosPath, split.directoryLength, label);
  // A path ending in a backslash has no name left, and one too long for the buffer cannot be
  // looked up; both count as a file not found.
  if (leaf >= length || length - leaf >= kHostNameCapacity) {
    BoundedText<kHostPathCapacity> hostPath;
    HostPathOf(dosPath, hostPath);
    console_.Fail(label, dosPath, kDosFileNotFound, hostPath, ENOENT);
  }
  resolved.statted = ResolveComponent(resolved.directory, dosPath.data + leaf, length - leaf,
                                      resolved.name, resolved.info, label, dosPath);
}

}  // namespace wrnidx
