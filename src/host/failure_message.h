#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// The lines both hosts write to standard error, in the system's terms, each ended by "\n" also
// when the text is cut at the capacity.

// What failed: "wrnidx: cannot create /u/s/INBOX.FLD/FOLDER.BAG: No space left on device".
void WriteFailureMessage(TextRef message, TextView label, TextView systemPath, TextView reason);

// A temporary file of a run that ended before it could remove it, removed by this run:
// "wrnidx: removed /u/s/INBOX.FLD/.FOLDER.BAG.wrnidx-4711, left by a run that did not finish".
void WriteLeftoverMessage(TextRef message, TextView systemPath);

}  // namespace wrnidx
