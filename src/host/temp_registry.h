#pragma once

#include <atomic>

namespace wrnidx {

// The table of temporary files a run is writing, which a failure, a signal handler (POSIX) or
// a console control handler (Windows) removes. An entry goes free -> filled -> used -> free:
// the caller fills a free entry and then publishes it, and retires a used entry before it
// fills it again, so a handler that walks the used entries only ever sees whole ones.
//
// Whether an entry is used is a lock-free atomic: the thread that fills entries publishes
// them, the writer's thread may retire one as its file is put in place, and a signal handler
// (POSIX) or a console control handler's thread (Windows) may read and retire any at any
// moment. Publishing releases the filled entry to whoever sees it used; seeing it free acquires
// what was done with it before it was retired.
template <typename Entry, int kCapacity>
class TempRegistry {
 public:
  // A free entry's index, or -1 when every entry is used.
  int FindFree() const {
    for (int i = 0; i < kCapacity; ++i) {
      if (!used_[i].load(std::memory_order_acquire)) {
        return i;
      }
    }
    return -1;
  }
  Entry& operator[](int index) { return entries_[index]; }
  bool IsUsed(int index) const { return used_[index].load(std::memory_order_acquire); }
  // The filled entry names a file to remove from now on.
  void Publish(int index) { used_[index].store(true, std::memory_order_release); }
  // Its file is renamed into place or gone: nothing to remove any more.
  void Retire(int index) { used_[index].store(false, std::memory_order_release); }
  // Calls remove(entry) for every used entry, then retires it; async-signal-safe when `remove`
  // is.
  template <typename Remove>
  void TakeEach(Remove remove) {
    for (int i = 0; i < kCapacity; ++i) {
      if (used_[i].load(std::memory_order_acquire)) {
        remove(entries_[i]);
        used_[i].store(false, std::memory_order_release);
      }
    }
  }

 private:
  Entry entries_[kCapacity] = {};
  // A signal handler may only touch an atomic that needs no lock.
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> used_[kCapacity] = {};
};

}  // namespace wrnidx
