#pragma once

#include <cstdint>

#include "host/console.h"

namespace wrnidx {

inline constexpr std::uint8_t kRunFolders = 1;
inline constexpr std::uint8_t kRunNewsgroups = 2;

struct RunOptions {
  std::uint8_t runMode = kRunFolders;  // 0: nothing is scanned
  bool debug = false;
  // The words rejected, as indexes into the words, in command-line order.
  int rejected[2] = {};
  int rejectedCount = 0;
};

// Reads `[group|all] [-d]` from the words after the program name, any letter case. Each word
// rejected writes the usage line and an empty line and sets the run mode to 0.
RunOptions ReadCommandLine(int wordCount, const char* const* words, Console& console);

}  // namespace wrnidx
