#pragma once

// The rules of what the tool's own code may include, read as the preprocessor reads includes.
//
// - The folders of src/ depend one way: driver -> index -> headers -> decode -> text; host/ is
//   used from above and includes only text/.
// - Outside host/, the host is reached only through its seam: host/host.h, host/console.h and
//   host/system_host.h.
// - Inside host/, each host's parts have a room of their own, host/posix/ and host/win32/: the
//   two never include each other, and the shared files of host/ itself include neither.
// - Outside host/, no header beyond the C++ standard library (POSIX, Win32, compiler intrinsics),
//   and of the standard library only its C++ spelling: <cstdio>, not <stdio.h>, since the .h
//   forms are the system's own headers and declare its calls as well (fdopen, mkstemp, ...).
// - A unit test beside its code (a name ending in _test) is held to the same folders and seam,
//   and may in addition include the helpers of tests/, GoogleTest and the system's headers: it
//   makes real files and processes to test with. tests/, fuzz/ and bench/ are outside src/ and
//   are not checked.
//
// Every include is taken as live, in whatever branch of an #if it stands, so no condition hides
// one. An include whose name comes from a macro cannot be followed and is reported.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wrnidx {

// One #include (or #include_next, #import) directive of a source file.
struct IncludeDirective {
  int line = 0;         // the physical line of its '#', from 1
  bool angled = false;  // <name> rather than "name"
  std::string name;     // as written between the delimiters
  bool named = true;    // false: the name comes from a macro
};

// The include directives of a source text, as the preprocessor sees them: lines joined at a
// backslash before the line end, comments taken as a blank (also between '#' and the word),
// nothing inside a string, character or raw string literal.
std::vector<IncludeDirective> ReadIncludes(std::string_view source);

// Checks every source and header file below `src`, and every file an include of theirs reaches
// there; `tests` holds the helpers that unit tests include. Gives one line per broken rule,
// "<file below src>:<line>: <what is wrong>", sorted; none when every include is allowed.
std::vector<std::string> CheckIncludes(const std::filesystem::path& src,
                                       const std::filesystem::path& tests);

}  // namespace wrnidx
