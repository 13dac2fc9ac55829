#include "host/win32_host.h"

#include <windows.h>
// The seam's own CreateFile, not the system's macro for CreateFileA.
#undef CreateFile

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "host/dos_path.h"
#include "host/system_host.h"
#include "host/wildcard.h"
#include "host/win32_console.h"
#include "host/win32_temp_files.h"

namespace wrnidx {

namespace {

// Longest path the host keeps: the tool's own paths are at most 256 characters, the current
// directory may be as long as the system allows.
constexpr std::size_t kWin32PathCapacity = 4096 + 8;

constexpr std::uint8_t kDosAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                        kAttributeDirectory | kAttributeArchive;

// The system's long form of `path` ("\\?\" and the full path), which MAX_PATH does not limit:
// a temporary name is longer than its index file's, whose path may take all of the tool's 256
// characters. False when it does not fit.
bool LongPathOf(const char* path, wchar_t (&longPath)[Win32TempFiles::kPathCapacity]) {
  wchar_t wide[Win32TempFiles::kPathCapacity];
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  if (MultiByteToWideChar(codePage, 0, path, -1, wide, Win32TempFiles::kPathCapacity) == 0) {
    return false;
  }
  constexpr wchar_t kPrefix[] = L"\\\\?\\";
  constexpr DWORD kPrefixLength = 4;
  DWORD room = Win32TempFiles::kPathCapacity - kPrefixLength;
  DWORD length = GetFullPathNameW(wide, room, longPath + kPrefixLength, nullptr);
  if (length == 0 || length >= room) {
    return false;
  }
  if (longPath[kPrefixLength] == L'\\') {  // a network path: taken as it is
    std::wmemmove(longPath, longPath + kPrefixLength, length + 1);
  } else {
    std::wmemcpy(longPath, kPrefix, kPrefixLength);
  }
  return true;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class Win32Host final : public Host {
 public:
  ~Win32Host() override { console_.Flush(); }

  void Print(TextView text) override { console_.Print(text); }
  File& CreateFile(TextView dosPath) override;
  File& OpenFile(TextView dosPath) override;
  bool Refill(File& file) override;
  void Flush(File& file) override;
  void Seek(File& file, std::uint32_t offset) override;
  void Close(File& file) override;
  bool DeleteEmptyFile(TextView dosPath) override;
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) override;
  bool FindNext(DirSearch& search) override;
  // Files are read one by one here: no search is looked ahead or expected, and no job runs.
  bool PeekNext(DirSearch&, DirSearch&) override { return false; }
  void ExpectSearch(TextView, std::uint8_t, FileJob&, int) override {}
  [[noreturn]] void ReportJobFailure(DirSearch&, TextView dosPath) override {
    FailFileOperation(kLabelRead, dosPath, kDosGeneralFailure);
  }
  void ShowProgress() override { console_.FlushIfLive(); }
  [[noreturn]] void FailToStart() override {
    console_.FailWithError(kLabelStart, ".", ".", ERROR_NOT_ENOUGH_MEMORY);
  }
  void CurrentDirectory(TextRef fullPath) override;
  [[noreturn]] void FailFileOperation(TextView label, TextView dosPath, int dosCode) override {
    console_.Fail(label, dosPath, dosCode, dosPath, Win32ErrorOfDosCode(dosCode));
  }
  void Tell(TextView line) override { console_.Tell(line); }
  bool TellsTerminal() override { return console_.ErrorIsTerminal(); }
  std::uint64_t Microseconds() override {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
  }
  bool CountLines(TextView dosPath, std::uint64_t& lines) override;

 private:
  static constexpr int kMaxOpenFiles = 3;  // the list file, a bag file and a message file
  static constexpr int kMaxSearches = 4;

  struct OpenedFile : File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writing = false;
    BoundedText<kWin32PathCapacity> dosPath;
    // An index file being written: its temporary file, its entry in Win32TempFiles, the path
    // it replaces and the attributes it is to have.
    int tempEntry = -1;
    BoundedText<kWin32PathCapacity> tempPath;
    BoundedText<kWin32PathCapacity> finalPath;
    wchar_t tempLongPath[Win32TempFiles::kPathCapacity];
    wchar_t finalLongPath[Win32TempFiles::kPathCapacity];
    DWORD finalAttributes = 0;
    char buffer[kFileBufferSize];
  };

  struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint8_t mask = 0;
    bool holdsEntry = false;  // `entry` is the first one, not yet looked at
    WIN32_FIND_DATAA entry;
    BoundedText<kEntryNameCapacity + 1> wildcard;
    BoundedText<kWin32PathCapacity> pattern;
  };

