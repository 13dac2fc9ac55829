#pragma once

#include <memory>

#include "host/host.h"

namespace wrnidx {

// Sets up the process for a run: a closed standard output must not end it before the index
// is complete.
void PrepareProcess();

// The host of the system the tool was built for.
std::unique_ptr<Host> MakeSystemHost();

}  // namespace wrnidx
