#include "host/file_slots.h"

namespace wrnidx {

void OccupySlot(FileSlot& slot, bool writing, TextView dosPath) {
  slot.inUse = true;
  slot.writing = writing;
  slot.bytes = slot.buffer;
  slot.start = 0;
  slot.end = 0;
  slot.pendingReadError = 0;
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
  // The close comes after the last read: a failed read is the first failure.
  slot.closeLabel = ahead.jobError != 0 ? TextView(kLabelRead) : TextView(kLabelClose);
  slot.closeError = ahead.jobError != 0 ? ahead.jobError : ahead.closeError;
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
