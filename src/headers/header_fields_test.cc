/*
 * Feeds single joined header lines to the field parsers and compares the bytes they leave in a
 * MessageRecord. The table tests go through RunParser, which calls the parser a case names and
 * hands back the field it writes; markers set before such a call show that the other fields stay
 * as they were. Further tests fill a line or a field to its capacity, where no terminator follows
 * the text.
 */
#include "headers/header_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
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

// A list field gets this one byte when its line has no space. It differs from the empty text,
// which a line ending right after the space gives.
const std::string kPlaceholder = "\xE1";

enum class Parser { kMessageId, kSubject, kReferences, kXref, kNewsgroups };

// Runs one parser and gives the text of the field it writes.
std::string RunParser(Parser parser, TextRef line, MessageRecord& record, Console& console) {
  switch (parser) {
    case Parser::kMessageId:
      ParseMessageId(line, Length(line), record);
      return AsString(record.messageId);
    case Parser::kSubject: {
      DecodeScratch scratch;
      ParseSubject(line, Length(line), record, scratch, console);
    }
      return AsString(record.subject);
    case Parser::kReferences:
      ParseReferences(line, Length(line), record);
      return AsString(record.references);
    case Parser::kXref:
      ParseXref(line, Length(line), record);
      return AsString(record.xref);
    case Parser::kNewsgroups:
      ParseNewsgroups(line, Length(line), record);
      return AsString(record.newsgroups);
  }
  return {};
}

// A record whose text fields all hold a marker, so that a field the parser ought to write but
// leaves alone is seen, and so is a field it ought to leave but writes.
void FillWithMarkers(MessageRecord& record) {
  for (TextRef field : std::initializer_list<TextRef>{
           record.messageId, record.date, record.time, record.subject, record.fromAddress,
           record.fromName, record.fromFull, record.references, record.xref, record.newsgroups}) {
    CopyText(field, "marker");
  }
  // 77 is the marker of the numeric field; no case of the ParseLines table expects it, so a
  // skipped write would show.
  record.lines = 77;
}

// Gives 10 for an untouched record and 9 after one text parser has run. That needs the same ten
// fields as in FillWithMarkers, and no expected value that is itself "marker".
int CountMarkers(const MessageRecord& record) {
  int count = 0;
  for (TextView field : std::initializer_list<TextView>{
           record.messageId, record.date, record.time, record.subject, record.fromAddress,
           record.fromName, record.fromFull, record.references, record.xref, record.newsgroups}) {
    count += SameText(field, "marker") ? 1 : 0;
  }
  return count;
}

struct TextCase {
  Parser parser;
  std::string_view line;
  std::string expected;
};

// The value starts after the first space wherever that stands: "Subject:Hello world" gives
// "world", and a TAB does not count as a space. Message-ID looks for the first "<" instead and
// needs no space. Blanks behind that point are kept.
const TextCase kTextCases[] = {
    {Parser::kMessageId, "Message-ID: <A1B2.C3>", "<A1B2.C3>"},
    {Parser::kMessageId, "Message-ID:<A1B2.C3>", "<A1B2.C3>"},
    {Parser::kMessageId, "Message-ID: <A1B2.C3> (comment)", "<A1B2.C3> (comment)"},
    {Parser::kMessageId, "Message-ID: A1B2.C3", ""},
    {Parser::kMessageId, "Message-ID:", ""},
    {Parser::kMessageId, "Message-ID: x<y <z>", "<y <z>"},
    {Parser::kMessageId, "Message-ID: <open", "<open"},
    {Parser::kSubject, "Subject: Hello world", "Hello world"},
    {Parser::kSubject, "Subject:  Hello", " Hello"},
    {Parser::kSubject, "Subject: ", ""},
    {Parser::kSubject, "Subject:", "(null)"},
    {Parser::kSubject, "Subject:Hello", "(null)"},
    {Parser::kSubject, "Subject:Hello world", "world"},
    {Parser::kSubject, "Subject:\tHello", "(null)"},
    {Parser::kSubject, "Subject: Hello \t ", "Hello \t "},
    // Unencoded Latin-1 letters are translated by the header reader, not here.
    {Parser::kSubject, "Subject: \xC4rger", "\xC4rger"},
    {Parser::kReferences, "References: <A1> <B2>", "<A1> <B2>"},
    {Parser::kReferences, "References:", kPlaceholder},
    {Parser::kReferences, "References:<A1>", kPlaceholder},
    {Parser::kReferences, "References: ", ""},
    {Parser::kReferences, "References: <A1><B2>  ", "<A1><B2>  "},
    {Parser::kXref, "Xref: server1 misc.test:12 comp.test:7", "server1 misc.test:12 comp.test:7"},
    {Parser::kXref, "Xref: server1", "server1"},
    {Parser::kXref, "Xref:misc.test:12", kPlaceholder},
    {Parser::kXref, "Xref:\tserver1", kPlaceholder},
    {Parser::kNewsgroups, "Newsgroups: misc.test,comp.test", "misc.test,comp.test"},
    {Parser::kNewsgroups, "Newsgroups: misc.test, comp.test", "misc.test, comp.test"},
    {Parser::kNewsgroups, "Newsgroups:", kPlaceholder},
};

