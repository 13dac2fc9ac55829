#pragma once

// A host double for faults that are hard to make for real: the real POSIX host over a real
// store, whose system calls all pass through, except that the Nth call of one verb fails with
// a given errno, as the system call itself would have.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/posix/system_calls.h"
#include "store_support.h"

namespace wrnidx {

// The real calls, with the descriptor tables of a run's threads told apart: a read-ahead worker
// may take a table of its own (SystemCalls::OwnDescriptorTable), whose descriptors have the
// numbers of other tables' descriptors too. A double that tracks descriptors by number derives
// from this and keys them with DescriptorKey.
class TableAwareCalls : public SystemCalls {
 public:
  int OwnDescriptorTable() override;
  // `fd` of the calling thread's table, as a key no descriptor of another table has.
  static std::int64_t DescriptorKey(int fd);
  // Whether the calling thread's table is the one the process started with.
  static bool InFirstTable();
};

enum class Verb {
  kCreate,
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kClose,
  kDelete,
  kSearch,
  kRename,
  kRenameNoReplace,
  kStat,
  kLease,
  kDuplicate,
  kCurrentDirectory,
  kChangeMode,
  kReadLink,
  kConsole,
  kLock,
};
inline constexpr int kVerbCount = 18;
std::string_view VerbName(Verb verb);

class FaultySystemCalls final : public TableAwareCalls {
 public:
  // The `nth` call (from 1) of `verb` fails with `error` (with 0 it goes through). "open" is
  // the opening of a file for reading, "close" the closing of a file (not of a directory),
  // "search" the reading of a directory's entries, "write" a write to a file, "console" one
  // to standard output or error, "stat" a look at a name, by stat or by an O_PATH open, and
  // "lock" the store's lock.
  FaultySystemCalls(Verb verb, int nth, int error) : verb_(verb), nth_(nth), error_(error) {}

  // Only calls on a name beginning with `prefix` count (for the verbs that take a name: open,
  // create, delete, the renames by the name they move, stat and readlink).
  void CountOnlyNamesStartingWith(std::string prefix) { prefix_ = std::move(prefix); }
  // `action` runs just before the `nth` call, in the process that makes it.
  void RunBefore(std::function<void()> action) { before_ = std::move(action); }
  // Whether the `nth` call was made.
  bool Reached() const { return reached_.load(); }
  // Whether the `nth` call was made on another thread than the one that made this double (the
  // thread that runs the program: a read-ahead worker's call or the writer's, say).
  bool ReachedOnAnotherThread() const { return reachedElsewhere_.load(); }

  int Open(int directoryFd, const char* name, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* bytes, std::size_t count) override;
  ssize_t Write(int fd, const void* bytes, std::size_t count) override;
  off_t Seek(int fd, off_t offset) override;
  int Close(int fd) override;
  int Delete(int directoryFd, const char* name) override;
  int Rename(int directoryFd, const char* from, const char* to) override;
  int RenameNoReplace(int directoryFd, const char* from, const char* to) override;
  // An exchange puts an index file in place as a rename would: it is a "rename" here.
  int Exchange(int directoryFd, const char* from, const char* to) override;
  ssize_t ReadDirectory(int fd, void* buffer, std::size_t size) override;
  int StatAt(int directoryFd, const char* name, struct stat* info, int flags) override;
  ssize_t ReadLink(int directoryFd, const char* name, char* buffer, std::size_t size) override;
  int SetLease(int fd, int type) override;
  int Duplicate(int fd) override;
  int ChangeMode(int fd, mode_t mode) override;
  int LockExclusive(int fd, bool wait) override;
  int CurrentDirectory(char* buffer, std::size_t size) override;

 private:
  // Counts the call; true, with errno set, when it is the one to fail.
  bool Fails(Verb verb, const char* name = nullptr);

  Verb verb_;
  int nth_;
  int error_;
  std::string prefix_;
  std::function<void()> before_;
  std::atomic<bool> reached_{false};
  // Written by the thread that makes the `nth` call, read once the program is done.
  std::atomic<bool> reachedElsewhere_{false};
  // The thread that made the double; a child forked from it keeps it as its own.
  const std::thread::id maker_ = std::this_thread::get_id();
  std::atomic<int> calls_[kVerbCount] = {};
  std::mutex filesMutex_;
  std::set<std::int64_t> files_;  // the descriptors open on files, by DescriptorKey
};

// The threads of the host under test: its read-ahead workers, and the writer behind the run,
// which is on wherever there are workers unless asked otherwise, as in the tool.
// The releaser is on with the writer unless asked otherwise.
struct HostThreads {
  HostThreads(int workers = 0)
      : readAheadWorkers(workers), writesBehind(workers > 0), releasesBehind(workers > 0) {}
  HostThreads(int workers, bool writer)
      : readAheadWorkers(workers), writesBehind(writer), releasesBehind(writer) {}
  HostThreads(int workers, bool writer, bool releaser)
      : readAheadWorkers(workers), writesBehind(writer), releasesBehind(releaser) {}
  int readAheadWorkers;
  bool writesBehind;
  bool releasesBehind;
};

// Runs the whole program in a child process in `directory`, with `words` as its command line,
// on the POSIX host making its system calls through `calls`, as the program's entry would;
// with no read-ahead workers and no writer unless asked, so the Nth call is the same call on
// every run. `afterRun`, when given, runs in the child once the host is gone, before it exits.
ToolRun RunProgramWith(const std::string& directory, const std::vector<std::string>& words,
                       SystemCalls& calls, HostThreads threads = {},
                       const std::function<void()>& afterRun = {});

// The real host's calls, for a test that swaps something in under a name while the tool runs:
// once `Watch` has named the object swapped in, any open of it for reading is marked on
// standard error with kOpenedMark, from the child that runs the tool.
class OpenWatchingCalls : public SystemCalls {
 public:
  static constexpr std::string_view kOpenedMark = "[opened what was swapped in]\n";

  int Open(int directoryFd, const char* name, int flags, mode_t mode) override;

 protected:
  // From now on, the object `path` names (a link itself, not what it leads to).
  void Watch(const std::string& path);
  bool Watching() const { return watching_; }

 private:
  bool watching_ = false;
  dev_t watchedDevice_ = 0;
  ino_t watchedInode_ = 0;
};

}  // namespace wrnidx
