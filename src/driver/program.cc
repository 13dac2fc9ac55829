#include "driver/program.h"

#include "driver/command_line.h"
#include "driver/store_scan.h"

namespace wrnidx {

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int RunProgram(Host& host, int wordCount, const char* const* words) {
  host.Print(kBannerTitle);
  host.Print(kLineEnd);
  host.Print(kVersionNotice);
  host.Print(kLineEnd);
  host.Print(kLineEnd);
  RunOptions options = ReadCommandLine(wordCount, words, host);
  if (options.runMode == 0) {
    return kExitUsage;
  }
  ScanStore(host, options.runMode, options.debug);
  return 0;
}

}  // namespace wrnidx
