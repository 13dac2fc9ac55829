#pragma once

#include <cstddef>

#include "host/win32_text.h"

namespace wrnidx {

// The temporary files the Windows run is writing its index files into. A failed run, and a run
// ended by Ctrl-C, Ctrl-Break or the closing of its console, remove them, so every index file
// it had not finished keeps its previous content. The console control handler runs on a thread
// of its own: a Guard keeps it out while an entry is made or its file renamed. A run that ends
// without running the handler (killed, or ended by Wine on SIGTERM) leaves them behind, and the
// next run's search of that directory removes them.
class Win32TempFiles {
 public:
  static constexpr int kCapacity = 4;

  class Guard {
   public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  // Entry for the file at the long path `path`; -1 when the table is full.
  // REQUIRES: a Guard is held.
  static int Add(const WidePath& path);
  // The file is now the index file itself, or gone. REQUIRES: a Guard is held.
  static void Remove(int entry);
  // Deletes every registered file. REQUIRES: no Guard is held by the calling thread.
  static void DeleteAll();
  // Ctrl-C, Ctrl-Break and closing the console delete the files, then end the process with
  // the status Windows gives a process ended by Ctrl-C.
  static void InstallCtrlHandler();

  // Where `name`, an entry of the directory at the long path `directory`, is a temporary
  // file of the tool's naming whose process has ended (no process of that number runs; a run
  // of this process's own number is an earlier one, unless the file is this run's), deletes
  // it, says so on standard error and gives true. A file that cannot be deleted stays.
  static bool RemoveIfLeftover(const WidePath& directory, const wchar_t* name, std::size_t length);
};

}  // namespace wrnidx
