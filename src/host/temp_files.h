#pragma once

#include <cstddef>

namespace wrnidx {

// The temporary files the run is writing its index files into. A failed run and a run ended
// by SIGINT, SIGTERM or SIGHUP remove them, so every index file it had not finished keeps its
// previous content. Registration happens with those signals blocked, so the handler only ever
// sees whole entries.
class TempFiles {
 public:
  static constexpr int kCapacity = 4;
  static constexpr std::size_t kNameCapacity = 320;

  // Blocks the ending signals while a temporary file is made or renamed over its index file.
  class SignalGuard {
   public:
    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
  };

  // Entry for `name` in the directory `directoryFd` (the entry keeps a descriptor of its own).
  // -1 when the table is full. REQUIRES: a SignalGuard is held.
  static int Add(int directoryFd, const char* name);
  // The file is now the index file itself, or gone. REQUIRES: a SignalGuard is held.
  static void Remove(int entry);
  // Deletes every registered file; async-signal-safe.
  static void DeleteAll();
  // SIGINT, SIGTERM and SIGHUP delete the files, then end the process by that signal.
  static void InstallSignalHandlers();
};

}  // namespace wrnidx
