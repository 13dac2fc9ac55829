#pragma once

#include <cerrno>

namespace wrnidx {

// Calls `call` again for as long as a signal interrupts it (-1 with EINTR).
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

}  // namespace wrnidx
