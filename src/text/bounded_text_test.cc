/*
 * Drives the fixed-capacity text operations over short tables of cases that lie at their edges: a
 * text that just fits, one a byte too long, an empty one, a start position at or past the end.
 * Tests of copying and appending write into storage with a guard byte behind the window, so both
 * the kept text and the untouched byte are checked. The other writing tests use the plain
 * zero-filled storage. Texts that may fill their capacity are compared by explicit length, since
 * they then have no terminator.
 */
#include "text/bounded_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

// Storage one byte larger than the window, so a write past the capacity shows up.
template <std::size_t N>
struct Guarded {
  char bytes[N + 1];
  // The window starts full of '#' as well, with no NUL in it, so a terminator found later was
  // written by the operation under test.
  Guarded() { std::memset(bytes, '#', sizeof bytes); }
  operator TextRef() { return {bytes, N}; }
  operator TextView() const { return {bytes, N}; }
  bool guardIntact() const { return bytes[N] == '#'; }
};

TEST(Length, StopsAtNulOrCapacity) {
  EXPECT_EQ(Length(TextView("ab\0cd", 5)), 2u);
  EXPECT_EQ(Length(TextView("abcd", 4)), 4u);
  // With capacity 0 there is no byte to look at, and the length is the capacity, 0.
  EXPECT_EQ(Length(TextView("", 0)), 0u);
}

TEST(CopyText, CutsAtCapacityWithoutTerminator) {
  Guarded<4> to;
  CopyText(to, "abcdef");
  EXPECT_EQ(std::string(to.bytes, 4), "abcd");
  EXPECT_EQ(Length(to), 4u);
  EXPECT_TRUE(to.guardIntact());

  Guarded<4> shorter;
  CopyText(shorter, "abc");
  EXPECT_EQ(AsString(shorter), "abc");
  // "abc" leaves one byte of the four free, and that byte must turn from '#' into the terminator.
  EXPECT_EQ(shorter.bytes[3], '\0');
}

TEST(AppendText, FillsToCapacityAndNoFurther) {
  struct Case {
    std::string start, added, expected;
  };
  // "ab" + "cdef" needs six bytes of five, so only "cde" is taken; a target that is already full
  // stays as it is.
  const Case kCases[] = {
      {"ab", "cd", "abcd"}, {"ab", "cdef", "abcde"}, {"abcde", "x", "abcde"}, {"", "", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start + "+" + c.added);
    Guarded<5> to;
    SetText(to, c.start);
    AppendText(to, ViewOf(c.added));
    EXPECT_EQ(AsString(to), c.expected);
    EXPECT_TRUE(to.guardIntact());
  }
}

TEST(CopyText, WithAGivenLengthTakesThatManyBytesAndReturnsWhatItKept) {
  struct Case {
    std::string from;
    std::size_t fromLength;
    std::string expected;
    bool terminated;
  };
  // A length of 2 takes just "ab" from "abcdef". Four bytes fill the window exactly, which leaves
  // no room for a terminator, and six are cut to the same four.
  const Case kCases[] = {
      {"abc", 3, "abc", true},   {"abcd", 4, "abcd", false}, {"abcdef", 6, "abcd", false},
      {"abcdef", 2, "ab", true}, {"", 0, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.from + "/" + std::to_string(c.fromLength));
    Guarded<4> to;
    EXPECT_EQ(CopyText(to, ViewOf(c.from), c.fromLength), c.expected.size());
    EXPECT_EQ(std::string(to.bytes, c.expected.size()), c.expected);
    EXPECT_EQ(Length(to), c.expected.size());
    // For a full text the size test alone gives false, so the guard byte at index 4 is not taken
    // for a missing terminator.
    EXPECT_EQ(c.expected.size() < 4 && to.bytes[c.expected.size()] == '\0', c.terminated);
    EXPECT_TRUE(to.guardIntact());
  }
}

TEST(AppendText, WithGivenLengthsGivesTheSameAsMeasuring) {
  struct Case {
    std::string start, added;
    std::size_t addedLength;
    std::string expected;
  };
  // The length handed over for the target is that of `start`, so each `start` must fit in the five
  // bytes. With 1 as the added length, "ab" + "cdef" takes only the "c".
  const Case kCases[] = {
      {"ab", "cd", 2, "abcd"},     {"ab", "cdef", 4, "abcde"}, {"abcde", "x", 1, "abcde"},
      {"", "abcdefg", 7, "abcde"}, {"ab", "cdef", 1, "abc"},   {"", "", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start + "+" + c.added);
    Guarded<5> to;
    SetText(to, c.start);
    EXPECT_EQ(AppendText(to, c.start.size(), ViewOf(c.added), c.addedLength), c.expected.size());
    EXPECT_EQ(std::string(to.bytes, Length(to)), c.expected);
    EXPECT_TRUE(to.guardIntact());
  }
}

