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

void MakeJobRanSlot(FileSlot& slot) {
  slot.bytes = slot.buffer;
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
