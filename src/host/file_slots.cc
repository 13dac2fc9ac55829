/*
 * Sets a slot's state when its file is opened, taken over from the read-ahead or closed. The
 * header's inline functions go by atEnd, jobRan and metAhead to decide what a Refill or Close
 * meets.
 */
#include "host/file_slots.h"

namespace wrnidx {

void OccupySlot(FileSlot& slot, bool writing, TextView dosPath) {
  slot.inUse = true;
  slot.writing = writing;
  slot.bytes = slot.buffer;
  slot.start = 0;
  slot.end = 0;
  slot.metAhead = {};
  slot.atEnd = false;
  slot.jobRan = false;
  CopyText(slot.dosPath, dosPath);
}

HandOver TakeOverLoaded(FileSlot& slot, ReadAheadSlot* ahead, TextView dosPath, LoadedFile& file) {
  if (ahead == nullptr) {
    return HandOver::kOpenHere;
  }
  if (ahead->outcome == LoadOutcome::kOpenFailed) {
    return HandOver::kOpenFailed;
  }
  if (ahead->outcome != LoadOutcome::kRead) {
    // An empty file that was not deleted (it has grown, or is in use), or one whose job could
    // not finish: opened afresh.
    return HandOver::kOpenHere;
  }
  // Must come first: it resets metAhead, atEnd, bytes and end, which are then set from the
  // read-ahead.
  OccupySlot(slot, false, dosPath);
  file = ahead->file;
  // Leaves the slot as the one holder of the open file.
  ahead->file = kNoFile;
  slot.metAhead = ahead->met;
  slot.atEnd = ahead->atEnd;
  slot.bytes = ahead->bytes;
  slot.end = ahead->length;
  return HandOver::kTaken;
}

void MakeJobRanSlot(FileSlot& slot) {
  slot.bytes = slot.buffer;
  // RefillEnds keeps this true while jobRan is set, so TakeOverJobRan need not set either again.
  slot.atEnd = true;
  slot.jobRan = true;
}

bool KeepJobFailure(FileSlot& slot, const ReadAheadSlot& ahead, TextView directory) {
  JoinPath(slot.dosPath, directory, TextView(ahead.name, ahead.nameLength));
  return true;
}

void FreeSlot(FileSlot& slot) {
  slot.inUse = false;
  slot.bytes = nullptr;
  slot.start = 0;
  slot.end = 0;
}

}  // namespace wrnidx
