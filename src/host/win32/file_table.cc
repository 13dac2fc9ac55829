#include "host/win32/file_table.h"

#include <cwchar>

#include "host/failure_message.h"
#include "host/line_count.h"
#include "host/temporary_name.h"
#include "host/win32/temp_files.h"

namespace wrnidx {

Win32FileTable::Win32FileTable(Win32PathResolver& resolver, Win32DirectorySearches& searches,
                               Win32Console& console)
    : resolver_(resolver), searches_(searches), console_(console) {
  MakeJobRanSlot(jobFile_);
}

Win32FileTable::OpenFile& Win32FileTable::TakeSlot(TextView label, TextView dosPath) {
  if (OpenFile* slot = FindFreeSlot(files_)) {
    return *slot;
  }
  WidePath systemPath;
  resolver_.SystemPathOf(dosPath, systemPath);
  console_.Fail(label, dosPath, kDosTooManyOpenFiles, systemPath.chars, ERROR_TOO_MANY_OPEN_FILES);
}

bool Win32FileTable::FindExisting(const WidePath& path, WIN32_FIND_DATAW& existing) {
  HANDLE found =
      FindFirstFileExW(path.chars, FindExInfoBasic, &existing, FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(found);
  return true;
}

File& Win32FileTable::Create(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelCreate, dosPath);
  resolver_.ResolvePath(dosPath, kLabelCreate, slot.path);
  std::size_t nameStart = LastBackslash(slot.path) + 1;
  WIN32_FIND_DATAW existing;
  bool replaces = FindExisting(slot.path, existing);
  if (replaces) {
    // DOS does not open a read-only file for writing; neither is one replaced here, nor a
    // directory or a link.
    if ((existing.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      console_.FailSaying(kLabelCreate, dosPath, kDosAccessDenied, slot.path.chars,
                          "a link stands there and is not replaced");
    }
    if ((existing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      console_.FailSaying(kLabelCreate, dosPath, kDosAccessDenied, slot.path.chars,
                          kDirectoryNotReplaced);
    }
    if ((existing.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      console_.FailSaying(kLabelCreate, dosPath, kDosAccessDenied, slot.path.chars,
                          kReadOnlyNotReplaced);
    }
    // The replacement takes the name of the file it replaces, letter case and all.
    TruncateWide(slot.path, nameStart);
    AppendWide(slot.path, existing.cFileName, std::wcslen(existing.cFileName));
  } else if (DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    console_.FailWithError(kLabelCreate, dosPath, slot.path.chars, error);
  }
  WidePath directory;
  AssignWide(directory, slot.path.chars, nameStart - 1);

  // Hidden, so no search of the tool sees it, and never a name the message patterns match.
  wchar_t tempName[kEntryNameCapacity + 32];
  std::size_t tempLength =
      MakeTemporaryName(slot.path.chars + nameStart, slot.path.length - nameStart,
                        static_cast<std::uint32_t>(GetCurrentProcessId()), tempName,
                        sizeof tempName / sizeof tempName[0]);
  AssignWide(slot.tempPath, directory.chars, directory.length);
  if (tempLength == 0 || !AppendComponent(slot.tempPath, tempName, tempLength)) {
    console_.Fail(kLabelCreate, dosPath, kDosPathNotFound, slot.path.chars,
                  ERROR_FILENAME_EXCED_RANGE);
  }
  // The new index file keeps the attributes of the one it replaces; 0 would mean "unchanged".
  DWORD kept = replaces
                   ? existing.dwFileAttributes &
                         (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
                   : FILE_ATTRIBUTE_ARCHIVE;
  slot.finalAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;

  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_TOO_MANY_OPEN_FILES;
  // A leftover of an earlier process of this number is in the way once at most.
  for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    if (attempt > 0) {
      if (error != ERROR_FILE_EXISTS) {
        break;
      }
      Win32TempFiles::RemoveEarlierOfThisNumber(slot.tempPath);
    }
    // Registered before it exists, so that no moment leaves it behind unknown.
    Win32TempFiles::Guard guard;
    slot.tempEntry = Win32TempFiles::Add(slot.tempPath);
    if (slot.tempEntry >= 0) {
      // Shared for deleting, so that a failure or Ctrl-C can remove it while it is open.
      handle = CreateFileW(slot.tempPath.chars, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      error = GetLastError();
      if (handle == INVALID_HANDLE_VALUE) {
        Win32TempFiles::Remove(slot.tempEntry);
        slot.tempEntry = -1;
      }
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    console_.FailWithError(kLabelCreate, dosPath, slot.tempPath.chars, error);
  }
  OccupySlot(slot, true, dosPath);
  slot.bytes = slot.gathered;
  slot.windowAt = 0;
  slot.handle = handle;
  return slot;
}

File& Win32FileTable::Open(TextView dosPath) {
  OpenFile& slot = TakeSlot(kLabelOpen, dosPath);
  ReadAheadSlot* ahead = searches_.TakeReadAhead(dosPath);
  LoadedFile taken = kNoFile;
  const HandOver handOver = TakeOverLoaded(slot, ahead, dosPath, taken);
  if (handOver == HandOver::kOpenFailed) {
    searches_.PathOfReadAhead(slot.path);
    FailMetAhead(ahead->met, dosPath, slot.path);
  }
  if (handOver == HandOver::kTaken) {
    searches_.PathOfReadAhead(slot.path);
    slot.handle = HandleOfLoaded(taken);
    return slot;
  }
  resolver_.ResolvePath(dosPath, kLabelOpen, slot.path);
  HANDLE handle = OpenMessageFile(slot.path.chars);
  if (handle == INVALID_HANDLE_VALUE) {
    console_.FailWithError(kLabelOpen, dosPath, slot.path.chars, GetLastError());
  }
  OccupySlot(slot, false, dosPath);
  slot.handle = handle;
  return slot;
}

void Win32FileTable::FailMetAhead(const MetAhead& met, TextView dosPath, const WidePath& path) {
  console_.FailWithError(LabelOf(met), dosPath, path.chars, static_cast<DWORD>(met.error));
}

File* Win32FileTable::TakeJobRan(const DirSearch& search) {
  const ReadAheadSlot* ahead = searches_.JobRanReturned(search);
  if (ahead == nullptr || jobFile_.inUse) {
    return nullptr;
  }
  if (TakeOverJobRan(jobFile_, *ahead, searches_.DirectoryOf(search))) {
    searches_.PathOfReadAhead(jobFile_.path);
  }
  return &jobFile_;
}

bool Win32FileTable::Refill(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (const MetAhead* met = MetAtRefill(slot)) {
    FailMetAhead(*met, slot.dosPath, slot.path);
  }
  if (RefillEnds(slot)) {
    return false;
  }
  DWORD got = 0;
  DWORD error = 0;
  if (!ReadMessageFile(slot.handle, slot.buffer, got, error)) {
    console_.FailWithError(kLabelRead, slot.dosPath, slot.path.chars, error);
  }
  slot.start = 0;
  slot.end = got;
  return got > 0;
}

void Win32FileTable::Flush(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (!MoveWindowOn(slot, kGatheredBytes)) {
    WriteOut(slot);
  }
}

void Win32FileTable::WriteOut(OpenFile& slot) {
  const char* bytes = slot.gathered;
  DWORD count = static_cast<DWORD>(slot.windowAt + slot.end);
  // A short write is continued; one that writes nothing means the disk is full.
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(slot.handle, bytes, count, &written, nullptr)) {
      console_.FailWithError(kLabelWrite, slot.dosPath, slot.tempPath.chars, GetLastError());
    }
    if (written == 0) {
      console_.Fail(kLabelWrite, slot.dosPath, kDosDiskFull, slot.tempPath.chars, ERROR_DISK_FULL);
    }
    bytes += written;
    count -= written;
  }
  slot.windowAt = 0;
  slot.bytes = slot.gathered;
  slot.end = 0;
}

void Win32FileTable::Seek(File& file, std::uint32_t offset) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (slot.writing) {
    WriteOut(slot);
  }
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!SetFilePointerEx(slot.handle, position, nullptr, FILE_BEGIN)) {
    console_.FailWithError(kLabelSeek, slot.dosPath,
                           slot.writing ? slot.tempPath.chars : slot.path.chars, GetLastError());
  }
  slot.start = 0;
  slot.end = 0;
}

void Win32FileTable::Replace(OpenFile& slot) {
  DWORD error = 0;
  {
    Win32TempFiles::Guard guard;
    if (MoveFileExW(slot.tempPath.chars, slot.path.chars, MOVEFILE_REPLACE_EXISTING)) {
      Win32TempFiles::Remove(slot.tempEntry);
      slot.tempEntry = -1;
    } else {
      error = GetLastError();
    }
  }
  if (error != 0) {
    console_.FailWithError(kLabelReplace, slot.dosPath, slot.path.chars, error);
  }
}

void Win32FileTable::FailAtClose(FileSlot& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  FailMetAhead(slot.metAhead, slot.dosPath, slot.path);
}

void Win32FileTable::CloseFile(File& file) {
  OpenFile& slot = static_cast<OpenFile&>(file);
  if (slot.writing) {
    WriteOut(slot);
    // Not hidden any more once it is the index file itself.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = slot.finalAttributes;
    if (!SetFileInformationByHandle(slot.handle, FileBasicInfo, &basic, sizeof basic)) {
      console_.FailWithError(kLabelReplace, slot.dosPath, slot.tempPath.chars, GetLastError());
    }
  }
  HANDLE handle = slot.handle;
  slot.handle = INVALID_HANDLE_VALUE;
  FreeSlot(slot);
  if (!CloseHandle(handle)) {
    console_.FailWithError(kLabelClose, slot.dosPath,
                           slot.writing ? slot.tempPath.chars : slot.path.chars, GetLastError());
  }
  if (slot.writing) {
    Replace(slot);
  }
}

bool Win32FileTable::DeleteEmptyFile(TextView dosPath) {
  resolver_.ResolvePath(dosPath, kLabelDelete, deletePath_);
  const wchar_t* path = deletePath_.chars;
  // No sharing: while another process has the file open (a new article being written) the
  // open fails, and the file is indexed like one that has grown.
  HANDLE handle = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      return false;
    }
    if (error == ERROR_FILE_NOT_FOUND) {
      return true;  // gone already: passed over, as a file gone during the search is
    }
    console_.FailWithError(kLabelDelete, dosPath, path, error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    console_.FailWithError(kLabelDelete, dosPath, path, error);
  }
  // Only an empty plain file goes: one grown since the search, or a link, stays.
  if (GetFileType(handle) != FILE_TYPE_DISK || info.nFileSizeHigh != 0 || info.nFileSizeLow != 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    CloseHandle(handle);
    // The tool's own rule, not the system's refusal: standard error says so.
    console_.FailSaying(kLabelDelete, dosPath, kDosAccessDenied, path, kReadOnlyNotDeleted);
  }
  // Deleted on this handle, so the file checked is the file that goes.
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    console_.FailWithError(kLabelDelete, dosPath, path, error);
  }
  if (!CloseHandle(handle)) {
    console_.FailWithError(kLabelDelete, dosPath, path, GetLastError());
  }
  return true;
}

bool Win32FileTable::CountLines(TextView dosPath, std::uint64_t& lines) {
  WidePath path;
  resolver_.SystemPathOf(dosPath, path);
  HANDLE handle = OpenMessageFile(path.chars);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool read = GetFileType(handle) == FILE_TYPE_DISK;
  LineCount count;
  char buffer[kFileBufferSize];
  DWORD got = 0;
  while (read && (read = ReadFile(handle, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    count.Add(buffer, got);
  }
  CloseHandle(handle);
  lines = count.Lines();
  return read;
}

}  // namespace wrnidx
