#pragma once

#include <atomic>
#include <csignal>

namespace wrnidx {

// The table of temporary files a run is writing, which a failure, a signal handler (POSIX) or
// a console control handler (Windows) removes. An entry goes free -> filled -> used -> free:
// the caller fills a free entry and then publishes it, and retires a used entry before it
// fills it again, so a handler that walks the used entries only ever sees whole ones.
template <typename Entry, int kCapacity>
class TempRegistry {
 public:
  // A free entry's index, or -1 when every entry is used.
  int FindFree() const {
    for (int i = 0; i < kCapacity; ++i) {
      if (used_[i] == 0) {
        return i;
      }
    }
    return -1;
  }
  Entry& operator[](int index) { return entries_[index]; }
  bool IsUsed(int index) const { return used_[index] != 0; }
  // The filled entry names a file to remove from now on.
  void Publish(int index) {
    std::atomic_signal_fence(std::memory_order_release);
    used_[index] = 1;
  }
  // Its file is renamed into place or gone: nothing to remove any more.
  void Retire(int index) {
    used_[index] = 0;
    std::atomic_signal_fence(std::memory_order_release);
  }
  // Calls remove(entry) for every used entry, then retires it; async-signal-safe when `remove`
  // is.
  template <typename Remove>
  void TakeEach(Remove remove) {
    for (int i = 0; i < kCapacity; ++i) {
      if (used_[i] != 0) {
        remove(entries_[i]);
        used_[i] = 0;
      }
    }
  }

 private:
  Entry entries_[kCapacity] = {};
  volatile std::sig_atomic_t used_[kCapacity] = {};
};

}  // namespace wrnidx
