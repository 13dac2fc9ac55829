/*
 * Prefers the exact long name, even where the short name is exact too.
 */
#include "host/dos_spelling.h"

namespace wrnidx {

DosSpelling ChooseDosSpelling(bool longNameExact, bool shortNameExact) {
  if (longNameExact) {
    return DosSpelling::kLongName;
  }
  return shortNameExact ? DosSpelling::kShortName : DosSpelling::kNone;
}

}  // namespace wrnidx
