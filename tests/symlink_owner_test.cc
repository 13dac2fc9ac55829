// A symlink is followed only where the link and what it leads to have one owner. Run by root
// over a user's store, as an administrator repairing it would, the tool reads nothing and
// writes or deletes nothing of root's through a link the user made; the user's own links,
// a folder on another disk of the same owner among them, work as any file or folder does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// An owner no file of the test machine has: the store's user.
constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4242;

// Gives `path` and everything below it (links themselves, not what they lead to) to the user.
void GiveToUser(const std::string& path) {
  ASSERT_EQ(lchown(path.c_str(), kUser, kGroup), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) {
    return;
  }
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kUser, kGroup), 0) << entry.path();
  }
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

std::string FolderBagLine(const std::string& id) {
  return IndexLine({"0", "1", "1", "0", "0", id, "0"});
}

TEST(FollowSymlink, OnlyWhereLinkAndTargetHaveOneOwner) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: owners of POSIX files and links";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make files and links of another owner";
  }
  // Root's, outside the store: a message and a folder with an empty file.
  ScopedTempDir rootside("rootside");
  rootside.WriteFile("secret.art", Message("secret"));
  rootside.WriteFile("notes.art", Message("root's own note"));
  rootside.WriteFile("ROOT.DIR/1.art", Message("root folder"));
  rootside.WriteFile("ROOT.DIR/e.art", "");
  // The user's, outside the store: a message, and a folder as on another disk.
  ScopedTempDir userside("userside");
  userside.WriteFile("own.art", Message("own"));
  userside.WriteFile("DISK/1.art", Message("disk"));
  userside.WriteFile("DISK/e.art", "");
  GiveToUser(userside.root());

  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("inbox"));
  store.WriteFile("INBOX.FLD/e.art", "");
  store.MakeSymlink(rootside.PathOf("secret.art"), "INBOX.FLD/secret.art");
  store.MakeSymlink(userside.PathOf("own.art"), "INBOX.FLD/own.art");
  store.MakeSymlink(rootside.PathOf("ROOT.DIR"), "OTHER.FLD");
  store.MakeSymlink(userside.PathOf("DISK"), "DISK.FLD");
  GiveToUser(store.root());
  // A link root made itself, to a file of root's: link and file have one owner.
  store.MakeSymlink(rootside.PathOf("notes.art"), "INBOX.FLD/rootmade.art");

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
  std::string inbox = store.ReadFile("INBOX.FLD/FOLDER.BAG");
  EXPECT_BYTES_EQ(inbox.substr(0, 12), CountLine(3));
  for (const char* id : {"<inbox>", "<own>", "<root's own note>"}) {
    EXPECT_EQ(CountOf(inbox, FolderBagLine(id)), 1u) << id << " in " << Visible(inbox);
  }
  EXPECT_FALSE(store.Exists("INBOX.FLD/e.art"));
  EXPECT_BYTES_EQ(userside.ReadFile("DISK/FOLDER.BAG"), CountLine(1) + FolderBagLine("<disk>"));
  EXPECT_FALSE(fs::exists(userside.PathOf("DISK/e.art")));
  // Nothing of root's through the user's links: not read, no bag written, nothing deleted.
  std::string list = store.ReadFile("LISTFOLD.DAT");
  EXPECT_EQ(CountOf(list, "\r\n"), 4u) << Visible(list);
  EXPECT_EQ(list.find("<secret>"), std::string::npos) << Visible(list);
  EXPECT_EQ(list.find("<root folder>"), std::string::npos) << Visible(list);
  EXPECT_EQ(list.find("OTHER.FLD"), std::string::npos) << Visible(list);
  EXPECT_FALSE(fs::exists(rootside.PathOf("ROOT.DIR/FOLDER.BAG")));
  EXPECT_TRUE(fs::exists(rootside.PathOf("ROOT.DIR/e.art")));
  EXPECT_EQ(run.out.find("OTHER.FLD"), std::string::npos) << Visible(run.out);
  EXPECT_NE(run.out.find(store.DosPath("DISK.FLD") + "\r\n"), std::string::npos)
      << Visible(run.out);
}

// The real host's calls, except that just after the `nth` look at what `target` names (a stat
// that finds its inode), `swap` puts another file there. Any open for reading of `watched`
// (by its inode at the swap) is marked on standard error, from the child that runs the tool.
class SwapAfterTheCheck final : public OpenWatchingCalls {
 public:
  SwapAfterTheCheck(const std::string& target, int nth, std::function<void()> swap,
                    std::string watched)
      : nth_(nth), swap_(std::move(swap)), watched_(std::move(watched)) {
    struct stat info;
    if (stat(target.c_str(), &info) == 0) {
      targetDevice_ = info.st_dev;
      targetInode_ = info.st_ino;
    }
  }

  int StatAt(int directoryFd, const char* name, struct stat* info, int flags) override {
    int result = SystemCalls::StatAt(directoryFd, name, info, flags);
    if (result == 0 && !Watching() && info->st_dev == targetDevice_ &&
        info->st_ino == targetInode_ && ++looks_ == nth_) {
      Watch(watched_);
      swap_();
    }
    return result;
  }

 private:
  int nth_;
  std::function<void()> swap_;
  std::string watched_;
  dev_t targetDevice_ = 0;
  ino_t targetInode_ = 0;
  int looks_ = 0;
};

// What the user's link leads to is checked as the file that is then read: one of root's put in
// its place after the check, a file or a device, is never opened through the link, not even to
// be refused.
TEST(FollowSymlink, TargetSwappedAfterItsCheckIsNeverOpened) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: owners of POSIX files and links";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make files and links of another owner";
  }
  struct Case {
    const char* what;
    std::function<void(const ScopedTempDir&)> make;  // root's, as "swap" in the user's directory
  };
  const Case kCases[] = {
      {"a file of root's",
       [](const ScopedTempDir& userside) { userside.WriteFile("swap", Message("secret")); }},
      {"a device of root's",
       [](const ScopedTempDir& userside) {
         ASSERT_EQ(mknod(userside.PathOf("swap").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
       }},
  };
  // The first look is the search's, the second the open's own check.
  for (int nth : {1, 2}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + ", after look " + std::to_string(nth));
      ScopedTempDir userside("userside");
      userside.WriteFile("own.art", Message("own"));
      GiveToUser(userside.root());
      c.make(userside);
      TempStore store;
      store.WriteFile("INBOX.FLD/1.art", Message("inbox"));
      store.MakeSymlink(userside.PathOf("own.art"), "INBOX.FLD/own.art");
      GiveToUser(store.root());
      SwapAfterTheCheck calls(
          userside.PathOf("own.art"), nth,
          [&] {
            if (rename(userside.PathOf("swap").c_str(), userside.PathOf("own.art").c_str()) != 0) {
              _exit(125);
            }
          },
          userside.PathOf("swap"));

      ToolRun run = RunProgramWith(store.root(), {}, calls);

      EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
      EXPECT_BYTES_EQ(run.err, "");
      // Swapped after the search's look, it is refused by the open's check and passed over as
      // the search passes over a link it may not follow; swapped after that check, the file
      // that was checked is the one read.
      std::string inbox = store.ReadFile("INBOX.FLD/FOLDER.BAG");
      EXPECT_BYTES_EQ(inbox.substr(0, 12), CountLine(nth == 1 ? 1 : 2));
      EXPECT_EQ(CountOf(inbox, FolderBagLine("<own>")), nth == 1 ? 0u : 1u) << Visible(inbox);
      EXPECT_EQ(store.ReadFile("LISTFOLD.DAT").find("<secret>"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace wrnidx
