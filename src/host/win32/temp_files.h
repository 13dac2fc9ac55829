#pragma once

#include <cstddef>

#include "host/win32/text.h"

namespace wrnidx {

// The temporary files the Windows run is writing its index files into. A failed run, and a run
// ended by Ctrl-C, Ctrl-Break or the closing of its console, remove them, so every index file
// it had not finished keeps its previous content. The console control handler runs on a thread
// of its own: a Guard keeps it out while an entry is made or its file renamed. A run that ends
// without running the handler (killed, or ended by Wine on SIGTERM) leaves them behind; a later
// run that writes the same index file removes them when its search of the directory meets them.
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

  // Whether this run is writing a temporary file for the index file named by the `length`
  // units of `name` (a..z in any case) in the directory at the long path `directory`.
  static bool Writes(const WidePath& directory, const wchar_t* name, std::size_t length);
  // Where `name`, an entry of the directory at the long path `directory`, is the temporary
  // file of an index file this run is writing there, left by another process that has ended
  // (no process of that number runs): deletes it, says so on standard error, and gives true.
  // Where it cannot be deleted, says that; the run goes on.
  static bool RemoveIfLeftover(const WidePath& directory, const wchar_t* name, std::size_t length);
  // The temporary file at the long path `path`, of this process's number, is in the way of the
  // one this run is making: an earlier process of that number left it. Deletes it and says so.
  static void RemoveEarlierOfThisNumber(const WidePath& path);
};

}  // namespace wrnidx
