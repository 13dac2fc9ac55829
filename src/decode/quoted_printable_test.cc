/*
 * Runs the decoder over small sources and compares the bytes it leaves, mostly through one
 * table-driven helper that reads the destination up to its terminator. The tables separate the
 * three fates of an "=": a full escape, an escape with one digit, and a plain character that is
 * kept. The remaining tests look at the raw bytes or use tight storage, since a zero byte, a
 * source without terminator and a full destination do not show in a terminated result.
 */
#include "decode/quoted_printable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

struct Case {
  std::string source, expected;
};

// `expected` holds the destination up to its terminator.
void ExpectDecoded(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(Visible(c.source));
    BoundedText<2048> source, destination;
    SetText(source, c.source);
    // Filled with a visible letter, so that a missing terminator shows up as a tail of "Z" after
    // the decoded text.
    std::memset(destination.bytes, 'Z', sizeof destination.bytes);
    DecodeQuotedPrintable(source, destination);
    EXPECT_BYTES_EQ(AsString(destination), c.expected);
  }
}

TEST(DecodeQuotedPrintable, DecodesEscapesAndUnderscores) {
  const Case kCases[] = {
      {"Gr=FC=DFe_aus_K=F6ln",
       "Gr\xFC\xDF"
       "e aus K\xF6ln"},
      {"x=3Dy", "x=y"},
      {"x=3dy", "x=y"},
      {"a_b c", "a b c"},
      {"=3D", "="},
      {"=3d", "="},
      {"=20", " "},
      {"_", " "},
      {" ", " "},
      {"=FF=Ff=00", "\xFF\xFF"},
      {"=FF=fF", "\xFF=fF"},
      {"=C4=D6=DC=DF=E4=F6=FC", "\xC4\xD6\xDC\xDF\xE4\xF6\xFC"},
      {"=41=42", "AB"},
      {"", ""},
      {"plain: no escapes at all!", "plain: no escapes at all!"},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeQuotedPrintable, ByteZeroEndsTheDecodedText) {
  BoundedText<2048> source, destination;
  SetText(source, "x=00y");
  DecodeQuotedPrintable(source, destination);
  EXPECT_BYTES_EQ(AsString(destination), "x");
  // Decoding goes on after the zero byte: the "y" and the final terminator are still written,
  // though a reader of the text stops at "x".
  EXPECT_BYTES_EQ(std::string(destination.bytes, 4), std::string("x\0y\0", 4));
}

TEST(DecodeQuotedPrintable, KeepsAnEqualsSignThatOpensNoEscape) {
  const Case kCases[] = {
      {"=e4", "=e4"},  // a lower-case first digit opens no escape
      {"a=", "a="},    // no soft line break
      {"=", "="},     {"=G1", "=G1"},     {"= x", "= x"},
      {"==41", "=A"},  // the second "=" is read as text again
      {"=_", "= "},   {"=\xE4", "=\xE4"}, {"x=ff", "x=ff"},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeQuotedPrintable, EscapeWithOneDigitTakesThatDigitAndDropsTheNextCharacter) {
  // The characters after the 4 lie next to the digit ranges, such as ":" after "9" and "@" before
  // "A", to catch a range test that is off by one. The dropped character has no meaning of its
  // own: in "=4=41" the second "=" is lost, so "41" stays text.
  const Case kCases[] = {
      {"=4G", "\x04"},
      {"=4:", "\x04"},
      {"=4;", "\x04"},
      {"=4<", "\x04"},
      {"=4=", "\x04"},
      {"=4>", "\x04"},
      {"=4@", "\x04"},
      {"=Fg", "\x0F"},
      {"=4_b",
       "\x04"
       "b"},
      {"=4=41",
       "\x04"
       "41"},
      {"a=B b",
       "a\x0B"
       "b"},
      {"=4", "\x04"},
      {"ab=C", "ab\x0C"},
      {"=0", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeQuotedPrintable, ReadsNothingPastASourceWithoutTerminator) {
  struct FullCase {
    const char* bytes;
    std::size_t size;
    std::string expected;
  };
  // The view's size is the only bound here. In "ab=4" the second digit would lie past the end, so
  // the 4 counts alone; in "ab=" not even a first digit may be looked for.
  const FullCase kCases[] = {{"ab=4", 4, "ab\x04"}, {"ab=", 3, "ab="}, {"a=41", 4, "aA"}};
  for (const FullCase& c : kCases) {
    SCOPED_TRACE(c.bytes);
    // Exactly sized storage, so that a sanitizer build sees any read past it.
    char source[4];
    std::memcpy(source, c.bytes, c.size);
    BoundedText<2048> destination;
    DecodeQuotedPrintable(TextView(source, c.size), destination);
    EXPECT_BYTES_EQ(AsString(destination), c.expected);
  }
}

TEST(DecodeQuotedPrintable, CutsAtTheDestinationCapacity) {
  struct {
    BoundedText<3> destination;
    char after[2] = {'#', '#'};
  } storage;
  // The source decodes to the five characters "abCde", but the destination takes three; it is then
  // full and gets no terminator, hence the comparison by explicit size.
  DecodeQuotedPrintable("ab=43de", storage.destination);
  EXPECT_EQ(std::string(storage.destination.bytes, 3), "abC");
  EXPECT_EQ(std::string(storage.after, 2), "##");
}

}  // namespace
}  // namespace wrnidx
