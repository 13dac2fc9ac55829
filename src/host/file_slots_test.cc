/*
 * Plays a sequence of opens and closes on three slots and checks after each step which slot is the
 * next free one. The steps share the slots, so their order matters.
 */
#include "host/file_slots.h"

#include <gtest/gtest.h>

#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(FileSlots, ThreeFilesOpenAtOnceEachWithItsOwnBuffer) {
  struct Step {
    char action;  // 'o'pen the free slot for `path`, 'c'lose slot `index`
    // Read only by a close; an open takes the slot FindFreeSlot gives.
    int index;
    const char* path;
    int expectedFree;  // the slot FindFreeSlot gives after the step, -1 for none
  };
  // The third open fills the slots, hence -1. Once 0 and 1 are both closed, the lowest is given
  // first, so the last open takes 0 and leaves 1.
  const Step kSteps[] = {
      {'o', 0, "LISTFOLD.DAT", 1},
      {'o', 0, "C:\\S\\A.FLD\\FOLDER.BAG", 2},
      {'o', 0, "C:\\S\\A.FLD\\1.art", -1},
      {'c', 2, "", 2},
      {'o', 0, "C:\\S\\A.FLD\\2.art", -1},
      {'c', 0, "", 0},
      {'c', 1, "", 0},
      {'o', 0, "LISTNEWS.DAT", 1},
  };
  FileSlot slots[kMaxOpenFiles];
  // The expected slots in the table hold only for three.
  ASSERT_EQ(kMaxOpenFiles, 3u);
  EXPECT_EQ(FindFreeSlot(slots), &slots[0]);
  for (std::size_t s = 0; s < std::size(kSteps); ++s) {
    const Step& step = kSteps[s];
    SCOPED_TRACE(s);
    if (step.action == 'o') {
      FileSlot* slot = FindFreeSlot(slots);
      ASSERT_NE(slot, nullptr);
      slot->start = 5;  // left over from the slot's last file
      slot->end = 9;
      // Even steps open for writing and odd ones for reading, so both values of the flag are seen.
      OccupySlot(*slot, s % 2 == 0, ViewOf(step.path));
      EXPECT_EQ(slot->bytes, slot->buffer);
      EXPECT_EQ(slot->start, 0u);
      EXPECT_EQ(slot->end, 0u);
      EXPECT_EQ(slot->writing, s % 2 == 0);
      EXPECT_EQ(AsString(slot->dosPath), step.path);
    } else {
      FreeSlot(slots[step.index]);
      EXPECT_EQ(slots[step.index].bytes, nullptr);
    }
    FileSlot* free = FindFreeSlot(slots);
    EXPECT_EQ(free, step.expectedFree < 0 ? nullptr : &slots[step.expectedFree]);
  }
}

}  // namespace
}  // namespace wrnidx
