#pragma once

#include <cstddef>

#include "host/dos_path.h"
#include "host/host.h"
#include "host/read_ahead_slot.h"

namespace wrnidx {

// The open files of a host. The tool never has more than three open at once: the list file, a
// bag file and a message file.
inline constexpr std::size_t kMaxOpenFiles = 3;

// One open file as both hosts keep it: in use or free, written or read, the DOS path it was
// opened by (for its failure lines) and a buffer of its own, which a host may lend out for
// another one while the file is open.
struct FileSlot : File {
  bool inUse = false;
  bool writing = false;
  BoundedText<kDosPathCapacity> dosPath;
  // A file taken over from the read-ahead: what was met ahead, told where the one-thread path
  // meets it (MetAtRefill, MetAtClose): a failed first read at the first Refill; for a file
  // its job has read and closed (`jobRan`: it gives no bytes), what the job met at its Close.
  MetAhead metAhead;
  bool jobRan = false;
  bool atEnd = false;  // the first read saw the end: the first Refill gives nothing
  char buffer[kFileBufferSize];
};

// The first slot not in use, or nullptr when every one is.
template <typename Slot, std::size_t N>
Slot* FindFreeSlot(Slot (&slots)[N]) {
  for (Slot& slot : slots) {
    if (!slot.inUse) {
      return &slot;
    }
  }
  return nullptr;
}

// The slot is now the file opened by `dosPath`, with its own buffer, nothing in it and nothing
// met by a read before.
void OccupySlot(FileSlot& slot, bool writing, TextView dosPath);
// The hand-over of a file the read-ahead holds to the file table, the same for both hosts.
// What an open of the file finds:
enum class HandOver {
  kOpenHere,    // nothing to take over: the host opens the file itself
  kOpenFailed,  // its open failed ahead: the host ends the run with what it met (`met`)
  kTaken,       // taken over: the host holds its open `file` from now on
};
// Open of the file `ahead` loaded, by `dosPath`, which names it (nullptr: the read-ahead holds
// no file by that path). Where it was read, the slot is now that file, opened by `dosPath`,
// with the bytes of its first read (the slot's bytes stay the read-ahead's buffer until it is
// closed) and what that read met, for the first Refill; `file` is its open file.
HandOver TakeOverLoaded(FileSlot& slot, ReadAheadSlot* ahead, TextView dosPath, LoadedFile& file);
// The part of a Refill that the hand-over decides, once what it meets (MetAtRefill) is told:
// true where the file is at its end, and the Refill gives nothing.
inline bool RefillEnds(FileSlot& slot) {
  if (!slot.atEnd) {
    return false;
  }
  // A file read by its job stays at its end.
  slot.atEnd = slot.jobRan;
  slot.start = 0;
  slot.end = 0;
  return true;
}

// The slot that stands for a file read and closed by its job: it is never at any other file.
// It gives no bytes, and its Close tells what the job met.
void MakeJobRanSlot(FileSlot& slot);
// TakeOverJobRan's part where the job met a failure: the file's DOS path; true.
bool KeepJobFailure(FileSlot& slot, const ReadAheadSlot& ahead, TextView directory);
// The job-ran slot is now the file of `ahead`, whose job has read and closed it, in the DOS
// `directory`; its Close tells what the job met, a failed read before a failed close, as
// reading the file here would have. True when that is a failure: only then is its DOS path
// spelled out, and the host keeps the rest of what the failure line names.
inline bool TakeOverJobRan(FileSlot& slot, const ReadAheadSlot& ahead, TextView directory) {
  slot.inUse = true;
  slot.start = 0;
  slot.end = 0;
  slot.metAhead = ahead.met;
  return ahead.met.Failed() && KeepJobFailure(slot, ahead, directory);
}
// What was met ahead that a Refill of the file meets now, or nullptr.
inline const MetAhead* MetAtRefill(const FileSlot& slot) {
  return slot.metAhead.Failed() && !slot.jobRan ? &slot.metAhead : nullptr;
}
// What was met ahead that the Close of the file meets now, or nullptr.
inline const MetAhead* MetAtClose(const FileSlot& slot) {
  return slot.jobRan && slot.metAhead.Failed() ? &slot.metAhead : nullptr;
}
// The Close of a file its job read and closed on a worker (`jobRan`): the slot is let go of
// with no system call, and only what the job met is left to tell, or nullptr.
inline const MetAhead* LetGoOfJobRan(FileSlot& slot) {
  slot.inUse = false;
  return MetAtClose(slot);
}
// The file is closed: the slot is free and its bytes are no longer the caller's to use.
void FreeSlot(FileSlot& slot);

// Flush's part of an index file whose bytes are gathered before they are written out (both
// file tables): a full window moves on in the gathered bytes, `gatheredBytes` in all, while
// there is room for another; true when it moved, false when the bytes are to be written out.
template <typename Gathering>
bool MoveWindowOn(Gathering& slot, std::size_t gatheredBytes) {
  if (slot.end != kFileBufferSize || slot.windowAt + 2 * kFileBufferSize > gatheredBytes) {
    return false;
  }
  slot.windowAt += kFileBufferSize;
  slot.bytes += kFileBufferSize;
  slot.end = 0;
  return true;
}

// Host::OpenFile of the entry `search` returned last, for a host whose file table takes over a
// file its job read (TakeJobRan) and whose searches know the directory a search lists
// (DirectoryOf): that file taken over, else the entry opened by its path, a cut path ending the
// run as the opening of no such path would.
template <typename Files, typename Searches>
File& OpenSearchEntry(Host& host, Files& files, Searches& searches, const DirSearch& search) {
  if (File* file = files.TakeJobRan(search)) {
    return *file;
  }
  BoundedText<kPathCapacity> path;
  JoinPathOrFail(host, path, searches.DirectoryOf(search), search.name, kLabelOpen,
                 kDosPathNotFound);
  return files.Open(path);
}

}  // namespace wrnidx