  OpenedFile& TakeSlot(TextView label, TextView dosPath);
  File& Attach(OpenedFile& slot, HANDLE handle, bool writing, TextView dosPath);
  [[noreturn]] void FailWithLastError(TextView label, TextView dosPath) {
    console_.FailWithError(label, dosPath, dosPath, GetLastError());
  }
  void Replace(OpenedFile& slot);
  void EndSearch(DirSearch& search);

  Win32Console console_;
  OpenedFile files_[kMaxOpenFiles];
  Search searches_[kMaxSearches];
};

Win32Host::OpenedFile& Win32Host::TakeSlot(TextView label, TextView dosPath) {
  for (OpenedFile& slot : files_) {
    if (slot.handle == INVALID_HANDLE_VALUE) {
      return slot;
    }
  }
  FailFileOperation(label, dosPath, kDosTooManyOpenFiles);
}

File& Win32Host::Attach(OpenedFile& slot, HANDLE handle, bool writing, TextView dosPath) {
  slot.handle = handle;
  slot.writing = writing;
  slot.bytes = slot.buffer;
  slot.start = 0;
  slot.end = 0;
  CopyText(slot.dosPath, dosPath);
  return slot;
}

File& Win32Host::CreateFile(TextView dosPath) {
  OpenedFile& slot = TakeSlot(kLabelCreate, dosPath);
  std::size_t length = Length(dosPath);
  PathSplit split = SplitDosPath(dosPath);
  if (split.nameStart >= length || length >= kWin32PathCapacity) {
    FailFileOperation(kLabelCreate, dosPath, kDosPathNotFound);
  }
  BoundedText<kWin32PathCapacity> path;
  CopyText(path, dosPath);
  // The replacement takes the name of the file it replaces, letter case and all.
  TextView name(path.bytes + split.nameStart, length - split.nameStart);
  WIN32_FIND_DATAA existing;
  HANDLE found =
      FindFirstFileExA(path.bytes, FindExInfoBasic, &existing, FindExSearchNameMatch, nullptr, 0);
  bool replaces = found != INVALID_HANDLE_VALUE;
  if (replaces) {
    FindClose(found);
    // DOS does not open a read-only file for writing; neither is one replaced here, nor a
    // directory or a link.
    if ((existing.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      console_.FailSaying(kLabelCreate, dosPath, kDosAccessDenied, dosPath,
                          "a link stands there and is not replaced");
    }
    if ((existing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      console_.FailSaying(kLabelCreate, dosPath, kDosAccessDenied, dosPath,
                          "a directory stands there and is not replaced");
    }
    if ((existing.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      console_.FailSaying(kLabelCreate, dosPath, kDosAccessDenied, dosPath,
                          "the file is read-only and is not replaced");
    }
    name = TextView(existing.cFileName, sizeof existing.cFileName);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    FailWithLastError(kLabelCreate, dosPath);
  }
  CopyText(slot.finalPath, TextView(path.bytes, split.nameStart));
  AppendText(slot.finalPath, name);
  // Hidden, so no search of the tool sees it, and never a name the message patterns match.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".wrnidx-%lu", GetCurrentProcessId());
  CopyText(slot.tempPath, TextView(path.bytes, split.nameStart));
  AppendChar(slot.tempPath, '.');
  AppendText(slot.tempPath, name);
  AppendText(slot.tempPath, TextView(suffix, std::strlen(suffix)));
  // The new index file keeps the attributes of the one it replaces; 0 would mean "unchanged".
  DWORD kept = replaces
                   ? existing.dwFileAttributes &
                         (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
                   : FILE_ATTRIBUTE_ARCHIVE;
  slot.finalAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;

  if (!LongPathOf(slot.tempPath.bytes, slot.tempLongPath) ||
      !LongPathOf(slot.finalPath.bytes, slot.finalLongPath)) {
    console_.FailWithError(kLabelCreate, dosPath, slot.tempPath, ERROR_FILENAME_EXCED_RANGE);
  }

  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  {
    Win32TempFiles::Guard guard;
    slot.tempEntry = Win32TempFiles::Add(slot.tempLongPath);
    if (slot.tempEntry >= 0) {
      for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        // Shared for deleting, so that a failure or Ctrl-C can remove it while it is open.
        handle =
            ::CreateFileW(slot.tempLongPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        error = GetLastError();
        // A leftover of an earlier run of this process number is ours to remove.
        if (handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS) {
          DeleteFileW(slot.tempLongPath);
        }
      }
      if (handle == INVALID_HANDLE_VALUE) {
        Win32TempFiles::Remove(slot.tempEntry);
        slot.tempEntry = -1;
      }
    } else {
      error = ERROR_TOO_MANY_OPEN_FILES;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    console_.FailWithError(kLabelCreate, dosPath, slot.tempPath, error);
  }
  return Attach(slot, handle, true, dosPath);
}

File& Win32Host::OpenFile(TextView dosPath) {
  OpenedFile& slot = TakeSlot(kLabelOpen, dosPath);
  BoundedText<kWin32PathCapacity> path;
  CopyText(path, dosPath);
  // Others may go on writing the message meanwhile: the tool reads what is there.
  HANDLE handle = ::CreateFileA(path.bytes, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailWithLastError(kLabelOpen, dosPath);
  }
  // A device name such as NUL or COM1 is no message file.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    FailFileOperation(kLabelOpen, dosPath, kDosAccessDenied);
  }
  return Attach(slot, handle, false, dosPath);
}

bool Win32Host::Refill(File& file) {
  OpenedFile& slot = static_cast<OpenedFile&>(file);
  DWORD got = 0;
  if (!ReadFile(slot.handle, slot.buffer, kFileBufferSize, &got, nullptr) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    FailWithLastError(kLabelRead, slot.dosPath);
  }
  slot.start = 0;
  slot.end = got;
  return got > 0;
}

void Win32Host::Flush(File& file) {
  OpenedFile& slot = static_cast<OpenedFile&>(file);
  const char* bytes = slot.buffer;
  DWORD count = static_cast<DWORD>(slot.end);
  // A short write is continued; one that writes nothing means the disk is full.
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(slot.handle, bytes, count, &written, nullptr)) {
      console_.FailWithError(kLabelWrite, slot.dosPath, slot.tempPath, GetLastError());
    }
    if (written == 0) {
      console_.Fail(kLabelWrite, slot.dosPath, kDosDiskFull, slot.tempPath, ERROR_DISK_FULL);
    }
    bytes += written;
    count -= written;
  }
  slot.end = 0;
}

void Win32Host::Seek(File& file, std::uint32_t offset) {
  OpenedFile& slot = static_cast<OpenedFile&>(file);
  if (slot.writing) {
    Flush(slot);
  }
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!SetFilePointerEx(slot.handle, position, nullptr, FILE_BEGIN)) {
    FailWithLastError(kLabelSeek, slot.dosPath);
  }
  slot.start = 0;
  slot.end = 0;
}

void Win32Host::Replace(OpenedFile& slot) {
  DWORD error = 0;
  {
    Win32TempFiles::Guard guard;
    if (MoveFileExW(slot.tempLongPath, slot.finalLongPath, MOVEFILE_REPLACE_EXISTING)) {
      Win32TempFiles::Remove(slot.tempEntry);
      slot.tempEntry = -1;
    } else {
      error = GetLastError();
    }
  }
  if (error != 0) {
    console_.FailWithError(kLabelReplace, slot.dosPath, slot.finalPath, error);
  }
}

void Win32Host::Close(File& file) {
  OpenedFile& slot = static_cast<OpenedFile&>(file);
  if (slot.writing) {
    Flush(slot);
    // Not hidden any more once it is the index file itself.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = slot.finalAttributes;
    if (!SetFileInformationByHandle(slot.handle, FileBasicInfo, &basic, sizeof basic)) {
      console_.FailWithError(kLabelReplace, slot.dosPath, slot.tempPath, GetLastError());
    }
  }
  HANDLE handle = slot.handle;
  slot.handle = INVALID_HANDLE_VALUE;
  slot.bytes = nullptr;
  if (!CloseHandle(handle)) {
    FailWithLastError(kLabelClose, slot.dosPath);
  }
  if (slot.writing) {
    Replace(slot);
  }
}

bool Win32Host::DeleteEmptyFile(TextView dosPath) {
  BoundedText<kWin32PathCapacity> path;
  CopyText(path, dosPath);
  // No sharing: while another process has the file open (a new article being written) the
  // open fails, and the file is indexed like one that has grown.
  HANDLE handle = ::CreateFileA(path.bytes, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      return false;
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      return true;  // gone already: passed over, as a file gone during the search is
    }
    FailWithLastError(kLabelDelete, dosPath);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    console_.FailWithError(kLabelDelete, dosPath, dosPath, error);
  }
  // Only an empty plain file goes: one grown since the search, or a link, stays.
  if (GetFileType(handle) != FILE_TYPE_DISK || info.nFileSizeHigh != 0 || info.nFileSizeLow != 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    CloseHandle(handle);
    FailFileOperation(kLabelDelete, dosPath, kDosAccessDenied);
  }
  // Deleted on this handle, so the file checked is the file that goes.
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    console_.FailWithError(kLabelDelete, dosPath, dosPath, error);
  }
  if (!CloseHandle(handle)) {
    FailWithLastError(kLabelDelete, dosPath);
  }
  return true;
}

