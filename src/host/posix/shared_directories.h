#pragma once

#include <sys/types.h>

#include "host/posix/system_calls.h"
#include "host/thread_annotations.h"

namespace wrnidx {

struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// Directory descriptors held by more than one part of the POSIX host at once, so that a
// directory is opened once however many parts work in it: the search that lists it ahead, the
// resolver that opens files in it, the temporary files being written there (which the writer
// may still be putting in place after the run has moved on). The host makes one table, before
// the parts that share through it, and gives it to each.
//
// A descriptor is shared by the part that opened it, its owner, in one of two ways: a search
// that lists a directory ahead offers it by its place (Offer), for the resolver to find when it
// reaches that directory (Find); and a part holding a descriptor lets another hold it too
// (Hold). Every holder, the owner included, lets go of it with Release, and the last one closes
// it; Release closes a descriptor that was never shared at once. Any thread.
class SharedDirectories {
 public:
  // A directory listed ahead, the one the resolver reaches, the directory of each index file
  // being written or replaced behind the run, with room to spare; when it is full a part
  // opens or copies a descriptor of its own instead.
  static constexpr int kCapacity = 16;

  explicit SharedDirectories(SystemCalls& calls) : calls_(calls) {}
  SharedDirectories(const SharedDirectories&) = delete;
  SharedDirectories& operator=(const SharedDirectories&) = delete;

  // `fd`, its owner's, is the entry `name` of the directory `parent`, opened as the resolver
  // opens a directory (OpenEntry), whose identity is `identity`: found by that place until
  // Withdraw. False when the table is full, and nobody finds it.
  bool Offer(int fd, const DirectoryIdentity& parent, const char* name,
             const DirectoryIdentity& identity) EXCLUDES(mutex_);
  // `fd` is no longer found by its place; those who hold it keep it.
  void Withdraw(int fd) EXCLUDES(mutex_);
  // The descriptor offered for the entry `name` of `parent`, held once more for the caller,
  // and its identity; false when none is offered there.
  bool Find(const DirectoryIdentity& parent, const char* name, int& fd, DirectoryIdentity& identity)
      EXCLUDES(mutex_);
  // One more holder of `fd`, which the caller holds already; false when the table is full,
  // and the caller needs a descriptor of its own.
  bool Hold(int fd) EXCLUDES(mutex_);
  // One holder fewer; the last one closes it.
  void Release(int fd) EXCLUDES(mutex_);

 private:
  static constexpr int kNameCapacity = 256;

  struct Shared {
    int fd = -1;  // -1: a free entry
    int holders = 0;
    bool offered = false;
    DirectoryIdentity parent;
    char name[kNameCapacity] = {};
    DirectoryIdentity identity;
  };

  // The entry of `fd`, or nullptr.
  Shared* EntryOf(int fd) REQUIRES(mutex_);

  SystemCalls& calls_;
  Mutex mutex_;
  Shared table_[kCapacity] GUARDED_BY(mutex_);
};

}  // namespace wrnidx
