/*
 * Collects the digits lowest first, then writes padding and the digits in reverse, stopping at the
 * capacity.
 */
#include "text/number_writing.h"

namespace wrnidx {

std::size_t WriteNumber(TextRef to, std::uint32_t value, std::size_t width) {
  char digits[kMaxDecimalDigits];
  std::size_t count = 0;
  // The body runs before the test so that 0 still yields one digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t at = 0;
  for (std::size_t pad = count; pad < width && at < to.capacity; ++pad) {
    to.data[at++] = ' ';
  }
  while (count > 0 && at < to.capacity) {
    to.data[at++] = digits[--count];
  }
  if (at < to.capacity) {
    to.data[at] = '\0';
  }
  return at;
}

}  // namespace wrnidx