bool Win32Host::FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) {
  int index = -1;
  for (int i = 0; i < kMaxSearches; ++i) {
    if (searches_[i].handle == INVALID_HANDLE_VALUE) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    FailFileOperation(kLabelSearch, pattern, kDosTooManyOpenFiles);
  }
  Search& slot = searches_[index];
  CopyText(slot.pattern, pattern);
  std::size_t length = Length(pattern);
  PathSplit split = SplitDosPath(pattern);
  CopyText(slot.wildcard, TextView(pattern.data + split.nameStart, length - split.nameStart));
  slot.mask = mask;
  HANDLE handle = FindFirstFileExA(slot.pattern.bytes, FindExInfoBasic, &slot.entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      search.slot = -1;
      return false;  // the directory holds nothing that matches
    }
    console_.FailWithError(kLabelSearch, pattern, pattern, error);
  }
  slot.handle = handle;
  slot.holdsEntry = true;
  search.slot = index;
  return FindNext(search);
}

void Win32Host::EndSearch(DirSearch& search) {
  Search& slot = searches_[search.slot];
  FindClose(slot.handle);
  slot.handle = INVALID_HANDLE_VALUE;
  search.slot = -1;
}

bool Win32Host::FindNext(DirSearch& search) {
  if (search.slot < 0) {
    return false;
  }
  Search& slot = searches_[search.slot];
  for (;;) {
    if (slot.holdsEntry) {
      slot.holdsEntry = false;
    } else if (!FindNextFileA(slot.handle, &slot.entry)) {
      DWORD error = GetLastError();
      EndSearch(search);
      if (error != ERROR_NO_MORE_FILES) {
        console_.FailWithError(kLabelSearch, slot.pattern, slot.pattern, error);
      }
      return false;
    }
    const char* name = slot.entry.cFileName;
    std::size_t nameLength = std::strlen(name);
    // The system also matches the pattern against the short 8.3 name ("*.art" finds
    // x.article as X~1.ART); the tool's own matcher on the long name decides, as on any
    // other system.
    if (IsDotOrDotDot(name) || nameLength > kEntryNameCapacity ||
        std::memchr(name, '\\', nameLength) != nullptr ||
        !MatchesWildcard(slot.wildcard, TextView(name, nameLength))) {
      continue;
    }
    std::uint8_t attributes =
        static_cast<std::uint8_t>(slot.entry.dwFileAttributes) & kDosAttributes;
    std::uint8_t special = attributes & (kAttributeHidden | kAttributeSystem | kAttributeDirectory);
    if ((special & ~slot.mask) != 0) {
      continue;
    }
    CopyText(search.name, TextView(name, nameLength));
    search.size =
        (static_cast<std::uint64_t>(slot.entry.nFileSizeHigh) << 32) | slot.entry.nFileSizeLow;
    search.attributes = attributes;
    return true;
  }
}

