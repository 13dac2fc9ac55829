#pragma once

#include <cstdint>

#include "host/posix/console.h"
#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// An empty message file is deleted from under the tool's hidden name (see
// FileTable::DeleteEmptyFile), where a writer that opens it by its own name cannot reach it; a
// message that is not to go after all, and one a run left so when it ended, is put back.

// renameat2 with RENAME_NOREPLACE, also where the file system has no such call: 0, or -1 and
// errno (EEXIST where `to` is taken).
int MoveNoReplace(SystemCalls& calls, int directoryFd, const char* from, const char* to);

// Puts the message set aside as `hidden` in `directoryFd` (the host path `directoryPath`) back
// under `name`. Where another file has taken that name meanwhile, neither is replaced: the
// message is kept beside it under its kept name (MakeKeptName, of process `processId`), and
// standard error says so. 0 when it is back under `name`, 1 when kept beside it, -1 and errno
// when it could not be moved (it stays set aside).
int PutBack(SystemCalls& calls, PosixConsole& console, int directoryFd, TextView directoryPath,
            const char* hidden, const char* name, std::uint32_t processId);

}  // namespace wrnidx
