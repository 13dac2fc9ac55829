#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/posix/console.h"
#include "host/posix/path_resolver.h"
#include "host/posix/slot_loader.h"
#include "host/posix/system_calls.h"
#include "host/posix/write_behind.h"
#include "host/read_ahead.h"

namespace wrnidx {

// Directory searches of the POSIX host with DOS attributes and the DOS mask rule: ordinary
// entries always, hidden, system and directory entries only when the mask holds their bit.
// Hidden is a name beginning with "."; system is anything that, symlinks followed, is neither
// a regular file nor a directory (so it is never opened), and a symlink that may not be
// followed (see OpenEntry); read-only is a clear owner write bit. "." and "..", and names no
// DOS path can name, are never returned. An entry that is gone by the time it is looked at is
// passed over; one that cannot be looked at ends the run.
//
// A search tidies what a run that ended unfinished (killed, or the power lost) left in the
// directory under the tool's hidden names, where the process of that number is gone: the
// temporary file of an index file this run is writing there is removed, and in a search of
// messages a message of its pattern that a delete had set aside is put back under its name.
// Standard error tells each.
//
// A search of plain files with a job for its files (SearchAhead::files) goes through the
// read-ahead: entries are taken by the kind the directory gives them, with no stat but for
// links and entries of unknown kind, and their files are opened and read ahead, with the job
// run on each. A search of directories with a planner (SearchAhead::directories) looks at the
// entry after each directory it returns; where that is a directory too, the planner gives the
// search of its files that follows, which is listed and read ahead once the current search of
// files has queued all its names, so the workers go on reading while the caller ends one
// directory and starts the next.
//
// Written in three files, one job each: directory_search.cc lists a directory and returns its
// entries, directory_look_ahead.cc lists and reads ahead (the search expected next, the names
// queued and taken), leftover_tidying.cc tidies what a killed run left.
class DirectorySearches final {
 public:
  // The read-ahead holds no more than `readAheadFiles` descriptors at once (see ReadAhead).
  // The index files `writer` writes behind the run, once it is on: a search sees those of its
  // directory replaced.
  DirectorySearches(SystemCalls& calls, SharedDirectories& directories, PathResolver& resolver,
                    PosixConsole& console, WriteBehind& writer, int readAheadWorkers,
                    std::size_t readAheadFiles = ReadAhead<PosixSlotLoader>::kMostFilesHeld);
  ~DirectorySearches();
  DirectorySearches(const DirectorySearches&) = delete;
  DirectorySearches& operator=(const DirectorySearches&) = delete;

  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search, SearchAhead ahead);
  bool FindNext(DirSearch& search);

  // The file the read-ahead search last returned, when `dosPath` names it and it was opened:
  // its slot, whose descriptor and bytes the caller takes over until it closes the file.
  ReadAheadSlot* TakeReadAhead(TextView dosPath);
  // The entry `search` returned last, where its job has read and closed it: what the job met.
  const ReadAheadSlot* JobRanReturned(const DirSearch& search) {
    return search.slot >= 0 && search.slot == readAheadSearch_ ? readAhead_.TakenJobRan() : nullptr;
  }
  // The DOS path of the directory `search` lists, no backslash at its end; REQUIRES: it has
  // not ended.
  TextView DirectoryOf(const DirSearch& search) const {
    const Slot& slot = slots_[search.slot];
    return TextView(slot.pattern.bytes, slot.directoryLength);
  }
  // A descriptor taken over from the read-ahead has been closed by the caller.
  void ClosedReadAhead() { readAhead_.Closed(); }
  // Before a file is opened that no worker's descriptor table may hold (see AwaitWorkersBegun).
  void AwaitWorkersBegun() { readAhead_.AwaitWorkersBegun(); }
  // The host path of the entry the read-ahead search last returned.
  void HostPathOfReadAhead(TextRef hostPath);

 private:
  static constexpr std::size_t kEntryBufferSize = 32768;
  // Messages put back in one listing; one more is left set aside, for a later run to put back.
  static constexpr int kPutBackCapacity = 4;

  // An entry a search has looked up but not yet returned, or what it met instead.
  struct Held {
    enum class Kind { kNone, kEntry, kEnd, kFailed };
    Kind kind = Kind::kNone;
    char name[kHostNameCapacity] = {};
    std::size_t length = 0;
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
    int error = 0;  // kFailed: the entry `name` could not be looked at
  };

