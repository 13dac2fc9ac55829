#pragma once

#include <memory>

#include "host/host.h"

namespace wrnidx {

// The host on Windows, on the Win32 API. DOS paths are the system's own paths here: the
// system resolves them, matches letter case and names the drive.
std::unique_ptr<Host> MakeWin32Host();

}  // namespace wrnidx
