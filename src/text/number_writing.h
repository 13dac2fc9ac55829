#pragma once

#include <cstddef>
#include <cstdint>

#include "text/bounded_text.h"

namespace wrnidx {

// Longest decimal form of a 32-bit value.
inline constexpr std::size_t kMaxDecimalDigits = 10;

// Writes `value` in decimal, without sign or leading zeros, right-aligned by spaces in `width`
// characters; a longer number is written in full and width 0 writes the digits alone.
// 42 in width 10 gives "        42". The result replaces `to`, cut at its capacity; returns its
// length.
std::size_t WriteNumber(TextRef to, std::uint32_t value, std::size_t width);

}  // namespace wrnidx
