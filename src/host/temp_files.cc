#include "host/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace wrnidx {

namespace {

struct Entry {
  volatile std::sig_atomic_t used = 0;
  int directoryFd = -1;
  char name[TempFiles::kNameCapacity] = {};
};

Entry entries[TempFiles::kCapacity];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnEndingSignal(int signal) {
  TempFiles::DeleteAll();
  // SA_RESETHAND has put the default action back, and SA_NODEFER lets it act at once: the
  // process ends by this signal, as the shell expects (130 for SIGINT, 143 for SIGTERM).
  ::raise(signal);
}

}  // namespace

int TempFiles::Add(int directoryFd, const char* name) {
  std::size_t length = std::strlen(name);
  for (int i = 0; i < kCapacity; ++i) {
    Entry& entry = entries[i];
    if (entry.used == 0 && length < kNameCapacity) {
      int own = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) {
        return -1;
      }
      entry.directoryFd = own;
      std::memcpy(entry.name, name, length + 1);
      std::atomic_signal_fence(std::memory_order_release);
      entry.used = 1;
      return i;
    }
  }
  return -1;
}

int TempFiles::DirectoryOf(int index) {
  return entries[index].directoryFd;
}

void TempFiles::Remove(int index) {
  Entry& entry = entries[index];
  entry.used = 0;
  std::atomic_signal_fence(std::memory_order_release);
  ::close(entry.directoryFd);
  entry.directoryFd = -1;
}

void TempFiles::DeleteAll() {
  for (Entry& entry : entries) {
    if (entry.used != 0) {
      ::unlinkat(entry.directoryFd, entry.name, 0);
      entry.used = 0;
    }
  }
}

void TempFiles::InstallSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) {
    struct sigaction old;
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace wrnidx
