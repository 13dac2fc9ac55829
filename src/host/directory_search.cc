/*
 * Runs up to PathResolver::kMaxSearches directory searches at once, each in a slot with its own
 * descriptor and buffer of raw entries. FindFirst fills a free slot and goes straight on to
 * FindNext, which either looks at each entry itself or, for the one search that owns the
 * read-ahead, takes entries from its queue. Both ways draw names from NextEntry, which also hands
 * names beginning with "." to TidyLeftover. A slot is given back by EndSearch when the entries run
 * out.
 */
#include "host/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/dos_path.h"
#include "host/open_entry.h"
#include "host/retry.h"
#include "host/set_aside.h"
#include "host/temp_files.h"
#include "host/temporary_name.h"
#include "host/wildcard.h"

namespace wrnidx {

namespace {

// The third character is read only after the second proved to be ".", so a short name is not read
// past its NUL.
bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

// The process number is kept so that TidyLeftover can tell this run's own temporary names from
// those of other runs.
DirectorySearches::DirectorySearches(SystemCalls& calls, PathResolver& resolver,
                                     PosixConsole& console, int readAheadWorkers)
    : calls_(calls),
      resolver_(resolver),
      console_(console),
      readAhead_(calls, readAheadWorkers),
      processId_(static_cast<std::uint32_t>(::getpid())) {}

// Closes the descriptors of searches that were not run to their end; a negative one marks a free
// slot.
DirectorySearches::~DirectorySearches() {
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) {
      calls_.Close(slot.fd);
    }
  }
}

