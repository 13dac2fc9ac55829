#pragma once

#include <sys/types.h>

#include <cstddef>

#include "host/dos_path.h"
#include "host/entry_filter.h"
#include "host/posix/console.h"
#include "host/posix/shared_directories.h"
#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// A host name and its terminator.
inline constexpr std::size_t kHostNameCapacity = 256;

// An open directory: the descriptor stays the resolver's, and so does its host path, which
// holds until the next directory is resolved.
struct ResolvedDirectory {
  int fd = -1;
  DirectoryIdentity identity;
  TextView hostPath = "";
};

// The directory that holds the last name of a path, and that name as the host spells it.
struct ResolvedPath {
  ResolvedDirectory directory;
  char name[kHostNameCapacity];
  // What an lstat of the name gave on the way, when one was made and found it.
  bool statted = false;
  struct stat info = {};
};

// Appends "/" and `name` to a host path, the "/" only where the path does not end in one
// already: "/" and "LISTFOLD.DAT" give "/LISTFOLD.DAT".
inline void AppendHostName(TextRef hostPath, TextView name, std::size_t nameLength) {
  std::size_t length = Length(hostPath);
  if (length == 0 || hostPath.data[length - 1] != '/') {
    length = AppendText(hostPath, length, "/", 1);
  }
  AppendText(hostPath, length, name, nameLength);
}

// Maps DOS paths onto the host by components. A component names the entry that a running
// search of that directory last returned for it (so Inbox.fld and INBOX.FLD stay apart), else
// the entry of exactly that name, else the first whose name differs only in a..z case. The
// directory of the last path is kept open, so the files of one directory are reached with one
// openat each however large the directory is; a directory a search has listed ahead is taken
// from `directories` instead of being opened again, and the one kept is let go of there, where
// a temporary file being written in it may hold it still. A symlink among the directories is
// followed only where its owner owns the directory it leads to (see OpenEntry). A component that
// cannot be reached ends the run with `label` and the whole path.
class PathResolver {
 public:
  static constexpr int kMaxSearches = kMaxDirectorySearches;

  PathResolver(SystemCalls& calls, SharedDirectories& directories, PosixConsole& console);
  ~PathResolver();
  PathResolver(const PathResolver&) = delete;
  PathResolver& operator=(const PathResolver&) = delete;

  // The current directory in DOS spelling, or a failure if it cannot be read.
  void CurrentDirectory(TextRef fullPath);
  // The current directory as opened for the run (-1 where it could not be), and its host path.
  int CurrentFd() const { return currentFd_; }
  TextView CurrentHostPath() const { return currentHostPath_; }
  // The first `length` characters of `dosPath` name a directory: it, opened. A part that
  // keeps the descriptor for longer holds it in `directories` (Hold).
  ResolvedDirectory ResolveDirectory(TextView dosPath, std::size_t length, TextView label);
  // The directory part of `dosPath`, opened, and its last name on the host.
  void ResolvePath(TextView dosPath, TextView label, ResolvedPath& resolved);

  // `dosPath` spelled as a host path, for messages: the directory part as resolved last where
  // it is that one; where it is part of the current directory's path, that parent, or the
  // current directory itself when it is cut inside a name; else component by component as
  // written.
  void HostPathOf(TextView dosPath, TextRef hostPath) const;

  // Search `search` of `directory` has returned `name`: later paths mean that entry by it.
  void NoteReturned(int search, const DirectoryIdentity& directory, const char* name,
                    std::size_t length, bool isDirectory);
  void ForgetSearch(int search);

 private:
  struct Returned {
    bool valid = false;
    DirectoryIdentity directory;
    char name[kHostNameCapacity] = {};
  };

  // REQUIRES: length < kHostNameCapacity. True, with `found` filled, when it took the name
  // after an lstat found it. A directory that cannot be looked at ends the run with `label`.
  bool ResolveComponent(const ResolvedDirectory& parent, const char* component, std::size_t length,
                        char (&name)[kHostNameCapacity], struct stat& found, TextView label,
                        TextView dosPath);
  [[noreturn]] void FailAtComponent(TextView label, TextView dosPath,
                                    const ResolvedDirectory& parent, const char* name, int error);
  // The host path of a current directory that getcwd cannot give, as far as the kernel knows it.
  void NameLostCurrentDirectory();
  DirectoryIdentity IdentityOf(int fd, TextView label, TextView dosPath);
  void ForgetDirectory();

  SystemCalls& calls_;
  SharedDirectories& directories_;
  PosixConsole& console_;
  int currentFd_ = -1;
  int rootFd_ = -1;
  DirectoryIdentity currentIdentity_;
  DirectoryIdentity rootIdentity_;
  int currentError_ = 0;
  int rootError_ = 0;
  BoundedText<kDosPathCapacity> currentDosPath_;
  BoundedText<kCurrentPathCapacity> currentHostPath_;

  // The directory of the last resolved path.
  bool cachedValid_ = false;
  ResolvedDirectory cached_;
  BoundedText<kDosPathCapacity> cachedDosPath_;
  BoundedText<kHostPathCapacity> cachedHostPath_;

  Returned returned_[kMaxSearches];
};

}  // namespace wrnidx
