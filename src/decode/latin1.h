#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// The seven German letters of Latin-1 become their PC code page bytes (0xE4 gives 0x84,
// 0xDF gives 0xE1); every other byte stays. The text is changed in place up to its terminator,
// or in every position when it fills its capacity.
void TranslateLatin1(TextRef text);
// The same for the first `length` bytes of the text (its length, or less).
void TranslateLatin1(TextRef text, std::size_t length);
void TranslateLatin1Char(char& c);

}  // namespace wrnidx
