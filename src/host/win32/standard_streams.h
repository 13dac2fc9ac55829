#pragma once

#include <cstddef>

#include "host/win32/system.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What the console and the temporary files both need of the standard streams: writing to them
// whole, standard error in the form a console window shows, and the system's words for an
// error.

// Writes all of the bytes to `handle`, or as much as it takes; nothing written to the standard
// streams can stop the run.
void WriteAllTo(HANDLE handle, const char* bytes, std::size_t count);

// A console window, not just any character device: NUL is one too, and is written to in
// pieces like a file.
bool IsConsoleWindow(HANDLE handle);

// Tells standard error of a file the run removed besides its index files, or could not:
// "wrnidx: <what> <systemPath><why>" and a line end, the path in UTF-8.
void TellStandardError(TextView what, TextView systemPath, TextView why);

// The system's words for `error` in UTF-8, or "error <n>" where it has none.
void ReasonOfError(unsigned long error, TextRef reason);

// Writes the UTF-8 text to standard error: as UTF-16 to a console window, which shows every
// name that way, else as it is. Nothing written there can stop the run.
void WriteStandardError(TextView utf8);

}  // namespace wrnidx
