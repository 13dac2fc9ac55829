// The tool with its read-ahead workers off: every message file is opened and read on the
// indexing thread. For measuring what the workers buy; not installed.

#include <memory>

#include "driver/program.h"
#include "host/posix_host.h"
#include "host/system_host.h"

int main(int argc, char** argv) {
  wrnidx::PrepareProcess();
  std::unique_ptr<wrnidx::Host> host = wrnidx::MakePosixHost(wrnidx::RealSystemCalls(), 0);
  return wrnidx::RunProgram(*host, argc - 1, argv + 1);
}
