#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The host on a POSIX system. DOS paths are mapped onto the host by components: a component
// names the entry a search of that directory last returned for it (so Inbox.fld and INBOX.FLD
// stay apart), else the entry of exactly that name, else the first whose name differs only in
// a..z case. The directory of the last path is kept open, so a message is reached with one
// openat however large its directory is.
class PosixHost final : public Host {
 public:
  PosixHost();
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  void Print(TextView text) override;
  void FlushConsole();

  FileId CreateFile(TextView dosPath, FileBuffer& buffer) override;
  FileId OpenFile(TextView dosPath, FileBuffer& buffer) override;
  void Write(FileId file, const char* bytes, std::size_t count) override;
  std::size_t Read(FileId file, char* bytes, std::size_t count) override;
  void Seek(FileId file, std::uint32_t offset) override;
  void Close(FileId file) override;
  bool DeleteEmptyFile(TextView dosPath) override;
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search) override;
  bool FindNext(DirSearch& search) override;
  void CurrentDirectory(TextRef fullPath) override;
  [[noreturn]] void FailFileOperation(TextView label, TextView dosPath, int dosCode) override;

 private:
  static constexpr std::size_t kDosPathCapacity = 4096 + 8;
  static constexpr std::size_t kMaxOpenFiles = 4;
  static constexpr std::size_t kMaxSearches = 4;
  static constexpr std::size_t kNameCapacity = 256;  // a host name and its terminator

  struct OpenFileSlot {
    int fd = -1;
    FileBuffer* buffer = nullptr;
    bool writing = false;
    BoundedText<kDosPathCapacity> dosPath;
  };
  struct DirectoryIdentity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  struct SearchSlot {
    void* dir = nullptr;  // DIR*
    int dirFd = -1;
    DirectoryIdentity directory;
    std::uint8_t mask = 0;
    BoundedText<kEntryNameCapacity + 1> wildcard;
    BoundedText<kDosPathCapacity> pattern;
    char lastName[kNameCapacity] = {};
  };
  // A resolved path: the open directory that holds its last component, and that component's
  // name on the host.
  struct Resolved {
    int parentFd;
    char name[kNameCapacity];
  };

  void Resolve(TextView dosPath, TextView label, Resolved& resolved);
  int ResolveDirectory(TextView dosPath, std::size_t length, TextView label, TextView fullPath);
  // REQUIRES: length < kNameCapacity. `parent` names the directory that `parentFd` is open on.
  void ResolveComponent(int parentFd, const DirectoryIdentity& parent, const char* component,
                        std::size_t length, char (&name)[kNameCapacity]);
  DirectoryIdentity IdentityOf(int fd, TextView label, TextView fullPath);
  void ForgetDirectory();
  FileId TakeFileSlot(TextView label, TextView dosPath);
  void AttachFile(FileId id, int fd, FileBuffer& buffer, bool writing, TextView dosPath);
  void FlushFile(OpenFileSlot& slot);
  [[noreturn]] void FailWithErrno(TextView label, TextView dosPath, int error,
                                  bool inDirectoryPart);

  int currentFd_ = -1;
  int rootFd_ = -1;
  BoundedText<kDosPathCapacity> currentDosPath_;
  int currentError_ = 0;

  // The directory of the last resolved path.
  bool cachedValid_ = false;
  int cachedFd_ = -1;
  DirectoryIdentity cachedIdentity_;
  BoundedText<kDosPathCapacity> cachedDosPath_;

  OpenFileSlot files_[kMaxOpenFiles];
  SearchSlot searches_[kMaxSearches];

  static constexpr std::size_t kConsoleBufferSize = 4096;
  char console_[kConsoleBufferSize];
  std::size_t consoleUsed_ = 0;
  bool consoleIsTerminal_ = false;
};

}  // namespace wrnidx
