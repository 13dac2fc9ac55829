#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "host/posix/shared_directories.h"
#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The temporary files the run is writing its index files into, and the empty message file it
// may have set aside under a hidden name for its delete. A failed run and a run ended by
// SIGINT, SIGTERM or SIGHUP remove the temporary files, so every index file it had not
// finished keeps its previous content, and put the message back under its own name. An entry
// is written whole before it is marked used, and unmarked only after its file is renamed or
// gone, so the handler only ever sees whole entries; deleting or renaming a name that no
// longer exists is harmless.
class TempFiles {
 public:
  // The list file, a bag file, the ones still being replaced behind the run, and a message set
  // aside for its delete.
  static constexpr int kCapacity = 8;
  static constexpr std::size_t kNameCapacity = 320;

  // Entry for the temporary file `name` in the directory `directoryFd`, whose identity is
  // (`device`, `inode`); the entry holds the descriptor in `directories`, or a copy of its own
  // where that is full, until Remove; DirectoryOf gives it. -1 and errno when the table is
  // full (EMFILE) or no descriptor can be had.
  static int Add(SystemCalls& calls, SharedDirectories& directories, int directoryFd, dev_t device,
                 ino_t inode, const char* name);
  // Entry for a message file set aside as `hidden` in `directoryFd`, to go back to `name`.
  // The descriptor stays the caller's and must stay open until Remove. -1 when the table is
  // full.
  static int AddSetAside(SystemCalls& calls, int directoryFd, const char* hidden, const char* name);
  static int DirectoryOf(int entry);
  // The file is now the index file itself, or gone, or the message is back.
  static void Remove(int entry);
  // Whether this run is writing a temporary file for the index file `name` (a..z in any case)
  // in the directory (`device`, `inode`).
  static bool Writes(dev_t device, ino_t inode, TextView name);
  // The run ends unfinished: deletes every temporary file and puts every message set aside
  // back under its name where that is free; async-signal-safe.
  static void Abandon();
  // SIGINT, SIGTERM and SIGHUP abandon the files, then end the process by that signal.
  static void InstallSignalHandlers();
};

}  // namespace wrnidx
