#include "host/win32/directory_search.h"

#include <cstring>
#include <cwchar>

#include "host/dos_spelling.h"
#include "host/entry_filter.h"
#include "host/temporary_name.h"
#include "host/win32/temp_files.h"

namespace wrnidx {

namespace {

constexpr std::uint8_t kDosAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                        kAttributeDirectory | kAttributeArchive;

// Room for a name of 255 UTF-16 units in a code page of up to three bytes each (UTF-8).
constexpr std::size_t kOemNameCapacity = 3 * kEntryNameCapacity + 1;

// Why an entry cannot be used whose spelling another entry of its directory has too.
constexpr char kSpellingNotItsOwn[] =
    "another entry of the directory has the same DOS name (its short name or its name in the OEM "
    "code page)";

// The bits of a spelling in a search's filter: three of 2^20, from one FNV-1a hash of its
// a..z upper-cased bytes.
struct SpellingBits {
  std::size_t words[3];
  std::uint64_t masks[3];
};
SpellingBits BitsOf(TextView spelling) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < spelling.capacity && spelling.data[i] != '\0'; ++i) {
    hash = (hash ^ static_cast<unsigned char>(UpperCaseChar(spelling.data[i]))) * 0x100000001b3u;
  }
  SpellingBits bits;
  for (int i = 0; i < 3; ++i) {
    std::size_t bit = (hash >> (20 * i)) & ((std::size_t{1} << 20) - 1);
    bits.words[i] = bit / 64;
    bits.masks[i] = std::uint64_t{1} << (bit % 64);
  }
  return bits;
}

bool SameEntryName(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  return std::wcscmp(a.cFileName, b.cFileName) == 0;
}

}  // namespace

Win32DirectorySearches::Win32DirectorySearches(Win32PathResolver& resolver, Win32Console& console,
                                               Win32SystemCalls& calls, int readAheadWorkers)
    : resolver_(resolver),
      console_(console),
      calls_(calls),
      readAhead_(loader_, readAheadWorkers, ReadAhead<Win32SlotLoader>::kMostFilesHeld, CoresOfRun()) {}

Win32DirectorySearches::~Win32DirectorySearches() {
  // Loads still under way use the directories' paths.
  readAhead_.Stop();
  for (Slot& slot : slots_) {
    if (slot.handle != INVALID_HANDLE_VALUE) {
      calls_.FindClose(slot.handle);
    }
  }
}

bool Win32DirectorySearches::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search,
                                       SearchAhead ahead) {
  const bool readsAhead =
      ahead.files != nullptr && (mask & kSpecialAttributes) == 0 && readAheadSearch_ < 0;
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
  std::memset(slot.spellings, 0, sizeof slot.spellings);
  std::memset(slot.shortSpellings, 0, sizeof slot.shortSpellings);
  HANDLE handle = calls_.FindFirst(widePattern.chars, slot.entry);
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
  if (readsAhead) {
    slot.tag = ++tags_;
    slot.job = readAhead_.JobThatFits(ahead.files);
    slot.exhausted = false;
    slot.end = Listed::kEnd;
    slot.listError = 0;
    readAheadSearch_ = index;
  }
  return FindNext(search);
}

void Win32DirectorySearches::EndSearch(Slot& slot, DirSearch& search) {
  if (search.slot == readAheadSearch_) {
    // Every name it queued has been taken.
    readAheadSearch_ = -1;
  }
  calls_.FindClose(slot.handle);
  slot.handle = INVALID_HANDLE_VALUE;
  resolver_.ForgetSearch(search.slot);
  search.slot = -1;
}

bool Win32DirectorySearches::SpellEntry(const WIN32_FIND_DATAW& entry, bool isDirectory,
                                        BoundedText<kEntryNameCapacity>& name, bool& isShortName) {
  const NameKind kind = isDirectory ? NameKind::kDirectory : NameKind::kFile;
  BoundedText<kOemNameCapacity> spelling;
  OemText oem = OemOfWide(calls_, entry.cFileName, std::wcslen(entry.cFileName), kind, spelling);
  // The short name comes with the entry: empty where the long name is one already, or where
  // the volume keeps none.
  BoundedText<kOemNameCapacity> shortSpelling;
  const std::size_t shortLength = std::wcslen(entry.cAlternateFileName);
  bool shortExact =
      !oem.exact && shortLength > 0 &&
      OemOfWide(calls_, entry.cAlternateFileName, shortLength, kind, shortSpelling).exact;
  switch (ChooseDosSpelling(oem.exact, shortExact)) {
    case DosSpelling::kLongName:
      CopyText(name, TextView(spelling.bytes, oem.length));
      isShortName = false;
      return true;
    case DosSpelling::kShortName:
      CopyText(name, shortSpelling);
      isShortName = true;
      return true;
    case DosSpelling::kNone:
      break;
  }
  return false;
}

