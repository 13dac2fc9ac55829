/*
 * Checks the byte translation at two levels: the single-character form over all 256 byte values,
 * then both text forms on terminated texts, full texts and runs of a given length. The cases aim
 * at the points where the text form changes course: the terminator, the last position, and the
 * switch from passing over eight bytes at once to going byte by byte. Several tests also compare
 * bytes beyond the range, so a write outside it fails.
 */
#include "decode/latin1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(TranslateLatin1Char, ChangesOnlyTheSevenGermanLetters) {
  struct Case {
    unsigned char latin1, expected;
  };
  const Case kCases[] = {{0xC4, 0x8E}, {0xD6, 0x99}, {0xDC, 0x9A}, {0xDF, 0xE1},
                         {0xE4, 0x84}, {0xF6, 0x94}, {0xFC, 0x81}};
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int byte = 0; byte < 256; ++byte) {
    unsigned char expected = static_cast<unsigned char>(byte);
    for (const Case& c : kCases) {
      if (c.latin1 == byte) {
        expected = c.expected;
      }
    }
    char translated = static_cast<char>(byte);
    TranslateLatin1Char(translated);
    EXPECT_EQ(static_cast<unsigned char>(translated), expected) << "byte " << byte;
  }
}

// Holds because none of the seven results is itself a byte that gets translated: 0xDF gives 0xE1,
// and 0xE1 stays.
TEST(TranslateLatin1Char, TranslatingTwiceChangesNothingMore) {
  for (int byte = 0; byte < 256; ++byte) {
    char once = static_cast<char>(byte);
    TranslateLatin1Char(once);
    char twice = once;
    TranslateLatin1Char(twice);
    EXPECT_EQ(once, twice) << "byte " << byte;
  }
}

TEST(TranslateLatin1, TranslatesTheTextUpToItsTerminator) {
  struct Case {
    std::string source, expected;
  };
  // Some literals are split before an "e" because a hex escape takes in every hex digit that
  // follows it.
  const Case kCases[] = {
      {"Subject: plain ASCII text", "Subject: plain ASCII text"},
      {"\xDF", "\xE1"},
      {"Gr\xFC\xDF"
       "e aus K\xF6ln",
       "Gr\x81\xE1"
       "e aus K\x94ln"},
      {"\xC4\xD6\xDC\xDF\xE4\xF6\xFC", "\x8E\x99\x9A\xE1\x84\x94\x81"},
      {"caf\xE9 \xE0 \xC7\xE7\xF1\xD1\xFF\xC5", "caf\xE9 \xE0 \xC7\xE7\xF1\xD1\xFF\xC5"},
      {"\x8E\x99\x9A\xE1\x84\x94\x81", "\x8E\x99\x9A\xE1\x84\x94\x81"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Visible(c.source));
    BoundedText<2048> text;
    SetText(text, c.source);
    TranslateLatin1(text);
    EXPECT_BYTES_EQ(AsString(text), c.expected);
  }
}

TEST(TranslateLatin1, LeavesBytesAfterTheTerminatorAlone) {
  struct Case {
    std::string bytes, expected;
  };
  // The explicit sizes keep the embedded zero bytes; built from the bare literal, each string
  // would end at the first one.
  const Case kCases[] = {
      {std::string("\0\xE4\xDF", 3), std::string("\0\xE4\xDF", 3)},
      {std::string("\xE4\0\xE4\xFC", 4), std::string("\x84\0\xE4\xFC", 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Visible(c.bytes));
    BoundedText<8> text;
    std::memcpy(text.bytes, c.bytes.data(), c.bytes.size());
    TranslateLatin1(text);
    EXPECT_BYTES_EQ(std::string(text.bytes, c.bytes.size()), c.expected);
  }
}

TEST(TranslateLatin1, TranslatesTheLastPositionOfAFullText) {
  BoundedText<4> text;
  std::memcpy(text.bytes,
              "\xDF"
              "ab\xFC",
              4);
  TranslateLatin1(text);
  EXPECT_BYTES_EQ(std::string(text.bytes, 4),
                  "\xE1"
                  "ab\x81");

  BoundedText<2048> line;
  std::memset(line.bytes, 'x', sizeof line.bytes);
  // The first 255 blocks of eight are passed over; the last one holds this letter and is
  // translated byte by byte.
  line.bytes[2047] = '\xC4';
  TranslateLatin1(line);
  EXPECT_EQ(static_cast<unsigned char>(line.bytes[2047]), 0x8E);
  EXPECT_EQ(line.bytes[2046], 'x');
}

TEST(TranslateLatin1, GivenLengthTranslatesEveryPositionAndNothingAfter) {
  // A letter at each position of runs shorter and longer than the eight bytes passed over at
  // once, with the same letter just past the length.
  for (std::size_t length = 0; length <= 18; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", letter at " << at);
      std::string bytes(length + 1, 'a');
      bytes[at] = '\xFC';
      // Written after the letter, so that `at == length` leaves a run without any letter and only
      // this byte behind it, which must stay 0xE4.
      bytes[length] = '\xE4';
      char text[20];
      std::memcpy(text, bytes.data(), bytes.size());
      TranslateLatin1(TextRef{text, sizeof text}, length);
      std::string expected = bytes;
      if (at < length) {
        expected[at] = '\x81';
      }
      EXPECT_BYTES_EQ(std::string(text, bytes.size()), expected);
    }
  }
  // Other bytes above 0x7F before a letter do not stop the translation.
  char mixed[] =
      "\xE9"
      "abcdefghijk\xF6";
  // The 0xE9 ends the passing over in the first block; the 0xF6 at index 12 is reached only if the
  // byte loop runs on to the end.
  TranslateLatin1(TextRef{mixed, sizeof mixed - 1}, sizeof mixed - 1);
  EXPECT_BYTES_EQ(std::string(mixed),
                  "\xE9"
                  "abcdefghijk\x94");
}

}  // namespace
}  // namespace wrnidx
