// The file table's delete of an empty message file: opened with no link followed and no FIFO
// waited for, under a write lease set aside to a hidden name, deleted only where it is still
// empty, and put back under its name otherwise (doc/read_ahead.md tells the whole of it).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/failure_message.h"
#include "host/posix/file_table.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"
#include "host/posix/set_aside.h"
#include "host/posix/temp_files.h"
#include "host/temporary_name.h"

namespace wrnidx {

int FileTable::OpenToDelete(TextView dosPath, const ResolvedPath& resolved) {
  const int directoryFd = resolved.directory.fd;
  const char* name = resolved.name;
  // Looked at before anything is opened (O_PATH): a link is never deleted, and a FIFO, socket
  // or device put in the file's place is never opened, not even without waiting.
  int held = RetryOnInterrupt(
      [&] { return calls_.Open(directoryFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
  if (held < 0) {
    if (errno == ENOENT) {
      return kDeleteGone;
    }
    FailAt(kLabelDelete, dosPath, resolved, errno);
  }
  struct stat info;
  if (RetryOnInterrupt([&] { return calls_.StatAt(held, "", &info, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    CloseAndFail(held, kLabelDelete, dosPath, resolved, error);
  }
  if (S_ISLNK(info.st_mode)) {
    calls_.Close(held);
    // A link that may be followed to a plain file is a message like any other; one that leads
    // nowhere, nowhere it may be followed, or to no plain file is passed over, as the search
    // passes such a link over.
    struct stat target;
    if (LookAtEntry(calls_, directoryFd, name, target) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return kDeleteGone;
      }
      FailAt(kLabelDelete, dosPath, resolved, errno);
    }
    return S_ISREG(target.st_mode) ? kDeleteLink : kDeleteGone;
  }
  if (!S_ISREG(info.st_mode)) {
    calls_.Close(held);
    return kDeleteGone;  // no plain file: passed over, as the search passes such an entry over
  }
  // O_NONBLOCK: another process's lease (another run deleting it, say) is waited for all the
  // same, but nothing else is.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = ReopenHeld(calls_, held, kFlags);
  if (fd < 0 && errno == ENOENT) {
    // No /proc to reopen it through: by its name again, which the look after the lease checks.
    fd = RetryOnInterrupt([&] { return calls_.Open(directoryFd, name, kFlags | O_NOFOLLOW, 0); });
    if (fd < 0 && errno == EAGAIN) {
      fd = WaitForLease(calls_, directoryFd, name, kFlags | O_NOFOLLOW);
    }
  }
  int error = errno;
  calls_.Close(held);
  if (fd >= 0) {
    return fd;
  }
  if (error == ENOENT || error == ELOOP) {
    return kDeleteGone;  // gone, or a link by now: what the look found is gone
  }
  FailAt(kLabelDelete, dosPath, resolved, error);
}

FileTable::Lease FileTable::TakeLease(int fd, TextView dosPath, const ResolvedPath& resolved) {
  if (RetryOnInterrupt([&] { return calls_.SetLease(fd, F_WRLCK); }) == 0) {
    return Lease::kHeld;
  }
  switch (errno) {
    case EAGAIN:
    case EBUSY:
      return Lease::kInUse;
    // A file system without leases, or (without CAP_LEASE) a file of another owner.
    case EINVAL:
    case EACCES:
    case EPERM:
    case ENOSYS:
      return Lease::kNone;
    default: {
      int error = errno;
      CloseAndFail(fd, kLabelDelete, dosPath, resolved, error);
    }
  }
}

bool FileTable::DeleteEmptyFile(TextView dosPath) {
  // Nothing is deleted past a failure still to be told: what the writer was asked before this
  // is done first.
  writer_.Drain();
  // The file is leased below, which no copy of its descriptor in a worker's table may refuse.
  searches_.AwaitWorkersBegun();
  DropKept();
  ResolvedPath resolved;
  resolver_.ResolvePath(dosPath, kLabelDelete, resolved);
  // Where another file took the name while this one was being set aside, that file is looked at
  // afresh, as the search would have found it: deleted if empty, held open for the index if
  // not, passed over if it is nothing the search returns. A name that keeps changing is left
  // to the index after a few looks.
  constexpr int kLooks = 4;
  DeleteResult result = DeleteResult::kLookAgain;
  for (int look = 0; look < kLooks && result == DeleteResult::kLookAgain; ++look) {
    result = DeleteOnce(dosPath, resolved, look + 1 < kLooks);
  }
  return result == DeleteResult::kDone;
}

FileTable::DeleteResult FileTable::DeleteOnce(TextView dosPath, const ResolvedPath& resolved,
                                              bool mayLookAgain) {
  int fd = OpenToDelete(dosPath, resolved);
  if (fd == kDeleteGone) {
    return DeleteResult::kDone;  // passed over, as a file gone during the directory read is
  }
  if (fd == kDeleteLink) {
    return DeleteResult::kIndexed;  // indexed like any message
  }
  // The lease is granted only while no other descriptor of the file is open anywhere, and while
  // it is held an opener waits: a writer that has the file open keeps it.
  Lease lease = TakeLease(fd, dosPath, resolved);
  if (lease == Lease::kInUse) {
    Keep(fd, dosPath, resolved);
    return DeleteResult::kIndexed;  // indexed like a message that has grown
  }
  const bool leased = lease == Lease::kHeld;
  struct stat opened;
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &opened, AT_EMPTY_PATH); }) != 0) {
    int error = errno;
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, error);
  }
  if (opened.st_nlink == 0) {
    CloseChecked(fd, dosPath, resolved);
    return DeleteResult::kDone;  // deleted by another process since it was opened
  }
  if (!S_ISREG(opened.st_mode)) {
    // Put in its place after the look (only where it was opened by its name again).
    ReleaseLease(fd, leased);
    CloseChecked(fd, dosPath, resolved);
    return DeleteResult::kDone;
  }
  if (opened.st_size != 0) {
    ReleaseLease(fd, leased);
    Keep(fd, dosPath, resolved);
    return DeleteResult::kIndexed;  // grown since the search
  }
  if ((opened.st_mode & S_IWUSR) == 0) {
    // The tool's own rule, not the system's refusal: standard error says so.
    calls_.Close(fd);
    FailSaying(kLabelDelete, dosPath, resolved, kReadOnlyNotDeleted);
  }
  return DeleteSetAside(fd, leased, opened, dosPath, resolved, mayLookAgain);
}

void FileTable::ReleaseLease(int fd, bool leased) {
  // A failure changes nothing: the close gives the lease up all the same.
  if (leased) {
    calls_.SetLease(fd, F_UNLCK);
  }
}

FileTable::DeleteResult FileTable::DeleteSetAside(int fd, bool leased, const struct stat& opened,
                                                  TextView dosPath, const ResolvedPath& resolved,
                                                  bool mayLookAgain) {
  const int directoryFd = resolved.directory.fd;
  const char* name = resolved.name;
  // A writer that opens the file by its name from now on does not find it; one that has found
  // it already completes its open on the hidden name once the lease is given up, where the
  // fresh lease below sees it. Registered first, so that a run that fails or is stopped puts
  // it back.
  char hidden[kHostNameCapacity + 32];
  MakeTemporaryName(TextView(name, std::strlen(name)), processId_, TextRef{hidden, sizeof hidden});
  int entry = TempFiles::AddSetAside(calls_, directoryFd, hidden, name);
  if (entry < 0) {
    int error = errno;
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, error);
  }
  if (MoveNoReplace(calls_, directoryFd, name, hidden) != 0) {
    int error = errno;
    TempFiles::Remove(entry);
    if (error == ENOENT) {
      CloseChecked(fd, dosPath, resolved);
      return DeleteResult::kDone;  // gone since it was opened
    }
    if (error == EEXIST) {
      // A leftover of a run of this process number holds the hidden name: indexed as it is.
      ReleaseLease(fd, leased);
      Keep(fd, dosPath, resolved);
      return DeleteResult::kIndexed;
    }
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, error);
  }
  struct stat moved;
  if (RetryOnInterrupt(
          [&] { return calls_.StatAt(directoryFd, hidden, &moved, AT_SYMLINK_NOFOLLOW); }) != 0) {
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, errno);
  }
  if (moved.st_dev != opened.st_dev || moved.st_ino != opened.st_ino) {
    // The name had been given to another file by then: that one goes back, and is looked at
    // as the file that now has the name. Where yet another has taken the name meanwhile, it is
    // kept beside that one, and neither is the file the search found: that is passed over, as
    // a file gone since the directory was read is (opened for the index, the name may be a
    // link that leads nowhere by now).
    const bool back = PutBackSetAside(fd, entry, hidden, dosPath, resolved);
    CloseChecked(fd, dosPath, resolved);
    if (!back) {
      return DeleteResult::kDone;
    }
    return mayLookAgain ? DeleteResult::kLookAgain : DeleteResult::kIndexed;
  }
  ReleaseLease(fd, leased);
  bool inUse = false;
  if (leased && RetryOnInterrupt([&] { return calls_.SetLease(fd, F_WRLCK); }) != 0) {
    if (errno != EAGAIN && errno != EBUSY) {
      CloseAndFail(fd, kLabelDelete, dosPath, resolved, errno);
    }
    inUse = true;
  }
  struct stat now;
  if (RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &now, AT_EMPTY_PATH); }) != 0) {
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, errno);
  }
  if (inUse || now.st_size != 0) {
    // A writer has it: back under its name, and indexed as the file it is.
    bool back = PutBackSetAside(fd, entry, hidden, dosPath, resolved);
    ReleaseLease(fd, leased && !inUse);
    if (back) {
      Keep(fd, dosPath, resolved);
    } else {
      CloseChecked(fd, dosPath, resolved);  // kept beside the file that took its name, indexed
    }
    return DeleteResult::kIndexed;
  }
  if (RetryOnInterrupt([&] { return calls_.Delete(directoryFd, hidden); }) != 0) {
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, errno);
  }
  TempFiles::Remove(entry);
  ReleaseLease(fd, leased);
  CloseChecked(fd, dosPath, resolved);
  return DeleteResult::kDone;
}

bool FileTable::PutBackSetAside(int fd, int entry, const char* hidden, TextView dosPath,
                                const ResolvedPath& resolved) {
  const ResolvedDirectory& directory = resolved.directory;
  int result = PutBack(calls_, console_, directory.fd, directory.hostPath, hidden, resolved.name,
                       processId_);
  if (result < 0) {
    CloseAndFail(fd, kLabelDelete, dosPath, resolved, errno);
  }
  TempFiles::Remove(entry);
  return result == 0;
}

void FileTable::CloseChecked(int fd, TextView dosPath, const ResolvedPath& resolved) {
  // After EINTR the descriptor is gone all the same on this system: never close it twice.
  if (calls_.Close(fd) != 0 && errno != EINTR) {
    FailAt(kLabelClose, dosPath, resolved, errno);
  }
}

void FileTable::CloseAndFail(int fd, TextView label, TextView dosPath, const ResolvedPath& resolved,
                             int error) {
  calls_.Close(fd);
  FailAt(label, dosPath, resolved, error);
}

}  // namespace wrnidx
