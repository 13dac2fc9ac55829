// End-to-end tests of what the tool tells on standard error: the real cause of a failure in
// the host's terms, a run outside a message store, a rejected word, and the summary line a
// terminal gets. Standard output stays as it is; each test checks it too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBanner =
    "Wrenpost Reindexer\r\nMessage store index rebuilder, Ver. 1.10\r\n\r\n";
// A child that could not set itself up as the test wants exits with this status.
constexpr int kChildCannot = 125;
// A child that could not make the store its root exits with one of these: each tells why.
constexpr int kNoMountNamespace = 121;
constexpr int kRootIsNoMountPoint = 122;
constexpr int kCannotBind = 123;
constexpr int kCannotChroot = 124;

std::size_t ListLinesOf(const std::string& bytes) {
  std::size_t lines = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

// Takes away from root, for the tool about to be started, what lets it bypass the permission
// bits of files and directories, so that a mode 000 directory stops it as it stops a user.
// Runs in the child before exec; a child that cannot do it exits with kChildCannot.
void DropPermissionOverride() {
  if (geteuid() != 0) {
    return;
  }
  const int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    _exit(kChildCannot);
  }
  for (int capability : kOverrides) {
    // Gone from the bounding set, exec does not give it back to root.
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      _exit(kChildCannot);
    }
    data[0].inheritable &= ~(1u << capability);
    data[0].effective &= ~(1u << capability);
    data[0].permitted &= ~(1u << capability);
  }
  if (syscall(SYS_capset, &header, data) != 0) {
    _exit(kChildCannot);
  }
}

// The directory cases a user meets: one root would read and write all the same.
TEST(FailFileOperation, StandardErrorTellsADirectoryThatCannotBeReadFromOneNotWritable) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: Windows has no permission bits beyond read-only";
  }
  struct Case {
    mode_t mode;
    std::string told;  // after the directory's host path
  };
  const Case kCases[] = {
      {0000, "wrnidx: cannot read the directory @: Permission denied\n"},
      {0333, "wrnidx: cannot read the directory @: Permission denied\n"},
      {0555, "wrnidx: cannot write in the directory @: Permission denied\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    TempStore store;
    store.WriteFile("A.FLD/1.art", Message("1@x"));
    store.WriteFile("DRAFTS.FLD/1.msg", Message("2@x"));
    store.SetMode("DRAFTS.FLD", c.mode);
    // The directory search gives the two folders in the order of the file system.
    RunningTool running = store.StartTool({}, ToolOutput::kCaptured, DropPermissionOverride);
    ToolRun run = FinishTool(running);
    store.SetMode("DRAFTS.FLD", 0755);
    if (run.exitStatus == kChildCannot) {
      GTEST_SKIP() << "root's permission override cannot be dropped here";
    }

    EXPECT_EQ(run.exitStatus, 1);
    std::string told = c.told;
    told.replace(told.find('@'), 1, store.PathOf("DRAFTS.FLD"));
    EXPECT_BYTES_EQ(run.err, told);
    std::string failure = "\r\nReIndexing " + store.DosPath("DRAFTS.FLD") +
                          "\r\nCannot create file : " + store.DosPath("DRAFTS.FLD/FOLDER.BAG") +
                          ". Dos Error Code 5\r\n";
    ASSERT_GE(run.out.size(), failure.size()) << Visible(run.out);
    EXPECT_BYTES_EQ(run.out.substr(run.out.size() - failure.size()), failure);
    EXPECT_FALSE(store.Exists("LISTFOLD.DAT"));
  }
}

