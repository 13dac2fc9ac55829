#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// The lines both hosts write to standard error, in the system's terms, each ended by "\n" also
// when the text is cut at the capacity.

// What failed: "wrnidx: cannot create /u/s/INBOX.FLD/FOLDER.BAG: No space left on device". The
// verb is the label's ("create" for "Cannot create file") unless one is given.
void WriteFailureMessage(TextRef message, TextView label, TextView systemPath, TextView reason,
                         TextView verb = "");

// What the run did to a file besides its index files, or could not do:
// "wrnidx: removed /u/s/.LISTFOLD.DAT.wrnidx-4711, a temporary file left by a run that ended
// unfinished" from "removed", the path and ", a temporary file left by a run that ended
// unfinished".
void WriteNote(TextRef message, TextView what, TextView systemPath, TextView why);

// Why a path cut at `capacity` is not used: "the DOS path would be longer than 256 characters".
void WritePathTooLong(TextRef reason, std::size_t capacity);

// The texts of those lines that both hosts tell alike.
inline constexpr char kDirectoryNotReplaced[] = "a directory stands there and is not replaced";
inline constexpr char kReadOnlyNotReplaced[] = "the file is read-only and is not replaced";
inline constexpr char kReadOnlyNotDeleted[] = "the file is read-only and is not deleted";
inline constexpr char kNoteRemoved[] = "removed";
inline constexpr char kNoteLeftByEndedRun[] =
    ", a temporary file left by a run that ended unfinished";
inline constexpr char kNoteCannotRemove[] = "cannot remove";

}  // namespace wrnidx
