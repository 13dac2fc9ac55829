/*
 * Walks a small TempRegistry through its life cycle and checks which entry is free and which names
 * the remover was handed. The first test runs a script of fill, retire and take steps on one
 * registry, so each step depends on the state the earlier ones left. The second looks at the gap
 * between filling an entry and publishing it.
 */
#include "host/temp_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrnidx {
namespace {

struct Entry {
  std::string name;
};

TEST(TempRegistry, EntriesGoFreeFilledUsedFree) {
  struct Step {
    char action;  // 'f'ill and publish the free entry, 'r'etire one, 't'ake each
    int index;    // for 'r'
    int expectedFree;
    std::vector<std::string> expectedTaken;  // for 't'
  };
  // Three entries: filled in turn, one retired and filled again, the full table refuses more.
  const Step kSteps[] = {
      {'f', 0, 1, {}},  {'f', 0, 2, {}}, {'r', 0, 0, {}},         {'f', 0, 2, {}},
      {'f', 0, -1, {}}, {'r', 1, 1, {}}, {'t', 0, 0, {"c", "d"}}, {'t', 0, 0, {}},
  };
  TempRegistry<Entry, 3> registry;
  EXPECT_EQ(registry.FindFree(), 0);
  // Names are used in order, one for each fill: "c" lands in entry 0, retired just before, and "d"
  // in entry 2. With entry 1 retired, the first take step finds "c" and "d".
  const char* names[] = {"a", "b", "c", "d"};
  int filled = 0;
  for (std::size_t s = 0; s < std::size(kSteps); ++s) {
    const Step& step = kSteps[s];
    SCOPED_TRACE(s);
    std::vector<std::string> taken;
    switch (step.action) {
      case 'f': {
        int index = registry.FindFree();
        // FindFree gives -1 for a full table, which must not be used as an index.
        ASSERT_GE(index, 0);
        registry[index].name = names[filled++];
        registry.Publish(index);
        break;
      }
      case 'r':
        registry.Retire(step.index);
        break;
      case 't':
        registry.TakeEach([&](Entry& entry) { taken.push_back(entry.name); });
        break;
    }
    EXPECT_EQ(registry.FindFree(), step.expectedFree);
    EXPECT_EQ(taken, step.expectedTaken);
  }
}

TEST(TempRegistry, AFilledEntryIsTakenOnlyOncePublished) {
  TempRegistry<Entry, 2> registry;
  int index = registry.FindFree();
  registry[index].name = "half made";
  std::vector<std::string> taken;
  registry.TakeEach([&](Entry& entry) { taken.push_back(entry.name); });
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(registry.FindFree(), index);  // and still free
  EXPECT_FALSE(registry.IsUsed(index));
  registry.Publish(index);
  EXPECT_TRUE(registry.IsUsed(index));
  registry.TakeEach([&](Entry& entry) { taken.push_back(entry.name); });
  EXPECT_EQ(taken, std::vector<std::string>{"half made"});
  EXPECT_FALSE(registry.IsUsed(index));
  EXPECT_EQ(registry.FindFree(), 0);
}

}  // namespace
}  // namespace wrnidx
