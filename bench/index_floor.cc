// The least work a store reindex can do: every system call and output write the tool makes over
// a message store, and no parsing. Its time is the floor the tool's time is measured against.
//
// In the current directory, for the "*.FLD" directories and then the "*.GRP" ones: one list file
// per pass, one bag file per directory, and per message file (readdir order) a stat, an open, one
// read of up to 10240 bytes, a close, a list line and a bag line of the tool's lengths, and one
// progress mark. Its own file names never clobber the tool's.
//
//   wrnidx_floor [list line length] [bag line length]     (default 250 40)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_lines.h"

namespace {

using namespace floor_lines;

constexpr std::size_t kBufferSize = 10240;
constexpr std::size_t kPathCapacity = 4096;
constexpr char kLineEnd[] = "\r\n";
constexpr char kReIndexing[] = "ReIndexing ";

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "wrnidx_floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

// An output file written through its own fixed buffer, like the tool's three.
class BufferedFile {
 public:
  void Open(int fd) {
    fd_ = fd;
    used_ = 0;
  }
  void Write(const char* bytes, std::size_t count) {
    if (used_ + count > kBufferSize) {
      Flush();
    }
    if (count > kBufferSize) {
      WriteAll(bytes, count);
      return;
    }
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
  }
  void Write(const char* text) { Write(text, std::strlen(text)); }
  void Flush() {
    WriteAll(buffer_, used_);
    used_ = 0;
  }

 private:
  void WriteAll(const char* bytes, std::size_t count) {
    while (count > 0) {
      ssize_t written = ::write(fd_, bytes, count);
      if (written < 0) {
        Fail("write", "output");
      }
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
  }
  int fd_ = -1;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

bool EndsWithNoCase(const char* name, const char* suffix) {
  std::size_t nameLength = std::strlen(name);
  std::size_t suffixLength = std::strlen(suffix);
  return nameLength > suffixLength && strcasecmp(name + nameLength - suffixLength, suffix) == 0;
}

bool IsDirectory(int parentFd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
    return entry->d_type == DT_DIR;
  }
  struct stat status;
  return ::fstatat(parentFd, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

bool ContainsNoCase(const char* text, const char* word) {
  return strcasestr(text, word) != nullptr;
}

void IndexDirectory(int storeFd, const char* storePath, const char* name, bool folder,
                    const Lengths& lengths, BufferedFile& list, BufferedFile& bag,
                    BufferedFile& console) {
  char path[kPathCapacity];
  if (std::snprintf(path, sizeof path, "%s/%s", storePath, name) >= static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    Fail("open", name);
  }
  console.Write(kLineEnd);
  console.Write(kReIndexing);
  console.Write(path);
  console.Write(kLineEnd);

  DIR* directory = ::fdopendir(::openat(storeFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory == nullptr) {
    Fail("open", path);
  }
  int directoryFd = ::dirfd(directory);
  int bagFd = ::openat(directoryFd, folder ? "FLOOR-FOLDER.BAG" : "FLOOR-NEWSGRP.BAG",
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (bagFd < 0) {
    Fail("create bag in", path);
  }
  bag.Open(bagFd);
  char count[16];
  std::snprintf(count, sizeof count, "%10u\r\n", 0u);
  bag.Write(count);

  bool msgFiles = ContainsNoCase(path, "OUTBOX") || (folder && ContainsNoCase(path, "DRAFTS"));
  const char* suffix = msgFiles ? ".msg" : ".art";
  static char readBuffer[kBufferSize];
  char listLine[kLineCapacity];
  char bagLine[kLineCapacity];
  unsigned messages = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (!EndsWithNoCase(entry->d_name, suffix)) {
      continue;
    }
    struct stat status;
    if (::fstatat(directoryFd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size == 0) {
      continue;
    }
    int fd = ::openat(directoryFd, entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail("open", entry->d_name);
    }
    if (::read(fd, readBuffer, kBufferSize) < 0) {
      Fail("read", entry->d_name);
    }
    ::close(fd);
    console.Write(".", 1);
    FillLine(listLine, lengths.list, entry->d_name);
    list.Write(listLine, lengths.list);
    FillLine(bagLine, lengths.bag, entry->d_name);
    bag.Write(bagLine, lengths.bag);
    ++messages;
  }
  bag.Flush();
  // The count at the front is rewritten once the directory is done, as the tool does.
  std::snprintf(count, sizeof count, "%10u", messages);
  if (::lseek(bagFd, 0, SEEK_SET) < 0 || ::write(bagFd, count, 10) != 10) {
    Fail("rewrite count in", path);
  }
  ::close(bagFd);
  ::closedir(directory);
}

}  // namespace

int main(int argc, char** argv) {
  Lengths lengths = LengthsOf(argc, argv);
  static char storePath[kPathCapacity];
  if (::getcwd(storePath, sizeof storePath) == nullptr) {
    Fail("getcwd", ".");
  }
  int storeFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (storeFd < 0) {
    Fail("open", storePath);
  }
  // The three buffers are made once, as the tool's are.
  static BufferedFile console;
  static BufferedFile list;
  static BufferedFile bag;
  console.Open(1);
  struct Pass {
    const char* listName;
    const char* suffix;
    bool folder;
  };
  const Pass kPasses[] = {{"FLOOR-LISTFOLD.DAT", ".FLD", true},
                          {"FLOOR-LISTNEWS.DAT", ".GRP", false}};
  for (const Pass& pass : kPasses) {
    int listFd = ::openat(storeFd, pass.listName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (listFd < 0) {
      Fail("create", pass.listName);
    }
    list.Open(listFd);
    // A directory stream of its own: a duplicate would share the first pass's read position.
    DIR* store = ::fdopendir(::openat(storeFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (store == nullptr) {
      Fail("read directory", storePath);
    }
    while (const dirent* entry = ::readdir(store)) {
      if (EndsWithNoCase(entry->d_name, pass.suffix) && IsDirectory(storeFd, entry)) {
        IndexDirectory(storeFd, storePath, entry->d_name, pass.folder, lengths, list, bag, console);
      }
    }
    ::closedir(store);
    list.Flush();
    ::close(listFd);
  }
  console.Flush();
  return 0;
}
