#include "host/posix/path_resolver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "host/host.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(PathResolver, MapsEachComponentOntoTheHostName) {
  ScopedTempDir dir("resolver");
  dir.WriteFile("Inbox.fld/folder.bag", "");
  dir.WriteFile("NEWS.GRP/A.art", "");
  dir.WriteFile("Deep/Er/x.txt", "");
  struct Case {
    std::string path;       // below the directory, DOS spelling
    std::string directory;  // the host directory that must hold the last name
    std::string name;       // the last name as the host spells it
  };
  const Case kCases[] = {
      {"INBOX.FLD\\FOLDER.BAG", "Inbox.fld", "folder.bag"},
      {"Inbox.fld\\folder.bag", "Inbox.fld", "folder.bag"},
      {"news.grp\\a.ART", "NEWS.GRP", "A.art"},
      {"DEEP\\ER\\X.TXT", "Deep/Er", "x.txt"},
      {"INBOX.FLD\\NEW.BAG", "Inbox.fld", "NEW.BAG"},  // not there: kept as spelled
      {"NEWS.GRP", "", "NEWS.GRP"},
  };
  PosixConsole console;
  SharedDirectories directories(RealSystemCalls());
  PathResolver resolver(RealSystemCalls(), directories, console);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string dosPath = dir.DosPath() + "\\" + c.path;
    ResolvedPath resolved;
    resolver.ResolvePath(ViewOf(dosPath), kLabelOpen, resolved);
    EXPECT_EQ(std::string(resolved.name), c.name);
    struct stat expected;
    ASSERT_EQ(stat(dir.PathOf(c.directory).c_str(), &expected), 0);
    EXPECT_EQ(resolved.directory.identity, (DirectoryIdentity{expected.st_dev, expected.st_ino}));
  }
}

TEST(PathResolver, TakesTheDirectoryASearchOffersAndLetsGoOfItThere) {
  ScopedTempDir dir("resolver");
  dir.WriteFile("Inbox.fld/folder.bag", "");
  dir.WriteFile("Other.fld/folder.bag", "");
  struct stat parent;
  struct stat inbox;
  ASSERT_EQ(stat(dir.root().c_str(), &parent), 0);
  ASSERT_EQ(stat(dir.PathOf("Inbox.fld").c_str(), &inbox), 0);
  SharedDirectories directories(RealSystemCalls());
  const int listed = open(dir.PathOf("Inbox.fld").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(listed, 0);
  ASSERT_TRUE(directories.Offer(listed, {parent.st_dev, parent.st_ino}, "Inbox.fld",
                                {inbox.st_dev, inbox.st_ino}));
  {
    PosixConsole console;
    PathResolver resolver(RealSystemCalls(), directories, console);
    ResolvedPath resolved;
    // Reached under another spelling, it is the same entry: the descriptor offered, no other.
    resolver.ResolvePath(ViewOf(dir.DosPath() + "\\INBOX.FLD\\FOLDER.BAG"), kLabelOpen, resolved);
    EXPECT_EQ(resolved.directory.fd, listed);
    EXPECT_EQ(resolved.directory.identity, (DirectoryIdentity{inbox.st_dev, inbox.st_ino}));
    // Its owner lets go; the resolver holds it still.
    directories.Withdraw(listed);
    directories.Release(listed);
    EXPECT_NE(fcntl(listed, F_GETFD), -1);
    // Another directory: it is let go of, and the one not offered is opened.
    resolver.ResolvePath(ViewOf(dir.DosPath() + "\\OTHER.FLD\\FOLDER.BAG"), kLabelOpen, resolved);
    EXPECT_EQ(fcntl(listed, F_GETFD), -1);
    EXPECT_GE(resolved.directory.fd, 0);
    EXPECT_EQ(std::string(resolved.name), "folder.bag");
  }
}

TEST(PathResolver, UnreachableDirectoryEndsTheRun) {
  ScopedTempDir dir("resolver");
  dir.WriteFile("FILE.FLD", "a file, not a directory");
  const std::string kPaths[] = {dir.DosPath() + "\\MISSING\\X", dir.DosPath() + "\\FILE.FLD\\X",
                                "D:\\X\\Y"};
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    EXPECT_EXIT(
        {
          PosixConsole console;
          SharedDirectories directories(RealSystemCalls());
          PathResolver resolver(RealSystemCalls(), directories, console);
          ResolvedPath resolved;
          resolver.ResolvePath(ViewOf(path), kLabelOpen, resolved);
        },
        ::testing::ExitedWithCode(1), "");
  }
}

TEST(PathResolver, HostPathOfPartOfTheCurrentDirectorysPath) {
  ScopedTempDir dir("Resolver");
  dir.WriteFile("Sub/x", "");
  // The resolver takes the current directory when it is made; the test's own comes back after.
  struct CurrentDirectoryGuard {
    char previous[PATH_MAX];
    bool saved = getcwd(previous, sizeof previous) != nullptr;
    ~CurrentDirectoryGuard() {
      if (saved && chdir(previous) != 0) {
        ADD_FAILURE() << "cannot go back to " << previous;
      }
    }
  } guard;
  ASSERT_EQ(chdir(dir.PathOf("Sub").c_str()), 0);
  PosixConsole console;
  SharedDirectories directories(RealSystemCalls());
  PathResolver resolver(RealSystemCalls(), directories, console);
  std::string current = dir.DosPath("Sub");
  std::size_t rootLength = dir.DosPath().size();
  struct Case {
    std::string dosPath;
    std::string hostPath;
  };
  const Case kCases[] = {
      // A parent, as spelled on the host.
      {current.substr(0, rootLength), dir.root()},
      {current.substr(0, rootLength + 1), dir.root() + "/"},
      // Cut inside a name: the current directory is what is too deep.
      {current.substr(0, rootLength + 2), dir.PathOf("Sub")},
      {current.substr(0, rootLength - 1), dir.PathOf("Sub")},
      // Below it, as written.
      {current + "\\NEW.BAG", dir.PathOf("Sub") + "/NEW.BAG"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dosPath);
    BoundedText<kHostPathCapacity> hostPath;
    resolver.HostPathOf(ViewOf(c.dosPath), hostPath);
    EXPECT_EQ(AsString(hostPath), c.hostPath);
  }
}

}  // namespace
}  // namespace wrnidx