TEST(FailFileOperation, StandardErrorTellsWhatStandsInTheIndexFilesPlace) {
  enum class Blocker { kDirectory, kSymlink, kDanglingSymlink, kFifo, kReadOnly };
  struct Case {
    std::string blocked;  // store-relative path of the index file
    Blocker blocker;
    std::string reason;
  };
  const Case kCases[] = {
      {"LISTFOLD.DAT", Blocker::kDirectory, "a directory stands there and is not replaced"},
      {"INBOX.FLD/FOLDER.BAG", Blocker::kDirectory, "a directory stands there and is not replaced"},
      {"LISTFOLD.DAT", Blocker::kSymlink, "a symbolic link stands there and is not replaced"},
      {"INBOX.FLD/FOLDER.BAG", Blocker::kDanglingSymlink,
       "a symbolic link stands there and is not replaced"},
      {"LISTFOLD.DAT", Blocker::kFifo, "a FIFO stands there and is not replaced"},
      {"INBOX.FLD/FOLDER.BAG", Blocker::kFifo, "a FIFO stands there and is not replaced"},
      {"LISTFOLD.DAT", Blocker::kReadOnly, "the file is read-only and is not replaced"},
      {"INBOX.FLD/FOLDER.BAG", Blocker::kReadOnly, "the file is read-only and is not replaced"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.blocked + ": " + c.reason);
    bool posixOnly = c.blocker != Blocker::kDirectory && c.blocker != Blocker::kReadOnly;
    if (posixOnly && TestsWindowsBuild()) {
      continue;  // no symlinks a test can make, no FIFOs
    }
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
    switch (c.blocker) {
      case Blocker::kDirectory:
        store.MakeDirectory(c.blocked);
        break;
      case Blocker::kSymlink:
        store.WriteFile("target.txt", "kept\r\n");
        store.MakeSymlink(store.PathOf("target.txt"), c.blocked);
        break;
      case Blocker::kDanglingSymlink:
        store.MakeSymlink(store.PathOf("made.txt"), c.blocked);
        break;
      case Blocker::kFifo:
        store.MakeFifo(c.blocked);
        break;
      case Blocker::kReadOnly:
        store.WriteFile(c.blocked, "old\r\n");
        store.SetMode(c.blocked, 0444);
        break;
    }

    ToolRun run = store.RunTool({});

    EXPECT_EQ(run.exitStatus, 1);
    bool bag = c.blocked != "LISTFOLD.DAT";
    std::string dosPath = bag ? store.DosPath(c.blocked) : "LISTFOLD.DAT";
    std::string expectedOut = std::string(kBanner);
    if (bag) {
      expectedOut += "\r\nReIndexing " + store.DosPath("INBOX.FLD") + "\r\n";
    }
    expectedOut += "Cannot create file : " + dosPath + ". Dos Error Code 5\r\n";
    EXPECT_BYTES_EQ(run.out, expectedOut);
    // Each build names the file by its path on the system.
    std::string named = store.SystemPathOf(c.blocked);
    EXPECT_BYTES_EQ(run.err, "wrnidx: cannot create " + named + ": " + c.reason + "\n");
    if (c.blocker == Blocker::kReadOnly) {
      store.SetMode(c.blocked, 0644);
      EXPECT_BYTES_EQ(store.ReadFile(c.blocked), "old\r\n");
    }
  }
}

