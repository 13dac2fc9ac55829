#pragma once

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

inline constexpr std::size_t kDecodeCapacity = 2048;

// The working texts of a decoding: the result so far, the encoded text of a word and its
// decoded bytes. Each is written before it is read, so one scratch serves every line it is
// given; two decodings at once need two.
struct DecodeScratch {
  BoundedText<kDecodeCapacity> result;
  BoundedText<kDecodeCapacity> encoded;
  BoundedText<kDecodeCapacity> decoded;
};

// Replaces every encoded word of the line (capacity up to 2048) by its decoded, translated
// bytes, in place: "Subject: =?iso-8859-1?Q?=C4rger?=" gives "Subject: ", 0x8E, "rger".
// A line with nothing to decode is left unchanged. `length` is the line's length; returns the
// length of the line it leaves.
std::size_t DecodeEncodedWords(TextRef text, std::size_t length, DecodeScratch& scratch,
                               Console& console);

}  // namespace wrnidx
