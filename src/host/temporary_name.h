#pragma once

#include <cstddef>
#include <cstdint>

#include "text/bounded_text.h"

namespace wrnidx {

// The tool's hidden name for a file `name` that process `processId` is writing (an index file)
// or has set aside for a moment (an empty message on its way out): ".NAME.wrnidx-PID". Hidden,
// so no search of the tool returns it, and never a name that a message pattern matches.
// "FOLDER.BAG" of process 42 gives ".FOLDER.BAG.wrnidx-42"; cut at the capacity.
void MakeTemporaryName(TextView name, std::uint32_t processId, TextRef temporary);

// The other way round: true, with the file's own name and the process number, for a name of
// exactly that form (a name of one character or more, a number without a leading zero that
// fits 32 bits); false, and `name` undefined, for any other or where `name` has no room.
bool ParseTemporaryName(TextView temporary, TextRef name, std::uint32_t& processId);

// The same two for the UTF-16 names of the Windows calls. MakeTemporaryName writes the name
// and a terminator into `temporary` and gives its length, or 0 when that does not fit into
// `capacity` units; ParseTemporaryName gives the length of the file's own name, which begins
// after the leading ".".
std::size_t MakeTemporaryName(const wchar_t* name, std::size_t nameLength, std::uint32_t processId,
                              wchar_t* temporary, std::size_t capacity);
bool ParseTemporaryName(const wchar_t* temporary, std::size_t length, std::size_t& nameLength,
                        std::uint32_t& processId);

// The visible name under which a message set aside is kept where another file has taken its own
// name meanwhile: the same extension, so that the message pattern still finds it. "1.art" of
// process 42 gives "1.wrnidx-42.art", "notes" gives "notes.wrnidx-42"; cut at the capacity.
void MakeKeptName(TextView name, std::uint32_t processId, TextRef kept);

}  // namespace wrnidx
