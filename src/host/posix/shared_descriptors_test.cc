#include "host/posix/shared_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace wrnidx {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenRoot() { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

TEST(SharedDescriptors, TheLastHolderClosesAndAnUnsharedOneClosesAtOnce) {
  int fd = OpenRoot();
  ASSERT_GE(fd, 0);
  // Owner, resolver, temporary file: three holders, closed by the third release only.
  ASSERT_TRUE(SharedDescriptors::Hold(fd));
  ASSERT_TRUE(SharedDescriptors::Hold(fd));
  SharedDescriptors::Release(RealSystemCalls(), fd);
  EXPECT_TRUE(IsOpen(fd));
  SharedDescriptors::Release(RealSystemCalls(), fd);
  EXPECT_TRUE(IsOpen(fd));
  SharedDescriptors::Release(RealSystemCalls(), fd);
  EXPECT_FALSE(IsOpen(fd));

  // The number, given again to another descriptor, starts unshared.
  int again = OpenRoot();
  ASSERT_GE(again, 0);
  SharedDescriptors::Release(RealSystemCalls(), again);
  EXPECT_FALSE(IsOpen(again));
}

TEST(SharedDescriptors, AFullTableRefusesAndServesAgainOnceOneIsClosed) {
  // Filled to the last entry (other tests in this process leave none in use).
  std::vector<int> fds;
  int refused = -1;
  for (int i = 0; i <= SharedDescriptors::kCapacity && refused < 0; ++i) {
    int fd = OpenRoot();
    ASSERT_GE(fd, 0);
    if (SharedDescriptors::Hold(fd)) {
      fds.push_back(fd);
    } else {
      refused = fd;
    }
  }
  ASSERT_GE(refused, 0) << "more than " << SharedDescriptors::kCapacity << " shared";
  EXPECT_EQ(fds.size(), static_cast<std::size_t>(SharedDescriptors::kCapacity));
  // Still the one holder of the refused descriptor: released, it closes.
  SharedDescriptors::Release(RealSystemCalls(), refused);
  EXPECT_FALSE(IsOpen(refused));

  SharedDescriptors::Release(RealSystemCalls(), fds[0]);
  SharedDescriptors::Release(RealSystemCalls(), fds[0]);
  int next = OpenRoot();
  ASSERT_GE(next, 0);
  EXPECT_TRUE(SharedDescriptors::Hold(next));
  SharedDescriptors::Release(RealSystemCalls(), next);
  SharedDescriptors::Release(RealSystemCalls(), next);
  for (std::size_t i = 1; i < fds.size(); ++i) {
    SharedDescriptors::Release(RealSystemCalls(), fds[i]);
    EXPECT_TRUE(IsOpen(fds[i]));
    SharedDescriptors::Release(RealSystemCalls(), fds[i]);
    EXPECT_FALSE(IsOpen(fds[i]));
  }
}

}  // namespace
}  // namespace wrnidx