// A DOS path that would pass its capacity is never used, since the path cut there names some
// other file: the failure line names the cut path, as it always has, and standard error the
// whole path on the system with that cause, not an errno text and the cut path.
TEST(FailFileOperation, DosPathOverItsCapacityIsToldWholeWithThatCause) {
  const std::string kTooLong = ": the DOS path would be longer than 256 characters\n";
  struct Case {
    const char* what;
    std::string storePart;                              // of the store directory's name
    std::function<std::string(const TempStore&)> make;  // makes it; the store-relative path
    std::string label;
    std::string code;
    std::string verb;
    std::string tooLong;
  };
  const Case kCases[] = {
      {"a message's path", std::string(150, 'p'),
       [](const TempStore& store) {
         std::size_t room = 256 - store.DosPath("INBOX.FLD").size() - 1;
         std::string name = std::string(room - 4, 'm') + "x.art";  // one character too many
         store.WriteFile("INBOX.FLD/" + name, Message("long"));
         return "INBOX.FLD/" + name;
       },
       "Cannot open file", "3", "open", kTooLong},
      {"an empty message's path, whose delete takes 255", std::string(150, 'p'),
       [](const TempStore& store) {
         std::size_t room = 255 - store.DosPath("INBOX.FLD").size() - 1;
         std::string name = std::string(room - 3, 'e') + "x.art";  // one character too many
         store.WriteFile("INBOX.FLD/" + name, "");
         return "INBOX.FLD/" + name;
       },
       "Cannot delete file", "2", "delete", ": the DOS path would be longer than 255 characters\n"},
      {"a folder's bag file", std::string(150, 'p'),
       [](const TempStore& store) {
         // The folder's own path fits; with "\FOLDER.BAG" it would not.
         std::size_t room = 256 - store.DosPath().size() - 1;
         std::string folder = std::string(room - 8, 'F') + ".FLD";
         store.WriteFile(folder + "/1.art", Message("1@x"));
         return folder + "/FOLDER.BAG";
       },
       "Cannot create file", "3", "create", kTooLong},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempStore store(c.storePart);
    std::string relative = c.make(store);
    // The directories as the run spells them, upper-cased; the name as the search gives it.
    std::size_t slash = relative.rfind('/');
    std::string dosPath =
        store.DosPath(relative.substr(0, slash)) + "\\" + relative.substr(slash + 1);
    ASSERT_GT(dosPath.size(), 255u);
    std::string cut = dosPath.substr(0, c.tooLong == kTooLong ? 256 : 255);

    ToolRun run = store.RunTool({});

    EXPECT_EQ(run.exitStatus, 1);
    std::size_t lastLine = run.out.rfind("\r\n", run.out.size() - 3);
    ASSERT_NE(lastLine, std::string::npos) << Visible(run.out);
    EXPECT_BYTES_EQ(run.out.substr(lastLine + 2),
                    c.label + " : " + cut + ". Dos Error Code " + c.code + "\r\n");
    EXPECT_BYTES_EQ(run.err,
                    "wrnidx: cannot " + c.verb + " " + store.SystemPathOf(relative) + c.tooLong);
  }
}

// The search pattern of the store: its directory fits, the pattern does not.
TEST(FailFileOperation, SearchPatternOverItsCapacityIsToldWholeWithThatCause) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "Windows keeps no current directory of 250 characters or more";
  }
  // Its path and the backslash the run adds fit in 256 characters; "*.FLD" does not.
  TempStore store(std::string(233, 'p'));
  ASSERT_GE(store.DosPath().size(), 251u);
  ASSERT_LE(store.DosPath().size(), 254u);

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_BYTES_EQ(run.out, std::string(kBanner) + "Cannot search directory : " +
                               (store.DosPath() + "\\*.FLD").substr(0, 256) +
                               ". Dos Error Code 3\r\n");
  EXPECT_BYTES_EQ(run.err, "wrnidx: cannot search " + store.root() +
                               "/*.FLD: the DOS path would be longer than 256 characters\n");
}

// The tool does not delete a read-only empty message (DOS would not): standard error says that
// this is the rule, not the system's refusal.
TEST(FailFileOperation, ReadOnlyEmptyMessageIsToldAsTheRuleItIs) {
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  store.WriteFile("INBOX.FLD/ro.art", "");
  store.SetMode("INBOX.FLD/ro.art", 0444);

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 1);
  std::string reindexing = "\r\nReIndexing " + store.DosPath("INBOX.FLD") + "\r\n";
  std::string failure =
      "Cannot delete file : " + store.DosPath("INBOX.FLD") + "\\ro.art. Dos Error Code 5\r\n";
  // The message may come before the empty file or after it, as the directory lists them.
  EXPECT_TRUE(run.out == std::string(kBanner) + reindexing + failure ||
              run.out == std::string(kBanner) + reindexing + ".\r\n" + failure)
      << Visible(run.out);
  EXPECT_BYTES_EQ(run.err, "wrnidx: cannot delete " + store.SystemPathOf("INBOX.FLD/ro.art") +
                               ": the file is read-only and is not deleted\n");
  EXPECT_TRUE(store.Exists("INBOX.FLD/ro.art"));
  store.SetMode("INBOX.FLD/ro.art", 0644);
}

