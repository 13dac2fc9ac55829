#include "host/posix/shared_directories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace wrnidx {
namespace {

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int OpenRoot() {
  return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

constexpr DirectoryIdentity kParent{1, 2};
constexpr DirectoryIdentity kListed{1, 3};

TEST(SharedDirectories, AnOfferIsFoundByItsPlaceUntilWithdrawnAndTheLastHolderCloses) {
  SharedDirectories directories(RealSystemCalls());
  const int fd = OpenRoot();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(directories.Offer(fd, kParent, "Inbox.fld", kListed));

  // Found by its parent and its name exactly, each find one holder more.
  struct Place {
    DirectoryIdentity parent;
    const char* name;
    bool found;
  };
  const Place kPlaces[] = {
      {kParent, "Inbox.fld", true},
      {kParent, "INBOX.FLD", false},
      {kParent, "Inbox", false},
      {kListed, "Inbox.fld", false},
  };
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.name);
    int found = -1;
    DirectoryIdentity identity;
    EXPECT_EQ(directories.Find(place.parent, place.name, found, identity), place.found);
    if (place.found) {
      EXPECT_EQ(found, fd);
      EXPECT_EQ(identity, kListed);
    }
  }
  // A temporary file's entry holds it too: owner, finder, entry.
  ASSERT_TRUE(directories.Hold(fd));
  directories.Withdraw(fd);
  int found = -1;
  DirectoryIdentity identity;
  EXPECT_FALSE(directories.Find(kParent, "Inbox.fld", found, identity));

  // The last of the three closes it, here on another thread, as the writer lets go of it.
  directories.Release(fd);
  EXPECT_TRUE(IsOpen(fd));
  directories.Release(fd);
  EXPECT_TRUE(IsOpen(fd));
  std::thread([&] { directories.Release(fd); }).join();
  EXPECT_FALSE(IsOpen(fd));

  // Its number, given again to another descriptor, starts unshared: released, it closes.
  const int again = OpenRoot();
  ASSERT_GE(again, 0);
  EXPECT_FALSE(directories.Find(kParent, "Inbox.fld", found, identity));
  directories.Release(again);
  EXPECT_FALSE(IsOpen(again));
}

TEST(SharedDirectories, AFullTableRefusesAndServesAgainOnceOneIsClosed) {
  SharedDirectories directories(RealSystemCalls());
  std::vector<int> fds;
  for (int i = 0; i < SharedDirectories::kCapacity; ++i) {
    const int fd = OpenRoot();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(i % 2 == 0 ? directories.Hold(fd) : directories.Offer(fd, kParent, "x", kListed));
    fds.push_back(fd);
  }
  const int refused = OpenRoot();
  ASSERT_GE(refused, 0);
  EXPECT_FALSE(directories.Hold(refused));
  EXPECT_FALSE(directories.Offer(refused, kParent, "y", kListed));
  int found = -1;
  DirectoryIdentity identity;
  EXPECT_FALSE(directories.Find(kParent, "y", found, identity));
  // Still its owner's alone: released, it closes.
  directories.Release(refused);
  EXPECT_FALSE(IsOpen(refused));

  // An offer's one holder closes it; a held one's second.
  directories.Release(fds[1]);
  EXPECT_FALSE(IsOpen(fds[1]));
  directories.Release(fds[0]);
  EXPECT_TRUE(IsOpen(fds[0]));
  directories.Release(fds[0]);
  EXPECT_FALSE(IsOpen(fds[0]));
  const int next = OpenRoot();
  ASSERT_GE(next, 0);
  EXPECT_TRUE(directories.Hold(next));
  directories.Release(next);
  directories.Release(next);
  EXPECT_FALSE(IsOpen(next));
  for (std::size_t i = 2; i < fds.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      directories.Release(fds[i]);
      EXPECT_TRUE(IsOpen(fds[i]));
    }
    directories.Release(fds[i]);
    EXPECT_FALSE(IsOpen(fds[i]));
  }
}

}  // namespace
}  // namespace wrnidx
