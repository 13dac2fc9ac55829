// The least work a store reindex can do on Windows: the Win32 calls the tool makes over a
// message store, and no parsing. Its time is the floor the Windows build is measured against.
//
// In the current directory, for the "*.FLD" directories and then the "*.GRP" ones: one list
// file per pass, one bag file per directory, and per message file (in the order the search
// gives) a CreateFileW, one ReadFile of up to 10240 bytes and a CloseHandle, a list line and a
// bag line of the tool's lengths, and one progress mark. The search gives each entry's size,
// so an empty file is passed over without a call. Its own file names never clobber the tool's.
//
//   wrnidx_floor.exe [list line length] [bag line length]     (default 250 40)

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "floor_lines.h"

namespace {

using namespace floor_lines;

constexpr DWORD kBufferSize = 10240;
constexpr std::size_t kPathCapacity = 4096;

[[noreturn]] void Fail(const char* what, const wchar_t* name) {
  std::fprintf(stderr, "wrnidx_floor: %s %ls: error %lu\n", what, name, GetLastError());
  std::exit(1);
}

// An output handle written through one fixed buffer, like each of the tool's three.
class Output {
 public:
  void Attach(HANDLE handle) {
    handle_ = handle;
    used_ = 0;
  }
  void Put(const char* bytes, std::size_t count) {
    if (used_ + count > kBufferSize) {
      Drain();
    }
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Drain() {
    DWORD written = 0;
    if (used_ > 0 && !WriteFile(handle_, buffer_, static_cast<DWORD>(used_), &written, nullptr)) {
      Fail("write", L"output");
    }
    used_ = 0;
  }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

bool EndsWithNoCase(const wchar_t* name, const wchar_t* suffix) {
  std::size_t nameLength = std::wcslen(name);
  std::size_t suffixLength = std::wcslen(suffix);
  return nameLength > suffixLength && _wcsicmp(name + nameLength - suffixLength, suffix) == 0;
}

HANDLE CreateForWriting(const wchar_t* path) {
  HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail("create", path);
  }
  return handle;
}

void IndexDirectory(const wchar_t* store, const wchar_t* name, bool folder, const Lengths& lengths,
                    Output& list, Output& bag, Output& console) {
  wchar_t directory[kPathCapacity];
  std::swprintf(directory, kPathCapacity, L"%ls\\%ls", store, name);
  char shown[kPathCapacity];
  WideCharToMultiByte(CP_OEMCP, 0, directory + 4, -1, shown, sizeof shown, "?", nullptr);
  console.Put("\r\nReIndexing ");
  console.Put(shown);
  console.Put("\r\n");

  wchar_t path[kPathCapacity];
  std::swprintf(path, kPathCapacity, L"%ls\\%ls", directory,
                folder ? L"FLOOR-FOLDER.BAG" : L"FLOOR-NEWSGRP.BAG");
  bag.Attach(CreateForWriting(path));
  char count[16];
  std::snprintf(count, sizeof count, "%10u\r\n", 0u);
  bag.Put(count);

  bool msgFiles = wcsstr(_wcsupr(std::wcscpy(path, directory)), L"OUTBOX") != nullptr ||
                  (folder && wcsstr(path, L"DRAFTS") != nullptr);
  std::swprintf(path, kPathCapacity, L"%ls\\%ls", directory, msgFiles ? L"*.msg" : L"*.art");
  static char readBuffer[kBufferSize];
  char listLine[kLineCapacity];
  char bagLine[kLineCapacity];
  unsigned messages = 0;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (entry.nFileSizeLow == 0 && entry.nFileSizeHigh == 0)) {
      continue;
    }
    std::swprintf(path, kPathCapacity, L"%ls\\%ls", directory, entry.cFileName);
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || !ReadFile(file, readBuffer, kBufferSize, &got, nullptr)) {
      Fail("read", path);
    }
    CloseHandle(file);
    console.Put(".", 1);
    FillLine(listLine, lengths.list, entry.cFileName);
    list.Put(listLine, lengths.list);
    FillLine(bagLine, lengths.bag, entry.cFileName);
    bag.Put(bagLine, lengths.bag);
    ++messages;
  }
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
  }
  bag.Drain();
  // The count at the front is rewritten once the directory is done, as the tool does.
  std::snprintf(count, sizeof count, "%10u", messages);
  LARGE_INTEGER start = {};
  DWORD written = 0;
  if (!SetFilePointerEx(bag.handle(), start, nullptr, FILE_BEGIN) ||
      !WriteFile(bag.handle(), count, 10, &written, nullptr)) {
    Fail("rewrite the count in", directory);
  }
  CloseHandle(bag.handle());
}

}  // namespace

int main(int argc, char** argv) {
  Lengths lengths = LengthsOf(argc, argv);
  // The store by its long path, as the tool opens every file.
  static wchar_t current[kPathCapacity];
  static wchar_t store[kPathCapacity];
  if (GetCurrentDirectoryW(kPathCapacity, current) == 0) {
    Fail("read the current directory", L".");
  }
  std::swprintf(store, kPathCapacity, L"\\\\?\\%ls", current);
  // The three buffers are made once, as the tool's are.
  static Output console;
  static Output list;
  static Output bag;
  console.Attach(GetStdHandle(STD_OUTPUT_HANDLE));
  struct Pass {
    const wchar_t* listName;
    const wchar_t* pattern;
    bool folder;
  };
  const Pass kPasses[] = {{L"FLOOR-LISTFOLD.DAT", L"*.FLD", true},
                          {L"FLOOR-LISTNEWS.DAT", L"*.GRP", false}};
  for (const Pass& pass : kPasses) {
    wchar_t path[kPathCapacity];
    std::swprintf(path, kPathCapacity, L"%ls\\%ls", store, pass.listName);
    list.Attach(CreateForWriting(path));
    std::swprintf(path, kPathCapacity, L"%ls\\%ls", store, pass.pattern);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          EndsWithNoCase(entry.cFileName, pass.pattern + 1)) {
        IndexDirectory(store, entry.cFileName, pass.folder, lengths, list, bag, console);
      }
    }
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
    }
    list.Drain();
    CloseHandle(list.handle());
  }
  console.Drain();
  return 0;
}
