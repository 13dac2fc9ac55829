/*
 * Counts the holders of shared descriptors in one table for the whole process, under one mutex; a
 * descriptor without an entry has one holder, its owner.
 */
#include "host/posix/shared_descriptors.h"

#include <mutex>

namespace wrnidx {

namespace {

struct Shared {
  int fd = -1;
  int holders = 0;
};

std::mutex changing;
Shared table[SharedDescriptors::kCapacity];

}  // namespace

bool SharedDescriptors::Hold(int fd) {
  std::lock_guard<std::mutex> lock(changing);
  Shared* free = nullptr;
  for (Shared& shared : table) {
    if (shared.fd == fd) {
      ++shared.holders;
      return true;
    }
    if (shared.fd < 0 && free == nullptr) {
      free = &shared;
    }
  }
  if (free == nullptr) {
    return false;
  }
  free->fd = fd;
  // The owner, not counted until now, and the new holder: the first Release leaves 1, the second
  // closes.
  free->holders = 2;
  return true;
}

void SharedDescriptors::Release(SystemCalls& calls, int fd) {
  std::lock_guard<std::mutex> lock(changing);
  for (Shared& shared : table) {
    if (shared.fd == fd) {
      if (--shared.holders > 0) {
        return;
      }
      shared.fd = -1;
      break;
    }
  }
  calls.Close(fd);
}

}  // namespace wrnidx
