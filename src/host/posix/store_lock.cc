#include "host/posix/store_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "host/posix/retry.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

// The next word of `line` from `at` on, skipping blanks; empty at the end.
TextView NextWord(const char* line, std::size_t length, std::size_t& at) {
  while (at < length && line[at] == ' ') {
    ++at;
  }
  std::size_t start = at;
  while (at < length && line[at] != ' ') {
    ++at;
  }
  return TextView(line + start, at - start);
}

bool IsWord(TextView word, const char* expected) {
  std::size_t length = std::strlen(expected);
  return word.capacity == length && std::memcmp(word.data, expected, length) == 0;
}

// A number of `base` (10 or 16) over the whole word; false for anything else.
bool ReadNumber(TextView word, unsigned base, unsigned long long& value) {
  if (word.capacity == 0 || word.capacity > 20) {
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < word.capacity; ++i) {
    char c = word.data[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    value = value * base + digit;
  }
  return true;
}

// "08:01:1234": device major and minor in hexadecimal, then the inode in decimal.
bool ReadFileOfLock(TextView word, unsigned long long& major, unsigned long long& minor,
                    unsigned long long& inode) {
  const char* first = static_cast<const char*>(std::memchr(word.data, ':', word.capacity));
  if (first == nullptr) {
    return false;
  }
  std::size_t firstAt = static_cast<std::size_t>(first - word.data);
  const char* second = static_cast<const char*>(
      std::memchr(first + 1, ':', word.capacity - firstAt - 1));
  if (second == nullptr) {
    return false;
  }
  std::size_t secondAt = static_cast<std::size_t>(second - word.data);
  return ReadNumber(TextView(word.data, firstAt), 16, major) &&
         ReadNumber(TextView(first + 1, secondAt - firstAt - 1), 16, minor) &&
         ReadNumber(TextView(second + 1, word.capacity - secondAt - 1), 10, inode);
}

// The holder of the store's lock as the kernel's lock table shows it, or 0.
pid_t FindHolder(SystemCalls& calls, int storeFd) {
  struct stat self;
  if (RetryOnInterrupt([&] { return calls.StatAt(storeFd, "", &self, AT_EMPTY_PATH); }) != 0) {
    return 0;
  }
  int fd = RetryOnInterrupt(
      [&] { return calls.Open(AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) {
    return 0;
  }
  LockHolderFinder finder(major(self.st_dev), minor(self.st_dev),
                          static_cast<unsigned long long>(self.st_ino));
  char buffer[4096];
  ssize_t got;
  while ((got = RetryOnInterrupt([&] { return calls.Read(fd, buffer, sizeof buffer); })) > 0) {
    finder.Add(buffer, static_cast<std::size_t>(got));
  }
  calls.Close(fd);
  return finder.Holder();
}

}  // namespace

void LockHolderFinder::Add(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') {
      TakeLine();
    } else if (length_ < kLineCapacity) {
      line_[length_++] = bytes[i];
    } else {
      overlong_ = true;
    }
  }
}

pid_t LockHolderFinder::Holder() {
  TakeLine();
  return holder_;
}

void LockHolderFinder::TakeLine() {
  const std::size_t length = length_;
  const bool overlong = overlong_;
  length_ = 0;
  overlong_ = false;
  if (overlong || holder_ != 0) {
    return;
  }
  std::size_t at = 0;
  NextWord(line_, length, at);  // "1:"
  TextView kind = NextWord(line_, length, at);
  if (!IsWord(kind, "FLOCK")) {
    return;  // another kind of lock, or "->": a process waiting for it
  }
  NextWord(line_, length, at);  // "ADVISORY"
  if (!IsWord(NextWord(line_, length, at), "WRITE")) {
    return;
  }
  unsigned long long process = 0;
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long inode = 0;
  if (ReadNumber(NextWord(line_, length, at), 10, process) &&
      ReadFileOfLock(NextWord(line_, length, at), major, minor, inode) && major == major_ &&
      minor == minor_ && inode == inode_ && process <= 0x7fffffff) {
    holder_ = static_cast<pid_t>(process);
  }
}

void LockStore(SystemCalls& calls, PosixConsole& console, int storeFd, TextView storeHostPath) {
  if (storeFd < 0) {
    return;
  }
  if (RetryOnInterrupt([&] { return calls.LockExclusive(storeFd, false); }) == 0) {
    return;
  }
  if (errno != EWOULDBLOCK) {
    return;  // no such lock on this system (ENOLCK): the run goes on without it
  }
  const pid_t holder = FindHolder(calls, storeFd);
  BoundedText<64> what;
  if (holder > 0) {
    BoundedText<kMaxDecimalDigits + 1> number;
    WriteNumber(number, static_cast<std::uint32_t>(holder), 0);
    CopyText(what, "waiting for the run of process ");
    AppendText(what, number);
    AppendText(what, " on");
  } else {
    CopyText(what, "waiting for another run on");
  }
  console.Tell(what, storeHostPath, " to end");
  // A signal that ends the run ends it here, with nothing done; any other is waited through.
  int result;
  while ((result = calls.LockExclusive(storeFd, true)) != 0 && errno == EINTR) {
    // A runtime that holds a signal back until the next call it watches (ThreadSanitizer's
    // does, and it does not watch flock) acts on it at this one.
    timespec now;
    calls.MonotonicTime(&now);
  }
  if (result != 0) {
    // Said, since the line before promised a turn the run does not get.
    const int error = errno;
    BoundedText<128> why;
    CopyText(why, ": ");
    AppendText(why, ReasonOfErrno(error));
    console.Tell("going on without the lock on", storeHostPath, why);
  }
}

}  // namespace wrnidx
