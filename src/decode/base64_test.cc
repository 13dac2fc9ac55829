/*
 * Pins down the base64 decoder byte by byte, including its output for input that isn't well-formed
 * base64. The tests go from whole texts through single groups of four characters down to single
 * characters, and each passes a fresh capturing console to see which characters were printed.
 * Destinations are filled with a marker or followed by guard bytes, so a missing terminator or a
 * write too far shows up.
 */
#include "decode/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(DecodeBase64, DecodesGroupsAndPrintsCharactersOutsideTheAlphabet) {
  struct Case {
    std::string source, expected, console;
  };
  // Pads shorten the output only at the end of a full group. In "QQ==QUJD" the first group
  // advances by one byte, so the next overwrites its other two and gives "AABC". In "QQ=A" the "="
  // counts as 61: 16 * 16 + 61 / 4 = 271 is cut to 0x0F, and 61 * 64 is cut to 0x40, "@". "AA=="
  // decodes to one zero byte, which reads as empty text.
  const Case kCases[] = {
      {"QUJD", "ABC", ""},
      {"QUI=", "AB", "="},
      {"QQ==", "A", "=="},
      {"QUJDRA==", "ABCD", "=="},
      {"QQ==QUJD", "AABC", "=="},
      {"5A==", "\xE4", "=="},
      {"QU-D", "AKC", "-"},
      {"QQ=A", "A\x0F@", "="},
      {"", "", ""},
      {"AA==", "", "=="},
      {"QUJDQUJD", "ABCABC", ""},
      {"QUI", "AB", ""},
      {"QQ", "A", ""},
      {"Zm9vYmFy", "foobar", ""},
      {"Zm9vYmE=", "fooba", "="},
      {"Zm9vYg==", "foob", "=="},
      {"Zg==Zm8=Zm9v", "ffofoo", "==="},
      {"/+/+", "\xFF\xEF\xFE", ""},
      {"QU JD", "AH\x09\x0C", " "},
      {"QU\xE4"
       "D",
       "Ay\x03", "\xE4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Visible(c.source));
    BoundedText<2048> source, destination;
    SetText(source, c.source);
    // With no zero bytes beforehand, the text can end only where the decoder wrote one.
    std::memset(destination.bytes, 'Z', sizeof destination.bytes);
    CapturingConsole console;
    DecodeBase64(source, destination, console);
    EXPECT_BYTES_EQ(AsString(destination), c.expected);
    EXPECT_BYTES_EQ(console.printed, c.console);
  }
}

