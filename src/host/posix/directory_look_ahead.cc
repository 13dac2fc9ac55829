// The look-ahead of the POSIX directory searches: the search of files a planner gives for the
// directory after the current one, listed and read ahead once the current search has queued
// all its names, and the names of the read-ahead search queued and returned.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/dos_path.h"
#include "host/posix/directory_search.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"

namespace wrnidx {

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
    directories_.Withdraw(slot.fd);
    directories_.Release(slot.fd);
    slot.fd = -1;
  }
  if (listingSearch_ == index) {
    listingSearch_ = -1;
  }
  slot.expected = false;
  slot.started = false;
}

void DirectorySearches::PlanAfter(Slot& slot, std::uint8_t returned) {
  slot.hasPlan = false;
  if ((returned & kAttributeDirectory) == 0) {
    return;
  }
  // A failure to look at the next entry is kept for the FindNext that meets it.
  LookUp(slot, slot.peeked);
  if (slot.peeked.kind != Held::Kind::kEntry ||
      (slot.peeked.attributes & kAttributeDirectory) == 0) {
    return;
  }
  PlannedSearch next;
  if (!slot.planner->PlanNext(TextView(slot.peeked.name, slot.peeked.length), next) ||
      next.job == nullptr || (next.mask & kSpecialAttributes) != 0) {
    return;
  }
  slot.hasPlan = true;
  CopyText(slot.plannedPattern, next.pattern);
  slot.plannedMask = next.mask;
  slot.plannedJob = next.job;
}

void DirectorySearches::ExpectPlanned() {
  int finder = -1;
  for (int i = 0; i < PathResolver::kMaxSearches && finder < 0; ++i) {
    if (slots_[i].hasPlan) {
      finder = i;
    }
  }
  if (finder < 0) {
    return;
  }
  slots_[finder].hasPlan = false;
  // One search is expected at a time; one already being read ahead stays.
  const int existing = ExpectedSearch();
  if (existing >= 0 && slots_[existing].started) {
    return;
  }
  DropExpected();
  // The pattern's directory must be the entry the search of directories has looked up: its
  // parent is that search's directory, its last name that entry's.
  const TextView pattern = slots_[finder].plannedPattern;
  const std::size_t length = Length(pattern);
  const PathSplit split = SplitDosPath(pattern);
  const TextView directory(pattern.data, split.directoryLength);
  const PathSplit parent = SplitDosPath(directory);
  const TextView parentPath(pattern.data, parent.directoryLength);
  const TextView last(pattern.data + parent.nameStart, split.directoryLength - parent.nameStart);
  const Slot& found = slots_[finder];
  if (found.fd < 0 || found.peeked.kind != Held::Kind::kEntry ||
      !SameTextIgnoringCase(TextView(found.pattern.bytes, found.directoryLength), parentPath) ||
      !SameTextIgnoringCase(TextView(found.peeked.name, found.peeked.length), last)) {
    return;
  }
  int index = -1;
  for (int i = 0; i < PathResolver::kMaxSearches && index < 0; ++i) {
    if (IsFree(slots_[i])) {
      index = i;
    }
  }
  if (index < 0 || length - split.nameStart > kEntryNameCapacity) {
    return;
  }
  Slot& slot = slots_[index];
  slot.expected = true;
  slot.started = false;
  slot.parentFd = found.fd;
  slot.parent = found.directory;
  std::memcpy(slot.name, found.peeked.name, found.peeked.length + 1);
  slot.mask = found.plannedMask;
  CopyText(slot.wildcard, TextView(pattern.data + split.nameStart, length - split.nameStart));
  CopyText(slot.pattern, pattern);
  slot.directoryLength = split.directoryLength;
  CopyText(slot.hostPath, found.hostPath);
  AppendHostName(slot.hostPath, TextView(found.peeked.name, found.peeked.length),
                 found.peeked.length);
  slot.job = readAhead_.JobThatFits(found.plannedJob);
  slot.findsMessages = true;
  slot.planner = nullptr;
  slot.hasPlan = false;
  // The current search may have queued all its names already, or found none.
  TopUp();
}

bool DirectorySearches::StartExpected(int index) {
  Slot& slot = slots_[index];
  // Opened as the resolver opens a directory, and offered to it: the bag file written there
  // and the search that takes this one up then work in it through this one descriptor.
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
  directories_.Offer(fd, slot.parent, slot.name, slot.directory);
  slot.started = true;
  BeginListing(slot);
  slot.sawLeftover = false;
  slot.tag = ++tags_;
  return true;
}

void DirectorySearches::FailClosingEntry(Slot& slot, const ReadAheadSlot& loaded) {
  TextView name(loaded.name, loaded.nameLength);
  BoundedText<kDosPathCapacity> dosPath;
  JoinPath(dosPath, TextView(slot.pattern.bytes, slot.directoryLength), name);
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  AppendHostName(hostPath, name, loaded.nameLength);
  console_.FailWithErrno(LabelOf(loaded.met), dosPath, hostPath, loaded.met.error, false);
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
          int index = readAhead_.Queue(found->d_name, nameLength, slot.tag, slot.job);
          loader_.Place(index, slot.fd, kind != DT_REG);
        }
      }
      // A directory listed to its end hands over to the one expected next; one whose reading
      // failed ends the run when its entries are done, and nothing after it is started.
      if (!slot.exhausted || slot.directoryError != 0) {
        break;
      }
    }
    // The next directory is opened and its first entries read here, on the indexing thread.
    // Sent to a worker instead, once planned (an errand the workers took before their next
    // names, run here where none had taken it yet), the reading of entries fell from 15-16 %
    // of the indexing thread's samples to 5-8 % (10^5 messages in 300 directories, page
    // cache, five and fifteen cores), but the thread spent that time loading names itself
    // while it waited for the oldest (HelpsWhileWaiting), as many samples as before, and no
    // run was faster. Medians of 21 interleaved runs against this way: 10^5 messages, 1.10 of
    // its wall time pinned to five cores and 0.99 on fifteen; 3,000 directories of 30, 1.05
    // and 1.06; from a disk (11 runs, fifteen cores), 0.99.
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
    FailAtEntry(slot, front->name, front->met.error);
  }
  std::size_t nameLength = front->nameLength;
  if (front->outcome == LoadOutcome::kNotClosed) {
    FailClosingEntry(slot, *front);
  }
  resolver_.NoteReturned(search.slot, slot.directory, front->name, nameLength, false);
  readAhead_.TellTaken(search);
  // Only empty or not is known here; the first read told.
  search.size = front->outcome == LoadOutcome::kEmpty ? 0 : 1;
  search.attributes = kAttributeArchive;
  return true;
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

}  // namespace wrnidx