TEST(TruncateText, CutsOnlyALongerText) {
  struct Case {
    std::size_t length;
    std::string expected;
  };
  // The text is four bytes long: 4 is the limit at which nothing changes, and 9 lies beyond even
  // the capacity of 8.
  const Case kCases[] = {{0, ""}, {2, "ab"}, {4, "abcd"}, {9, "abcd"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    BoundedText<8> text;
    SetText(text, "abcd");
    TruncateText(text, c.length);
    EXPECT_EQ(AsString(text), c.expected);
  }
}

TEST(JoinPath, TellsWhetherThePathWasCut) {
  BoundedText<8> path;
  EXPECT_TRUE(JoinPath(path, "C:\\A", "b.c"));  // exactly 8
  EXPECT_EQ(AsString(path), "C:\\A\\b.c");
  // Four bytes, the backslash and four more make nine, so the last "d" is lost.
  EXPECT_FALSE(JoinPath(path, "C:\\A", "bc.d"));
  EXPECT_EQ(AsString(path), "C:\\A\\bc.");
  // The seven bytes need a terminator at index 7, or the "." left there by the join before would
  // be read as part of the path.
  EXPECT_TRUE(JoinPath(path, "C:\\A", "bc"));  // shorter than what stood there
  EXPECT_EQ(AsString(path), "C:\\A\\bc");
  // The first part alone has nine bytes, so it is cut itself and neither the backslash nor "g"
  // gets in.
  EXPECT_FALSE(JoinPath(path, "C:\\ABCDEF", "g"));
  EXPECT_EQ(AsString(path), "C:\\ABCDE");
}

TEST(FindText, SearchesWithinTheLengthFromAPosition) {
  EXPECT_EQ(FindChar("a:b:c", ':', 0), 1u);
  EXPECT_EQ(FindChar("a:b:c", ':', 2), 3u);
  EXPECT_EQ(FindChar("a:b:c", ':', 4), kNotFound);
  // The colon stands behind the NUL and so outside the text, although it is within the capacity.
  EXPECT_EQ(FindChar(TextView("ab\0:", 4), ':', 0), kNotFound);
  EXPECT_EQ(FindText("x=?a?=", "?=", 0), 4u);
  // The only "=?" starts at 1, before the position the search begins from.
  EXPECT_EQ(FindText("x=?a?=", "=?", 2), kNotFound);
  EXPECT_EQ(FindText("ab", "abc", 0), kNotFound);
  EXPECT_EQ(FindText("abab", "ab", 1), 2u);
  EXPECT_EQ(FindText("abc", "", 0), kNotFound);
  // A full text has no terminator: the search must stop at its capacity.
  char full[4] = {'a', 'b', '?', '='};
  EXPECT_EQ(FindText(TextView(full, 4), "?=", 0), 2u);
  // With three bytes the "?" at 2 is still inside but its "=" is not, and half a pattern is no
  // match.
  EXPECT_EQ(FindText(TextView(full, 3), "?=", 0), kNotFound);
}

TEST(FindChar, WithAGivenLengthLooksNoFurther) {
  struct Case {
    std::size_t length, from, expected;
  };
  // Colons stand at 1 and 3. Length 3 just excludes the second and length 4 just includes it; a
  // start equal to the length finds nothing.
  const Case kCases[] = {
      {5, 0, 1}, {5, 2, 3}, {3, 2, kNotFound}, {4, 3, 3}, {4, 4, kNotFound}, {0, 0, kNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.from));
    // No terminator anywhere: only the length stops the search.
    const char bytes[5] = {'a', ':', 'b', ':', 'c'};
    EXPECT_EQ(FindChar(TextView(bytes, 5), c.length, ':', c.from), c.expected);
  }
}

TEST(FindLastChar, SearchesTowardsTheStart) {
  EXPECT_EQ(FindLastChar("C:\\A\\B", '\\'), 4u);
  // `before` is exclusive: the backslash at 4 is passed over and the one at 2 is found.
  EXPECT_EQ(FindLastChar("C:\\A\\B", '\\', 4), 2u);
  EXPECT_EQ(FindLastChar("C:\\A\\B", '\\', 2), kNotFound);
  EXPECT_EQ(FindLastChar("", '\\'), kNotFound);
}

TEST(UpperCase, ChangesOnlyAsciiLetters) {
  BoundedText<16> text;
  // The brace and the backtick are the direct neighbours of a..z in ASCII, so a range one too wide
  // at either end would change them.
  SetText(text, "aZz-\xE4\xFC{`");
  UpperCase(text);
  EXPECT_BYTES_EQ(AsString(text), "AZZ-\xE4\xFC{`");
}

TEST(SameText, ComparesTheWholeLength) {
  EXPECT_TRUE(SameText("GROUP", "GROUP"));
  EXPECT_FALSE(SameText("GROUPS", "GROUP"));
  EXPECT_FALSE(SameText("GROU", "GROUP"));
  EXPECT_TRUE(SameText(TextView("AB\0X", 4), "AB"));
  EXPECT_TRUE(SameTextIgnoringCase("Inbox.fld", "INBOX.FLD"));
  // These two bytes differ by 32, just as a lower-case letter and its capital do, but lie outside
  // a..z and must stay different.
  EXPECT_FALSE(SameTextIgnoringCase("\xE4", "\xC4"));
}

}  // namespace
}  // namespace wrnidx
