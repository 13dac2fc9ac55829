#include "host/posix/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/dos_path.h"
#include "host/entry_filter.h"
#include "host/failure_message.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"
#include "host/posix/set_aside.h"
#include "host/posix/shared_descriptors.h"
#include "host/posix/temp_files.h"
#include "host/temporary_name.h"
#include "host/wildcard.h"

namespace wrnidx {

DirectorySearches::DirectorySearches(SystemCalls& calls, PathResolver& resolver,
                                     PosixConsole& console, WriteBehind& writer,
                                     int readAheadWorkers, std::size_t readAheadFiles)
    : calls_(calls),
      resolver_(resolver),
      console_(console),
      writer_(writer),
      loader_(calls),
      readAhead_(loader_, readAheadWorkers, readAheadFiles),
      processId_(static_cast<std::uint32_t>(::getpid())) {
  resolver_.TakeOpenFrom(this);
}

DirectorySearches::~DirectorySearches() {
  resolver_.TakeOpenFrom(nullptr);
  // Loads still under way use the directories' descriptors.
  readAhead_.Stop();
  if (closeLater_ >= 0) {
    calls_.Close(closeLater_);
  }
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) {
      SharedDescriptors::Release(calls_, slot.fd);
    }
  }
}

bool DirectorySearches::Share(const DirectoryIdentity& parent, const char* name, int& fd,
                              DirectoryIdentity& identity) {
  for (const Slot& slot : slots_) {
    if (slot.expected && slot.started && slot.parent == parent &&
        std::strcmp(slot.name, name) == 0 && SharedDescriptors::Hold(slot.fd)) {
      fd = slot.fd;
      identity = slot.directory;
      return true;
    }
  }
  return false;
}

int DirectorySearches::ExpectedSearch() const {
  for (int i = 0; i < PathResolver::kMaxSearches; ++i) {
    if (slots_[i].expected) {
      return i;
    }
  }
  return -1;
}

void DirectorySearches::DropExpected() {
  int index = ExpectedSearch();
  if (index < 0) {
    return;
  }
  Slot& slot = slots_[index];
  if (slot.started) {
    // Only its names are queued: the search before it has returned all of its own.
    readAhead_.Finish();
    SharedDescriptors::Release(calls_, slot.fd);
    slot.fd = -1;
  }
  if (listingSearch_ == index) {
    listingSearch_ = -1;
  }
  slot.expected = false;
  slot.started = false;
}

bool DirectorySearches::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
  const bool readsAhead =
      search.opensEach && (mask & kSpecialAttributes) == 0 && readAheadSearch_ < 0;
  // A search read ahead takes up the one expected, if this is it; any other drops it.
  int expected = readsAhead ? ExpectedSearch() : -1;
  if (expected >= 0) {
    const Slot& slot = slots_[expected];
    if (!slot.started || slot.mask != mask || slot.job != search.job ||
        slot.jobContext != search.jobContext || !SameText(slot.pattern, pattern)) {
      DropExpected();
      expected = -1;
    }
  }
  int index = -1;
  for (int i = 0; i < PathResolver::kMaxSearches && index < 0; ++i) {
    if (IsFree(slots_[i])) {
      index = i;
    }
  }
  if (index < 0 && expected < 0) {
    BoundedText<kHostPathCapacity> hostPath;
    resolver_.HostPathOf(pattern, hostPath);
    console_.Fail(kLabelSearch, pattern, kDosTooManyOpenFiles, hostPath, EMFILE);
  }
  std::size_t length = Length(pattern);
  PathSplit split = SplitDosPath(pattern);
  ResolvedDirectory directory =
      resolver_.ResolveDirectory(pattern, split.directoryLength, kLabelSearch);
  writer_.Settle(directory.identity.device, directory.identity.inode);
  if (expected >= 0) {
    // The directory the pattern names now is the one listed ahead: its names are queued.
    if (slots_[expected].directory == directory.identity) {
      slots_[expected].expected = false;
      if (slots_[expected].sawLeftover) {
        TidyAgain(slots_[expected]);
      }
      search.slot = expected;
      readAheadSearch_ = expected;
      return FindNext(search);
    }
    DropExpected();
    if (index < 0) {
      index = expected;
    }
  }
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
  BeginListing(slot);
  CopyText(slot.wildcard, TextView(pattern.data + split.nameStart, length - split.nameStart));
  CopyText(slot.pattern, pattern);
  slot.directoryLength = split.directoryLength;
  CopyText(slot.hostPath, directory.hostPath);
  slot.job = search.job;
  slot.jobContext = search.jobContext;
  slot.findsMessages = search.opensEach;
  search.slot = index;
  if (readsAhead) {
    slot.tag = ++tags_;
    readAheadSearch_ = index;
    listingSearch_ = index;
  }
  return FindNext(search);
}

