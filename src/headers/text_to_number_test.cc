#include "headers/text_to_number.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text_testing.h"

namespace wrnidx {
namespace {

struct Case {
  std::string_view text;
  unsigned base;
  std::uint32_t value;
  bool success;
};

void CheckCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(Visible(c->text));
    SCOPED_TRACE(c->base);
    BoundedText<64> text;
    SetText(text, c->text);
    NumberReading reading = TextToNumber(text, c->base);
    EXPECT_EQ(reading.value, c->value);
    EXPECT_EQ(reading.success, c->success);
    // The same with the length given.
    SetText(text, c->text);
    reading = TextToNumber(text, c->text.size(), c->base);
    EXPECT_EQ(reading.value, c->value);
    EXPECT_EQ(reading.success, c->success);
  }
}

TEST(TextToNumber, GivenLengthReadsAndUpperCasesOnlyThatMuch) {
  char bytes[] = {'1', 'a', 'b', 'c', 'd'};  // no terminator
  NumberReading reading = TextToNumber(TextRef{bytes, sizeof bytes}, 3, 16);
  EXPECT_EQ(reading.value, 0x1AB);
  EXPECT_TRUE(reading.success);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "1ABcd");
}

// An overflow keeps the low 32 bits, so 4294967297 gives 1. Only one sign is skipped: the second
// "+" of "++4" is no digit and stops the reading at 0.
TEST(TextToNumber, DecimalTexts) {
  const Case kCases[] = {
      {"42", 10, 42, true},
      {"0", 10, 0, true},
      {"007", 10, 7, true},
      {"+42", 10, 42, true},
      {"-42", 10, 42, false},  // the sign fails the text but the value is not negated
      {"4294967295", 10, 4294967295u, true},
      {"4294967296", 10, 0, false},
      {"4294967297", 10, 1, false},
      {"99999999999", 10, 1215752191u, false},  // 99999999999 mod 2^32
      {"42 lines", 10, 42, false},
      {"4x2", 10, 4, false},
      {"abc", 10, 0, false},
      {" 42", 10, 0, false},
      {"", 10, 0, false},
      {"+", 10, 0, false},
      {"-", 10, 0, false},
      {"++4", 10, 0, false},
      {"9:", 10, 9, false},  // the colon is a digit in base 16 only
      {"A", 10, 0, false},
  };
  CheckCases(std::begin(kCases), std::end(kCases));
}

// A character from ":" to "@" counts as 255 and fails the text without stopping it, whereas "G" or
// "/" ends the reading with the value so far.
TEST(TextToNumber, HexadecimalTexts) {
  const Case kCases[] = {
      {"FF", 16, 255, true},
      {"ff", 16, 255, true},
      {"0a", 16, 10, true},
      {"9", 16, 9, true},
      {"G1", 16, 0, false},
      {"1G", 16, 1, false},
      {"1:", 16, 16 + 255, false},
      {":", 16, 255, false},
      {"@", 16, 255, false},
      {"?1", 16, 255 * 16 + 1, false},  // reading goes on after a digit the base rejects
      {"[", 16, 0, false},              // the first character past "F"
      {"/", 16, 0, false},              // the character before "0"
      {"FFFFFFFF", 16, 4294967295u, true},
      {"100000001", 16, 1, false},
      {"-ff", 16, 255, false},
      {"+ff", 16, 255, true},
      {"", 16, 0, false},
  };
  CheckCases(std::begin(kCases), std::end(kCases));
}

// Bases 0 and 1 read "101" as 4 + 0 + 1 = 5, and base 1000 reads "FF" as 15 * 16 + 15 = 255.
TEST(TextToNumber, BaseIsClampedToTwoAndSixteen) {
  const Case kCases[] = {
      {"101", 2, 5, true},         {"101", 1, 5, true},     {"101", 0, 5, true},
      {"12", 2, 1 * 2 + 2, false},  // a digit not below the base still counts
      {"FF", 17, 255, true},       {"FF", 1000, 255, true},
  };
  CheckCases(std::begin(kCases), std::end(kCases));
}

// Upper-casing runs before the digits are read, so it also reaches the text after the blank that
// stops the reading. The byte 0xE4 lies outside a..z and stays.
TEST(TextToNumber, UpperCasesTheWholeTextInPlace) {
  BoundedText<32> text;
  SetText(text, "ff zz\xE4q");
  NumberReading reading = TextToNumber(text, 16);
  EXPECT_EQ(reading.value, 255u);
  EXPECT_FALSE(reading.success);
  EXPECT_BYTES_EQ(AsString(text), "FF ZZ\xE4Q");
}

// The array has no terminator, so only the capacity of 2 ends the text; reading on would give 123.
TEST(TextToNumber, ReadsNoFurtherThanTheCapacity) {
  char bytes[4] = {'1', '2', '3', 'a'};
  NumberReading reading = TextToNumber(TextRef{bytes, 2}, 10);
  EXPECT_EQ(reading.value, 12u);
  EXPECT_TRUE(reading.success);
  EXPECT_EQ(bytes[2], '3');
  EXPECT_EQ(bytes[3], 'a');  // not upper-cased: outside the text
}

}  // namespace
}  // namespace wrnidx
