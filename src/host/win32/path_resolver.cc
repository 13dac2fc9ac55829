#include "host/win32/path_resolver.h"

#include <cwchar>

#include "host/dos_spelling.h"
#include "host/win32/system.h"
#include "host/win32/system_calls.h"

namespace wrnidx {

namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr std::size_t kLongPrefixLength = 4;
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr std::size_t kLongUncPrefixLength = 8;

bool BeginsWithUnits(const wchar_t* path, std::size_t length, const wchar_t* prefix,
                     std::size_t prefixLength) {
  return length >= prefixLength && std::wmemcmp(path, prefix, prefixLength) == 0;
}

// Where the names of a path begin, after its drive ("D:\") or its server and share
// ("\\srv\share\"), in the plain and the long form alike.
std::size_t RootEnd(const wchar_t* path, std::size_t length) {
  std::size_t at = 0;
  bool unc = false;
  if (BeginsWithUnits(path, length, kLongUncPrefix, kLongUncPrefixLength)) {
    at = kLongUncPrefixLength;
    unc = true;
  } else if (BeginsWithUnits(path, length, kLongPrefix, kLongPrefixLength)) {
    at = kLongPrefixLength;
  } else if (BeginsWithUnits(path, length, L"\\\\", 2)) {
    at = 2;
    unc = true;
  }
  if (!unc) {
    return length >= at + 3 && path[at + 1] == L':' ? at + 3 : at;
  }
  for (int separators = 0; at < length; ++at) {  // past the server's name and the share's
    if (path[at] == L'\\' && ++separators == 2) {
      return at + 1;
    }
  }
  return length;
}

// The next name of a path at or after `at`: [start, end), or false past the last one.
bool NextName(const wchar_t* path, std::size_t length, std::size_t& at, std::size_t& start,
              std::size_t& end) {
  while (at < length && path[at] == L'\\') {
    ++at;
  }
  if (at >= length) {
    return false;
  }
  start = at;
  while (at < length && path[at] != L'\\') {
    ++at;
  }
  end = at;
  return true;
}

// The long form of the full path `plain` ("D:\S" gives "\\?\D:\S", "\\srv\s" "\\?\UNC\srv\s"),
// without a trailing backslash but at a drive's root.
bool LongPathOfFullPath(const wchar_t* plain, std::size_t length, WidePath& path) {
  path.length = 0;
  bool made;
  if (BeginsWithUnits(plain, length, kLongPrefix, kLongPrefixLength)) {
    made = AssignWide(path, plain, length);
  } else if (BeginsWithUnits(plain, length, L"\\\\", 2)) {
    made = AssignWide(path, kLongUncPrefix, kLongUncPrefixLength) &&
           AppendWide(path, plain + 2, length - 2);
  } else {
    made = AssignWide(path, kLongPrefix, kLongPrefixLength) && AppendWide(path, plain, length);
  }
  if (made && path.length > RootEnd(path.chars, path.length) &&
      path.chars[path.length - 1] == L'\\') {
    TruncateWide(path, path.length - 1);
  }
  return made;
}

}  // namespace

Win32PathResolver::Win32PathResolver(Win32Console& console, Win32SystemCalls& calls)
    : console_(console), calls_(calls) {
  ReadCurrentDirectory();
}

