#include "host/posix/temp_files.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/posix/retry.h"
#include "host/temp_registry.h"
#include "host/temporary_name.h"

namespace wrnidx {

namespace {

struct Entry {
  SystemCalls* calls = nullptr;
  // Held in `directories` for a temporary file (Add); a message set aside borrows its caller's.
  SharedDirectories* directories = nullptr;
  int directoryFd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char name[TempFiles::kNameCapacity] = {};
  // A message set aside: the name it goes back to; empty for a temporary file.
  char restore[TempFiles::kNameCapacity] = {};
};

TempRegistry<Entry, TempFiles::kCapacity> entries;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Entries are made on the indexing thread and removed where their file is renamed into place,
// which may be the writer's thread; the handlers only read them.
std::mutex changing;

void OnEndingSignal(int signal) {
  // Where the signal is not acted on at once (a sanitizer's runtime holds it back until the
  // handler returns), the interrupted code finds errno as it left it.
  const int interrupted = errno;
  TempFiles::Abandon();
  // SA_RESETHAND has put the default action back, and SA_NODEFER lets it act at once: the
  // process ends by this signal, as the shell expects (130 for SIGINT, 143 for SIGTERM).
  ::raise(signal);
  errno = interrupted;
}

// A free entry for a name of `length` characters, or -1.
int FreeEntry(std::size_t length) {
  return length < TempFiles::kNameCapacity ? entries.FindFree() : -1;
}

}  // namespace

int TempFiles::Add(SystemCalls& calls, SharedDirectories& directories, int directoryFd,
                   dev_t device, ino_t inode, const char* name) {
  std::lock_guard<std::mutex> lock(changing);
  std::size_t length = std::strlen(name);
  int index = FreeEntry(length);
  if (index < 0) {
    errno = EMFILE;
    return -1;
  }
  // The directory stays open for the entry until Remove, whoever else lets go of it.
  int own = directoryFd;
  if (!directories.Hold(directoryFd)) {
    own = RetryOnInterrupt([&] { return calls.Duplicate(directoryFd); });
    if (own < 0) {
      return -1;
    }
  }
  Entry& entry = entries[index];
  entry.calls = &calls;
  entry.directories = &directories;
  entry.directoryFd = own;
  entry.device = device;
  entry.inode = inode;
  std::memcpy(entry.name, name, length + 1);
  entry.restore[0] = '\0';
  entries.Publish(index);
  return index;
}

int TempFiles::AddSetAside(SystemCalls& calls, int directoryFd, const char* hidden,
                           const char* name) {
  std::lock_guard<std::mutex> lock(changing);
  std::size_t length = std::strlen(hidden);
  std::size_t restoreLength = std::strlen(name);
  int index = FreeEntry(length > restoreLength ? length : restoreLength);
  if (index < 0) {
    errno = EMFILE;
    return -1;
  }
  Entry& entry = entries[index];
  entry.calls = &calls;
  entry.directoryFd = directoryFd;
  entry.device = 0;
  entry.inode = 0;
  std::memcpy(entry.name, hidden, length + 1);
  std::memcpy(entry.restore, name, restoreLength + 1);
  entries.Publish(index);
  return index;
}

int TempFiles::DirectoryOf(int index) {
  std::lock_guard<std::mutex> lock(changing);
  return entries[index].directoryFd;
}

void TempFiles::Remove(int index) {
  std::lock_guard<std::mutex> lock(changing);
  entries.Retire(index);
  Entry& entry = entries[index];
  if (entry.restore[0] == '\0') {
    entry.directories->Release(entry.directoryFd);
  }
  entry.directoryFd = -1;
}

bool TempFiles::Writes(dev_t device, ino_t inode, TextView name) {
  std::lock_guard<std::mutex> lock(changing);
  for (int i = 0; i < kCapacity; ++i) {
    const Entry& entry = entries[i];
    BoundedText<kNameCapacity> own;
    std::uint32_t process = 0;
    if (entries.IsUsed(i) && entry.restore[0] == '\0' && entry.device == device &&
        entry.inode == inode &&
        ParseTemporaryName(TextView(entry.name, kNameCapacity), own, process) &&
        SameTextIgnoringCase(own, name)) {
      return true;
    }
  }
  return false;
}

void TempFiles::Abandon() {
  entries.TakeEach([](Entry& entry) {
    if (entry.restore[0] != '\0') {
      // Never over a file that has taken its name meanwhile: a later run finds it set aside.
      entry.calls->RenameNoReplace(entry.directoryFd, entry.name, entry.restore);
    } else {
      entry.calls->Delete(entry.directoryFd, entry.name);
    }
  });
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