  struct Slot {
    // The search's own descriptor of its directory, let go of in `directories_`: one listed
    // ahead is offered there until its FindFirst takes it up, for the resolver to find.
    int fd = -1;
    DirectoryIdentity directory;
    std::uint8_t mask = 0;
    BoundedText<kEntryNameCapacity + 1> wildcard;
    BoundedText<kDosPathCapacity> pattern;
    std::size_t directoryLength = 0;          // of the pattern's directory part
    BoundedText<kHostPathCapacity> hostPath;  // of the directory
    // Entries read from the directory and not yet looked at.
    alignas(8) char entries[kEntryBufferSize];
    std::size_t next = 0;
    std::size_t held = 0;
    bool exhausted = false;
    int directoryError = 0;  // met by the read-ahead, told once the entries before it are done
    Held peeked;
    // A search of directories with a planner: the search of files that follows the directory
    // `peeked`, as the planner gave it, until a search of files takes it up (ExpectPlanned).
    DirectoryPlanner* planner = nullptr;
    bool hasPlan = false;
    BoundedText<kDosPathCapacity> plannedPattern;
    std::uint8_t plannedMask = 0;
    FileJob* plannedJob = nullptr;
    // A read-ahead search: the tag its names are queued with, and the job to run on them.
    std::uint64_t tag = 0;
    FileJob* job = nullptr;
    // The search expected next: not yet taken up by a FindFirst. Until it is started it has no
    // descriptor; it is opened as `name` in `parentFd`, a descriptor of the search that found it,
    // whose directory is `parent`.
    bool expected = false;
    bool started = false;
    int parentFd = -1;
    DirectoryIdentity parent;
    char name[kHostNameCapacity] = {};
    // Its caller opens each file it returns: a search of messages.
    bool findsMessages = false;
    // Listed ahead, it met a leftover of the tool's naming that may be an index file's.
    bool sawLeftover = false;
    // Messages the listing put back under their names: each is returned next, as though the
    // directory had listed it there, and passed over where the directory lists it again.
    char putBack[kPutBackCapacity][kHostNameCapacity] = {};
    int putBackCount = 0;
    int putBackReturned = 0;
    dirent64 restored = {};  // the entry of the one being returned
  };

  bool IsFree(const Slot& slot) const { return slot.fd < 0 && !slot.expected; }
  // The next directory entry that names a candidate; false at the end of the directory.
  bool NextEntry(Slot& slot, const dirent64*& found, std::size_t& nameLength);
  // The next entry the search returns, looked up; nothing is noted or told yet.
  void LookUp(Slot& slot, Held& entry);
  bool FindNextAhead(Slot& slot, DirSearch& search);
  // Queues names of the search being listed, and of the one expected next once it is done.
  void TopUp();
  bool StartExpected(int index);
  // A search of directories has returned an entry with the attributes `returned`: after a
  // directory it looks at the next entry, and where that is a directory too asks the planner
  // for the search of its files.
  void PlanAfter(Slot& slot, std::uint8_t returned);
  // Makes the search a planner gave the one expected next, listed ahead once the current one is.
  void ExpectPlanned();
  // Drops the search expected next, and whatever of it was read ahead.
  void DropExpected();
  int ExpectedSearch() const;
  void EndSearch(Slot& slot, DirSearch& search);
  // Ends the run with the search failure for the entry `name` of the search.
  [[noreturn]] void FailAtEntry(Slot& slot, const char* name, int error);
  // Ends the run with the failed close of a file the read-ahead found empty, as that file's.
  // Out of line, so that the search's path for every message stays as short as it was.
  [[noreturn, gnu::noinline]] void FailClosingEntry(Slot& slot, const ReadAheadSlot& loaded);
  // `name`, hidden, when it is a leftover of the tool's own naming (see above).
  void TidyLeftover(Slot& slot, const char* name, std::size_t nameLength);
  // Whether this listing has put back `name` itself.
  static bool WasPutBack(const Slot& slot, const char* name);
  // Starts a listing of the slot's directory from its first entry.
  static void BeginListing(Slot& slot);
  void TellNotTidied(TextView what, TextView hostPath, int error);
  // Looks at the hidden names of a directory listed ahead once more, now that its index file
  // is being written.
  void TidyAgain(Slot& slot);

  SystemCalls& calls_;
  SharedDirectories& directories_;
  PathResolver& resolver_;
  PosixConsole& console_;
  WriteBehind& writer_;
  Slot slots_[PathResolver::kMaxSearches];
  PosixSlotLoader loader_;
  ReadAhead<PosixSlotLoader> readAhead_;
  int readAheadSearch_ = -1;  // the search whose entries are being returned
  int listingSearch_ = -1;    // the search whose names are being queued: it, or the next
  std::uint64_t tags_ = 0;    // the last tag given
  std::uint32_t processId_;
};

}  // namespace wrnidx
