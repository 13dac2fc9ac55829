/*
 * Counts '\n' bytes and remembers the last byte of each non-empty piece, which tells Lines()
 * whether a line is unfinished.
 */
#include "host/line_count.h"

#include <cstring>

namespace wrnidx {

void LineCount::Add(const char* bytes, std::size_t count) {
  if (count == 0) {
    return;
  }
  const char* end = bytes + count;
  for (const char* at = bytes;
       (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr; ++at) {
    ++ends_;
  }
  last_ = end[-1];
}

}  // namespace wrnidx
