#pragma once

#include <memory>

#include "host/host.h"

namespace wrnidx {

class Win32SystemCalls;

// How many threads read message files ahead of the indexing thread on Windows. Under Wine every
// file operation is a request to its one server: two workers keep one waiting there while the
// other is answered, and more only queue behind them.
inline constexpr int kWin32ReadAheadWorkers = 2;

// The host on Windows, on the wide Win32 calls: DOS paths are the system's own paths here,
// names spelled in the OEM code page or by their short names where that cannot be exact. With
// no read-ahead workers every file is read on the calling thread.
std::unique_ptr<Host> MakeWin32Host(int readAheadWorkers = kWin32ReadAheadWorkers);
// The same over `calls`, through which it lists directories and converts names.
std::unique_ptr<Host> MakeWin32Host(int readAheadWorkers, Win32SystemCalls& calls);

}  // namespace wrnidx
