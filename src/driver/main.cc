/*
 * Makes the system host and runs the program on the words after argv[0].
 */
#include "driver/program.h"
#include "host/system_host.h"

int main(int argc, char** argv) {
  wrnidx::PrepareProcess();
  std::unique_ptr<wrnidx::Host> host = wrnidx::MakeSystemHost();
  return wrnidx::RunProgram(*host, argc - 1, argv + 1);
}
