/*
 * Matches a path against a directory and a slot's name piece by piece, without building the joined
 * path.
 */
#include "host/read_ahead_slot.h"

#include <cstring>

namespace wrnidx {

bool NamesSlotFile(TextView dosPath, const char* directory, std::size_t directoryLength,
                   const ReadAheadSlot& slot) {
  std::size_t length = Length(dosPath);
  // The length goes first, keeping the later reads inside `dosPath`: directory `C:\a` and name
  // `b.txt` need 4 + 1 + 5 = 10 bytes.
  return length == directoryLength + 1 + slot.nameLength &&
         std::memcmp(dosPath.data, directory, directoryLength) == 0 &&
         dosPath.data[directoryLength] == '\\' &&
         std::memcmp(dosPath.data + directoryLength + 1, slot.name, slot.nameLength) == 0;
}

}  // namespace wrnidx