bool Win32DirectorySearches::Coincides(Slot& slot, TextView name, bool isShortName) {
  SpellingBits bits = BitsOf(name);
  const std::uint64_t* looked = isShortName ? slot.spellings : slot.shortSpellings;
  bool seen = true;
  for (int i = 0; i < 3; ++i) {
    seen = seen && (looked[bits.words[i]] & bits.masks[i]) != 0;
  }
  for (int i = 0; i < 3; ++i) {
    slot.spellings[bits.words[i]] |= bits.masks[i];
    if (isShortName) {
      slot.shortSpellings[bits.words[i]] |= bits.masks[i];
    }
  }
  return seen && CoincidesWithEarlierEntry(slot, name, isShortName);
}

bool Win32DirectorySearches::CoincidesWithEarlierEntry(Slot& slot, TextView name,
                                                       bool isShortName) {
  // The directory is listed again up to this entry, each entry spelled as the search spells
  // it: rare, since the filter let this spelling through only if one like it came before.
  WidePath pattern;
  AssignWide(pattern, slot.directory.chars, slot.directory.length);
  if (!AppendComponent(pattern, L"*", 1)) {
    return false;
  }
  WIN32_FIND_DATAW other;
  HANDLE handle = calls_.FindFirst(pattern.chars, other);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool coincides = false;
  do {
    if (SameEntryName(other, slot.entry)) {
      break;
    }
    std::size_t length = std::wcslen(other.cFileName);
    std::size_t ownLength = 0;
    std::uint32_t processId = 0;
    auto attributes = static_cast<std::uint8_t>(other.dwFileAttributes) & kDosAttributes;
    BoundedText<kEntryNameCapacity> spelled;
    bool otherIsShortName = false;
    if (ParseTemporaryName(other.cFileName, length, ownLength, processId) ||
        !PassesNameFilter(slot.wildcard, other.cFileName, length) ||
        !MaskAdmits(slot.mask, attributes) ||
        !SpellEntry(other, (attributes & kAttributeDirectory) != 0, spelled, otherIsShortName)) {
      continue;
    }
    // Two names of their own differ in their bytes at least; a short name is found whatever
    // the letter case it is asked in.
    coincides = isShortName || otherIsShortName ? SameTextIgnoringCase(spelled, name)
                                                : SameText(spelled, name);
  } while (!coincides && calls_.FindNext(handle, other));
  calls_.FindClose(handle);
  return coincides;
}

