/*
 * Builds bounded wide paths and converts names between UTF-16 and the OEM code page. The path
 * helpers keep two rules: the length stays below kWidePathCapacity, and a NUL stands at
 * chars[length]. Conversions to and from the code page go through Win32SystemCalls with the flags
 * FlagsOfCodePage picks, and OemOfWide tests its own non-ASCII output by converting it back.
 * ApproximateOemOfWide runs OemOfWide once per character, while Utf8OfSystemPath calls Windows
 * directly.
 */
#include "host/win32/text.h"

#include <cstring>
#include <cwchar>

#include "host/host.h"
#include "host/win32/system.h"
#include "host/win32/system_calls.h"

namespace wrnidx {

bool AssignWide(WidePath& path, const wchar_t* units, std::size_t count) {
  // Equality is refused too, since the NUL needs a place: kWidePathCapacity - 1 units is the
  // longest text that fits.
  if (count >= kWidePathCapacity) {
    return false;
  }
  // A move rather than a copy, so `units` may point into path.chars itself.
  std::wmemmove(path.chars, units, count);
  path.chars[count] = L'\0';
  path.length = count;
  return true;
}

bool AppendWide(WidePath& path, const wchar_t* units, std::size_t count) {
  // The subtraction cannot wrap, because the length is always below the capacity.
  if (count >= kWidePathCapacity - path.length) {
    return false;
  }
  std::wmemcpy(path.chars + path.length, units, count);
  path.length += count;
  path.chars[path.length] = L'\0';
  return true;
}

bool AppendComponent(WidePath& path, const wchar_t* units, std::size_t count) {
  // An empty path counts as not separated, so it gets a leading backslash.
  bool separated = path.length > 0 && path.chars[path.length - 1] == L'\\';
  std::size_t before = path.length;
  if (!separated && !AppendWide(path, L"\\", 1)) {
    return false;
  }
  // The backslash may already be in place when this append fails; cutting back to `before` takes
  // it off again.
  if (!AppendWide(path, units, count)) {
    TruncateWide(path, before);
    return false;
  }
  return true;
}

void TruncateWide(WidePath& path, std::size_t length) {
  if (length < path.length) {
    path.length = length;
    path.chars[length] = L'\0';
  }
}

// Scans from the end. A path whose sole backslash is its first unit also gives 0.
std::size_t LastBackslash(const WidePath& path) {
  for (std::size_t i = path.length; i > 0; --i) {
    if (path.chars[i - 1] == L'\\') {
      return i - 1;
    }
  }
  return 0;
}

CodePageFlags FlagsOfCodePage(unsigned codePage) {
  switch (codePage) {
    case CP_UTF8:
    case 54936:  // GB18030
      return {WC_ERR_INVALID_CHARS, MB_ERR_INVALID_CHARS};
    case 42:  // symbol
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case CP_UTF7:
      return {0, 0};
    default:
      if (codePage >= 57002 && codePage <= 57011) {  // ISCII
        return {0, 0};
      }
      return {WC_NO_BEST_FIT_CHARS, MB_ERR_INVALID_CHARS};
  }
}

bool AppendOem(Win32SystemCalls& calls, WidePath& path, const char* oem, std::size_t length) {
  // A conversion result of 0 is taken as failure below, so empty text has to be accepted here.
  if (length == 0) {
    return true;
  }
  std::size_t room = kWidePathCapacity - 1 - path.length;
  if (length > room) {
    return false;
  }
  UINT codePage = calls.OemCodePage();
  int made =
      calls.FromCodePage(codePage, FlagsOfCodePage(codePage).toWide, oem, static_cast<int>(length),
                         path.chars + path.length, static_cast<int>(room));
  // The failed call may have written over the old terminator; putting it back leaves the path with
  // its former text.
  if (made <= 0) {
    path.chars[path.length] = L'\0';
    return false;
  }
  path.length += static_cast<std::size_t>(made);
  path.chars[path.length] = L'\0';
  return true;
}

namespace {

// Whether the `length` bytes of `bytes` read back in `codePage` as the `count` units of
// `units`, with a..z of the bytes upper-cased first, and of the units, when `upperCased`.
bool ReadsBackAs(Win32SystemCalls& calls, UINT codePage, const char* bytes, std::size_t length,
                 const wchar_t* units, std::size_t count, bool upperCased) {
  // UTF-8 needs at most three bytes for one unit (a surrogate pair takes four for two), so a UTF-8
  // name shorter than kWideNameCapacity units fits.
  char upper[3 * kWideNameCapacity];
  if (upperCased) {
    if (length > sizeof upper) {
      return false;
    }
    // Goes byte by byte without regard to double-byte characters. A trail byte 0x61 becomes 0x41,
    // which spells another character, and the comparison below then rejects the name.
    for (std::size_t i = 0; i < length; ++i) {
      upper[i] = UpperCaseChar(bytes[i]);
    }
    bytes = upper;
  }
  wchar_t back[kWideNameCapacity];
  int backLength =
      calls.FromCodePage(codePage, FlagsOfCodePage(codePage).toWide, bytes,
                         static_cast<int>(length), back, static_cast<int>(kWideNameCapacity));
  // OemOfWide handles an empty name as ASCII, so `count` is at least 1 here and a failed
  // conversion's 0 cannot match it.
  if (backLength != static_cast<int>(count)) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    wchar_t expected = units[i];
    if (upperCased && expected >= L'a' && expected <= L'z') {
      expected = static_cast<wchar_t>(expected - L'a' + L'A');
    }
    if (back[i] != expected) {
      return false;
    }
  }
  return true;
}

}  // namespace