TEST(SimpleHeaderFields, TakeTheirValueFromTheLine) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(Visible(c.line));
    Line line;
    SetText(line, c.line);
    MessageRecord record;
    FillWithMarkers(record);
    CapturingConsole console;
    EXPECT_BYTES_EQ(RunParser(c.parser, line, record, console), c.expected);
    EXPECT_EQ(CountMarkers(record), 9) << "a parser writes its own field and no other";
    EXPECT_EQ(record.lines, 77u);
    EXPECT_EQ(console.printed, "");
  }
}

// Both lines go into the same record. A parser that returned early on a line without a value would
// leave the long first text standing.
TEST(SimpleHeaderFields, LaterLineReplacesEarlierValue) {
  const TextCase kCases[] = {
      {Parser::kMessageId, "Message-ID: none", ""},       {Parser::kSubject, "Subject:", "(null)"},
      {Parser::kReferences, "References:", kPlaceholder}, {Parser::kXref, "Xref: b", "b"},
      {Parser::kNewsgroups, "Newsgroups:", kPlaceholder},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(Visible(c.line));
    MessageRecord record;
    CapturingConsole console;
    Line first;
    // One line suits all the parsers, whatever its name: it has a space, and right behind it the
    // "<" that ParseMessageId looks for.
    SetText(first, "X: <a long first value that must not survive>");
    RunParser(c.parser, first, record, console);
    Line second;
    SetText(second, c.line);
    EXPECT_BYTES_EQ(RunParser(c.parser, second, record, console), c.expected);
  }
}

TEST(ParseSubject, CutsALongValueAtTheFieldCapacity) {
  const std::string value(300, 's');
  Line line;
  SetText(line, "Subject: " + value);
  MessageRecord record;
  CapturingConsole console;
  DecodeScratch scratch;
  ParseSubject(line, Length(line), record, scratch, console);
  EXPECT_EQ(Length(record.subject), kFieldBytes);
  // Of the 300 letters the first 256 stay. A full field has no byte left for a terminator, so the
  // text is built with an explicit length.
  EXPECT_EQ(std::string(record.subject.bytes, kFieldBytes), value.substr(0, kFieldBytes));
}

TEST(ParseMessageId, CutsALongValueAtTheFieldCapacity) {
  const std::string value = "<" + std::string(299, 'm');
  Line line;
  SetText(line, "Message-ID: " + value);
  MessageRecord record;
  ParseMessageId(line, Length(line), record);
  EXPECT_EQ(Length(record.messageId), kFieldBytes);
  // What stays is the "<" and 255 of the 299 letters; the value is taken although no ">" ever
  // follows.
  EXPECT_EQ(std::string(record.messageId.bytes, kFieldBytes), value.substr(0, kFieldBytes));
}

