/*
 * Checks how ParseFrom splits a From line into full value, address and name, from plain lines to
 * ones that overrun the fields. The tables go through CheckSenders, which takes a fresh line and
 * record for each row; the later tests build their lines by hand. ParseFrom works on the line in
 * place, so SetText fills the line before every call and its length is taken at the call.
 */
#include "headers/sender_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text_testing.h"

namespace wrnidx {
namespace {

using Line = BoundedText<kHeaderLineCapacity>;

// What the index files hold of a field and of a header line, spelled here so that the capacities
// the record gives them are checked.
constexpr std::size_t kFieldBytes = 256;
constexpr std::size_t kLineBytes = 2048;

// The expected fields stand as full, address, name, while the record holds them as address, name,
// full. All three are plain strings, so a row with two of them swapped still compiles.
struct FromCase {
  std::string_view line;
  std::string fromFull;
  std::string fromAddress;
  std::string fromName;
};

void CheckSenders(const FromCase* begin, const FromCase* end) {
  for (const FromCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(Visible(c->line));
    Line line;
    SetText(line, c->line);
    MessageRecord record;
    // With old text in the three fields, one that ParseFrom fails to write shows up as a mismatch.
    CopyText(record.fromFull, "old full");
    CopyText(record.fromAddress, "old@address");
    CopyText(record.fromName, "old name");
    CopyText(record.subject, "untouched");
    CapturingConsole console;
    DecodeScratch scratch;
    ParseFrom(line, Length(line), record, scratch, console);
    EXPECT_BYTES_EQ(AsString(record.fromFull), c->fromFull);
    EXPECT_BYTES_EQ(AsString(record.fromAddress), c->fromAddress);
    EXPECT_BYTES_EQ(AsString(record.fromName), c->fromName);
    EXPECT_EQ(AsString(record.subject), "untouched");
  }
}

TEST(ParseFrom, SplitsTypicalAndDegenerateLines) {
  // In the "(x)" row the address goes together with one delimiter on each side, leaving "Name "
  // and " (x)"; trimming takes the last ")" but not the inner "(", hence "Name  (x". With nothing
  // after the blank the full value is empty, and the name falls back to the "(null)" just put into
  // the address.
  const FromCase kCases[] = {
      {"From: Name <user@host>", "Name <user@host>", "user@host", "Name"},
      {"From: user@host (Name)", "user@host (Name)", "user@host", "Name"},
      {"From: \"Name\" <user@host>", "\"Name\" <user@host>", "user@host", "Name"},
      {"From: user@host", "user@host", "user@host", "user@host"},
      {"From: <user@host>", "<user@host>", "user@host", "user@host"},
      {"From: Name", "Name", "(null)", "Name"},
      {"From:", "(null)", "(null)", "(null)"},
      {"From: ", "", "(null)", "(null)"},
      {"From: Name user@host", "Name user@host", "user@host", "Name"},
      {"From: user@host(Name)", "user@host(Name)", "user@host", "Name"},
      {"From: \"Doe, John\" <j@x>", "\"Doe, John\" <j@x>", "j@x", "Doe, John"},
      {"From: Name <user@host> (x)", "Name <user@host> (x)", "user@host", "Name  (x"},
      {"From: \"a@b\" <user@host>", "\"a@b\" <user@host>", "a@b", "user@host"},
      {"From:user@host", "(null)", "(null)", "(null)"},
      {"From:Name <user@host>", "<user@host>", "user@host", "user@host"},
  };
  CheckSenders(std::begin(kCases), std::end(kCases));
}

// Delimiters are trimmed only at the ends of the name, so "a (b) c" stays whole. In "(Name) <>@"
// the run is the "@" alone and only the ">" before it goes with it; the "<" left behind falls to
// the trimming.
TEST(ParseFrom, TabsUnclosedAddressesAndDelimiterRuns) {
  const FromCase kCases[] = {
      // A TAB is no blank: the header name runs on to the first space.
      {"From:\tName <user@host>", "<user@host>", "user@host", "user@host"},
      {"From:\tuser@host", "(null)", "(null)", "(null)"},
      {"From: Name <a@b@c>", "Name <a@b@c>", "a@b@c", "Name"},
      {"From: Name <user@host", "Name <user@host", "user@host", "Name"},
      {"From: A <u@h> B", "A <u@h> B", "u@h", "A  B"},
      {"From: @", "@", "@", "@"},
      {"From: (Name) <>@", "(Name) <>@", "@", "Name"},
      {"From: Name\t<user@host>", "Name\t<user@host>", "user@host", "Name\t"},
      {"From: Name, <user@host>", "Name, <user@host>", "user@host", "Name,"},
      {"From: \"\" <user@host>", "\"\" <user@host>", "user@host", "user@host"},
      {"From:  \"Name\"  <user@host>  ", " \"Name\"  <user@host>  ", "user@host", "Name"},
      {"From: Name<user@host>Rest", "Name<user@host>Rest", "user@host", "NameRest"},
      {"From: a (b) c", "a (b) c", "(null)", "a (b) c"},
      {"From: \xC4rger <\xE4@x>", "\xC4rger <\xE4@x>", "\xE4@x", "\xC4rger"},
  };
  CheckSenders(std::begin(kCases), std::end(kCases));
}

// The "=40" row finds its "@" only because decoding comes before the search. The decoded letters
// are expected in a DOS code page, not in ISO-8859-1: 0xF6 becomes 0x94 and 0xFC becomes 0x81.
TEST(ParseFrom, DecodesEncodedWordsFirst) {
  const FromCase kCases[] = {
      {"From: =?iso-8859-1?Q?J=F6rg?= <j@x>", "J\x94rg <j@x>", "j@x", "J\x94rg"},
      {"From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <j@x>", "J\x94rg M\x81ller <j@x>", "j@x",
       "J\x94rg M\x81ller"},
      {"From: Name <=?iso-8859-1?Q?user=40host?=>", "Name <user@host>", "user@host", "Name"},
      {"From: =?iso-8859-1?B?QUJD?= <a@b>", "ABC <a@b>", "a@b", "ABC"},
      // The header name is decoded along with the value, so a blank may come from a word.
      {"From:=?iso-8859-1?Q?_Name?= <u@h>", "Name <u@h>", "u@h", "Name"},
  };
  CheckSenders(std::begin(kCases), std::end(kCases));
}

// The second line has no "@", so the old address must give way to "(null)" rather than stay beside
// the new name.
TEST(ParseFrom, LaterLineReplacesAllThreeFields) {
  MessageRecord record;
  CapturingConsole console;
  DecodeScratch scratch;
  Line line;
  SetText(line, "From: Name <user@host>");
  ParseFrom(line, Length(line), record, scratch, console);
  SetText(line, "From: Other");
  ParseFrom(line, Length(line), record, scratch, console);
  EXPECT_EQ(AsString(record.fromFull), "Other");
  EXPECT_EQ(AsString(record.fromAddress), "(null)");
  EXPECT_EQ(AsString(record.fromName), "Other");
}

// The lengths lie around 255, the most an address keeps. A run of 300 is 150 "a", "@" and 149 "b";
// the address ends after 104 "b", yet the whole run leaves the name. The value is 12 longer than
// the run, so the full value is cut at 256 in every row.
TEST(ParseFrom, CutsALongAddressRunAndStillRemovesAllOfIt) {
  const struct {
    std::size_t runLength;
    std::size_t addressLength;
  } kCases[] = {{254, 254}, {255, 255}, {256, 255}, {300, 255}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.runLength);
    const std::string run = std::string(c.runLength / 2, 'a') + "@" +
                            std::string(c.runLength - c.runLength / 2 - 1, 'b');
    const std::string value = "Name <" + run + "> tail";
    Line line;
    SetText(line, "From: " + value);
    MessageRecord record;
    CapturingConsole console;
    DecodeScratch scratch;
    ParseFrom(line, Length(line), record, scratch, console);
    EXPECT_EQ(AsString(record.fromAddress), run.substr(0, c.addressLength));
    EXPECT_EQ(AsString(record.fromName), "Name  tail");
    EXPECT_EQ(AsString(record.fromFull), value.substr(0, kFieldBytes));
  }
}

// The name is copied from the address already cut, so it ends at 255 bytes although its field
// could take 256.
TEST(ParseFrom, LongAddressAloneFallsBackAsACutName) {
  const std::string run = std::string(200, 'a') + "@" + std::string(99, 'b');
  Line line;
  SetText(line, "From: <" + run + ">");
  MessageRecord record;
  CapturingConsole console;
  DecodeScratch scratch;
  ParseFrom(line, Length(line), record, scratch, console);
  EXPECT_EQ(AsString(record.fromAddress), run.substr(0, 255));
  EXPECT_EQ(AsString(record.fromName), run.substr(0, 255));
}

TEST(ParseFrom, CutsTheFullValueAndTheNameAtTheFieldCapacity) {
  const std::string name(300, 'N');
  Line line;
  SetText(line, "From: " + name + " <u@h>");
  MessageRecord record;
  CapturingConsole console;
  DecodeScratch scratch;
  ParseFrom(line, Length(line), record, scratch, console);
  EXPECT_EQ(Length(record.fromFull), kFieldBytes);
  // A field filled to its capacity has no terminator, so the bytes are compared by count.
  EXPECT_EQ(std::string(record.fromFull.bytes, kFieldBytes), name.substr(0, kFieldBytes));
  EXPECT_EQ(Length(record.fromName), kFieldBytes);
  EXPECT_EQ(std::string(record.fromName.bytes, kFieldBytes), name.substr(0, kFieldBytes));
  EXPECT_EQ(AsString(record.fromAddress), "u@h");
}

// Nothing ends these lines but the length passed in, so each search has to stop there. In the
// first row "Name " and the blank after the address make 6 bytes, which leaves 250 of the 256 for
// "x".
TEST(ParseFrom, ReadsAFullLineWithoutTerminator) {
  const struct {
    std::string_view start;
    char fill;
    std::string address;
    std::string name;
  } kCases[] = {
      {"From: Name <u@h> ", 'x', "u@h", "Name  " + std::string(kFieldBytes - 6, 'x')},
      // The address runs to the end of the line and is cut.
      {"From: Name u@", 'h', "u@" + std::string(253, 'h'), "Name"},
      {"From:", 'x', "(null)", "(null)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    std::string text(c.start);
    text.resize(kLineBytes, c.fill);
    Line line;
    SetText(line, text);
    // A line cut short to make room for a terminator would no longer test the unterminated case.
    ASSERT_EQ(Length(line), kLineBytes);
    MessageRecord record;
    CapturingConsole console;
    DecodeScratch scratch;
    ParseFrom(line, Length(line), record, scratch, console);
    EXPECT_EQ(AsString(record.fromAddress), c.address);
    EXPECT_EQ(AsString(record.fromName), c.name);
  }
}

}  // namespace
}  // namespace wrnidx
