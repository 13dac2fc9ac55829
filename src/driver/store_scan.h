#pragma once

#include <cstdint>

#include "host/host.h"

namespace wrnidx {

// Runs the folder pass (run-mode bit 1) and then the newsgroup pass (bit 2) over the message
// store, the current directory: each creates its list file and reindexes every directory of
// its kind in search order.
void ScanStore(Host& host, std::uint8_t runMode, bool debug);

}  // namespace wrnidx
