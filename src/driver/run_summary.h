#pragma once

#include <cstdint>

#include "driver/store_scan.h"
#include "text/bounded_text.h"

namespace wrnidx {

inline constexpr std::size_t kSummaryCapacity = 512;

// The line a completed run ends with on a terminal's standard error (after "wrnidx: "): per
// kind scanned its directories and messages and how these compare with the list file replaced,
// then the empty files deleted and the time taken. For example
// "2 folders, 57 messages (LISTFOLD.DAT listed 55: 2 more); 0 empty files deleted; 0.25 s".
void WriteRunSummary(TextRef line, const ScanCounts& counts, std::uint64_t microseconds);

}  // namespace wrnidx
