/*
 * Loads queued messages ahead of their indexing and reports how each load went. Place records what
 * the search found for a slot, and Load turns that record into an outcome, so a slot must be
 * placed before it is loaded. Where Load leaves an open file in the slot, Read and Close carry on
 * with its handle.
 */
#include "host/win32/slot_loader.h"

#include <bit>
#include <cwchar>

#include "host/win32/message_file.h"

namespace wrnidx {

int CoresOfRun() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
    return 1;
  }
  // One bit stands for each processor: a mask of binary 1011 gives 3. The call can succeed with a
  // mask of 0, as for a process with threads in several processor groups, and that counts as 1.
  const int count = std::popcount(static_cast<std::uintptr_t>(process));
  return count > 0 ? count : 1;
}

void Win32SlotLoader::Place(int index, const WidePath& directory, const wchar_t* name,
                            std::size_t length, std::uint64_t size, std::uint8_t attributes) {
  Entry& entry = entries_[index];
  entry.directory = &directory;
  // `length` must be below kWideNameCapacity, since the terminator goes in after the name.
  std::wmemcpy(entry.name, name, length);
  entry.name[length] = L'\0';
  entry.length = length;
  entry.size = size;
  entry.attributes = attributes;
}

void Win32SlotLoader::PathOf(int index, WidePath& path) const {
  const Entry& entry = entries_[index];
  AssignWide(path, entry.directory->chars, entry.directory->length);
  AppendComponent(path, entry.name, entry.length);
}

void Win32SlotLoader::Load(int index, ReadAheadSlot& slot) {
  if (entries_[index].size == 0) {
    slot.outcome = LoadOutcome::kEmpty;
    return;
  }
  WidePath path;
  PathOf(index, path);
  HANDLE handle = OpenMessageFile(path.chars);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A file deleted since the search is told apart from one that refuses to open: error 2 gives
    // kGone, error 5 gives kOpenFailed with the code kept in `met`.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      slot.outcome = LoadOutcome::kGone;
      return;
    }
    slot.met.Meet(MetAhead::Operation::kOpen, static_cast<int>(error));
    slot.outcome = LoadOutcome::kOpenFailed;
    return;
  }
  DWORD got = 0;
  DWORD error = 0;
  const bool read = ReadMessageFile(handle, slot.bytes, got, error);
  if (read && got == 0) {
    // Emptied since the search saw it: an empty file now, like one the search saw empty.
    CloseHandle(handle);
    slot.outcome = LoadOutcome::kEmpty;
    return;
  }
  // From here the slot holds the handle, even after a failed read. Such a read also ends as kRead,
  // with length 0, atEnd false and its error in `met`.
  slot.file = LoadedOfHandle(handle);
  if (!read) {
    slot.met.Meet(MetAhead::Operation::kRead, static_cast<int>(error));
  }
  slot.length = read ? got : 0;
  // A file gives a whole buffer unless it ends first; asking again would only tell its end.
  slot.atEnd = read && got < kFileBufferSize;
  slot.outcome = LoadOutcome::kRead;
}

bool Win32SlotLoader::Read(LoadedFile file, char* bytes, std::size_t& got, int& error) {
  DWORD read = 0;
  DWORD failure = 0;
  // `got` is set only on success and `error` only on failure.
  if (!ReadMessageFile(HandleOfLoaded(file), bytes, read, failure)) {
    error = static_cast<int>(failure);
    return false;
  }
  got = read;
  return true;
}

int Win32SlotLoader::Close(LoadedFile file) {
  return CloseHandle(HandleOfLoaded(file)) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace wrnidx
