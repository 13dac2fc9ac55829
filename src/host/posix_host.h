#pragma once

#include <memory>

#include "host/host.h"
#include "host/system_calls.h"

namespace wrnidx {

// The host on a POSIX system, making its system calls through `calls`.
std::unique_ptr<Host> MakePosixHost(SystemCalls& calls = RealSystemCalls());

}  // namespace wrnidx