bool Win32Host::CountLines(TextView dosPath, std::uint64_t& lines) {
  BoundedText<kWin32PathCapacity> path;
  CopyText(path, dosPath);
  HANDLE handle = ::CreateFileA(path.bytes, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool read = GetFileType(handle) == FILE_TYPE_DISK;
  lines = 0;
  char buffer[kFileBufferSize];
  char last = '\n';
  DWORD got = 0;
  while (read && (read = ReadFile(handle, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    const char* end = buffer + got;
    const char* at = buffer;
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
      ++lines;
      ++at;
    }
    last = end[-1];
  }
  CloseHandle(handle);
  lines += last != '\n' ? 1 : 0;
  return read;
}

void Win32Host::CurrentDirectory(TextRef fullPath) {
  char path[kWin32PathCapacity];
  DWORD length = GetCurrentDirectoryA(sizeof path, path);
  if (length == 0) {
    FailWithLastError(kLabelCurrentDirectory, ".");
  }
  if (length >= sizeof path) {
    console_.FailWithError(kLabelCurrentDirectory, ".", ".", ERROR_FILENAME_EXCED_RANGE);
  }
  CopyText(fullPath, TextView(path, length));
  // The directory path is the tool's in upper case, whatever the system shows.
  UpperCase(fullPath);
}

}  // namespace

std::unique_ptr<Host> MakeWin32Host() {
  return std::make_unique<Win32Host>();
}

void PrepareProcess() {
  // File names reach the tool, and its texts the console, in the OEM code page, the code page
  // of every other text in the index.
  SetFileApisToOEM();
  Win32TempFiles::InstallCtrlHandler();
}

std::unique_ptr<Host> MakeSystemHost() {
  return MakeWin32Host();
}

}  // namespace wrnidx
