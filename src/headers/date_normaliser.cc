#include "headers/date_normaliser.h"

namespace wrnidx {

namespace {

// The date items may be joined by colons as well as blanks, so "10:11:12" is three items
// there; the time is taken as one blank-delimited item.
constexpr TextView kDateSeparators = " :";
constexpr TextView kTimeSeparators = " ";
constexpr TextView kCenturyPrefix = "19";
constexpr TextView kDayPad = "0";
constexpr TextView kJoint = "-";
constexpr TextView kMonthError = "error";

struct MonthRow {
  TextView name;
  TextView code;
};

constexpr MonthRow kMonths[] = {
    {"JAN", "01"}, {"FEB", "02"}, {"MAR", "03"}, {"APR", "04"}, {"MAY", "05"}, {"JUN", "06"},
    {"JUL", "07"}, {"AUG", "08"}, {"SEP", "09"}, {"OCT", "10"}, {"NOV", "11"}, {"DEC", "12"},
};

bool IsSeparator(char c, TextView separators) {
  return FindChar(separators, c) != kNotFound;
}

// An optional "+" and at least one digit, nothing else; the value does not matter, so a long
// run of digits is a number as well.
bool IsNumber(TextView item) {
  const std::size_t length = Length(item);
  std::size_t at = (length > 0 && item.data[0] == '+') ? 1 : 0;
  if (at == length) {
    return false;
  }
  for (; at < length; ++at) {
    if (item.data[at] < '0' || item.data[at] > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

void ExtractItem(TextView line, std::uint16_t number, TextView separators, TextRef item) {
  const std::size_t length = Length(line);
  std::size_t at = 0;
  std::size_t passed = 0;
  while (true) {
    while (at < length && IsSeparator(line.data[at], separators)) {
      ++at;
    }
    if (at == length) {
      SliceText(item, line, length, 0);
      return;
    }
    const std::size_t start = at;
    while (at < length && !IsSeparator(line.data[at], separators)) {
      ++at;
    }
    if (passed == number) {
      SliceText(item, line, start, at - start);
      return;
    }
    ++passed;
  }
}

void MonthCode(TextView name, TextRef code) {
  // `code` may share storage with `name`, so the name is read in full before anything is written.
  TextView found = kMonthError;
  for (const MonthRow& row : kMonths) {
    if (SameText(name, row.name)) {
      found = row.code;
      break;
    }
  }
  CopyText(code, found);
}

void ParseDate(TextView line, MessageRecord& record) {
  BoundedText<kFieldCapacity> item;
  std::uint16_t counter = 0;

  // The weekday and the header name are skipped because they are not numbers; whatever number
  // comes first is taken for the day.
  bool isNumber = false;
  do {
    ExtractItem(line, counter, kDateSeparators, item);
    isNumber = IsNumber(item);
    ++counter;
  } while (!isNumber && Length(item) > 0);

  CopyText(record.date, item);
  if (Length(record.date) == 1) {
    PrependText(record.date, kDayPad);
  }
  PrependText(record.date, kJoint);

  ExtractItem(line, counter, kDateSeparators, item);
  ++counter;
  UpperCase(item);
  MonthCode(item, item);
  PrependText(record.date, item);
  PrependText(record.date, kJoint);

  ExtractItem(line, counter, kDateSeparators, item);
  if (Length(item) == 2) {
    PrependText(item, kCenturyPrefix);
  }
  ++counter;
  PrependText(record.date, item);

  // The count reached in the date items picks the time from the blank-delimited items; the two
  // agree when a blank follows the header name's colon and no other colon comes before the time.
  ExtractItem(line, counter, kTimeSeparators, item);
  CopyText(record.time, item);
}

}  // namespace wrnidx
