#pragma once

#include <cstddef>

namespace wrnidx {

// The temporary files the Windows run is writing its index files into. A failed run, and a run
// ended by Ctrl-C, Ctrl-Break or the closing of its console, remove them, so every index file
// it had not finished keeps its previous content. The console control handler runs on a thread
// of its own: a Guard keeps it out while an entry is made or its file renamed.
class Win32TempFiles {
 public:
  static constexpr int kCapacity = 4;
  // In UTF-16 units, for the system's long path form ("\\?\D:\S\.FOLDER.BAG.wrnidx-1").
  static constexpr std::size_t kPathCapacity = 4096 + 256 + 32;

  class Guard {
   public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  // Entry for the file at `path`; -1 when the table is full or the path too long.
  // REQUIRES: a Guard is held.
  static int Add(const wchar_t* path);
  // The file is now the index file itself, or gone. REQUIRES: a Guard is held.
  static void Remove(int entry);
  // Deletes every registered file. REQUIRES: no Guard is held by the calling thread.
  static void DeleteAll();
  // Ctrl-C, Ctrl-Break and closing the console delete the files, then end the process with
  // the status Windows gives a process ended by Ctrl-C.
  static void InstallCtrlHandler();
};

}  // namespace wrnidx
