#pragma once

#include <cstddef>
#include <cstdint>

#include "host/read_ahead_slot.h"
#include "host/win32/system.h"
#include "host/win32/text.h"

namespace wrnidx {

// How many processors the run may use: those of the process's affinity mask (1 where it cannot
// be read).
int CoresOfRun();

// How the Windows host loads a slot of the read-ahead: the file opened as the file table opens
// a message, by the long path of its search's directory and the exact wide name the search
// returned, and read with ReadFile. The clock is a call of its own there: loads are not timed.
class Win32SlotLoader {
 public:
  // What the search queued of slot `index` besides its DOS name: the long path of its
  // directory, which the search keeps until every name it queued is taken; the entry's wide
  // name; its size and attributes as the search found them. An empty one is not opened.
  void Place(int index, const WidePath& directory, const wchar_t* name, std::size_t length,
             std::uint64_t size, std::uint8_t attributes);
  const wchar_t* Name(int index) const { return entries_[index].name; }
  std::size_t NameLength(int index) const { return entries_[index].length; }
  std::uint64_t Size(int index) const { return entries_[index].size; }
  std::uint8_t Attributes(int index) const { return entries_[index].attributes; }
  // The long path of the file of slot `index`; the directory's alone where it would not fit.
  void PathOf(int index, WidePath& path) const;

  // As SlotLoader says.
  void Load(int index, ReadAheadSlot& slot);
  bool Read(LoadedFile file, char* bytes, std::size_t& got, int& error);
  int Close(LoadedFile file);
  static constexpr bool kTimesLoads = false;
  void StartingWorker() {}
  void StartedWorker() {}
  // A process has one handle table.
  void ChooseWorkerTables() {}
  bool WorkersOwnTables() const { return false; }
  void EnterWorker() {}
  void LeaveWorker() {}
  bool FilesStayOnThisThread() const { return false; }

 private:
  struct Entry {
    const WidePath* directory = nullptr;
    wchar_t name[kWideNameCapacity] = {};
    std::size_t length = 0;
    std::uint64_t size = 0;
    std::uint8_t attributes = 0;
  };

  // By slot index: written by the indexing thread when it queues the slot's name, read by the
  // thread that loads it, which the read-ahead's mutex hands it to after. `directory` is the
  // search's, which stays until the read-ahead has finished every load of it.
  Entry entries_[kReadAheadSlots];
};

}  // namespace wrnidx
