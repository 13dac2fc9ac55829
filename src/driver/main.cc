#include "driver/program.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  static wrnidx::PosixHost host;
  int status = wrnidx::RunProgram(host, argc - 1, argv + 1);
  host.FlushConsole();
  return status;
}