void DirectorySearches::ExpectSearch(TextView pattern, std::uint8_t mask, FileJob& job,
                                     int context) {
  // One search is expected at a time; one already being read ahead stays.
  const int existing = ExpectedSearch();
  if (existing >= 0 && slots_[existing].started) {
    return;
  }
  DropExpected();
  if ((mask & kSpecialAttributes) != 0) {
    return;
  }
  // The pattern's directory must be the entry a search has just looked up: its parent is that
  // search's directory, its last name that entry's.
  const std::size_t length = Length(pattern);
  const PathSplit split = SplitDosPath(pattern);
  const TextView directory(pattern.data, split.directoryLength);
  const PathSplit parent = SplitDosPath(directory);
  const TextView parentPath(pattern.data, parent.directoryLength);
  const TextView last(pattern.data + parent.nameStart, split.directoryLength - parent.nameStart);
  int finder = -1;
  for (int i = 0; i < PathResolver::kMaxSearches && finder < 0; ++i) {
    const Slot& slot = slots_[i];
    if (slot.fd >= 0 && slot.peeked.kind == Held::Kind::kEntry &&
        (slot.peeked.attributes & kAttributeDirectory) != 0 &&
        SameTextIgnoringCase(TextView(slot.pattern.bytes, slot.directoryLength), parentPath) &&
        SameTextIgnoringCase(TextView(slot.peeked.name, slot.peeked.length), last)) {
      finder = i;
    }
  }
  int index = -1;
  for (int i = 0; i < PathResolver::kMaxSearches && index < 0; ++i) {
    if (IsFree(slots_[i])) {
      index = i;
    }
  }
  if (finder < 0 || index < 0 || length - split.nameStart > kEntryNameCapacity) {
    return;
  }
  const Slot& found = slots_[finder];
  Slot& slot = slots_[index];
  slot.expected = true;
  slot.started = false;
  slot.parentFd = found.fd;
  slot.parent = found.directory;
  std::memcpy(slot.name, found.peeked.name, found.peeked.length + 1);
  slot.mask = mask;
  CopyText(slot.wildcard, TextView(pattern.data + split.nameStart, length - split.nameStart));
  CopyText(slot.pattern, pattern);
  slot.directoryLength = split.directoryLength;
  CopyText(slot.hostPath, found.hostPath);
  AppendHostName(slot.hostPath, TextView(found.peeked.name, found.peeked.length),
                 found.peeked.length);
  slot.job = &job;
  slot.jobContext = context;
  slot.findsMessages = true;
  // The current search may have queued all its names already, or found none.
  TopUp();
}

