/*
 * Lists the entries of a directory that pass a DOS pattern and mask and, for one search at a time,
 * has the listed files loaded ahead of the caller. FindFirst fills a free slot and hands over to
 * FindNext, which either takes an entry from ListNext directly or, for the read-ahead search,
 * takes one from the queue that TopUp fills through the same ListNext. The slot number in
 * DirSearch ties the calls together, and EndSearch sets it to -1. The resolver is told of each
 * name returned, together with its wide form.
 */
#include "host/win32_directory_search.h"

#include <cstring>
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

// loader_ is declared before readAhead_, which is handed a reference to it, so it is built first
// and destroyed last.
Win32DirectorySearches::Win32DirectorySearches(Win32PathResolver& resolver, Win32Console& console,
                                               int readAheadWorkers)
    : resolver_(resolver), console_(console), readAhead_(loader_, readAheadWorkers) {}

Win32DirectorySearches::~Win32DirectorySearches() {
  // Loads still under way use the directories' paths.
  readAhead_.Finish();
  for (Slot& slot : slots_) {
    if (slot.handle != INVALID_HANDLE_VALUE) {
      FindClose(slot.handle);
    }
  }
}

bool Win32DirectorySearches::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
  // While one search is read ahead, another begun in the meantime lists its entries directly.
  const bool readsAhead =
      search.opensEach && (mask & kSpecialAttributes) == 0 && readAheadSearch_ < 0;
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
  // The slot keeps its own copies, since later FindNext calls are given neither the pattern nor
  // this directory.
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
  // FindExInfoBasic leaves the short name out of each entry, which is why SpellEntry has to ask
  // for it separately.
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
  // The slot counts as taken only from here, so the exits above leave it free. The call has
  // already fetched an entry; without holdsEntry, ListNext would step past it.
  slot.handle = handle;
  slot.holdsEntry = true;
  search.slot = index;
  if (readsAhead) {
    // Slots are reused: an exhausted flag left set by an earlier search would keep TopUp from
    // listing anything. Tags start at 1 and are not repeated, so names queued for different
    // searches stay apart.
    slot.tag = ++tags_;
    slot.job = search.job;
    slot.jobContext = search.jobContext;
    slot.exhausted = false;
    slot.end = Listed::kEnd;
    slot.listError = 0;
    readAheadSearch_ = index;
  }
  return FindNext(search);
}

void Win32DirectorySearches::ReportJobFailure(DirSearch&, TextView dosPath) {
  WidePath path;
  PathOfReadAhead(path);
  const ReadAheadSlot& front = readAhead_.Front();
  // The close comes after the last read: a failed read is the first failure.
  if (front.jobError != 0) {
    console_.FailWithError(kLabelRead, dosPath, path.chars, static_cast<DWORD>(front.jobError));
  }
  console_.FailWithError(kLabelClose, dosPath, path.chars, static_cast<DWORD>(front.closeError));
}

// The comparison and ForgetSearch need search.slot, so it is cleared last. The slot's texts, entry
// and listing result stay in place, and callers still use them for failure messages afterwards.
void Win32DirectorySearches::EndSearch(Slot& slot, DirSearch& search) {
  if (search.slot == readAheadSearch_) {
    // Every name it queued has been taken.
    readAheadSearch_ = -1;
  }
  FindClose(slot.handle);
  slot.handle = INVALID_HANDLE_VALUE;
  resolver_.ForgetSearch(search.slot);
  search.slot = -1;
}

// Takes the long spelling if that will do without a short name; otherwise asks the system for the
// short path and converts its last component into `name`.
Win32DirectorySearches::Listed Win32DirectorySearches::SpellEntry(
    Slot& slot, const wchar_t* wideName, std::size_t length, TextView longSpelling, bool exact,
    BoundedText<kEntryNameCapacity>& name) {
  if (ChooseDosSpelling(exact, false) == DosSpelling::kLongName) {
    CopyText(name, longSpelling);
    return Listed::kEntry;
  }
  WidePath path;
  AssignWide(path, slot.directory.chars, slot.directory.length);
  WidePath shortPath;
  if (AppendComponent(path, wideName, length)) {
    DWORD shortLength = GetShortPathNameW(path.chars, shortPath.chars, kWidePathCapacity);
    if (shortLength == 0 && GetLastError() == ERROR_FILE_NOT_FOUND) {
      return Listed::kEnd;  // gone since the directory was read
    }
    // A result of kWidePathCapacity or more is the room needed, not a length written. It counts as
    // no short name, as 0 does.
    shortPath.length = shortLength < kWidePathCapacity ? shortLength : 0;
  }
  // Without a short name of its own the system gives the long name back, which has no exact
  // form either.
  std::size_t shortStart = LastBackslash(shortPath) + 1;
  // The length is tested first, so the subtraction cannot wrap around; the conversion also fills
  // `name`.
  bool shortExact =
      shortPath.length > shortStart &&
      OemOfWide(shortPath.chars + shortStart, shortPath.length - shortStart, name).exact;
  return ChooseDosSpelling(exact, shortExact) == DosSpelling::kNone ? Listed::kUnspelled
                                                                    : Listed::kEntry;
}