// `search.opensEach` must be set before the call, since it decides on the read-ahead and on the
// tidying of messages. When nothing matches, the false returned comes from FindNext, which has by
// then ended the search and freed the slot.
bool DirectorySearches::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
  int index = -1;
  for (int i = 0; i < PathResolver::kMaxSearches; ++i) {
    if (slots_[i].fd < 0) {
      index = i;
      break;
    }
  }
  // No system call failed here, so EMFILE is supplied by hand; the host path is worked out only
  // for the message.
  if (index < 0) {
    BoundedText<kHostPathCapacity> hostPath;
    resolver_.HostPathOf(pattern, hostPath);
    console_.Fail(kLabelSearch, pattern, kDosTooManyOpenFiles, hostPath, EMFILE);
  }
  std::size_t length = Length(pattern);
  PathSplit split = SplitDosPath(pattern);
  ResolvedDirectory directory =
      resolver_.ResolveDirectory(pattern, split.directoryLength, kLabelSearch);
  // A descriptor of its own, so the reading position is this search's alone.
  int fd = RetryOnInterrupt(
      [&] { return calls_.Open(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) {
    console_.FailWithErrno(kLabelSearch, pattern, directory.hostPath, errno, true);
  }
  Slot& slot = slots_[index];
  slot.fd = fd;
  slot.directory = directory.identity;
  slot.mask = mask;
  // Equal marks mean an empty buffer: the first NextEntry reads the directory instead of entries a
  // former search left in the slot.
  slot.next = 0;
  slot.held = 0;
  // "C:\S\*.FLD" has 10 characters and its last name starts at 5, so the wildcard is the 5
  // characters "*.FLD" and the directory length is 4.
  CopyText(slot.wildcard, TextView(pattern.data + split.nameStart, length - split.nameStart));
  CopyText(slot.pattern, pattern);
  slot.directoryLength = split.directoryLength;
  CopyText(slot.hostPath, directory.hostPath);
  slot.exhausted = false;
  slot.directoryError = 0;
  slot.findsMessages = search.opensEach;
  search.slot = index;
  constexpr std::uint8_t kSpecial = kAttributeHidden | kAttributeSystem | kAttributeDirectory;
  // The read-ahead serves one search at a time, and only one whose caller opens each file and
  // whose mask admits ordinary entries alone, because TopUp drops hidden names and directories. A
  // mask of 0x21 qualifies, 0x31 with its directory bit does not. Other searches take the plain
  // way through FindNext.
  if (search.opensEach && (mask & kSpecial) == 0 && readAheadSearch_ < 0) {
    readAheadSearch_ = index;
    holdingFront_ = false;
    readAhead_.Begin(fd);
  }
  return FindNext(search);
}

// Does not return, and the callers count on that: FindNext would otherwise go on to use a stat
// buffer that was not filled.
void DirectorySearches::FailAtEntry(Slot& slot, const char* name, int error) {
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  AppendChar(hostPath, '/');
  AppendText(hostPath, TextView(name, std::strlen(name)));
  console_.FailWithErrno(kLabelSearch, slot.pattern, hostPath, error, false);
}

void DirectorySearches::EndSearch(Slot& slot, DirSearch& search) {
  // The read-ahead was begun on this slot's descriptor, so it is finished before the descriptor is
  // closed and its number can be reused.
  if (search.slot == readAheadSearch_) {
    readAhead_.Finish();
    readAheadSearch_ = -1;
    holdingFront_ = false;
  }
  calls_.Close(slot.fd);
  slot.fd = -1;
  resolver_.ForgetSearch(search.slot);
  // Cleared last, as the steps above need the index; from here on FindNext returns false for this
  // search.
  search.slot = -1;
}

// Gives the next entry whose name passes the wildcard. `found` points into the slot's buffer and
// holds only until the next call, which may refill it. On false, `directoryError` is 0 at the
// plain end of the directory and the errno after a failed read.
bool DirectorySearches::NextEntry(Slot& slot, const dirent64*& found, std::size_t& nameLength) {
  for (;;) {
    if (slot.next == slot.held) {
      ssize_t got = RetryOnInterrupt(
          [&] { return calls_.ReadDirectory(slot.fd, slot.entries, kEntryBufferSize); });
      if (got <= 0) {
        slot.directoryError = got < 0 ? errno : 0;
        slot.exhausted = true;
        return false;
      }
      slot.next = 0;
      slot.held = static_cast<std::size_t>(got);
    }
    found = reinterpret_cast<const dirent64*>(slot.entries + slot.next);
    // Records differ in length, so each one gives the step to the next. Stepping before the checks
    // keeps a rejected entry from being met again.
    slot.next += found->d_reclen;
    const char* name = found->d_name;
    nameLength = std::strlen(name);
    // Done ahead of the filter, because a leftover's name need not match the wildcard of this
    // search.
    if (name[0] == '.') {
      TidyLeftover(slot, name, nameLength);
    }
    // No DOS path can name an entry holding a backslash.
    if (!IsDotOrDotDot(name) && nameLength <= kEntryNameCapacity &&
        std::memchr(name, '\\', nameLength) == nullptr &&
        MatchesWildcard(slot.wildcard, TextView(name, nameLength))) {
      return true;
    }
  }
}

bool DirectorySearches::FindNext(DirSearch& search) {
  if (search.slot < 0) {
    return false;
  }
  Slot& slot = slots_[search.slot];
  if (search.slot == readAheadSearch_) {
    return FindNextAhead(slot, search);
  }
  const dirent64* found = nullptr;
  std::size_t nameLength = 0;
  while (NextEntry(slot, found, nameLength)) {
    const char* name = found->d_name;
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
    struct stat entry;
    if (LookAtEntry(calls_, slot.fd, name, entry) != 0) {
      // ENOTDIR is treated like ENOENT: the entry is skipped and the search goes on, while any
      // other error ends the run.
      if (errno == ENOENT || errno == ENOTDIR) {
        continue;  // gone since the directory was read
      }
      FailAtEntry(slot, name, errno);
    }
    if (S_ISLNK(entry.st_mode)) {
      attributes |= kAttributeSystem;  // a link that leads nowhere it may follow
    } else {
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
    }
    if (name[0] == '.') {
      attributes |= kAttributeHidden;
    }
    std::uint8_t special = attributes & (kAttributeHidden | kAttributeSystem | kAttributeDirectory);
    // A hidden directory has both special bits, 0x12. With a mask of 0x10 the hidden bit 0x02 is
    // left over and the entry is skipped; read-only and archive bits never count.
    if ((special & ~slot.mask) != 0) {
      continue;
    }
    resolver_.NoteReturned(search.slot, slot.directory, name, nameLength,
                           (attributes & kAttributeDirectory) != 0);
    CopyText(search.name, TextView(name, nameLength));
    search.size = size;
    search.attributes = attributes;
    return true;
  }
  // Only the error must be saved, because a failed read may not pass for the end of the directory;
  // EndSearch leaves the pattern and host path in the slot for the message.
  int error = slot.directoryError;
  EndSearch(slot, search);
  if (error != 0) {
    console_.FailWithErrno(kLabelSearch, slot.pattern, slot.hostPath, error, true);
  }
  return false;
}

// Queues names for the read-ahead while it has room, then publishes them together.
void DirectorySearches::TopUp(Slot& slot) {
  const dirent64* found = nullptr;
  std::size_t nameLength = 0;
  if (!readAhead_.WantsMore()) {
    return;
  }
  // `exhausted` stops a further read after the end or an error; such a read could return 0 and
  // wipe the saved `directoryError`.
  while (readAhead_.HasRoom() && !slot.exhausted && NextEntry(slot, found, nameLength)) {
    // Hidden names, directories and anything but a plain file are never returned here; the
    // kind the directory gives is enough to tell, except for a link or an unknown kind.
    if (found->d_name[0] == '.') {
      continue;
    }
    switch (found->d_type) {
      case DT_REG:
        readAhead_.Queue(found->d_name, nameLength, false);
        break;
      case DT_LNK:
      case DT_UNKNOWN:
        readAhead_.Queue(found->d_name, nameLength, true);
        break;
      default:
        break;
    }
  }
  readAhead_.Publish();
}

bool DirectorySearches::FindNextAhead(Slot& slot, DirSearch& search) {
  // The entry returned last stayed at the front so that TakeReadAhead could still hand it out;
  // only now is it dropped.
  if (holdingFront_) {
    readAhead_.PopFront();
    holdingFront_ = false;
  }
  for (;;) {
    TopUp(slot);
    // A read error is reported once the queue is empty, so names read before it are still returned
    // first.
    if (readAhead_.IsEmpty()) {
      int error = slot.directoryError;
      EndSearch(slot, search);
      if (error != 0) {
        console_.FailWithErrno(kLabelSearch, slot.pattern, slot.hostPath, error, true);
      }
      return false;
    }
    ReadAhead::Slot& front = readAhead_.Front();
    switch (front.outcome) {
      case ReadAhead::Outcome::kGone:
      case ReadAhead::Outcome::kPassedOver:
        readAhead_.PopFront();
        continue;
      case ReadAhead::Outcome::kStatFailed:
        // FailAtEntry does not return, so control never falls into the default case.
        FailAtEntry(slot, front.name, front.error);
      default:
        break;
    }
    std::size_t nameLength = front.nameLength;
    resolver_.NoteReturned(search.slot, slot.directory, front.name, nameLength, false);
    CopyText(search.name, TextView(front.name, nameLength));
    // Only empty or not is known here; the first read told.
    search.size = front.outcome == ReadAhead::Outcome::kEmpty ? 0 : 1;
    search.attributes = kAttributeArchive;
    holdingFront_ = true;
    return true;
  }
}

// Gives the held entry only if `dosPath` names exactly the file the search returned last, letter
// case included; otherwise null.
ReadAhead::Slot* DirectorySearches::TakeReadAhead(TextView dosPath) {
  if (!holdingFront_) {
    return nullptr;
  }
  ReadAhead::Slot& front = readAhead_.Front();
  const Slot& slot = slots_[readAheadSearch_];
  std::size_t directoryLength = slot.directoryLength;
  std::size_t length = Length(dosPath);
  std::size_t nameLength = front.nameLength;
  // With the directory "C:\S" (4) and the name "A.FLD" (5) the path must have 4 + 1 + 5 = 10
  // characters, with the backslash at index 4. The length is compared first, which keeps the later
  // comparisons inside the path.
  bool same = length == directoryLength + 1 + nameLength &&
              std::memcmp(dosPath.data, slot.pattern.bytes, directoryLength) == 0 &&
              dosPath.data[directoryLength] == '\\' &&
              std::memcmp(dosPath.data + directoryLength + 1, front.name, nameLength) == 0;
  return same ? &front : nullptr;
}

// Call only while an entry is held: without a read-ahead search the index is -1.
void DirectorySearches::HostPathOfReadAhead(TextRef hostPath) {
  ReadAhead::Slot& front = readAhead_.Front();
  CopyText(hostPath, slots_[readAheadSearch_].hostPath);
  AppendChar(hostPath, '/');
  AppendText(hostPath, TextView(front.name, front.nameLength));
}

// Deals with a file that a dead run left under a temporary name: a temporary file is deleted, a
// message gets back the name parsed into `own`. Names with this process's own number are left
// alone, as this run may be using them.
void DirectorySearches::TidyLeftover(Slot& slot, const char* name, std::size_t nameLength) {
  BoundedText<kHostNameCapacity> own;
  std::uint32_t process = 0;
  if (!ParseTemporaryName(TextView(name, nameLength), own, process) || process == processId_) {
    return;
  }
  // Only what this run would make here itself: the temporary file of an index file it is
  // writing in this directory, or a message of the search's pattern set aside by a delete.
  bool temporary = TempFiles::Writes(slot.directory.device, slot.directory.inode, own);
  bool message = !temporary && slot.findsMessages && MatchesWildcard(slot.wildcard, own);
  if (!temporary && !message) {
    return;
  }
  // A process of that number still running may be the run that made it.
  if (calls_.Signal(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) {
    return;
  }
  struct stat info;
  // The link itself is examined, not its target, so a symlink or directory that bears such a name
  // is left untouched.
  if (RetryOnInterrupt([&] { return calls_.StatAt(slot.fd, name, &info, AT_SYMLINK_NOFOLLOW); }) !=
          0 ||
      !S_ISREG(info.st_mode)) {
    return;
  }
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  AppendChar(hostPath, '/');
  AppendText(hostPath, TextView(name, nameLength));
  if (temporary) {
    if (RetryOnInterrupt([&] { return calls_.Delete(slot.fd, name); }) == 0) {
      console_.Tell("removed", hostPath, ", a temporary file left by a run that ended unfinished");
    } else if (errno != ENOENT) {
      TellNotTidied("cannot remove", hostPath, errno);
    }
    return;
  }
  // A message is never removed, empty or not: it goes back, and an empty one meets the delete.
  int result = PutBack(calls_, console_, slot.fd, slot.hostPath, name, own.bytes, process);
  // Zero means put back and a negative result leaves its cause in errno; a positive one is passed
  // over without a line.
  if (result == 0) {
    BoundedText<kHostPathCapacity> restored;
    CopyText(restored, slot.hostPath);
    AppendChar(restored, '/');
    AppendText(restored, own);
    console_.Tell("put back", restored,
                  ", a message left set aside by a run that ended unfinished");
  } else if (result < 0 && errno != ENOENT) {
    TellNotTidied("cannot put back", hostPath, errno);
  }
}

void DirectorySearches::TellNotTidied(TextView what, TextView hostPath, int error) {
  // The index does not depend on it: the run goes on, and a later one tries again.
  BoundedText<256> why;
  // The reason follows the path on the line, as in ": Permission denied".
  CopyText(why, ": ");
  const char* reason = std::strerror(error);
  AppendText(why, TextView(reason, std::strlen(reason)));
  console_.Tell(what, hostPath, why);
}

}  // namespace wrnidx
