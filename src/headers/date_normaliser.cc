#include "headers/date_normaliser.h"

#include <array>
#include <cstring>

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

constexpr std::size_t kMonthNameLength = 3;

struct MonthRow {
  char name[kMonthNameLength + 1];
  TextView code;
};

constexpr MonthRow kMonths[] = {
    {"JAN", "01"}, {"FEB", "02"}, {"MAR", "03"}, {"APR", "04"}, {"MAY", "05"}, {"JUN", "06"},
    {"JUL", "07"}, {"AUG", "08"}, {"SEP", "09"}, {"OCT", "10"}, {"NOV", "11"}, {"DEC", "12"},
};

// Which bytes split a line into items, one look-up per byte of the line.
using SeparatorTable = std::array<bool, 256>;

constexpr SeparatorTable MakeSeparatorTable(TextView separators) {
  SeparatorTable table{};
  for (std::size_t i = 0; i < separators.capacity && separators.data[i] != '\0'; ++i) {
    table[static_cast<unsigned char>(separators.data[i])] = true;
  }
  return table;
}

constexpr SeparatorTable kDateSeparatorTable = MakeSeparatorTable(kDateSeparators);
constexpr SeparatorTable kTimeSeparatorTable = MakeSeparatorTable(kTimeSeparators);

// An item of a line: where it starts and ends; past the last item both are the line's length.
struct Item {
  std::size_t start;
  std::size_t end;
  // Only so much of an item is ever kept.
  std::size_t KeptLength() const {
    return end - start < kFieldCapacity ? end - start : kFieldCapacity;
  }
};

// The first item at or after `from` in the line of `length` bytes.
Item NextItem(TextView line, std::size_t length, std::size_t from, const SeparatorTable& table) {
  std::size_t at = from;
  while (at < length && table[static_cast<unsigned char>(line.data[at])]) {
    ++at;
  }
  const std::size_t start = at;
  while (at < length && !table[static_cast<unsigned char>(line.data[at])]) {
    ++at;
  }
  return {start, at};
}

// Item `number` (from 0) of the line of `length` bytes.
Item ItemAt(TextView line, std::size_t length, std::uint16_t number, const SeparatorTable& table) {
  Item item = NextItem(line, length, 0, table);
  for (std::uint16_t passed = 0; passed < number && item.start < length; ++passed) {
    item = NextItem(line, length, item.end, table);
  }
  return item;
}

// The first item at or after `from` with the date separators, as NextItem gives it. Adds to
// `blankStarts` the blank-delimited items that begin in the bytes it passes over.
Item NextDateItem(TextView line, std::size_t length, std::size_t from, std::size_t& blankStarts) {
  // A byte other than a blank begins a blank-delimited item where the line or a blank is
  // before it.
  const auto beginsBlankItem = [&](std::size_t at) { return at == 0 || line.data[at - 1] == ' '; };
  std::size_t at = from;
  while (at < length && kDateSeparatorTable[static_cast<unsigned char>(line.data[at])]) {
    if (line.data[at] != ' ' && beginsBlankItem(at)) {
      ++blankStarts;
    }
    ++at;
  }
  const std::size_t start = at;
  if (at < length && beginsBlankItem(at)) {
    ++blankStarts;
  }
  while (at < length && !kDateSeparatorTable[static_cast<unsigned char>(line.data[at])]) {
    ++at;
  }
  return {start, at};
}

// The time: blank-delimited item `number` of the line. `blankStarts` of those items begin
// before `from`, the end of the year's item, so the search goes on from there unless the time
// is one of them.
Item TimeItem(TextView line, std::size_t length, std::uint16_t number, std::size_t from,
              std::size_t blankStarts) {
  if (blankStarts > number) {
    return ItemAt(line, length, number, kTimeSeparatorTable);
  }
  // The blank-delimited item that `from` may stand in began before it.
  std::size_t at = from;
  while (at < length && line.data[at] != ' ') {
    ++at;
  }
  Item item = NextItem(line, length, at, kTimeSeparatorTable);
  for (std::size_t passed = blankStarts; passed < number && item.start < length; ++passed) {
    item = NextItem(line, length, item.end, kTimeSeparatorTable);
  }
  return item;
}