bool Win32DirectorySearches::IsGone(Slot& slot) {
  WidePath path;
  AssignWide(path, slot.directory.chars, slot.directory.length);
  if (!AppendComponent(path, slot.entry.cFileName, std::wcslen(slot.entry.cFileName))) {
    return false;
  }
  return calls_.Attributes(path.chars) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

void Win32DirectorySearches::FailUnspelled(Slot& slot) {
  const wchar_t* wideName = slot.entry.cFileName;
  std::size_t length = std::wcslen(wideName);
  // Named as far as the code page can: "?" stands where a character has no form there.
  BoundedText<kOemNameCapacity> spelling;
  ApproximateOemOfWide(calls_, wideName, length, spelling);
  BoundedText<kDosPathCapacity> dosPath;
  JoinPath(dosPath, TextView(slot.pattern.bytes, slot.directoryLength), spelling);
  WidePath path;
  AssignWide(path, slot.directory.chars, slot.directory.length);
  AppendComponent(path, wideName, length);
  console_.FailSaying(kLabelSearch, dosPath, kDosFileNotFound, path.chars, kNoDosSpelling);
}

void Win32DirectorySearches::FailCoinciding(Slot& slot, TextView name) {
  const wchar_t* wideName = slot.entry.cFileName;
  BoundedText<kDosPathCapacity> dosPath;
  JoinPath(dosPath, TextView(slot.pattern.bytes, slot.directoryLength), name);
  WidePath path;
  AssignWide(path, slot.directory.chars, slot.directory.length);
  AppendComponent(path, wideName, std::wcslen(wideName));
  console_.FailSaying(kLabelSearch, dosPath, kDosFileNotFound, path.chars, kSpellingNotItsOwn);
}

Win32DirectorySearches::Listed Win32DirectorySearches::ListNext(
    Slot& slot, BoundedText<kEntryNameCapacity>& name, std::uint8_t& attributes, DWORD& error) {
  for (;;) {
    if (slot.holdsEntry) {
      slot.holdsEntry = false;
    } else if (!calls_.FindNext(slot.handle, slot.entry)) {
      error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? Listed::kEnd : Listed::kFailed;
    }
    const wchar_t* wideName = slot.entry.cFileName;
    std::size_t length = std::wcslen(wideName);
    if (Win32TempFiles::RemoveIfLeftover(slot.directory, wideName, length)) {
      continue;
    }
    if (!PassesNameFilter(slot.wildcard, wideName, length)) {
      continue;
    }
    attributes = static_cast<std::uint8_t>(slot.entry.dwFileAttributes) & kDosAttributes;
    if (!MaskAdmits(slot.mask, attributes)) {
      continue;
    }
    bool isShortName = false;
    Listed listed = Listed::kEntry;
    if (!SpellEntry(slot.entry, (attributes & kAttributeDirectory) != 0, name, isShortName)) {
      listed = Listed::kUnspelled;
    } else if (Coincides(slot, name, isShortName)) {
      listed = Listed::kCoinciding;
      CopyText(slot.endName, name);
    }
    // Only an entry that is there ends the run.
    if (listed == Listed::kEntry || !IsGone(slot)) {
      return listed;
    }
  }
}

bool Win32DirectorySearches::FindNext(DirSearch& search) {
  if (search.slot >= 0 && search.slot == readAheadSearch_) {
    return FindNextAhead(slots_[search.slot], search);
  }
  if (search.slot < 0) {
    return false;
  }
  Slot& slot = slots_[search.slot];
  std::uint8_t attributes = 0;
  DWORD error = 0;
  switch (ListNext(slot, search.name, attributes, error)) {
    case Listed::kEntry: {
      const wchar_t* wideName = slot.entry.cFileName;
      resolver_.NoteReturned(search.slot, search.name, wideName, std::wcslen(wideName),
                             (attributes & kAttributeDirectory) != 0);
      search.size =
          (static_cast<std::uint64_t>(slot.entry.nFileSizeHigh) << 32) | slot.entry.nFileSizeLow;
      search.attributes = attributes;
      return true;
    }
    case Listed::kUnspelled:
      FailUnspelled(slot);
    case Listed::kCoinciding:
      FailCoinciding(slot, slot.endName);
    case Listed::kFailed:
      EndSearch(slot, search);
      console_.FailWithError(kLabelSearch, slot.pattern, slot.directory.chars, error);
    case Listed::kEnd:
      break;
  }
  EndSearch(slot, search);
  return false;
}

void Win32DirectorySearches::TopUp() {
  if (readAheadSearch_ < 0 || !readAhead_.WantsMore()) {
    return;
  }
  Slot& slot = slots_[readAheadSearch_];
  BoundedText<kEntryNameCapacity> name;
  while (readAhead_.HasRoom() && !slot.exhausted) {
    std::uint8_t attributes = 0;
    Listed listed = ListNext(slot, name, attributes, slot.listError);
    if (listed != Listed::kEntry) {
      // Told once the caller has had every entry before it.
      slot.exhausted = true;
      slot.end = listed;
      break;
    }
    const wchar_t* wideName = slot.entry.cFileName;
    std::uint64_t size =
        (static_cast<std::uint64_t>(slot.entry.nFileSizeHigh) << 32) | slot.entry.nFileSizeLow;
    int index = readAhead_.Queue(name.bytes, Length(name), slot.tag, slot.job);
    loader_.Place(index, slot.directory, wideName, std::wcslen(wideName), size, attributes);
  }
  readAhead_.Publish();
}

bool Win32DirectorySearches::FindNextAhead(Slot& slot, DirSearch& search) {
  ReadAheadSlot* front = readAhead_.TakeNext(slot.tag, [this] { TopUp(); });
  if (front == nullptr) {
    EndSearch(slot, search);
    if (slot.end == Listed::kUnspelled) {
      FailUnspelled(slot);
    }
    if (slot.end == Listed::kCoinciding) {
      FailCoinciding(slot, slot.endName);
    }
    if (slot.end == Listed::kFailed) {
      console_.FailWithError(kLabelSearch, slot.pattern, slot.directory.chars, slot.listError);
    }
    return false;
  }
  const int index = readAhead_.FrontIndex();
  readAhead_.TellTaken(search);
  resolver_.NoteReturned(search.slot, search.name, loader_.Name(index), loader_.NameLength(index),
                         false);
  search.size = front->outcome == LoadOutcome::kEmpty ? 0 : loader_.Size(index);
  search.attributes = loader_.Attributes(index);
  return true;
}

ReadAheadSlot* Win32DirectorySearches::TakeReadAhead(TextView dosPath) {
  if (readAheadSearch_ < 0) {
    return nullptr;
  }
  const Slot& slot = slots_[readAheadSearch_];
  return readAhead_.TakenUnread(dosPath, slot.pattern.bytes, slot.directoryLength);
}

}  // namespace wrnidx
