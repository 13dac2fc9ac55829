#pragma once

// The Win32 API for the Windows host's parts. Its CreateFile macro would rename the seam's own
// CreateFile wherever both are seen; the host calls the wide functions by their own names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef CreateFile
