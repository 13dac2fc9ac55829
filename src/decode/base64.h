#pragma once

#include <cstdint>

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The encoded text of a B word into its bytes, four characters at a time: "QUJD" gives "ABC".
// Characters outside the alphabet ("=" among them) are printed on `console` as they are met.
void DecodeBase64(TextView source, TextRef destination, Console& console);
// Writes three bytes at `destination` from the group of up to four characters in `group`.
void DecodeBase64Group(TextView group, char* destination, Console& console);
// Alphabet value of `c`; any other character is printed and counts with its own code.
std::uint8_t Base64Value(char c, Console& console);

}  // namespace wrnidx
