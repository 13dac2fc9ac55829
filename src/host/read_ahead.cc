/*
 * Matches a DOS path against the file a read-ahead slot names, and picks the label for the
 * operation a load met.
 */
#include "host/read_ahead.h"

#include <cstring>

namespace wrnidx {

bool NamesSlotFile(TextView dosPath, const char* directory, std::size_t directoryLength,
                   const ReadAheadSlot& slot) {
  std::size_t length = Length(dosPath);
  // Equal lengths come first, which keeps the later reads inside dosPath: a directory of 6 and a
  // name of 5 need exactly 12.
  return length == directoryLength + 1 + slot.nameLength &&
         std::memcmp(dosPath.data, directory, directoryLength) == 0 &&
         dosPath.data[directoryLength] == '\\' &&
         std::memcmp(dosPath.data + directoryLength + 1, slot.name, slot.nameLength) == 0;
}

TextView LabelOf(const MetAhead& met) {
  switch (met.operation) {
    case MetAhead::Operation::kLook:
      return kLabelSearch;
    case MetAhead::Operation::kOpen:
      return kLabelOpen;
    case MetAhead::Operation::kRead:
      return kLabelRead;
    case MetAhead::Operation::kClose:
    case MetAhead::Operation::kNone:
      break;
  }
  // kNone shares the label of kClose.
  return kLabelClose;
}

}  // namespace wrnidx
