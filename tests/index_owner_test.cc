// An index file keeps the owner and group of the file it replaces, and a new one gets those of
// its directory: after root has run over a user's store, the user's newsreader can still write
// its own index files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// Owners no file of the test machine has: the store's user, a group of theirs, and another user
// who owns one directory of the store.
constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4343;
constexpr gid_t kOtherGroup = 4444;
constexpr uid_t kOtherUser = 4545;
constexpr gid_t kOtherUsersGroup = 4646;

void GiveAway(const TempStore& store, const std::string& relative, uid_t owner, gid_t group) {
  ASSERT_EQ(lchown(store.PathOf(relative).c_str(), owner, group), 0) << relative;
}

TEST(IndexOwner, ReplacedFileKeepsItsOwnerAndNewOneTakesItsDirectorys) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: owners and groups of POSIX files";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the store to another user and to see the run give "
                    "index files away";
  }
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("inbox"));
  store.WriteFile("INBOX.FLD/FOLDER.BAG", "old bag\r\n");
  store.WriteFile("SENT.FLD/1.art", Message("sent"));
  store.WriteFile("COMP.GRP/1.art", Message("comp"));
  store.WriteFile("COMP.GRP/NEWSGRP.BAG", "old bag\r\n");
  store.WriteFile("MISC.GRP/1.art", Message("misc"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");
  for (const auto& entry : fs::recursive_directory_iterator(store.root())) {
    GiveAway(store, fs::relative(entry.path(), store.root()).string(), kUser, kGroup);
  }
  GiveAway(store, "", kUser, kGroup);
  // A bag of another group of the user's, and a directory of another user.
  GiveAway(store, "COMP.GRP/NEWSGRP.BAG", kUser, kOtherGroup);
  GiveAway(store, "MISC.GRP", kOtherUser, kOtherUsersGroup);
  store.SetMode("INBOX.FLD/FOLDER.BAG", 0664);
  store.SetMode("COMP.GRP/NEWSGRP.BAG", 0644);
  store.SetMode("LISTFOLD.DAT", 0640);
  const mode_t mask = umask(0);
  umask(mask);

  ToolRun run = store.RunTool({"all"});

  ASSERT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
  EXPECT_EQ(run.err, "");
  struct Expected {
    const char* path;
    uid_t owner;
    gid_t group;
    mode_t mode;  // of the file replaced, or the default less the creation mask
  };
  const mode_t made = 0666 & ~mask;
  const Expected kExpected[] = {
      {"LISTFOLD.DAT", kUser, kGroup, 0640},                         // replaced
      {"LISTNEWS.DAT", kUser, kGroup, made},                         // new, in the store
      {"INBOX.FLD/FOLDER.BAG", kUser, kGroup, 0664},                 // replaced
      {"SENT.FLD/FOLDER.BAG", kUser, kGroup, made},                  // new
      {"COMP.GRP/NEWSGRP.BAG", kUser, kOtherGroup, 0644},            // replaced, its own group
      {"MISC.GRP/NEWSGRP.BAG", kOtherUser, kOtherUsersGroup, made},  // new, another's directory
  };
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.path);
    struct stat info;
    ASSERT_EQ(lstat(store.PathOf(e.path).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, e.owner);
    EXPECT_EQ(info.st_gid, e.group);
    EXPECT_EQ(info.st_mode & 07777, e.mode);
  }
}

}  // namespace
}  // namespace wrnidx
