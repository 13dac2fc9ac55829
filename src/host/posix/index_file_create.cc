// The file table's making of an index file: under a hidden temporary name beside the one it
// replaces, registered with TempFiles before it exists, with the owner and the rights of the file
// it replaces (or of its directory), never through a link or onto anything but a plain file.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/posix/file_table.h"
#include "host/posix/retry.h"
#include "host/posix/temp_files.h"
#include "host/temporary_name.h"

namespace wrnidx {

namespace {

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

}  // namespace wrnidx
