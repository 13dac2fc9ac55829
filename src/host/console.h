#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// Standard output. Decoders that print get only this part of the host.
class Console {
 public:
  virtual ~Console() = default;
  // Writes the bytes of `text` up to its terminator. Never fails as far as callers can tell.
  virtual void Print(TextView text) = 0;
};

}  // namespace wrnidx