// Runs the tool with the store as the root directory: in a mount namespace of its own the child
// binds into the store what the tool needs to run (the system's libraries, /proc for the
// sanitizers, the build directory) and makes the store its root. The namespace's mounts are
// first made private, so that no bind reaches the system's own; that takes "/" to be a mount
// point, which in a chroot it is only where the chroot's directory was bound onto itself first.
ToolRun RunToolAtTheRoot(const TempStore& store, const std::vector<std::string>& args) {
  struct Bind {
    std::string from;
    std::string to;
  };
  std::vector<Bind> binds;
  for (const char* top : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/proc"}) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(top, error);
    if (error || !fs::exists(status)) {
      continue;
    }
    std::string inside = store.PathOf(top + 1);
    if (!fs::is_symlink(status)) {
      fs::create_directories(inside);
      binds.push_back({top, inside});
    } else if (!fs::is_symlink(fs::symlink_status(inside))) {
      fs::create_symlink(fs::read_symlink(top), inside);
    }
  }
  std::string buildDirectory = fs::path(WRNIDX_BINARY).parent_path().string();
  fs::create_directories(store.PathOf(buildDirectory.substr(1)));
  binds.push_back({buildDirectory, store.PathOf(buildDirectory.substr(1))});
  std::string root = store.root();
  RunningTool running = store.StartTool(args, ToolOutput::kCaptured, [&] {
    if (unshare(CLONE_NEWNS) != 0) {
      _exit(kNoMountNamespace);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(errno == EINVAL ? kRootIsNoMountPoint : kNoMountNamespace);
    }
    for (const Bind& bind : binds) {
      if (mount(bind.from.c_str(), bind.to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        _exit(kCannotBind);
      }
    }
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) {
      _exit(kCannotChroot);
    }
  });
  return FinishTool(running);
}