bool DirectorySearches::StartExpected(int index) {
  Slot& slot = slots_[index];
  // Opened as the resolver opens a directory, which may take this descriptor over.
  int fd = OpenEntry(calls_, slot.parentFd, slot.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat self;
  if (fd >= 0 &&
      RetryOnInterrupt([&] { return calls_.StatAt(fd, "", &self, AT_EMPTY_PATH); }) != 0) {
    calls_.Close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // Its FindFirst meets the failure, as a search not read ahead would.
    slot.expected = false;
    return false;
  }
  slot.fd = fd;
  slot.directory = {self.st_dev, self.st_ino};
  slot.started = true;
  BeginListing(slot);
  slot.sawLeftover = false;
  slot.tag = ++tags_;
  return true;
}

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

void DirectorySearches::FailAtEntry(Slot& slot, const char* name, int error) {
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  std::size_t nameLength = std::strlen(name);
  AppendHostName(hostPath, TextView(name, nameLength), nameLength);
  console_.FailWithErrno(kLabelSearch, slot.pattern, hostPath, error, false);
}

void DirectorySearches::FailClosingEntry(Slot& slot, const ReadAheadSlot& loaded) {
  TextView name(loaded.name, loaded.nameLength);
  BoundedText<kDosPathCapacity> dosPath;
  JoinPath(dosPath, TextView(slot.pattern.bytes, slot.directoryLength), name);
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  AppendHostName(hostPath, name, loaded.nameLength);
  console_.FailWithErrno(kLabelClose, dosPath, hostPath, loaded.closeError, false);
}

void DirectorySearches::EndSearch(Slot& slot, DirSearch& search) {
  if (search.slot == readAheadSearch_) {
    // Every name it queued has been taken; what follows in the ring is the next search's.
    if (listingSearch_ == readAheadSearch_) {
      listingSearch_ = -1;
    }
    readAheadSearch_ = -1;
  }
  SharedDescriptors::Release(calls_, slot.fd);
  slot.fd = -1;
  resolver_.ForgetSearch(search.slot);
  search.slot = -1;
}

void DirectorySearches::BeginListing(Slot& slot) {
  slot.next = 0;
  slot.held = 0;
  slot.exhausted = false;
  slot.directoryError = 0;
  slot.peeked.kind = Held::Kind::kNone;
  slot.putBackCount = 0;
  slot.putBackReturned = 0;
}

bool DirectorySearches::WasPutBack(const Slot& slot, const char* name) {
  for (int i = 0; i < slot.putBackCount; ++i) {
    if (std::strcmp(slot.putBack[i], name) == 0) {
      return true;
    }
  }
  return false;
}

bool DirectorySearches::NextEntry(Slot& slot, const dirent64*& found, std::size_t& nameLength) {
  for (;;) {
    if (slot.putBackReturned < slot.putBackCount) {
      // A message just put back: the directory may list its name later in this listing, or
      // not at all, so it is taken here, where its hidden name was. Its kind is looked at.
      const char* name = slot.putBack[slot.putBackReturned++];
      nameLength = std::strlen(name);
      std::memcpy(slot.restored.d_name, name, nameLength + 1);
      slot.restored.d_type = DT_UNKNOWN;
      found = &slot.restored;
      if (PassesNameFilter(slot.wildcard, slot.restored.d_name, nameLength)) {
        return true;
      }
      continue;
    }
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
    slot.next += found->d_reclen;
    const char* name = found->d_name;
    nameLength = std::strlen(name);
    if (name[0] == '.') {
      TidyLeftover(slot, name, nameLength);
    } else if (slot.putBackCount > 0 && WasPutBack(slot, name)) {
      continue;  // returned already, where it was put back
    }
    if (PassesNameFilter(slot.wildcard, name, nameLength)) {
      return true;
    }
  }
}

void DirectorySearches::LookUp(Slot& slot, Held& entry) {
  const dirent64* found = nullptr;
  std::size_t nameLength = 0;
  while (NextEntry(slot, found, nameLength)) {
    const char* name = found->d_name;
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
    struct stat info;
    if (LookAtEntry(calls_, slot.fd, name, info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        continue;  // gone since the directory was read
      }
      entry.kind = Held::Kind::kFailed;
      entry.error = errno;
      std::memcpy(entry.name, name, nameLength + 1);
      entry.length = nameLength;
      return;
    }
    if (S_ISLNK(info.st_mode)) {
      attributes |= kAttributeSystem;  // a link that leads nowhere it may follow
    } else {
      if (S_ISDIR(info.st_mode)) {
        attributes |= kAttributeDirectory;
      } else if (S_ISREG(info.st_mode)) {
        attributes |= kAttributeArchive;
        size = static_cast<std::uint64_t>(info.st_size);
      } else {
        attributes |= kAttributeSystem;  // FIFO, socket, device: never opened
      }
      if ((info.st_mode & S_IWUSR) == 0) {
        attributes |= kAttributeReadOnly;
      }
    }
    if (name[0] == '.') {
      attributes |= kAttributeHidden;
    }
    if (!MaskAdmits(slot.mask, attributes)) {
      continue;
    }
    entry.kind = Held::Kind::kEntry;
    std::memcpy(entry.name, name, nameLength + 1);
    entry.length = nameLength;
    entry.attributes = attributes;
    entry.size = size;
    return;
  }
  entry.kind = Held::Kind::kEnd;
}

bool DirectorySearches::PeekNext(DirSearch& search, DirSearch& next) {
  if (search.slot < 0 || search.slot == readAheadSearch_) {
    return false;
  }
  Slot& slot = slots_[search.slot];
  if (slot.peeked.kind == Held::Kind::kNone) {
    LookUp(slot, slot.peeked);
  }
  if (slot.peeked.kind != Held::Kind::kEntry) {
    return false;
  }
  CopyText(next.name, TextView(slot.peeked.name, slot.peeked.length));
  next.size = slot.peeked.size;
  next.attributes = slot.peeked.attributes;
  return true;
}

bool DirectorySearches::FindNext(DirSearch& search) {
  if (search.slot < 0) {
    return false;
  }
  Slot& slot = slots_[search.slot];
  if (search.slot == readAheadSearch_) {
    return FindNextAhead(slot, search);
  }
  if (slot.peeked.kind == Held::Kind::kNone) {
    LookUp(slot, slot.peeked);
  }
  Held& entry = slot.peeked;
  switch (entry.kind) {
    case Held::Kind::kEntry:
      entry.kind = Held::Kind::kNone;
      resolver_.NoteReturned(search.slot, slot.directory, entry.name, entry.length,
                             (entry.attributes & kAttributeDirectory) != 0);
      CopyText(search.name, TextView(entry.name, entry.length));
      search.size = entry.size;
      search.attributes = entry.attributes;
      return true;
    case Held::Kind::kFailed:
      FailAtEntry(slot, entry.name, entry.error);
    default:
      break;
  }
  entry.kind = Held::Kind::kNone;
  int error = slot.directoryError;
  EndSearch(slot, search);
  if (error != 0) {
    console_.FailWithErrno(kLabelSearch, slot.pattern, slot.hostPath, error, true);
  }
  return false;
}

void DirectorySearches::TopUp() {
  if (!readAhead_.WantsMore()) {
    return;
  }
  const dirent64* found = nullptr;
  std::size_t nameLength = 0;
  for (;;) {
    if (listingSearch_ >= 0) {
      Slot& slot = slots_[listingSearch_];
      while (readAhead_.HasRoom() && !slot.exhausted && NextEntry(slot, found, nameLength)) {
        // Hidden names, directories and anything but a plain file are never returned here;
        // the kind the directory gives is enough to tell, except for a link or an unknown kind.
        if (found->d_name[0] == '.') {
          continue;
        }
        const unsigned char kind = found->d_type;
        if (kind == DT_REG || kind == DT_LNK || kind == DT_UNKNOWN) {
          int index =
              readAhead_.Queue(found->d_name, nameLength, slot.tag, slot.job, slot.jobContext);
          loader_.Place(index, slot.fd, kind != DT_REG);
        }
      }
      // A directory listed to its end hands over to the one expected next; one whose reading
      // failed ends the run when its entries are done, and nothing after it is started.
      if (!slot.exhausted || slot.directoryError != 0) {
        break;
      }
    }
    const int expected = ExpectedSearch();
    if (!readAhead_.HasRoom() || expected < 0 || slots_[expected].started ||
        !StartExpected(expected)) {
      break;
    }
    listingSearch_ = expected;
  }
  readAhead_.Publish();
}

bool DirectorySearches::FindNextAhead(Slot& slot, DirSearch& search) {
  ReadAheadSlot* front = readAhead_.TakeNext(slot.tag, [this] { TopUp(); });
  if (front == nullptr) {
    int error = slot.directoryError;
    EndSearch(slot, search);
    if (error != 0) {
      console_.FailWithErrno(kLabelSearch, slot.pattern, slot.hostPath, error, true);
    }
    return false;
  }
  if (front->outcome == LoadOutcome::kStatFailed) {
    FailAtEntry(slot, front->name, front->error);
  }
  std::size_t nameLength = front->nameLength;
  if (front->outcome == LoadOutcome::kNotClosed) {
    FailClosingEntry(slot, *front);
  }
  resolver_.NoteReturned(search.slot, slot.directory, front->name, nameLength, false);
  CopyText(search.name, TextView(front->name, nameLength));
  // Only empty or not is known here; the first read told.
  search.size = front->outcome == LoadOutcome::kEmpty ? 0 : 1;
  search.attributes = kAttributeArchive;
  readAhead_.TellJob(search);
  // A slot held is loaded by no worker, so it may take a descriptor to close.
  if (closeLater_ >= 0 && readAhead_.Retire(closeLater_, false)) {
    closeLater_ = -1;
  }
  return true;
}

void DirectorySearches::CloseLater(int fd) {
  if (closeLater_ >= 0) {
    calls_.Close(closeLater_);
  }
  closeLater_ = fd;
}

void DirectorySearches::ReportJobFailure(DirSearch&, TextView dosPath) {
  BoundedText<kHostPathCapacity> hostPath;
  HostPathOfReadAhead(hostPath);
  const ReadAheadSlot& front = readAhead_.Front();
  // The close comes after the last read: a failed read is the first failure.
  if (front.jobError != 0) {
    console_.FailWithErrno(kLabelRead, dosPath, hostPath, front.jobError, false);
  }
  console_.FailWithErrno(kLabelClose, dosPath, hostPath, front.closeError, false);
}

ReadAheadSlot* DirectorySearches::TakeReadAhead(TextView dosPath) {
  if (readAheadSearch_ < 0) {
    return nullptr;
  }
  const Slot& slot = slots_[readAheadSearch_];
  return readAhead_.TakenUnread(dosPath, slot.pattern.bytes, slot.directoryLength);
}

void DirectorySearches::HostPathOfReadAhead(TextRef hostPath) {
  ReadAheadSlot& front = readAhead_.Front();
  CopyText(hostPath, slots_[readAheadSearch_].hostPath);
  AppendHostName(hostPath, TextView(front.name, front.nameLength), front.nameLength);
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
