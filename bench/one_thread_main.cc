// The tool with its read-ahead workers off: every message file is opened and read on the
// indexing thread. For measuring what the workers buy; not installed.

#include <memory>

#include "driver/program.h"
#include "host/system_host.h"
#ifdef _WIN32
#include "host/win32/host.h"
#else
#include "host/posix/host.h"
#endif

int main(int argc, char** argv) {
  wrnidx::PrepareProcess();
#ifdef _WIN32
  std::unique_ptr<wrnidx::Host> host = wrnidx::MakeWin32Host(0);
#else
  std::unique_ptr<wrnidx::Host> host = wrnidx::MakePosixHost(wrnidx::RealSystemCalls(), 0);
#endif
  return wrnidx::RunProgram(*host, argc - 1, argv + 1);
}