// A header line that fills its capacity has no terminator; the parsers must stop at the
// capacity, which the sanitizer build checks.
TEST(SimpleHeaderFields, ReadAFullLineWithoutTerminator) {
  const struct {
    Parser parser;
    std::string_view name;
  } kCases[] = {
      {Parser::kMessageId, "Message-ID: <"}, {Parser::kSubject, "Subject: "},
      {Parser::kReferences, "References: "}, {Parser::kXref, "Xref: "},
      {Parser::kNewsgroups, "Newsgroups: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text(c.name);
    text.resize(kLineBytes, 'v');
    Line line;
    SetText(line, text);
    ASSERT_EQ(Length(line), kLineBytes);
    MessageRecord record;
    CapturingConsole console;
    const std::string field = RunParser(c.parser, line, record, console);
    // The Message-ID start includes its "<", which belongs to the value, so 12 of its 13 bytes are
    // skipped.
    std::string expected = text.substr(c.name.size() - (c.parser == Parser::kMessageId ? 1 : 0));
    // These two fields hold 256 bytes; the list fields have room for the whole rest, 2036 bytes
    // for References.
    if (c.parser == Parser::kMessageId || c.parser == Parser::kSubject) {
      expected.resize(kFieldBytes);
    }
    EXPECT_EQ(field, expected);
  }
}

TEST(SimpleHeaderFields, ListValueOfAFullLineKeepsItsTerminator) {
  std::string text = "Xref: ";
  text.resize(kLineBytes, 'x');
  Line line;
  SetText(line, text);
  MessageRecord record;
  ParseXref(line, Length(line), record);
  // The 6 bytes of "Xref: " do not reach the field, so the value is 2042 bytes long and its
  // terminator stands at index 2042.
  EXPECT_EQ(Length(record.xref), kLineBytes - 6);
  EXPECT_EQ(record.xref.bytes[kLineBytes - 6], '\0');
}

// Decoding runs over the whole line before the first space is looked for, so
// "Subject:=?iso-8859-1?Q?a_b?=" becomes "Subject:a b" and gives "b". Decoded Latin-1 letters are
// translated too, C4 to 8E.
TEST(ParseSubject, DecodesEncodedWordsBeforeTakingTheValue) {
  const struct {
    std::string_view line;
    std::string expected;
  } kCases[] = {
      {"Subject: =?iso-8859-1?Q?=C4rger?=", "\x8Erger"},
      {"Subject: Re: =?iso-8859-1?Q?=C4rger?= im Job", "Re: \x8Erger im Job"},
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=",
       "Gr\x81\xE1"
       "e aus K\x94ln"},
      {"Subject: =?iso-8859-1?B?QUJD?=", "ABC"},
      // A value folded onto the name: the blank the value starts after is a decoded one.
      {"Subject:=?iso-8859-1?Q?a_b?=", "b"},
      {"Subject:=?iso-8859-1?Q?ab?=", "(null)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Visible(c.line));
    Line line;
    SetText(line, c.line);
    MessageRecord record;
    CapturingConsole console;
    DecodeScratch scratch;
    ParseSubject(line, Length(line), record, scratch, console);
    EXPECT_BYTES_EQ(AsString(record.subject), c.expected);
  }
}

TEST(ParseSubject, PadOfABase64WordGoesToTheConsole) {
  Line line;
  SetText(line, "Subject: =?iso-8859-1?B?5A==?=");
  MessageRecord record;
  CapturingConsole console;
  DecodeScratch scratch;
  ParseSubject(line, Length(line), record, scratch, console);
  // "5A" is 57 and 0 in base64, and 57 * 4 = 228 is the byte E4, which translates to 84. The two
  // pad characters are not part of the subject.
  EXPECT_BYTES_EQ(AsString(record.subject), "\x84");
  EXPECT_EQ(console.printed, "==");
}

// Digits are read from right after the first space, past a sign that has no effect on the result.
// A second space or a letter there gives 0. Larger numbers wrap modulo 2^32: 4294967297 is 2^32 +
// 1 and gives 1.
TEST(ParseLines, ReadsTheLeadingDigitsOfTheValue) {
  const struct {
    std::string_view line;
    std::uint32_t lines;
  } kCases[] = {
      {"Lines: 42", 42},
      {"Lines: 42 lines", 42},
      {"Lines: +42", 42},
      {"Lines: -42", 42},
      {"Lines: 4294967295", 4294967295u},
      {"Lines: 4294967297", 1},
      {"Lines: 4294967296", 0},
      {"Lines: abc", 0},
      {"Lines:42", 0},
      {"Lines:  42", 0},
      {"Lines:\t42", 0},
      {"Lines: ", 0},
      {"Lines:", 0},
      {"Lines: 0", 0},
      {"Lines: 12abc", 12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Visible(c.line));
    Line line;
    SetText(line, c.line);
    MessageRecord record;
    FillWithMarkers(record);
    ParseLines(line, Length(line), record);
    EXPECT_EQ(record.lines, c.lines);
    EXPECT_EQ(CountMarkers(record), 10);
  }
}

// With no terminator behind the last byte, the reading has to end at the line's capacity. In the
// second case the digits run right up to it.
TEST(ParseLines, StopsAtTheEndOfAFullLine) {
  const struct {
    std::string_view start;
    char fill;
    std::uint32_t lines;
  } kCases[] = {
      {"Lines: 7", 'x', 7},
      {"Lines: 1", '0', 0},  // 1 followed by 2040 zeros wraps to 0 modulo 2^32
      {"Lines:", 'x', 0},    // no space at all
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    std::string text(c.start);
    text.resize(kLineBytes, c.fill);
    Line line;
    SetText(line, text);
    MessageRecord record;
    // Two cases expect 0, so a nonzero start shows that ParseLines really wrote the field.
    record.lines = 5;
    ParseLines(line, Length(line), record);
    EXPECT_EQ(record.lines, c.lines);
  }
  // The space is the line's last byte: the value is empty.
  std::string text = "Lines:";
  // 2047 bytes without a space, then the space as byte 2048: the value would start at the
  // capacity, where there is nothing to read.
  text.resize(kLineBytes - 1, 'x');
  text += ' ';
  Line line;
  SetText(line, text);
  MessageRecord record;
  record.lines = 5;
  ParseLines(line, Length(line), record);
  EXPECT_EQ(record.lines, 0u);
}

}  // namespace
}  // namespace wrnidx