OemText OemOfWide(Win32SystemCalls& calls, const wchar_t* units, std::size_t count, NameKind kind,
                  TextRef oem) {
  // Most names are ASCII, which every OEM code page spells alike: no conversion call for them.
  bool ascii = true;
  for (std::size_t i = 0; i < count && ascii; ++i) {
    ascii = units[i] < 0x80;
  }
  if (ascii) {
    if (count > oem.capacity) {
      return {0, false};
    }
    bool backslash = false;
    for (std::size_t i = 0; i < count; ++i) {
      oem.data[i] = static_cast<char>(units[i]);
      backslash = backslash || units[i] == L'\\';
    }
    if (count < oem.capacity) {
      oem.data[count] = '\0';
    }
    // The ASCII name "a\b" gives length 3 but is not exact as a file or directory; as a root it is
    // exact.
    return {count, kind == NameKind::kRoot || (!backslash && count <= kEntryNameCapacity)};
  }
  // Without a default character, which UTF-8 refuses: a character with no form in the code
  // page is told by the conversion back, whatever the code page put in its place.
  UINT codePage = calls.OemCodePage();
  // Keeps the name within the `back` buffer of ReadsBackAs, and `count` within an int for the
  // call.
  if (count >= kWideNameCapacity) {
    return {0, false};
  }
  int made = calls.ToCodePage(codePage, FlagsOfCodePage(codePage).toBytes, units,
                              static_cast<int>(count), oem.data, static_cast<int>(oem.capacity));
  if (made <= 0) {
    if (oem.capacity > 0) {
      oem.data[0] = '\0';
    }
    return {0, false};
  }
  std::size_t length = static_cast<std::size_t>(made);
  if (length < oem.capacity) {
    oem.data[length] = '\0';
  }
  // The tests on the bytes come first, so a name that fails them costs no conversion back. A root
  // skips the length and backslash tests, and only a directory pays for the second, upper-cased
  // conversion.
  bool exact = (kind == NameKind::kRoot ||
                (length <= kEntryNameCapacity && std::memchr(oem.data, '\\', length) == nullptr)) &&
               ReadsBackAs(calls, codePage, oem.data, length, units, count, false) &&
               (kind != NameKind::kDirectory ||
                ReadsBackAs(calls, codePage, oem.data, length, units, count, true));
  return {length, exact};
}

void ApproximateOemOfWide(Win32SystemCalls& calls, const wchar_t* units, std::size_t count,
                          TextRef oem) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < oem.capacity;) {
    // A character is one unit, or two where they are a surrogate pair.
    std::size_t width = units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < count ? 2 : 1;
    TextRef rest{oem.data + at, oem.capacity - at};
    OemText one = OemOfWide(calls, units + i, width, NameKind::kFile, rest);
    if (one.exact) {
      at += one.length;
    } else {
      // Writes over whatever the failed attempt left at this place and advances by one byte, even
      // for a surrogate pair. The loop condition guarantees room for it.
      oem.data[at++] = '?';
    }
    i += width;
  }
  if (at < oem.capacity) {
    oem.data[at] = '\0';
  }
}

void Utf8OfSystemPath(const wchar_t* path, TextRef utf8) {
  std::size_t length = std::wcslen(path);
  std::size_t skip = 0;
  std::size_t at = 0;
  // This prefix has to be tested before the shorter one, which it also starts with: skipping only
  // 4 units would turn "\\?\UNC\srv\s" into "UNC\srv\s".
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
  // When the conversion fails, for instance for lack of room, the text is left empty, or holds the
  // one backslash already written for a UNC path.
  at += made > 0 ? static_cast<std::size_t>(made) : 0;
  if (at < utf8.capacity) {
    utf8.data[at] = '\0';
  }
}

}  // namespace wrnidx
