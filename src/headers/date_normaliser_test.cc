/*
 * Checks ParseDate and MonthCode by the text they leave in a record or a buffer. Tables of header
 * lines run through CheckDates, which makes a new line and record for each row; tests that reuse a
 * record, build long items or fill the line call ParseDate themselves. The expected values also
 * fix the results for odd input, such as "error" for a month that has no code, so a change in how
 * items are counted or cut shows up here.
 */
#include "headers/date_normaliser.h"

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

// A header line and the text its two fields must hold afterwards. An empty time is checked like
// any other value: the field must end up empty.
struct DateCase {
  std::string_view line;
  std::string_view date;
  std::string_view time;
};

// Takes a pointer pair, `end` excluded, so that tables of different sizes share one loop. A row
// that fails an EXPECT is named by the trace, and the rows after it still run.
void CheckDates(const DateCase* begin, const DateCase* end) {
  for (const DateCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(Visible(c->line));
    Line line;
    SetText(line, c->line);
    MessageRecord record;
    // Old text stands in both fields, so a path that returned without writing one of them would
    // fail. The subject is filled to show that the parse leaves it alone.
    CopyText(record.date, "old date");
    CopyText(record.time, "old time");
    CopyText(record.subject, "untouched");
    ParseDate(line, Length(line), record);
    EXPECT_EQ(AsString(record.date), c->date);
    EXPECT_EQ(AsString(record.time), c->time);
    EXPECT_EQ(AsString(record.subject), "untouched");
    EXPECT_EQ(AsString(line), c->line) << "the line is only read";
  }
}

// The time is the blank-delimited item, counted from 0, whose number is the count of date items
// read up to the year. In the first row Date, Tue, 5, Mar and 2002 make five, and item 5 is
// 10:11:12. In "Date:Tue," the name and weekday are one blank-delimited item, so item 5 is +0100.
TEST(ParseDate, NormalisesTypicalAndDegenerateLines) {
  const DateCase kCases[] = {
      {"Date: Tue, 5 Mar 2002 10:11:12 +0100", "2002-03-05", "10:11:12"},
      {"Date: 05 Mar 02 10:11:12 GMT", "1902-03-05", "10:11:12"},
      {"Date: 5 Mar 2002 10:11:12 +0100", "2002-03-05", "10:11:12"},
      {"Date: Tue, 05 Mar 2002 10:11:12 +0100 (CET)", "2002-03-05", "10:11:12"},
      {"date: tue, 5 mar 2002 10:11 +0100", "2002-03-05", "10:11"},
      {"Date: Tue, 5 Mar 2002 10:11:12+0100", "2002-03-05", "10:11:12+0100"},
      {"Date: Tue, 5 Mar 2002", "2002-03-05", ""},
      {"Date: 5 March 2002 10:11:12 +0100", "2002-error-05", "10:11:12"},
      {"Date: Tue, 5 Mar 102 10:11:12 +0100", "102-03-05", "10:11:12"},
      {"Date: Tue, 5 Mar", "-03-05", ""},
      {"Date: Tue, 5", "-error-05", ""},
      {"Date: never", "-error-", ""},
      {"Date:", "-error-", ""},
      {"Date:Tue, 5 Mar 2002 10:11:12 +0100", "2002-03-05", "+0100"},
      {"Date: Tue Mar  5 10:11:12 2002", "1911-error-05", ""},
      {"Date: 2002-03-05 10:11:12", "1912-error-10", ""},
      {"Date: Tue, +5 Mar 2002 10:11:12 +0100", "2002-03-+5", "10:11:12"},
      {"Date: Tue, 5 Mar 200210:11:12 +0100", "200210-03-05", "+0100"},
  };
  CheckDates(std::begin(kCases), std::end(kCases));
}

