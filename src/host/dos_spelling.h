#pragma once

namespace wrnidx {

// How a name the system holds in more characters than the index's code page has is spelled in
// the index and on the console: as it is where every character has an exact form in that code
// page; else by its 8.3 short name, which is what the newsreader itself sees, where that one
// converts exactly; else not at all, and the operation that met it fails with code 2. Never a
// name with letters swapped for look-alikes, which could be another file's.
enum class DosSpelling { kLongName, kShortName, kNone };

// `shortNameExact` is false too when the volume keeps no short name for it.
DosSpelling ChooseDosSpelling(bool longNameExact, bool shortNameExact);

}  // namespace wrnidx
