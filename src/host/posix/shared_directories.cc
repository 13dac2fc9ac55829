/*
 * Keeps directory descriptors with a count of holders each, under one mutex. Offer enters one with
 * the place it is found by, Find and Hold add a holder, and Release takes one away, closing the
 * descriptor at zero. One without an entry has its owner alone, so its first Release closes it.
 */
#include "host/posix/shared_directories.h"

#include <cstring>

namespace wrnidx {

SharedDirectories::Shared* SharedDirectories::EntryOf(int fd) {
  // -1 is what a free entry holds.
  for (Shared& shared : table_) {
    if (shared.fd == fd) {
      return &shared;
    }
  }
  return nullptr;
}

bool SharedDirectories::Offer(int fd, const DirectoryIdentity& parent, const char* name,
                              const DirectoryIdentity& identity) {
  const std::size_t length = std::strlen(name);
  // The name must fit with its terminator: 255 bytes pass, 256 do not.
  if (fd < 0 || length >= kNameCapacity) {
    return false;
  }
  MutexLock lock(mutex_);
  Shared* shared = EntryOf(fd);
  if (shared == nullptr) {
    shared = EntryOf(-1);
    if (shared == nullptr) {
      return false;
    }
    shared->fd = fd;
    shared->holders = 1;
  }
  shared->offered = true;
  shared->parent = parent;
  std::memcpy(shared->name, name, length + 1);
  shared->identity = identity;
  return true;
}

void SharedDirectories::Withdraw(int fd) {
  MutexLock lock(mutex_);
  if (Shared* shared = fd >= 0 ? EntryOf(fd) : nullptr) {
    // The entry stays for its count: without it, the next Release would close the descriptor under
    // the other holders.
    shared->offered = false;
  }
}

bool SharedDirectories::Find(const DirectoryIdentity& parent, const char* name, int& fd,
                             DirectoryIdentity& identity) {
  MutexLock lock(mutex_);
  for (Shared& shared : table_) {
    if (shared.fd >= 0 && shared.offered && shared.parent == parent &&
        std::strcmp(shared.name, name) == 0) {
      // Counted under the mutex, so that the owner's Release on another thread cannot close the
      // descriptor before the finder uses it.
      ++shared.holders;
      fd = shared.fd;
      identity = shared.identity;
      return true;
    }
  }
  return false;
}

bool SharedDirectories::Hold(int fd) {
  if (fd < 0) {
    return false;
  }
  MutexLock lock(mutex_);
  Shared* shared = EntryOf(fd);
  if (shared != nullptr) {
    ++shared->holders;
    return true;
  }
  shared = EntryOf(-1);
  if (shared == nullptr) {
    return false;
  }
  // Its owner and the new holder.
  shared->fd = fd;
  shared->holders = 2;
  shared->offered = false;
  return true;
}

void SharedDirectories::Release(int fd) {
  if (fd < 0) {
    return;
  }
  {
    MutexLock lock(mutex_);
    Shared* shared = EntryOf(fd);
    if (shared != nullptr) {
      if (--shared->holders > 0) {
        return;
      }
      // Struck off before it is closed: once closed, another thread may be given the number.
      shared->fd = -1;
      shared->offered = false;
    }
  }
  // The mutex is let go of by now, so no other thread waits on it for the close.
  calls_.Close(fd);
}

}  // namespace wrnidx
