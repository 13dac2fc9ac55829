#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// The encoded text of a Q word into its bytes: "Gr=FC_x" gives "Gr", 0xFC, " x".
// The destination never holds more characters than the source.
void DecodeQuotedPrintable(TextView source, TextRef destination);

}  // namespace wrnidx
