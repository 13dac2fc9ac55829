#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What a directory search of either host returns, whatever the system: the facts that do not
// depend on how the entries are read.

// The searches a host has under way at once, at most.
inline constexpr int kMaxDirectorySearches = 4;

// "." and "..", which no search returns and no path resolves to. `name` ends at its NUL.
bool IsDotOrDotDot(const char* name);

// Whether a search for `wildcard` returns the entry named by the `length` bytes of `name`:
// never "." or "..", nor a name longer than a search entry holds, nor one holding a backslash,
// which no DOS path can name; any other name when the wildcard matches it.
bool PassesNameFilter(TextView wildcard, const char* name, std::size_t length);

// The same for a name as the wide calls give it, `length` UTF-16 units: the backslash and the
// length are those of the name itself, not of any spelling of it in a code page (where a
// double-byte character may hold the byte 0x5C, and 128 of them are 256 bytes). A character
// beyond ASCII matches only "?" and "*".
bool PassesNameFilter(TextView wildcard, const wchar_t* name, std::size_t length);

// Entries a search returns only when its mask holds their bit; a search whose mask holds none
// of them finds only ordinary entries.
inline constexpr std::uint8_t kSpecialAttributes =
    kAttributeHidden | kAttributeSystem | kAttributeDirectory;

// The DOS attribute-mask rule: ordinary entries always, whatever their read-only and archive
// bits; hidden, system and directory entries only when the mask holds each of their bits.
bool MaskAdmits(std::uint8_t mask, std::uint8_t attributes);

}  // namespace wrnidx
