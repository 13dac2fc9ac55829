#pragma once

#include <memory>

#include "host/host.h"

namespace wrnidx {

// The host on Windows, on the wide Win32 calls: DOS paths are the system's own paths here,
// names spelled in the OEM code page or by their short names where that cannot be exact.
std::unique_ptr<Host> MakeWin32Host();

}  // namespace wrnidx
