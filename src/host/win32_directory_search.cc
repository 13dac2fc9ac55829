#include "host/win32_directory_search.h"

#include <cwchar>

#include "host/dos_spelling.h"
#include "host/entry_filter.h"
#include "host/win32_temp_files.h"

namespace wrnidx {

namespace {

constexpr std::uint8_t kDosAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                        kAttributeDirectory | kAttributeArchive;

// Room for a name of 255 characters in a code page of up to two bytes each.
constexpr std::size_t kOemNameCapacity = 2 * kEntryNameCapacity + 1;

}  // namespace

Win32DirectorySearches::Win32DirectorySearches(Win32PathResolver& resolver, Win32Console& console)
    : resolver_(resolver), console_(console) {}

Win32DirectorySearches::~Win32DirectorySearches() {
  for (Slot& slot : slots_) {
    if (slot.handle != INVALID_HANDLE_VALUE) {
      FindClose(slot.handle);
    }
  }
}

bool Win32DirectorySearches::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
  int index = -1;
  for (int i = 0; i < Win32PathResolver::kMaxSearches && index < 0; ++i) {
    index = slots_[i].handle == INVALID_HANDLE_VALUE ? i : -1;
  }
  if (index < 0) {
    WidePath systemPath;
    resolver_.SystemPathOf(pattern, systemPath);
    console_.Fail(kLabelSearch, pattern, kDosTooManyOpenFiles, systemPath.chars,
                  ERROR_TOO_MANY_OPEN_FILES);
  }
  Slot& slot = slots_[index];
  std::size_t length = Length(pattern);
  PathSplit split = SplitDosPath(pattern);
  const WidePath& directory =
      resolver_.ResolveDirectory(pattern, split.directoryLength, kLabelSearch);
  AssignWide(slot.directory, directory.chars, directory.length);
  CopyText(slot.wildcard, TextView(pattern.data + split.nameStart, length - split.nameStart));
  CopyText(slot.pattern, pattern);
  slot.directoryLength = split.directoryLength;
  slot.mask = mask;
  // Every entry: the system would match the pattern against short names too, and the ones a
  // killed run left behind are to be seen.
  WidePath widePattern;
  AssignWide(widePattern, directory.chars, directory.length);
  if (!AppendComponent(widePattern, L"*", 1)) {
    console_.Fail(kLabelSearch, pattern, kDosPathNotFound, slot.directory.chars,
                  ERROR_FILENAME_EXCED_RANGE);
  }
  resolver_.BeginSearch(index, slot.directory);
  HANDLE handle = FindFirstFileExW(widePattern.chars, FindExInfoBasic, &slot.entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    search.slot = -1;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      return false;  // the directory holds nothing that matches
    }
    console_.FailWithError(kLabelSearch, pattern, widePattern.chars, error);
  }
  slot.handle = handle;
  slot.holdsEntry = true;
  search.slot = index;
  return FindNext(search);
}

void Win32DirectorySearches::ReportJobFailure(DirSearch&, TextView dosPath) {
  WidePath systemPath;
  resolver_.SystemPathOf(dosPath, systemPath);
  console_.Fail(kLabelRead, dosPath, kDosGeneralFailure, systemPath.chars, ERROR_GEN_FAILURE);
}

void Win32DirectorySearches::EndSearch(Slot& slot, DirSearch& search) {
  FindClose(slot.handle);
  slot.handle = INVALID_HANDLE_VALUE;
  resolver_.ForgetSearch(search.slot);
  search.slot = -1;
}

bool Win32DirectorySearches::SpellEntry(Slot& slot, const wchar_t* name, std::size_t length,
                                        TextView longSpelling, bool exact, DirSearch& search) {
  if (ChooseDosSpelling(exact, false) == DosSpelling::kLongName) {
    CopyText(search.name, longSpelling);
    return true;
  }
  WidePath path;
  AssignWide(path, slot.directory.chars, slot.directory.length);
  WidePath shortPath;
  if (AppendComponent(path, name, length)) {
    DWORD shortLength = GetShortPathNameW(path.chars, shortPath.chars, kWidePathCapacity);
    if (shortLength == 0 && GetLastError() == ERROR_FILE_NOT_FOUND) {
      return false;  // gone since the directory was read
    }
    shortPath.length = shortLength < kWidePathCapacity ? shortLength : 0;
  }
  // Without a short name of its own the system gives the long name back, which has no exact
  // form either.
  std::size_t shortStart = LastBackslash(shortPath) + 1;
  bool shortExact =
      shortPath.length > shortStart &&
      OemOfWide(shortPath.chars + shortStart, shortPath.length - shortStart, search.name).exact;
  if (ChooseDosSpelling(exact, shortExact) == DosSpelling::kNone) {
    // Named as far as the code page can: "?" stands where a character has no form there.
    BoundedText<kDosPathCapacity> dosPath;
    JoinPath(dosPath, TextView(slot.pattern.bytes, slot.directoryLength), longSpelling);
    console_.FailSaying(kLabelSearch, dosPath, kDosFileNotFound, path.chars, kNoDosSpelling);
  }
  return true;
}

bool Win32DirectorySearches::FindNext(DirSearch& search) {
  if (search.slot < 0) {
    return false;
  }
  Slot& slot = slots_[search.slot];
  for (;;) {
    if (slot.holdsEntry) {
      slot.holdsEntry = false;
    } else if (!FindNextFileW(slot.handle, &slot.entry)) {
      DWORD error = GetLastError();
      EndSearch(slot, search);
      if (error != ERROR_NO_MORE_FILES) {
        console_.FailWithError(kLabelSearch, slot.pattern, slot.directory.chars, error);
      }
      return false;
    }
    const wchar_t* name = slot.entry.cFileName;
    std::size_t length = std::wcslen(name);
    if (Win32TempFiles::RemoveIfLeftover(slot.directory, name, length)) {
      continue;
    }
    BoundedText<kOemNameCapacity> spelling;
    OemText oem = OemOfWide(name, length, spelling);
    if (oem.length == 0 || !PassesNameFilter(slot.wildcard, spelling.bytes, oem.length)) {
      continue;
    }
    std::uint8_t attributes =
        static_cast<std::uint8_t>(slot.entry.dwFileAttributes) & kDosAttributes;
    if (!MaskAdmits(slot.mask, attributes) ||
        !SpellEntry(slot, name, length, spelling, oem.exact, search)) {
      continue;
    }
    resolver_.NoteReturned(search.slot, search.name, name, length,
                           (attributes & kAttributeDirectory) != 0);
    search.size =
        (static_cast<std::uint64_t>(slot.entry.nFileSizeHigh) << 32) | slot.entry.nFileSizeLow;
    search.attributes = attributes;
    return true;
  }
}

}  // namespace wrnidx
