#pragma once

#include <cstddef>
#include <cstdint>

namespace wrnidx {

// An index file is written under a hidden name beside it until it is complete:
// ".FOLDER.BAG.wrnidx-4711" for FOLDER.BAG written by process 4711. The leading "." hides it
// on a POSIX system, and no message pattern matches the ending. Both hosts spell the name this
// way, in bytes (char) or in the UTF-16 units of the Windows calls (wchar_t).

// Writes the temporary name for the `nameLength` characters of `name` and process `processId`
// into `out`, with a terminator. Its length, or 0 (and `out` unusable) when it does not fit
// into `capacity` characters.
template <typename Char>
std::size_t WriteTempName(const Char* name, std::size_t nameLength, std::uint32_t processId,
                          Char* out, std::size_t capacity);

// The parts of a name WriteTempName makes: where the index file's name stands in it, and the
// process number. ".FOLDER.BAG.wrnidx-4711" gives 1, 10 and 4711.
struct TempNameParts {
  std::size_t nameStart = 0;
  std::size_t nameLength = 0;
  std::uint32_t processId = 0;
};

// True, with `parts` filled, for a name WriteTempName can have made; false for any other name
// (no leading ".", an empty name, a process number that is missing, has a sign, a leading 0 or
// anything after its digits, or is over 32 bits).
template <typename Char>
bool ParseTempName(const Char* tempName, std::size_t length, TempNameParts& parts);

extern template std::size_t WriteTempName<char>(const char*, std::size_t, std::uint32_t, char*,
                                                std::size_t);
extern template std::size_t WriteTempName<wchar_t>(const wchar_t*, std::size_t, std::uint32_t,
                                                   wchar_t*, std::size_t);
extern template bool ParseTempName<char>(const char*, std::size_t, TempNameParts&);
extern template bool ParseTempName<wchar_t>(const wchar_t*, std::size_t, TempNameParts&);

}  // namespace wrnidx
