/*
 * Resets a slot's bookkeeping when a file is opened in it or closed.
 */
#include "host/file_slots.h"

namespace wrnidx {

void OccupySlot(FileSlot& slot, bool writing, TextView dosPath) {
  slot.inUse = true;
  slot.writing = writing;
  // The last file may have left this at a borrowed buffer.
  slot.bytes = slot.buffer;
  slot.start = 0;
  slot.end = 0;
  slot.pendingReadError = 0;
  slot.atEnd = false;
  CopyText(slot.dosPath, dosPath);
}

// `writing` and `dosPath` stay as they are: FileTable::Close still reads them in CloseNow after
// this call.
void FreeSlot(FileSlot& slot) {
  slot.inUse = false;
  slot.bytes = nullptr;
  slot.start = 0;
  slot.end = 0;
}

}  // namespace wrnidx