// Relies on slot.entry still being the entry that stopped the listing. For a read-ahead search,
// `exhausted` ensures this by keeping TopUp from fetching another.
void Win32DirectorySearches::FailUnspelled(Slot& slot) {
  const wchar_t* wideName = slot.entry.cFileName;
  std::size_t length = std::wcslen(wideName);
  // Named as far as the code page can: "?" stands where a character has no form there.
  BoundedText<kOemNameCapacity> spelling;
  OemOfWide(wideName, length, spelling);
  BoundedText<kDosPathCapacity> dosPath;
  JoinPath(dosPath, TextView(slot.pattern.bytes, slot.directoryLength), spelling);
  WidePath path;
  AssignWide(path, slot.directory.chars, slot.directory.length);
  AppendComponent(path, wideName, length);
  console_.FailSaying(kLabelSearch, dosPath, kDosFileNotFound, path.chars, kNoDosSpelling);
}

Win32DirectorySearches::Listed Win32DirectorySearches::ListNext(
    Slot& slot, BoundedText<kEntryNameCapacity>& name, std::uint8_t& attributes, DWORD& error) {
  for (;;) {
    if (slot.holdsEntry) {
      slot.holdsEntry = false;
    } else if (!FindNextFileW(slot.handle, &slot.entry)) {
      error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? Listed::kEnd : Listed::kFailed;
    }
    const wchar_t* wideName = slot.entry.cFileName;
    std::size_t length = std::wcslen(wideName);
    // Comes before the name and mask tests, so a leftover is removed even when the search would
    // not return it.
    if (Win32TempFiles::RemoveIfLeftover(slot.directory, wideName, length)) {
      continue;
    }
    BoundedText<kOemNameCapacity> spelling;
    OemText oem = OemOfWide(wideName, length, spelling);
    if (oem.length == 0 || !PassesNameFilter(slot.wildcard, spelling.bytes, oem.length)) {
      continue;
    }
    // The DOS attributes have the same bits in the low byte of the Windows ones: 0x2020 (archive,
    // not content indexed) becomes 0x20, and 0x80 (normal) becomes 0.
    attributes = static_cast<std::uint8_t>(slot.entry.dwFileAttributes) & kDosAttributes;
    if (!MaskAdmits(slot.mask, attributes)) {
      continue;
    }
    Listed spelled = SpellEntry(slot, wideName, length, spelling, oem.exact, name);
    // kEnd here means only that this entry has vanished; the listing goes on with the next one.
    if (spelled != Listed::kEnd) {
      return spelled;
    }
  }
}

bool Win32DirectorySearches::FindNext(DirSearch& search) {
  // Both numbers are -1 when the search has ended and none is read ahead, so equality alone would
  // index slots_ with -1.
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
      // Widened before the shift, since a DWORD has only 32 bits: high 1 and low 5 give
      // 4294967301.
      search.size =
          (static_cast<std::uint64_t>(slot.entry.nFileSizeHigh) << 32) | slot.entry.nFileSizeLow;
      search.attributes = attributes;
      return true;
    }
    case Listed::kUnspelled:
      FailUnspelled(slot);
    case Listed::kFailed:
      EndSearch(slot, search);
      console_.FailWithError(kLabelSearch, slot.pattern, slot.directory.chars, error);
    case Listed::kEnd:
      break;
  }
  EndSearch(slot, search);
  return false;
}

// Runs as the callback of TakeNext. Once the read-ahead wants more, it is filled until it has no
// room or the listing ends, then published in one go.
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
    int index = readAhead_.Queue(name.bytes, Length(name), slot.tag, slot.job, slot.jobContext);
    // The queue holds the DOS spelling, the loader the wide name, size and attributes under the
    // same index; FindNextAhead reads them back through FrontIndex.
    loader_.Place(index, slot.directory, wideName, std::wcslen(wideName), size, attributes);
  }
  readAhead_.Publish();
}

// A null front means that no name with this tag is left; only then is the reason the listing
// stopped acted on.
bool Win32DirectorySearches::FindNextAhead(Slot& slot, DirSearch& search) {
  ReadAheadSlot* front = readAhead_.TakeNext(slot.tag, [this] { TopUp(); });
  if (front == nullptr) {
    EndSearch(slot, search);
    if (slot.end == Listed::kUnspelled) {
      FailUnspelled(slot);
    }
    if (slot.end == Listed::kFailed) {
      console_.FailWithError(kLabelSearch, slot.pattern, slot.directory.chars, slot.listError);
    }
    return false;
  }
  const int index = readAhead_.FrontIndex();
  CopyText(search.name, TextView(front->name, front->nameLength));
  resolver_.NoteReturned(search.slot, search.name, loader_.Name(index), loader_.NameLength(index),
                         false);
  // What the load found overrides the listing: a file listed with 120 bytes but loaded as kEmpty
  // is returned with size 0.
  search.size = front->outcome == LoadOutcome::kEmpty ? 0 : loader_.Size(index);
  search.attributes = loader_.Attributes(index);
  readAhead_.TellJob(search);
  return true;
}

// Once the search has ended this gives null, and Win32FileTable::Open then opens the file itself.
ReadAheadSlot* Win32DirectorySearches::TakeReadAhead(TextView dosPath) {
  if (readAheadSearch_ < 0) {
    return nullptr;
  }
  const Slot& slot = slots_[readAheadSearch_];
  return readAhead_.TakenUnread(dosPath, slot.pattern.bytes, slot.directoryLength);
}

}  // namespace wrnidx
