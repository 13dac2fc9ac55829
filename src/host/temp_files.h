#pragma once

#include <cstddef>

namespace wrnidx {

// The temporary files the run is writing its index files into. A failed run and a run ended
// by SIGINT, SIGTERM or SIGHUP remove them, so every index file it had not finished keeps its
// previous content. An entry is written whole before it is marked used, and unmarked only
// after its file is renamed or gone, so the handler only ever sees whole entries; deleting a
// name that no longer exists is harmless.
class TempFiles {
 public:
  static constexpr int kCapacity = 4;
  static constexpr std::size_t kNameCapacity = 320;

  // Entry for `name` in the directory `directoryFd`; the entry keeps a descriptor of its own,
  // which DirectoryOf gives. -1 when the table is full or no descriptor can be had.
  static int Add(int directoryFd, const char* name);
  static int DirectoryOf(int entry);
  // The file is now the index file itself, or gone.
  static void Remove(int entry);
  // Deletes every registered file; async-signal-safe.
  static void DeleteAll();
  // SIGINT, SIGTERM and SIGHUP delete the files, then end the process by that signal.
  static void InstallSignalHandlers();
};

}  // namespace wrnidx
