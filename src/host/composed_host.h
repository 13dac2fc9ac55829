#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "host/failure_message.h"
#include "host/host.h"

namespace wrnidx {

// A host made of its parts, each doing one job: `Parts` holds the console, the path resolver
// (with the current directory), the directory searches and the file table, ends a run whose
// failure no system call reported (Fail, or FailSaying with the cause in its own words) or that
// cannot begin (FailToStart), and gives the system's clock and a file's line count. Both hosts
// are one of these.
template <typename Parts>
class ComposedHost final : public Host {
 public:
  template <typename... Arguments>
  explicit ComposedHost(Arguments&&... arguments) : parts_(std::forward<Arguments>(arguments)...) {}
  ~ComposedHost() override { parts_.console.Flush(); }

  // The host holds every buffer of the run. It is made with malloc, whose failure is a null
  // pointer, not an exception: with memory that tight there may be none left to throw one.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
  }
  static void operator delete(void* memory) noexcept { std::free(memory); }
  static void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

  void Print(TextView text) override { parts_.console.Print(text); }
  File& CreateFile(TextView dosPath) override { return parts_.files.Create(dosPath); }
  File& OpenFile(TextView dosPath) override { return parts_.files.Open(dosPath); }
  File& OpenFile(const DirSearch& search) override {
    if (File* file = parts_.files.TakeJobRan(search)) {
      return *file;
    }
    BoundedText<kPathCapacity> path;
    JoinPathOrFail(*this, path, parts_.searches.DirectoryOf(search), search.name, kLabelOpen,
                   kDosPathNotFound);
    return parts_.files.Open(path);
  }
  bool Refill(File& file) override { return parts_.files.Refill(file); }
  void Flush(File& file) override { parts_.files.Flush(file); }
  void Seek(File& file, std::uint32_t offset) override { parts_.files.Seek(file, offset); }
  void Close(File& file) override { parts_.files.Close(file); }
  bool DeleteEmptyFile(TextView dosPath) override { return parts_.files.DeleteEmptyFile(dosPath); }
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) override {
    return parts_.searches.FindFirst(pattern, mask, search);
  }
  bool FindNext(DirSearch& search) override { return parts_.searches.FindNext(search); }
  bool PeekNext(DirSearch& search, DirSearch& next) override {
    return parts_.searches.PeekNext(search, next);
  }
  void ExpectSearch(TextView pattern, std::uint8_t mask, FileJob& job, int context) override {
    parts_.searches.ExpectSearch(pattern, mask, job, context);
  }
  void ShowProgress() override { parts_.console.FlushIfLive(); }
  [[noreturn]] void FailToStart() override { parts_.FailToStart(); }
  void CurrentDirectory(TextRef fullPath) override { parts_.resolver.CurrentDirectory(fullPath); }
  [[noreturn]] void FailFileOperation(TextView label, TextView dosPath, int dosCode) override {
    parts_.Fail(label, dosPath, dosCode);
  }
  [[noreturn]] void FailPathTooLong(TextView label, TextView dosPath, int dosCode, TextView first,
                                    TextView second, std::size_t capacity) override {
    BoundedText<2 * kPathCapacity + 2> whole;
    JoinPath(whole, first, second);
    BoundedText<64> reason;
    WritePathTooLong(reason, capacity);
    parts_.FailSaying(label, dosPath, dosCode, whole, reason);
  }
  void Tell(TextView line) override { parts_.console.Tell(line); }
  bool TellsTerminal() override { return parts_.console.ErrorIsTerminal(); }
  std::uint64_t Microseconds() override { return parts_.Microseconds(); }
  bool CountLines(TextView dosPath, std::uint64_t& lines) override {
    return parts_.CountLines(dosPath, lines);
  }

 private:
  Parts parts_;
};

}  // namespace wrnidx
