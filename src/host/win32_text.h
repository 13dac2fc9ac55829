#pragma once

#include <cstddef>

#include "text/bounded_text.h"

namespace wrnidx {

// Why a name cannot be used where it has no DOS spelling, for standard error.
inline constexpr char kNoDosSpelling[] =
    "the name has no exact form in the OEM code page and no 8.3 short name";

// Room for a long path ("\\?\D:\...") in UTF-16 units: the longest current directory the host
// keeps, a tool's path of 256 characters below it, and a temporary name's ending.
inline constexpr std::size_t kWidePathCapacity = 4096 + 256 + 64;

// Room for a name as a search entry gives it (WIN32_FIND_DATAW's cFileName), with its NUL.
inline constexpr std::size_t kWideNameCapacity = 260;

// A path or name as the wide Win32 calls take it: `length` units, then a NUL.
struct WidePath {
  wchar_t chars[kWidePathCapacity];
  std::size_t length = 0;
  WidePath() { chars[0] = L'\0'; }
};

// Each false, with `path` unchanged, when the result would not fit.
bool AssignWide(WidePath& path, const wchar_t* units, std::size_t count);
bool AppendWide(WidePath& path, const wchar_t* units, std::size_t count);
// Appends a backslash unless the path ends in one already (a drive's root), then `count` units.
bool AppendComponent(WidePath& path, const wchar_t* units, std::size_t count);
// Cuts the path to its first `length` units.
void TruncateWide(WidePath& path, std::size_t length);
// The position of the path's last backslash, or 0 when it has none.
std::size_t LastBackslash(const WidePath& path);

// Appends the `length` bytes of `oem`, read in the OEM code page, as UTF-16. False when they
// are no valid text of that code page or do not fit.
bool AppendOem(WidePath& path, const char* oem, std::size_t length);

// The `count` units of `units` in the OEM code page, the code page of every text in the index,
// with a terminator when there is room: characters without an exact form there become "?",
// never a look-alike. Its length, and `exact` true when no character needed the "?" (the text
// converts back to the very same units); 0 and not exact when it does not fit.
struct OemText {
  std::size_t length;
  bool exact;
};
OemText OemOfWide(const wchar_t* units, std::size_t count, TextRef oem);

// The path for a message on standard error: UTF-8, without the "\\?\" that only the wide
// calls need ("\\?\D:\S\x.art" gives "D:\S\x.art", "\\?\UNC\srv\s" gives "\\srv\s").
void Utf8OfSystemPath(const wchar_t* path, TextRef utf8);

}  // namespace wrnidx
