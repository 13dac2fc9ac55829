#pragma once

#include <memory>

#include "host/host.h"

namespace wrnidx {

// Sets up the process for a run: a closed standard output must not end it before the index
// is complete.
void PrepareProcess();

// The host of the system the tool was built for.
std::unique_ptr<Host> MakeSystemHost();

// Where a user of this build reads the manual, for the texts that point to it: the installed
// manual page, or on Windows the page as text that comes beside the .exe.
#ifdef _WIN32
inline constexpr char kManualReference[] = "wrnidx.txt";
#else
inline constexpr char kManualReference[] = "man wrnidx";
#endif

}  // namespace wrnidx