// An optional "+" and at least one digit, nothing else; the value does not matter, so a long
// run of digits is a number as well.
bool IsNumber(const char* item, std::size_t length) {
  std::size_t at = (length > 0 && item[0] == '+') ? 1 : 0;
  if (at == length) {
    return false;
  }
  for (; at < length; ++at) {
    if (item[at] < '0' || item[at] > '9') {
      return false;
    }
  }
  return true;
}

// The code of the month named by the `length` bytes at `name`, or kMonthError.
TextView MonthCodeOf(const char* name, std::size_t length) {
  if (length == kMonthNameLength) {
    for (const MonthRow& row : kMonths) {
      if (std::memcmp(name, row.name, kMonthNameLength) == 0) {
        return row.code;
      }
    }
  }
  return kMonthError;
}

}  // namespace

void MonthCode(TextView name, TextRef code) {
  // `code` may share storage with `name`, so the name is read in full before anything is written.
  const TextView found = MonthCodeOf(name.data, Length(name));
  CopyText(code, found, found.capacity);
}

void ParseDate(TextView line, std::size_t length, MessageRecord& record) {
  std::uint16_t counter = 0;
  std::size_t blankStarts = 0;

  // The weekday and the header name are skipped because they are not numbers; whatever number
  // comes first is taken for the day.
  Item day{0, 0};
  do {
    day = NextDateItem(line, length, day.end, blankStarts);
    ++counter;
  } while (!IsNumber(line.data + day.start, day.KeptLength()) && day.KeptLength() > 0);
  const Item month = NextDateItem(line, length, day.end, blankStarts);
  ++counter;
  const Item year = NextDateItem(line, length, month.end, blankStarts);
  ++counter;

  // Only a three-letter item names a month, so four of its bytes tell it from a longer one.
  // The line's text holds no NUL, so they are the name's whole length.
  char monthName[kMonthNameLength + 1];
  const std::size_t monthLength =
      month.KeptLength() < kMonthNameLength + 1 ? month.KeptLength() : kMonthNameLength + 1;
  for (std::size_t i = 0; i < monthLength; ++i) {
    monthName[i] = UpperCaseChar(line.data[month.start + i]);
  }
  const TextView monthCode = MonthCodeOf(monthName, monthLength);

  // Year, month and day joined, then cut at the field's capacity: what passes it falls off the
  // end.
  char joined[kCenturyPrefix.capacity + kFieldCapacity + kJoint.capacity + kMonthError.capacity +
              kJoint.capacity + kDayPad.capacity + kFieldCapacity];
  std::size_t joinedLength = 0;
  const auto put = [&](TextView part, std::size_t length) {
    std::memcpy(joined + joinedLength, part.data, length);
    joinedLength += length;
  };
  if (year.KeptLength() == 2) {
    put(kCenturyPrefix, kCenturyPrefix.capacity);
  }
  put(TextView(line.data + year.start, year.KeptLength()), year.KeptLength());
  put(kJoint, kJoint.capacity);
  put(monthCode, monthCode.capacity);
  put(kJoint, kJoint.capacity);
  if (day.KeptLength() == 1) {
    put(kDayPad, kDayPad.capacity);
  }
  put(TextView(line.data + day.start, day.KeptLength()), day.KeptLength());
  SetField(record.date, TextView(joined, joinedLength), joinedLength);

  // The count reached in the date items picks the time from the blank-delimited items; the two
  // agree when a blank follows the header name's colon and no other colon comes before the time.
  const Item time = TimeItem(line, length, counter, year.end, blankStarts);
  SetField(record.time, TextView(line.data + time.start, time.KeptLength()), time.KeptLength());
}

}  // namespace wrnidx
