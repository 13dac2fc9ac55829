#pragma once

#include <cstdint>

#include "text/bounded_text.h"

namespace wrnidx {

struct NumberReading {
  std::uint32_t value;
  bool success;
};

// Reads `text` as an unsigned number in `base` (below 2 counts as 2, above 16 as 16), modulo
// 2^32. Upper-cases a..z of the text in place. `success` is false for an empty text, a
// character outside the digits of the base (reading stops there), a digit not below the base,
// an overflow, or a leading "-" (the value is not negated).
NumberReading TextToNumber(TextRef text, unsigned base);
// The same for the first `length` bytes of the text, its length when the caller knows it.
NumberReading TextToNumber(TextRef text, std::size_t length, unsigned base);

}  // namespace wrnidx