void Win32PathResolver::ReadCurrentDirectory() {
  CopyText(currentDosPath_, ".");
  WidePath plain;
  DWORD length = GetCurrentDirectoryW(kWidePathCapacity - kLongUncPrefixLength, plain.chars);
  if (length == 0 || length >= kWidePathCapacity - kLongUncPrefixLength) {
    currentError_ = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  plain.length = length;
  if (!LongPathOfFullPath(plain.chars, plain.length, currentPath_)) {
    currentError_ = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  // The root (drive, or server and share) as it is; each name by its own spelling where that
  // is exact, else by its short name, which a search of that one name gives: a walk of the
  // whole path would list every directory above it, and some cannot be listed.
  OemText root = OemOfWide(calls_, plain.chars, RootEnd(plain.chars, plain.length), NameKind::kRoot,
                           currentDosPath_);
  currentUnspellable_ = !root.exact;
  std::size_t dosLength = root.length;
  std::size_t at = RootEnd(currentPath_.chars, currentPath_.length);
  std::size_t start = 0;
  std::size_t end = 0;
  while (NextName(currentPath_.chars, currentPath_.length, at, start, end)) {
    if (dosLength > 0 && currentDosPath_.bytes[dosLength - 1] != '\\') {
      AppendChar(currentDosPath_, '\\');
      ++dosLength;
    }
    TextRef rest{currentDosPath_.bytes + dosLength, currentDosPath_.kCapacity - dosLength};
    OemText name =
        OemOfWide(calls_, currentPath_.chars + start, end - start, NameKind::kDirectory, rest);
    if (name.length == 0 &&
        (end - start > rest.capacity || GetLastError() == ERROR_INSUFFICIENT_BUFFER)) {
      currentError_ = ERROR_FILENAME_EXCED_RANGE;
      return;
    }
    bool shortExact = false;
    if (!name.exact) {
      WidePath upTo;
      WIN32_FIND_DATAW entry;
      HANDLE handle = AssignWide(upTo, currentPath_.chars, end)
                          ? calls_.FindFirst(upTo.chars, entry)
                          : INVALID_HANDLE_VALUE;
      BoundedText<kEntryNameCapacity + 1> spelled;
      OemText shortName{0, false};
      if (handle != INVALID_HANDLE_VALUE) {
        calls_.FindClose(handle);
        shortName = OemOfWide(calls_, entry.cAlternateFileName,
                              std::wcslen(entry.cAlternateFileName), NameKind::kDirectory, spelled);
      }
      shortExact = shortName.exact && shortName.length > 0;
      if (ChooseDosSpelling(false, shortExact) == DosSpelling::kShortName) {
        name.length = CopyText(rest, spelled, shortName.length);
      } else if (name.length == 0 || name.length > kEntryNameCapacity) {
        // Named on the failure line as far as the code page can.
        BoundedText<kEntryNameCapacity + 1> approximate;
        ApproximateOemOfWide(calls_, currentPath_.chars + start, end - start, approximate);
        name.length = CopyText(rest, approximate, Length(approximate));
      }
    }
    if (ChooseDosSpelling(name.exact, shortExact) == DosSpelling::kNone) {
      currentUnspellable_ = true;  // the DOS path keeps its "?" for the failure line
    }
    dosLength += name.length;
    TruncateText(currentDosPath_, dosLength);
  }
  UpperCase(currentDosPath_);
}

void Win32PathResolver::CurrentDirectory(TextRef fullPath) {
  if (currentError_ != 0) {
    console_.FailWithError(kLabelCurrentDirectory, currentDosPath_,
                           currentPath_.length > 0 ? currentPath_.chars : L".", currentError_);
  }
  if (currentUnspellable_) {
    console_.FailSaying(kLabelCurrentDirectory, currentDosPath_, kDosFileNotFound,
                        currentPath_.chars, kNoDosSpelling);
  }
  CopyText(fullPath, currentDosPath_);
}

bool Win32PathResolver::AppendName(WidePath& path, const char* name, std::size_t length) const {
  TextView dosName(name, length);
  for (const Returned& returned : returned_) {
    if (returned.valid && returned.directory.length == path.length &&
        std::wmemcmp(returned.directory.chars, path.chars, path.length) == 0 &&
        SameTextIgnoringCase(returned.dosName, dosName)) {
      return AppendComponent(path, returned.wideName, returned.wideLength);
    }
  }
  std::size_t before = path.length;
  if (!AppendComponent(path, L"", 0) || !AppendOem(calls_, path, name, length)) {
    TruncateWide(path, before);
    return false;
  }
  return true;
}

bool Win32PathResolver::BuildBase(const char* text, std::size_t length, std::size_t& at,
                                  WidePath& path) const {
  PathStart start = LocateDosPath(TextView(text, length), currentDosPath_);
  at = start.rest;
  if (start.base == PathBase::kCurrent) {
    return currentPath_.length > 0 && AssignWide(path, currentPath_.chars, currentPath_.length);
  }
  // Elsewhere on the system: not a path the tool makes from its store, but named name by name
  // all the same, never by the system's reading of a whole path (which takes com1.art for a
  // device).
  if (length >= 3 && text[1] == ':' && text[2] == '\\') {  // "D:\..."
    at = 3;
    return AssignWide(path, kLongPrefix, kLongPrefixLength) && AppendOem(calls_, path, text, 3);
  }
  if (length >= 2 && text[0] == '\\' && text[1] == '\\') {  // "\\srv\share\..."
    at = 2;
    for (int names = 0; names < 2 && at < length; ++names) {
      while (at < length && text[at] != '\\') {
        ++at;
      }
      at += names == 0 && at < length ? 1 : 0;
    }
    return AssignWide(path, kLongUncPrefix, kLongUncPrefixLength) &&
           AppendOem(calls_, path, text + 2, at - 2);
  }
  if (length >= 1 && text[0] == '\\') {  // the root of the current directory's drive
    at = 1;
    return currentPath_.length > 0 &&
           AssignWide(path, currentPath_.chars, RootEnd(currentPath_.chars, currentPath_.length));
  }
  // "D:name": the current directory of that drive.
  WidePath drive;
  WidePath full;
  at = 2;
  if (!AppendOem(calls_, drive, text, 2)) {
    return false;
  }
  DWORD fullLength = GetFullPathNameW(drive.chars, kWidePathCapacity, full.chars, nullptr);
  return fullLength > 0 && fullLength < kWidePathCapacity &&
         LongPathOfFullPath(full.chars, fullLength, path);
}

bool Win32PathResolver::BuildPath(TextView dosPath, std::size_t length, WidePath& path) const {
  const char* text = dosPath.data;
  std::size_t at = 0;
  if (!BuildBase(text, length, at, path)) {
    return false;
  }
  while (at < length) {
    if (text[at] == '\\') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < length && text[end] != '\\') {
      ++end;
    }
    if (end - at > kEntryNameCapacity || !AppendName(path, text + at, end - at)) {
      return false;
    }
    at = end;
  }
  return true;
}

const WidePath& Win32PathResolver::ResolveDirectory(TextView dosPath, std::size_t length,
                                                    TextView label) {
  TextView directory(dosPath.data, length);
  if (cachedValid_ && SameText(directory, cachedDosPath_)) {
    return cachedPath_;
  }
  cachedValid_ = false;
  cachedPath_.length = 0;
  if (!BuildPath(dosPath, length, cachedPath_)) {
    WidePath systemPath;
    SystemPathOf(dosPath, systemPath);
    console_.Fail(label, dosPath, kDosPathNotFound, systemPath.chars, ERROR_PATH_NOT_FOUND);
  }
  cachedValid_ = true;
  CopyText(cachedDosPath_, directory);
  return cachedPath_;
}

void Win32PathResolver::ResolvePath(TextView dosPath, TextView label, WidePath& path) {
  PathSplit split = SplitDosPath(dosPath);
  if (split.nameLength == 0 || split.nameLength > kEntryNameCapacity) {
    WidePath systemPath;
    SystemPathOf(dosPath, systemPath);
    console_.Fail(label, dosPath, kDosFileNotFound, systemPath.chars, ERROR_FILE_NOT_FOUND);
  }
  const WidePath& directory = ResolveDirectory(dosPath, split.directoryLength, label);
  if (!AssignWide(path, directory.chars, directory.length) ||
      !AppendName(path, dosPath.data + split.nameStart, split.nameLength)) {
    WidePath systemPath;
    SystemPathOf(dosPath, systemPath);
    console_.Fail(label, dosPath, kDosPathNotFound, systemPath.chars, ERROR_FILENAME_EXCED_RANGE);
  }
}

void Win32PathResolver::SystemPathOf(TextView dosPath, WidePath& path) const {
  std::size_t length = Length(dosPath);
  path.length = 0;
  if (BuildPath(dosPath, length, path)) {
    return;
  }
  // Byte by byte: the message must name something even when the text is no path.
  path.length = 0;
  for (std::size_t i = 0; i < length && path.length + 1 < kWidePathCapacity; ++i) {
    path.chars[path.length++] = static_cast<unsigned char>(dosPath.data[i]);
  }
  path.chars[path.length] = L'\0';
}

void Win32PathResolver::BeginSearch(int search, const WidePath& directory) {
  Returned& returned = returned_[search];
  returned.valid = false;
  AssignWide(returned.directory, directory.chars, directory.length);
}

void Win32PathResolver::NoteReturned(int search, TextView dosName, const wchar_t* wideName,
                                     std::size_t wideLength, bool isDirectory) {
  Returned& returned = returned_[search];
  if (wideLength >= kWideNameCapacity) {
    returned.valid = false;
    return;
  }
  CopyText(returned.dosName, dosName);
  std::wmemcpy(returned.wideName, wideName, wideLength);
  returned.wideName[wideLength] = L'\0';
  returned.wideLength = wideLength;
  returned.valid = true;
  if (isDirectory) {
    // The directory kept may have been reached by this name before the search returned it.
    cachedValid_ = false;
  }
}

void Win32PathResolver::ForgetSearch(int search) {
  returned_[search].valid = false;
}

}  // namespace wrnidx