// Padding and century go by length alone: "ab" becomes 19ab, while 005 stays as it is. A "+"
// without digits is no number, so the search for the day goes on to the 7. A tab separates
// nothing, so the time is taken one item later.
TEST(ParseDate, DayPaddingYearsMonthNamesAndBlankRuns) {
  const DateCase kCases[] = {
      {"Date: Tue, 005 Mar 2002 10:11:12", "2002-03-005", "10:11:12"},
      {"Date: -5 7 Mar 2002 10:11:12", "2002-03-07", "10:11:12"},
      {"Date: + 7 Mar 2002 10:11:12", "2002-03-07", "10:11:12"},
      {"Date: ++5 7 Mar 2002 10:11:12", "2002-03-07", "10:11:12"},
      {"Date: 5a 7 Mar 2002 10:11:12", "2002-03-07", "10:11:12"},
      {"Date: 5 Mar ab", "19ab-03-05", ""},
      {"Date: 5 Mar 2", "2-03-05", ""},
      {"Date: 5 Mar 02002", "02002-03-05", ""},
      {"Date: 5 MAR 2002", "2002-03-05", ""},
      {"Date: 5 mAr 2002", "2002-03-05", ""},
      {"Date: 5 SEPT 2002", "2002-error-05", ""},
      {"Date: 5 Ma 2002", "2002-error-05", ""},
      {"Date: 5 mAr 02", "1902-03-05", ""},
      {"Date: 5 Sep 2002", "2002-09-05", ""},
      {"Date: 5 Dec 2002", "2002-12-05", ""},
      {"Date: Tue,  5  Mar  2002  10:11:12  +0100", "2002-03-05", "10:11:12"},
      {"Date:   Tue, 5 Mar 2002 10:11:12 +0100", "2002-03-05", "10:11:12"},
      {"Date:\tTue, 5 Mar 2002 10:11:12 +0100", "2002-03-05", "+0100"},
      {"Date:\tTue, 5 Mar 2002 10:11:12", "2002-03-05", ""},
      {"Date: ", "-error-", ""},
      {"Date: Tue,:5::Mar 2002 10:11:12", "2002-03-05", ""},
      // A colon between blanks is an item of its own only among the blank-delimited ones, and
      // one after the year joins what follows to the year's item.
      {"Date: : 5 Mar 2002 10:11:12", "2002-03-05", "2002"},
      {": 5 Mar 2002 10:11:12", "2002-03-05", "2002"},
      {"Date: Tue, 5 Mar 2002:10:11:12 +0100", "2002-03-05", "+0100"},
      {"Date: Tue, 5 Mar 2002 :10:11:12", "2002-03-05", ":10:11:12"},
      // Whatever the value of a digit run, it is a number and so taken for the day.
      {"Date: 123456789012 Mar 2002", "2002-03-123456789012", ""},
      {"Date: 70000 5 Mar 2002", "Mar-error-70000", "2002"},
      {"Date: 4294967296 Mar 2002", "2002-03-4294967296", ""},
      {"Date: +99999999999999999999 Mar 2002", "2002-03-+99999999999999999999", ""},
  };
  CheckDates(std::begin(kCases), std::end(kCases));
}

// The second line has four date items but its blank-delimited items end at number 3, so the time
// must come out empty instead of keeping 10:11:12.
TEST(ParseDate, LaterLineReplacesBothFields) {
  MessageRecord record;
  Line line;
  SetText(line, "Date: Tue, 5 Mar 2002 10:11:12 +0100");
  ParseDate(line, Length(line), record);
  SetText(line, "Date: 6 Apr 03");
  ParseDate(line, Length(line), record);
  EXPECT_EQ(AsString(record.date), "1903-04-06");
  EXPECT_EQ(AsString(record.time), "");
}

TEST(ParseDate, LongItemsAreCutAndTheDateKeepsItsFirstCharacters) {
  MessageRecord record;
  Line line;
  SetText(line, "Date: 5 Mar " + std::string(300, 'Y') + " 10:11:12");
  ParseDate(line, Length(line), record);
  // The year alone fills the field, so the joints and the rest fall off its end.
  EXPECT_EQ(Length(record.date), kFieldBytes);
  // A full field has no terminator, so its bytes are compared by an explicit length.
  EXPECT_EQ(std::string(record.date.bytes, kFieldBytes), std::string(kFieldBytes, 'Y'));
  EXPECT_EQ(AsString(record.time), "10:11:12");

  SetText(line, "Date: " + std::string(300, '1') + " Mar 2002 " + std::string(300, 'T'));
  ParseDate(line, Length(line), record);
  EXPECT_EQ(Length(record.date), kFieldBytes);
  // The day is first cut from 300 digits to 256; behind the eight bytes of "2002-03-" only 248 of
  // them fit.
  EXPECT_EQ(std::string(record.date.bytes, kFieldBytes),
            "2002-03-" + std::string(kFieldBytes - 8, '1'));
  EXPECT_EQ(Length(record.time), kFieldBytes);
  EXPECT_EQ(std::string(record.time.bytes, kFieldBytes), std::string(kFieldBytes, 'T'));
}

