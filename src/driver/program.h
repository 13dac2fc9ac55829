#pragma once

#include "host/host.h"

namespace wrnidx {

inline constexpr char kBannerTitle[] = "Wrenpost Reindexer";
inline constexpr char kVersionNotice[] = "Message store index rebuilder, Ver. 1.10";

// The whole run: banner, command line, store scan. Returns the exit status: 0, or 2 after a
// usage line. A failed file operation ends the run inside the host with status 1.
int RunProgram(Host& host, int wordCount, const char* const* words);

}  // namespace wrnidx
