// What the POSIX directory searches tidy on the way: the temporary files a killed run of the
// tool left, and the messages a delete of such a run had set aside.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/failure_message.h"
#include "host/posix/directory_search.h"
#include "host/posix/retry.h"
#include "host/posix/set_aside.h"
#include "host/posix/temp_files.h"
#include "host/temporary_name.h"
#include "host/wildcard.h"

namespace wrnidx {

void DirectorySearches::TidyAgain(Slot& slot) {
  // Read on a descriptor of its own, so the search's reading position stays where it is.
  int fd = RetryOnInterrupt(
      [&] { return calls_.Open(slot.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) {
    return;
  }
  alignas(8) char entries[4096];
  for (;;) {
    ssize_t got =
        RetryOnInterrupt([&] { return calls_.ReadDirectory(fd, entries, sizeof entries); });
    if (got <= 0) {
      break;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const dirent64* found = reinterpret_cast<const dirent64*>(entries + at);
      at += found->d_reclen;
      if (found->d_name[0] == '.') {
        TidyLeftover(slot, found->d_name, std::strlen(found->d_name));
      }
    }
  }
  calls_.Close(fd);
}

bool DirectorySearches::WasPutBack(const Slot& slot, const char* name) {
  for (int i = 0; i < slot.putBackCount; ++i) {
    if (std::strcmp(slot.putBack[i], name) == 0) {
      return true;
    }
  }
  return false;
}

void DirectorySearches::TidyLeftover(Slot& slot, const char* name, std::size_t nameLength) {
  BoundedText<kHostNameCapacity> own;
  std::uint32_t process = 0;
  if (!ParseTemporaryName(TextView(name, nameLength), own, process) || process == processId_) {
    return;
  }
  // Only what this run would make here itself: the temporary file of an index file it is
  // writing in this directory, or a message of the search's pattern set aside by a delete.
  bool temporary = TempFiles::Writes(slot.directory.device, slot.directory.inode, own);
  // A message is put back only while the listing can still return it under its name.
  bool message = !temporary && slot.findsMessages && !slot.exhausted &&
                 slot.putBackCount < kPutBackCapacity && MatchesWildcard(slot.wildcard, own);
  if (!temporary && slot.expected) {
    // Listed ahead of its index file: looked at again once that is being written.
    slot.sawLeftover = true;
  }
  if (!temporary && !message) {
    return;
  }
  // A process of that number still running may be the run that made it.
  if (calls_.Signal(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) {
    return;
  }
  // Nothing is tidied past a failure still to be told: what the writer was asked before this
  // is done first.
  writer_.Drain();
  struct stat info;
  if (RetryOnInterrupt([&] { return calls_.StatAt(slot.fd, name, &info, AT_SYMLINK_NOFOLLOW); }) !=
          0 ||
      !S_ISREG(info.st_mode)) {
    return;
  }
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  AppendHostName(hostPath, TextView(name, nameLength), nameLength);
  if (temporary) {
    if (RetryOnInterrupt([&] { return calls_.Delete(slot.fd, name); }) == 0) {
      console_.Tell(kNoteRemoved, hostPath, kNoteLeftByEndedRun);
    } else if (errno != ENOENT) {
      TellNotTidied(kNoteCannotRemove, hostPath, errno);
    }
    return;
  }
  // A message is never removed, empty or not: it goes back, and an empty one meets the delete.
  int result = PutBack(calls_, console_, slot.fd, slot.hostPath, name, own.bytes, process);
  if (result >= 0) {
    // Back under its name, or kept beside a file that took it: either way this listing returns
    // it next.
    char* back = slot.putBack[slot.putBackCount++];
    if (result == 0) {
      std::memcpy(back, own.bytes, Length(own) + 1);
    } else {
      MakeKeptName(own, process, TextRef{back, kHostNameCapacity});
    }
  }
  if (result == 0) {
    BoundedText<kHostPathCapacity> restored;
    CopyText(restored, slot.hostPath);
    AppendHostName(restored, own, Length(own));
    console_.Tell("put back", restored,
                  ", a message left set aside by a run that ended unfinished");
  } else if (result < 0 && errno != ENOENT) {
    TellNotTidied("cannot put back", hostPath, errno);
  }
}

void DirectorySearches::TellNotTidied(TextView what, TextView hostPath, int error) {
  // The index does not depend on it: the run goes on, and a later one tries again.
  BoundedText<256> why;
  CopyText(why, ": ");
  AppendText(why, ReasonOfErrno(error));
  console_.Tell(what, hostPath, why);
}

}  // namespace wrnidx
