// The tool with its read-ahead workers off: every message file is opened and read, and every
// old index file let go of, on the indexing thread. For measuring what the workers buy, and the
// reference every way of running is held to; not installed. Built again as the tool with its
// workers and releaser and no writer behind the run (WRNIDX_WORKERS_WITHOUT_WRITER), as it runs
// on a few cores, for the check that every way of running prints and writes the same bytes.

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
#ifdef WRNIDX_WORKERS_WITHOUT_WRITER
  std::unique_ptr<wrnidx::Host> host =
      wrnidx::MakePosixHost(wrnidx::RealSystemCalls(), wrnidx::kReadAheadWorkers, false, true);
#else
  std::unique_ptr<wrnidx::Host> host =
      wrnidx::MakePosixHost(wrnidx::RealSystemCalls(), 0, false, false);
#endif
#endif
  return wrnidx::RunProgram(*host, argc - 1, argv + 1);
}
