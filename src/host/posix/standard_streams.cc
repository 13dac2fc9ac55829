/*
 * Writes bytes out until all are taken or a write gives up, and puts an errno into the system's
 * words.
 */
#include "host/posix/standard_streams.h"

#include <unistd.h>

#include <cstring>

#include "host/posix/retry.h"

namespace wrnidx {

TextView ReasonOfErrno(int error) {
  const char* reason = std::strerror(error);
  return TextView(reason, std::strlen(reason));
}

void WriteAllTo(SystemCalls& calls, int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = RetryOnInterrupt([&] { return calls.Write(fd, bytes, count); });
    // Zero ends it too: a write that keeps taking nothing would loop forever.
    if (written <= 0) {
      return;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void StandardOutput::Put(const char* bytes, std::size_t count, bool) {
  WriteAllTo(calls_, STDOUT_FILENO, bytes, count);
}

}  // namespace wrnidx