TEST(DecodeBase64, ShortLastGroupMovesOnByThreeBytes) {
  struct Case {
    std::string source, bytes;
  };
  // The destination up to and including its terminator.
  const Case kCases[] = {
      {"QUI", std::string("AB\0\0", 4)}, {"QQ", std::string("A\0\0\0", 4)},
      {"Q", std::string("@\0\0\0", 4)},  {"QUJDQ", std::string("ABC@\0\0\0", 7)},
      {"QUJ", std::string("AB@\0", 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    BoundedText<2048> source, destination;
    SetText(source, c.source);
    std::memset(destination.bytes, 'Z', sizeof destination.bytes);
    CapturingConsole console;
    DecodeBase64(source, destination, console);
    // Compares a fixed number of bytes, because the zeros from missing characters would end a text
    // comparison early.
    EXPECT_BYTES_EQ(std::string(destination.bytes, c.bytes.size()), c.bytes);
    EXPECT_EQ(console.printed, "");
  }
}

TEST(DecodeBase64, LongestEncodedTextStaysInsideTheWorkingCapacity) {
  struct {
    BoundedText<2048> source;
    BoundedText<1537> destination;
    char after[4] = {'#', '#', '#', '#'};
  } storage;
  // 2047 characters make 511 full groups and one of three, so 512 * 3 = 1536 bytes are written and
  // the terminator takes the last of the 1537.
  std::memset(storage.source.bytes, 'Q', 2047);
  CapturingConsole console;
  DecodeBase64(storage.source, storage.destination, console);
  // 511 groups of "QQQQ" give "A", 0x04, 0x10 each; the last "QQQ" gives "A", 0x04, 0x00.
  std::string expected;
  for (int i = 0; i < 511; ++i) {
    expected += "A\x04\x10";
  }
  expected += "A\x04";
  EXPECT_BYTES_EQ(AsString(storage.destination), expected);
  // This zero is the third byte of the short group, 16 * 64 cut to eight bits; the next one is the
  // terminator.
  EXPECT_EQ(storage.destination.bytes[1535], '\0');
  EXPECT_EQ(storage.destination.bytes[1536], '\0');
  EXPECT_EQ(std::string(storage.after, 4), "####");
}

TEST(DecodeBase64, CutsAtASmallDestination) {
  struct {
    BoundedText<4> destination;
    char after[4] = {'#', '#', '#', '#'};
  } storage;
  CapturingConsole console;
  DecodeBase64("QUJDRA==", storage.destination, console);
  // "RA==" starts at offset 3, so only its "D" fits. The destination is then full and gets no
  // terminator, hence the explicit length.
  EXPECT_EQ(std::string(storage.destination.bytes, 4), "ABCD");
  EXPECT_EQ(std::string(storage.after, 4), "####");
  EXPECT_EQ(console.printed, "==");
}

TEST(DecodeBase64, ReadsNothingPastASourceWithoutTerminator) {
  // Exactly sized storage, so that a sanitizer build sees any read past it; a missing
  // character is never a pad character, whatever lies behind the text.
  char source[6] = {'Q', 'U', 'J', 'D', 'Q', 'Q'};
  BoundedText<16> destination;
  CapturingConsole console;
  DecodeBase64(TextView(source, 6), destination, console);
  EXPECT_BYTES_EQ(std::string(destination.bytes, 7), std::string("ABCA\0\0\0", 7));
  EXPECT_EQ(console.printed, "");
}

TEST(DecodeBase64Group, WritesThreeBytesAndNoMore) {
  struct Case {
    std::string group, bytes, console;
  };
  // A group always yields three bytes, as dropping those that pads stand for is left to
  // DecodeBase64. "QUI=" therefore ends in 61, "=", and characters after the fourth are ignored.
  const Case kCases[] = {
      {"QUJD", "ABC", ""},
      {"QUI=", "AB=", "="},
      {"QQ==", "A\x0F\x7D", "=="},
      {"QU-D", "AKC", "-"},
      {"Q-=D",
       "B\xDF"
       "C",
       "-="},
      {"QQ", std::string("A\0\0", 3), ""},
      {"", std::string("\0\0\0", 3), ""},
      {"QUJDRA", "ABC", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.group);
    BoundedText<8> group;
    SetText(group, c.group);
    char destination[4] = {'#', '#', '#', '#'};
    CapturingConsole console;
    DecodeBase64Group(group, destination, console);
    EXPECT_BYTES_EQ(std::string(destination, 3), c.bytes);
    EXPECT_EQ(destination[3], '#');
    EXPECT_BYTES_EQ(console.printed, c.console);
  }
}

TEST(Base64Value, GivesAlphabetValues) {
  const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  CapturingConsole console;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    EXPECT_EQ(Base64Value(kAlphabet[i], console), i) << kAlphabet[i];
  }
  EXPECT_EQ(console.printed, "");
}

TEST(Base64Value, PrintsAnyOtherCharacterAndCountsItsCode) {
  // Covers codes above 127 too, which must come back as 128 to 255 even where char is signed.
  for (int code = 0; code < 256; ++code) {
    char c = static_cast<char>(code);
    bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '/';
    if (inAlphabet) {
      continue;
    }
    SCOPED_TRACE(code);
    CapturingConsole console;
    EXPECT_EQ(Base64Value(c, console), code);
    // Zero is the one code outside the alphabet that isn't printed.
    EXPECT_EQ(console.printed, code == 0 ? std::string() : std::string(1, c));
  }
}

}  // namespace
}  // namespace wrnidx