TEST(FailFileOperation, StoreAtTheRootIsNamedWithOneSlash) {
  if (TestsWindowsBuild() || std::getenv("WRNIDX_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "POSIX only: the store is made the root directory of the tool's process";
  }
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  store.MakeDirectory("LISTFOLD.DAT");

  ToolRun run = RunToolAtTheRoot(store, {});

  switch (run.exitStatus) {
    case kNoMountNamespace:
      GTEST_SKIP() << "no mount namespace of its own for the test (unshare and mount need root: "
                      "CAP_SYS_ADMIN)";
    case kRootIsNoMountPoint:
      GTEST_SKIP() << "/ is no mount point (a chroot into a plain directory), so the test's "
                      "mounts cannot be kept from the system's; bind the chroot's directory onto "
                      "itself before entering it (mount --bind DIR DIR)";
    case kCannotBind:
      GTEST_SKIP() << "the system's libraries cannot be bound into the store here";
    case kCannotChroot:
      GTEST_SKIP() << "no chroot into the store here (it needs root: CAP_SYS_CHROOT)";
    default:
      break;
  }
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_BYTES_EQ(run.out,
                  std::string(kBanner) + "Cannot create file : LISTFOLD.DAT. Dos Error Code 5\r\n");
  EXPECT_BYTES_EQ(run.err,
                  "wrnidx: cannot create /LISTFOLD.DAT: a directory stands there and is not "
                  "replaced\n");

  // Without the directory in its way the run at the root completes.
  fs::remove(store.PathOf("LISTFOLD.DAT"));
  run = RunToolAtTheRoot(store, {});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_BYTES_EQ(run.out, std::string(kBanner) + "\r\nReIndexing C:\\INBOX.FLD\r\n.");
  EXPECT_BYTES_EQ(run.err, "");
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG").substr(0, 12), "         1\r\n");
}

TEST(ScanStore, OutsideAStoreTellsSoOnStandardErrorAndNamesTheListFilesItMade) {
  const std::string kNoStore =
      "wrnidx: no folder (*.FLD) or newsgroup (*.GRP) directory here; this may not be a message "
      "store";
  const std::string kMadeFolderList = kNoStore + ", and an empty LISTFOLD.DAT was created here\n";
  const std::string kMadeNewsgroupList =
      kNoStore + ", and an empty LISTNEWS.DAT was created here\n";
  const std::string kMadeBoth =
      kNoStore + ", and empty LISTFOLD.DAT and LISTNEWS.DAT were created here\n";
  struct Case {
    const char* name;
    std::vector<std::string> directories;
    std::vector<std::string> files;
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
    std::vector<std::string> madeEmpty;  // list files the run leaves, empty
  };
  const Case kCases[] = {
      {"empty", {}, {}, {}, "", kMadeFolderList, {"LISTFOLD.DAT"}},
      {"empty, all", {}, {}, {"all"}, "", kMadeBoth, {"LISTFOLD.DAT", "LISTNEWS.DAT"}},
      {"files only",
       {"docs"},
       {"NOTES.FLD", "a.txt"},
       {"group"},
       "",
       kMadeNewsgroupList,
       {"LISTNEWS.DAT"}},
      {"newsgroups only, folder pass", {"COMP.GRP"}, {}, {}, "", "", {"LISTFOLD.DAT"}},
      {"folders only, newsgroup pass", {"INBOX.FLD"}, {}, {"group"}, "", "", {"LISTNEWS.DAT"}},
      {"hidden folder only", {".OLD.FLD"}, {}, {}, "", kMadeFolderList, {"LISTFOLD.DAT"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Hidden is a name beginning with "." on POSIX only.
    if (c.directories.size() == 1 && c.directories[0][0] == '.' && TestsWindowsBuild()) {
      continue;
    }
    TempStore store;
    for (const std::string& directory : c.directories) {
      store.MakeDirectory(directory);
    }
    for (const std::string& file : c.files) {
      store.WriteFile(file, "not a store\r\n");
    }

    ToolRun run = store.RunTool(c.args);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_BYTES_EQ(run.out, std::string(kBanner) + c.out);
    EXPECT_BYTES_EQ(run.err, c.err);
    for (const std::string& made : c.madeEmpty) {
      EXPECT_BYTES_EQ(store.ReadFile(made), "") << made;
    }
    // The pass that did not run made nothing.
    for (const char* list : {"LISTFOLD.DAT", "LISTNEWS.DAT"}) {
      bool made = std::find(c.madeEmpty.begin(), c.madeEmpty.end(), list) != c.madeEmpty.end();
      EXPECT_EQ(store.Exists(list), made) << list;
    }
  }
}

TEST(CommandLine, RejectedWordIsNamedOnStandardError) {
  const std::string kLong(200, 'w');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> named;  // as each rejected word is shown
  };
  const Case kCases[] = {
      {{"x"}, {"x"}},
      {{"groups", "-d"}, {"groups"}},
      {{"-d", "all"}, {"all"}},
      {{"x", "y", "z"}, {"x", "y"}},
      {{"group "}, {"group "}},
      {{""}, {""}},
      {{kLong}, {std::string(128, 'w')}},
      {{"all", "-d"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("1@x"));

    ToolRun run = store.RunTool(c.args);

    // Each build points to its own manual: the installed page, or the text beside the .exe.
    const std::string seeManual = TestsWindowsBuild() ? "see wrnidx.txt" : "see man wrnidx";
    std::string err;
    std::string usage;
    for (const std::string& word : c.named) {
      err += "wrnidx: unexpected word \"" + word + "\": the command line is [group|all] [-d]; " +
             seeManual + "\n";
      usage += "Usage : WRNIDX [group|all] [-d]\r\n\r\n";
    }
    EXPECT_BYTES_EQ(run.err, err);
    if (!c.named.empty()) {
      EXPECT_EQ(run.exitStatus, 2);
      EXPECT_BYTES_EQ(run.out, std::string(kBanner) + usage);
      EXPECT_EQ(store.ListNames(), std::vector<std::string>{"INBOX.FLD"});
    } else {
      EXPECT_EQ(run.exitStatus, 0);
    }
  }
}

// A pseudo-terminal whose other side the tool gets as standard error, and also as standard
// output where asked; raw, so the bytes arrive as written.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    side_ = ptsname(master_);
    int fd = open(side_.c_str(), O_RDWR | O_NOCTTY);
    termios mode;
    if (fd < 0 || tcgetattr(fd, &mode) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    close(fd);
  }
  ~Terminal() { close(master_); }

  // In the child: the terminal becomes standard error (and standard output).
  void Attach(bool alsoOutput) const {
    int fd = open(side_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || (alsoOutput && dup2(fd, STDOUT_FILENO) < 0)) {
      _exit(kChildCannot);
    }
    close(fd);
  }

  // Everything written to it, once the tool has ended.
  std::string Read() const {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      ssize_t got = read(master_, chunk, sizeof chunk);
      if (got > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return bytes;  // EIO: every descriptor of the other side is closed
      }
    }
  }

 private:
  int master_ = -1;
  std::string side_;
};

TEST(RunSummary, TerminalGetsOneLineAtTheEndOfARun) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: a pseudo-terminal is no Windows console";
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool outputToo;       // standard output is the terminal as well
    std::string summary;  // what the terminal shows after the console, up to the time taken
  };
  const std::string kFolders =
      "wrnidx: 2 folders, 3 messages (LISTFOLD.DAT listed 5: 2 fewer); 1 empty file deleted; ";
  const Case kCases[] = {
      {"folders", {}, false, kFolders},
      {"all",
       {"all"},
       false,
       "wrnidx: 2 folders, 3 messages (LISTFOLD.DAT listed 5: 2 fewer); 1 newsgroup, 1 message "
       "(no LISTNEWS.DAT before); 1 empty file deleted; "},
      // The line of the progress marks is ended on the terminal before the summary.
      {"one terminal", {}, true, "\n" + kFolders},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    store.WriteFile("A.FLD/1.art", Message("1@x"));
    store.WriteFile("A.FLD/2.art", Message("2@x"));
    store.WriteFile("A.FLD/3.art", "");
    store.WriteFile("B.FLD/1.art", Message("3@x"));
    store.WriteFile("COMP.GRP/1.art", Message("4@x"));
    store.WriteFile("LISTFOLD.DAT", "1\r\n2\r\n3\r\n4\r\n5\r\n");
    Terminal terminal;

    RunningTool running =
        store.StartTool(c.args, ToolOutput::kCaptured, [&] { terminal.Attach(c.outputToo); });
    ToolRun run = FinishTool(running);
    std::string shown = terminal.Read();

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_BYTES_EQ(run.err, "");
    if (c.outputToo) {
      // The console as it always is comes first: the banner, and last a progress mark.
      EXPECT_BYTES_EQ(run.out, "");
      ASSERT_EQ(shown.rfind(kBanner, 0), 0u) << Visible(shown);
      std::size_t lastMark = shown.rfind('.', shown.find("wrnidx: "));
      ASSERT_NE(lastMark, std::string::npos) << Visible(shown);
      shown = shown.substr(lastMark + 1);
    } else {
      EXPECT_EQ(run.out.rfind(kBanner, 0), 0u) << Visible(run.out);
      EXPECT_EQ(ListLinesOf(store.ReadFile("LISTFOLD.DAT")), 3u);
    }
    ASSERT_EQ(shown.compare(0, c.summary.size(), c.summary), 0) << Visible(shown);
    std::string time = shown.substr(c.summary.size());
    EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]+\\.[0-9][0-9] s\n"))) << Visible(time);
  }
}

TEST(RunSummary, NothingOfItWhenStandardErrorIsNoTerminal) {
  TempStore store;
  store.WriteFile("A.FLD/1.art", Message("1@x"));
  store.WriteFile("LISTFOLD.DAT", "1\r\n2\r\n");

  ToolRun run = store.RunTool({"all"});

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_BYTES_EQ(run.err, "");
}

}  // namespace
}  // namespace wrnidx