TEST(ParseDate, DateThatJustFitsOrJustFillsTheField) {
  const struct {
    std::size_t dayDigits;
    std::size_t length;  // of the date field's text
  } kCases[] = {
      {247, 255},  // "2002-03-" and the day, then the terminator
      {248, 256},  // the field full, without a terminator
      {249, 256},  // the day's last digit falls off the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dayDigits);
    MessageRecord record;
    Line line;
    SetText(line, "Date: " + std::string(c.dayDigits, '7') + " Mar 2002 10:11:12");
    ParseDate(line, Length(line), record);
    EXPECT_EQ(Length(record.date), c.length);
    EXPECT_EQ(std::string(record.date.bytes, Length(record.date)),
              "2002-03-" + std::string(c.length - 8, '7'));
    EXPECT_EQ(AsString(record.time), "10:11:12");
  }
}

// A full line has no terminator to stop at, so the parse must keep to the length it is given. In
// the last row no item is a number: the search for the day ends at the empty item past the long
// one, which leaves day, month and year empty.
TEST(ParseDate, ReadsAFullLineWithoutTerminator) {
  const struct {
    std::string_view start;
    char fill;
    std::string date;
    std::string time;
  } kCases[] = {
      {"Date: Tue, 5 Mar 2002 10:11:12 ", 'Z', "2002-03-05", "10:11:12"},
      // The year fills the date, so the month and day fall off its end.
      {"Date: Tue, 5 Mar ", '2', std::string(kFieldBytes, '2'), ""},
      // The last item ends at the capacity.
      {"Date: x", 'x', "-error-", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    std::string text(c.start);
    text.resize(kLineBytes, c.fill);
    Line line;
    SetText(line, text);
    ASSERT_EQ(Length(line), kLineBytes);
    MessageRecord record;
    ParseDate(line, Length(line), record);
    EXPECT_EQ(AsString(record.date), c.date);
    EXPECT_EQ(AsString(record.time), c.time);
  }
}

// The names are compared in capitals as they stand. Lower-case months pass in the ParseDate tables
// because ParseDate upper-cases the name first.
TEST(MonthCode, GivesTheNumberOfAThreeLetterName) {
  const struct {
    std::string_view name;
    std::string_view code;
  } kCases[] = {
      {"JAN", "01"},        {"FEB", "02"},     {"MAR", "03"},      {"APR", "04"},
      {"MAY", "05"},        {"JUN", "06"},     {"JUL", "07"},      {"AUG", "08"},
      {"SEP", "09"},        {"OCT", "10"},     {"NOV", "11"},      {"DEC", "12"},
      {"jan", "error"},     {"Jan", "error"},  {"", "error"},      {"JA", "error"},
      {"JANUARY", "error"}, {"SEPT", "error"}, {"MARCH", "error"}, {" JAN", "error"},
      {"01", "error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoundedText<kFieldCapacity> code;
    CopyText(code, "previous");
    MonthCode(ViewOf(c.name), code);
    EXPECT_EQ(AsString(code), c.code);

    // The name and the code may be one text.
    BoundedText<kFieldCapacity> both;
    SetText(both, c.name);
    // Writing the code before the name is fully read would spoil the comparison here.
    MonthCode(both, both);
    EXPECT_EQ(AsString(both), c.code);
  }
}

TEST(MonthCode, CutsTheCodeAtItsCapacity) {
  // The fourth byte lies beyond the capacity of 3, so a terminator or another letter written there
  // would replace the "!" and fail.
  char bytes[4] = {'X', 'X', 'X', '!'};
  MonthCode("XYZ", TextRef{bytes, 3});
  EXPECT_EQ(std::string(bytes, 4), "err!");
}

}  // namespace
}  // namespace wrnidx
