#pragma once

#include <cstddef>

#include "text/bounded_text.h"

namespace wrnidx {

class Win32SystemCalls;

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

// The flags a conversion to and from `codePage` may take. Most code pages take
// WC_NO_BEST_FIT_CHARS, so that no letter is swapped for a look-alike; UTF-8 and GB18030 take
// only WC_ERR_INVALID_CHARS (MB_ERR_INVALID_CHARS back), and the ISO-2022, ISCII, UTF-7 and
// symbol pages none at all: the system refuses any other flags for them.
struct CodePageFlags {
  unsigned long toBytes;
  unsigned long toWide;
};
CodePageFlags FlagsOfCodePage(unsigned codePage);

// Appends the `length` bytes of `oem`, read in the OEM code page, as UTF-16. False when they
// are no valid text of that code page or do not fit.
bool AppendOem(Win32SystemCalls& calls, WidePath& path, const char* oem, std::size_t length);

// What a name is, for its DOS spelling: a directory's path is upper-cased a..z, a file's name
// keeps its case; the root of a path ("D:\", "\\srv\share\") holds its separators.
enum class NameKind { kFile, kDirectory, kRoot };

// The `count` units of `units` in the OEM code page, the code page of every name in the index,
// with a terminator when there is room. `exact` when that spelling can stand for the name in
// a DOS path: it converts back to the very same units, holds no byte 0x5C (a trail byte of a
// double-byte code page that a DOS path would take for a separator), fits in 255 bytes, and
// for a directory upper-cases a..z into the same characters, a..z upper-cased (a trail byte in
// a..z belongs to its character). Its length; 0 and not exact when the system cannot convert
// it or it does not fit.
struct OemText {
  std::size_t length;
  bool exact;
};
OemText OemOfWide(Win32SystemCalls& calls, const wchar_t* units, std::size_t count, NameKind kind,
                  TextRef oem);

// The name for a failure line where it has no exact spelling: each character in the OEM code
// page where it has an exact form there, else "?" ("\u20AC.art" gives "?.art" in code page 437).
void ApproximateOemOfWide(Win32SystemCalls& calls, const wchar_t* units, std::size_t count,
                          TextRef oem);

// The path for a message on standard error: UTF-8, without the "\\?\" that only the wide
// calls need ("\\?\D:\S\x.art" gives "D:\S\x.art", "\\?\UNC\srv\s" gives "\\srv\s").
void Utf8OfSystemPath(const wchar_t* path, TextRef utf8);

}  // namespace wrnidx
