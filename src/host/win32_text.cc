/*
 * Builds bounded wide paths and converts names between UTF-16, the OEM code page and UTF-8. The
 * path functions keep one invariant that they also rely on: length stays below kWidePathCapacity
 * and a NUL follows the last unit. The conversions write into a buffer of the caller's and add a
 * terminator only where one fits.
 */
#include "host/win32_text.h"

#include <cwchar>

#include "host/win32_system.h"

namespace wrnidx {

bool AssignWide(WidePath& path, const wchar_t* units, std::size_t count) {
  if (count >= kWidePathCapacity) {
    return false;
  }
  // wmemmove, so `units` may point into `path` itself.
  std::wmemmove(path.chars, units, count);
  path.chars[count] = L'\0';
  path.length = count;
  return true;
}

bool AppendWide(WidePath& path, const wchar_t* units, std::size_t count) {
  // The subtraction cannot wrap, as length is below the capacity. At length 4410 of 4416 it gives
  // 6, so 5 units still fit beside the NUL and 6 are refused.
  if (count >= kWidePathCapacity - path.length) {
    return false;
  }
  std::wmemcpy(path.chars + path.length, units, count);
  path.length += count;
  path.chars[path.length] = L'\0';
  return true;
}

bool AppendComponent(WidePath& path, const wchar_t* units, std::size_t count) {
  bool separated = path.length > 0 && path.chars[path.length - 1] == L'\\';
  std::size_t before = path.length;
  if (!separated && !AppendWide(path, L"\\", 1)) {
    return false;
  }
  if (!AppendWide(path, units, count)) {
    // The backslash may be in place already; cutting back to `before` keeps the promise that a
    // refused path is unchanged.
    TruncateWide(path, before);
    return false;
  }
  return true;
}

void TruncateWide(WidePath& path, std::size_t length) {
  // A length at or past the end changes nothing, so a path never grows over units that were not
  // set.
  if (length < path.length) {
    path.length = length;
    path.chars[length] = L'\0';
  }
}

std::size_t LastBackslash(const WidePath& path) {
  // `i` is one past the unit looked at, so the unsigned count stops at 0 without wrapping.
  for (std::size_t i = path.length; i > 0; --i) {
    if (path.chars[i - 1] == L'\\') {
      return i - 1;
    }
  }
  return 0;
}

bool AppendOem(WidePath& path, const char* oem, std::size_t length) {
  // MultiByteToWideChar fails on a count of 0, but appending nothing is a success here.
  if (length == 0) {
    return true;
  }
  std::size_t room = kWidePathCapacity - 1 - path.length;
  if (length > room) {
    return false;
  }
  int made = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, oem, static_cast<int>(length),
                                 path.chars + path.length, static_cast<int>(room));
  if (made <= 0) {
    // The failed call may have written over the old NUL; length has not moved, so this restores
    // the path.
    path.chars[path.length] = L'\0';
    return false;
  }
  path.length += static_cast<std::size_t>(made);
  path.chars[path.length] = L'\0';
  return true;
}

OemText OemOfWide(const wchar_t* units, std::size_t count, TextRef oem) {
  // Most names are ASCII, which every OEM code page spells alike: no conversion call for them.
  bool ascii = true;
  for (std::size_t i = 0; i < count && ascii; ++i) {
    ascii = units[i] < 0x80;
  }
  if (ascii) {
    if (count > oem.capacity) {
      return {0, false};
    }
    for (std::size_t i = 0; i < count; ++i) {
      oem.data[i] = static_cast<char>(units[i]);
    }
    // A text that fills the buffer exactly gets no terminator: the returned length is what bounds
    // it.
    if (count < oem.capacity) {
      oem.data[count] = '\0';
    }
    return {count, true};
  }
  BOOL defaulted = FALSE;
  int made = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, units, static_cast<int>(count),
                                 oem.data, static_cast<int>(oem.capacity), "?", &defaulted);
  // Also taken when the buffer is too small, which the call reports as 0.
  if (made <= 0) {
    return {0, false};
  }
  std::size_t length = static_cast<std::size_t>(made);
  if (length < oem.capacity) {
    oem.data[length] = '\0';
  }
  bool exact = !defaulted;
  if (exact) {
    // Where the code page has several bytes per character, "exact" means it reads back alike.
    wchar_t back[kWidePathCapacity];
    int backLength = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, oem.data, made, back,
                                         static_cast<int>(kWidePathCapacity));
    // A failed conversion back gives 0, which cannot match: `count` is above 0 here, since an
    // empty name took the ASCII way.
    exact = backLength == static_cast<int>(count) && std::wmemcmp(back, units, count) == 0;
  }
  return {length, exact};
}

void Utf8OfSystemPath(const wchar_t* path, TextRef utf8) {
  std::size_t length = std::wcslen(path);
  std::size_t skip = 0;
  std::size_t at = 0;
  // The longer prefix is tested first, because a UNC path begins with the shorter one as well.
  if (length >= 8 && std::wmemcmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    skip = 7;  // "\\?\UNC\srv\s" is "\\srv\s": one backslash is written here, one kept
    if (utf8.capacity > 0) {
      utf8.data[at++] = '\\';
    }
  } else if (length >= 4 && std::wmemcmp(path, L"\\\\?\\", 4) == 0) {
    skip = 4;
  }
  int made =
      WideCharToMultiByte(CP_UTF8, 0, path + skip, static_cast<int>(length - skip), utf8.data + at,
                          static_cast<int>(utf8.capacity - at), nullptr, nullptr);
  // A conversion that fails or does not fit adds nothing, leaving an empty text, or the lone
  // backslash of a UNC path.
  at += made > 0 ? static_cast<std::size_t>(made) : 0;
  if (at < utf8.capacity) {
    utf8.data[at] = '\0';
  }
}

}  // namespace wrnidx
