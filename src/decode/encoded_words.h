#pragma once

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Replaces every encoded word of the line (capacity up to 2048) by its decoded, translated
// bytes, in place: "Subject: =?iso-8859-1?Q?=C4rger?=" gives "Subject: ", 0x8E, "rger".
// A line with nothing to decode is left unchanged. `length` is the line's length; returns the
// length of the line it leaves.
std::size_t DecodeEncodedWords(TextRef text, std::size_t length, Console& console);

}  // namespace wrnidx
