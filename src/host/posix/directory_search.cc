#include "host/posix/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/dos_path.h"
#include "host/entry_filter.h"
#include "host/posix/open_entry.h"
#include "host/posix/retry.h"

namespace wrnidx {

DirectorySearches::DirectorySearches(SystemCalls& calls, SharedDirectories& directories,
                                     PathResolver& resolver, PosixConsole& console,
                                     WriteBehind& writer, int readAheadWorkers,
                                     std::size_t readAheadFiles)
    : calls_(calls),
      directories_(directories),
      resolver_(resolver),
      console_(console),
      writer_(writer),
      loader_(calls),
      readAhead_(loader_, readAheadWorkers, readAheadFiles, CoresOfRun()),
      processId_(static_cast<std::uint32_t>(::getpid())) {}

DirectorySearches::~DirectorySearches() {
  // Loads still under way use the directories' descriptors.
  readAhead_.Stop();
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) {
      directories_.Withdraw(slot.fd);
      directories_.Release(slot.fd);
    }
  }
}

bool DirectorySearches::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search,
                                  SearchAhead ahead) {
  const bool readsAhead =
      ahead.files != nullptr && (mask & kSpecialAttributes) == 0 && readAheadSearch_ < 0;
  FileJob* const job = readsAhead ? readAhead_.JobThatFits(ahead.files) : nullptr;
  // A search read ahead takes up the one expected, if this is it; any other drops it.
  int expected = readsAhead ? ExpectedSearch() : -1;
  if (expected >= 0) {
    const Slot& slot = slots_[expected];
    if (!slot.started || slot.mask != mask || slot.job != job || !SameText(slot.pattern, pattern)) {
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
  // The resolver has the directory listed ahead from the table, where it has not reached it yet.
  ResolvedDirectory directory =
      resolver_.ResolveDirectory(pattern, split.directoryLength, kLabelSearch);
  writer_.Settle(directory.identity.device, directory.identity.inode);
  if (expected >= 0) {
    // The directory the pattern names now is the one listed ahead: its names are queued.
    if (slots_[expected].directory == directory.identity) {
      slots_[expected].expected = false;
      directories_.Withdraw(slots_[expected].fd);
      if (slots_[expected].sawLeftover) {
        TidyAgain(slots_[expected]);
      }
      search.slot = expected;
      readAheadSearch_ = expected;
      ExpectPlanned();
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
  slot.job = job;
  slot.findsMessages = ahead.files != nullptr;
  slot.planner = ahead.directories;
  slot.hasPlan = false;
  search.slot = index;
  if (readsAhead) {
    slot.tag = ++tags_;
    readAheadSearch_ = index;
    listingSearch_ = index;
    ExpectPlanned();
  }
  return FindNext(search);
}

void DirectorySearches::FailAtEntry(Slot& slot, const char* name, int error) {
  BoundedText<kHostPathCapacity> hostPath;
  CopyText(hostPath, slot.hostPath);
  std::size_t nameLength = std::strlen(name);
  AppendHostName(hostPath, TextView(name, nameLength), nameLength);
  console_.FailWithErrno(kLabelSearch, slot.pattern, hostPath, error, false);
}

void DirectorySearches::EndSearch(Slot& slot, DirSearch& search) {
  if (search.slot == readAheadSearch_) {
    // Every name it queued has been taken; what follows in the ring is the next search's.
    if (listingSearch_ == readAheadSearch_) {
      listingSearch_ = -1;
    }
    readAheadSearch_ = -1;
  }
  directories_.Release(slot.fd);
  slot.fd = -1;
  slot.planner = nullptr;
  slot.hasPlan = false;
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
      if (slot.planner != nullptr) {
        PlanAfter(slot, search.attributes);
      }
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

}  // namespace wrnidx
