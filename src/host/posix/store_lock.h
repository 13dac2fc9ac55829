#pragma once

#include <sys/types.h>

#include <cstddef>

#include "host/posix/console.h"
#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Two runs on one store would race each other's deletes and replacements: a run holds an
// exclusive flock on the store directory's descriptor `storeFd` (the host path `storeHostPath`)
// for as long as it runs, which creates nothing in the store and goes with the process. Where
// another run holds it, standard error says so once, naming that run's process where the
// system's lock table tells it ("wrnidx: waiting for the run of process 4711 on /u/s to end"),
// and the run waits; SIGINT while it waits ends it with nothing done. A store whose system
// takes no such lock is indexed without it, as before.
void LockStore(SystemCalls& calls, PosixConsole& console, int storeFd, TextView storeHostPath);

// The process holding the flock on the file (`major`:`minor`, `inode`) as a part of the
// system's lock table (/proc/locks) gives it, lines of "1: FLOCK  ADVISORY  WRITE 4711
// 08:01:1234 0 EOF"; waiters ("1: -> FLOCK ...") are not holders. Fed its text piece by piece.
class LockHolderFinder {
 public:
  LockHolderFinder(unsigned major, unsigned minor, unsigned long long inode)
      : major_(major), minor_(minor), inode_(inode) {}
  void Add(const char* bytes, std::size_t count);
  // The holder's process number, or 0 where none was found (or the system shows it as 0,
  // outside the reader's view).
  pid_t Holder();

 private:
  void TakeLine();

  unsigned major_;
  unsigned minor_;
  unsigned long long inode_;
  // A line longer than this is no line of a lock: it is passed over.
  static constexpr std::size_t kLineCapacity = 256;
  char line_[kLineCapacity] = {};
  std::size_t length_ = 0;
  bool overlong_ = false;
  pid_t holder_ = 0;
};

}  // namespace wrnidx
