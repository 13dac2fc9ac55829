#include "index/record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text_testing.h"

namespace wrnidx {
namespace {

// The bytes a field holds as written: 0xDE, CR and LF become spaces.
std::string Safe(std::string text) {
  // Replaces the bytes one at a time, so the expected text does not depend on the eight-byte
  // copying under test.
  for (char& c : text) {
    if (c == '\xDE' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return text;
}

// Fills a field of the record as its parser does: the text, cut at the capacity, and its length.
template <std::size_t N>
void SetText(RecordField<N>& field, std::string_view s) {
  SetField(field, ViewOf(s), s.size());
}

std::string ListLine(const RecordLines& lines) {
  return std::string(lines.listLine, lines.listLength);
}

std::string BagLine(const RecordLines& lines) {
  return std::string(lines.bagLine, lines.bagLength);
}

TEST(WriteRecord, BreakingFieldBytesBecomeSpacesAtEveryPosition) {
  // Subjects of every length up to 20 with one such byte (or a PC code page letter, which
  // stays) at every position, so that each falls at every place of the eight bytes copied at
  // once.
  MessageRecord record;
  SetText(record.messageId, "<m@x>");
  SetText(record.date, "2002-03-05");
  SetText(record.time, "10:11:12");
  SetText(record.fromAddress, "a@b");
  SetText(record.fromName, "N");
  SetText(record.fromFull, "N <a@b>");
  SetText(record.references, "\xE1");
  // An Xref that starts with this byte counts as none, so the bag line expected below has the
  // unnumbered start and ends in "0".
  SetText(record.xref, "\xE1");
  SetText(record.newsgroups, "\xE1");
  record.lines = 7;
  // One buffer serves all rounds, so bytes of earlier lines stay in it past the new lengths.
  auto lines = std::make_unique<RecordLines>();
  for (std::size_t length = 0; length <= 20; ++length) {
    // Length 0 has no position to try, so `back()` below is not called on an empty string.
    for (std::size_t at = 0; at < length; ++at) {
      // 0x81 is above 0x7F, so it sends its group of eight through the table as 0xDE does, but
      // comes out unchanged.
      for (char special : {'\xDE', '\r', '\n', '\x81'}) {
        std::string subject(length, 's');
        subject[at] = special;
        // Varies how the copy ends. With `at` 3, length 12 ends in 0xDE, so its second group goes
        // byte by byte; length 11 ends in 'e', so the first marked byte of that group is the
        // terminator, and the length is 8 + 3.
        subject.back() = length % 2 == 0 ? '\xDE' : 'e';  // and sometimes one last
        SCOPED_TRACE(Visible(subject));
        SetText(record.subject, subject);
        WriteRecord(record, *lines, ListedDirectory("C:\\NEWS\\STORE\\INBOX.FLD"), "1.art",
                    DirectoryKind::kFolder);
        // The literals are split after 0xDE wherever a digit or a letter from a to f follows,
        // since a hex escape takes in every hex digit after it. The two leading "0" fields are the
        // record's initial mark and status, which this test leaves alone.
        EXPECT_BYTES_EQ(ListLine(*lines),
                        "0\xDE"
                        "0\xDE<m@x>\xDE"
                        "2002-03-05\xDE"
                        "10:11:12\xDE" +
                            Safe(subject) +
                            "\xDE"
                            "a@b\xDEN\xDEN <a@b>\xDE\xE1\xDE\xE1\xDE\xE1\xDE"
                            "7\xDESTORE\\INBOX.FLD\\1.art\xDE\r\n");
        // The subject is not part of the bag line, so the same bytes are expected in every round.
        EXPECT_BYTES_EQ(BagLine(*lines),
                        "0\xDE"
                        "1\xDE"
                        "1\xDE"
                        "0\xDE"
                        "0\xDE<m@x>\xDE"
                        "0\xDE\r\n");
      }
    }
  }
}

TEST(WriteRecord, EveryFieldFullFitsTheLines) {
  // Fields filled to their capacities without a terminator, the longest article number and
  // the longest names: the lines take all of it, and nothing past their room, whether the
  // fields are copied as plain ones or looked at byte by byte.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain fields" : "fields looked at");
    MessageRecord record;
    record.fieldsArePlain = plain;
    record.mark = '0';
    record.status = '4';
    const auto fill = [](auto& field, char c) {
      std::memset(field.bytes, c, sizeof field.bytes);
      field.length = sizeof field.bytes;
    };
    fill(record.messageId, 'v');
    fill(record.date, 'v');
    fill(record.time, 'v');
    fill(record.subject, 'v');
    fill(record.fromAddress, 'v');
    fill(record.fromName, 'v');
    fill(record.fromFull, 'v');
    fill(record.references, 'v');
    fill(record.newsgroups, 'v');
    fill(record.xref, '7');
    record.xref.bytes[0] = ':';
    record.lines = 4294967295u;
    BoundedText<kPathCapacity> directory;
    std::memset(directory.bytes, 'D', sizeof directory.bytes);
    directory.bytes[0] = '\\';
    directory.bytes[1] = '\\';
    BoundedText<kEntryNameCapacity> name;
    std::memset(name.bytes, 'n', sizeof name.bytes);
    auto lines = std::make_unique<RecordLines>();
    WriteRecord(record, *lines, ListedDirectory(directory), name, DirectoryKind::kFolder);
    const std::string v256(256, 'v');
    const std::string v2048(2048, 'v');
    EXPECT_BYTES_EQ(ListLine(*lines),
                    "0\xDE"
                    "4\xDE" +
                        v256 + "\xDE" + v256 + "\xDE" + v256 + "\xDE" + v256 + "\xDE" + v256 +
                        "\xDE" + v256 + "\xDE" + v256 + "\xDE" + v2048 +
                        "\xDE:" + std::string(2047, '7') + "\xDE" + v2048 +
                        "\xDE"
                        "4294967295\xDE\\" +
                        std::string(254, 'D') + "\\" + std::string(255, 'n') + "\xDE\r\n");
    EXPECT_BYTES_EQ(BagLine(*lines), std::string(2047, '7') +
                                         "\xDE"
                                         "1\xDE"
                                         "1\xDE"
                                         "0\xDE"
                                         "0\xDE" +
                                         v256 +
                                         "\xDE"
                                         "6\xDE\r\n");
  }
}

TEST(ListedDirectory, KeepsTheLastTwoComponents) {
  struct Case {
    std::string_view path, listed;
  };
  // Only backslashes are counted, not names. "C:\INBOX.FLD" has one and stays whole; in "\A\" the
  // trailing one counts as the first found and the leading one as the second, which leaves "A\".
  const Case kCases[] = {
      {"C:\\NEWS\\STORE\\INBOX.FLD", "STORE\\INBOX.FLD"},
      {"C:\\STORE\\INBOX.FLD", "STORE\\INBOX.FLD"},
      {"C:\\INBOX.FLD", "C:\\INBOX.FLD"},
      {"\\A\\B", "A\\B"},
      {"\\A\\", "A\\"},
      {"INBOX.FLD", "INBOX.FLD"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_BYTES_EQ(AsString(ListedDirectory(ViewOf(c.path))), c.listed);
  }
  // A path that fills its capacity is read to its end.
  BoundedText<12> full;
  std::memcpy(full.bytes, "C:\\A\\B\\CDEF", 12);
  EXPECT_BYTES_EQ(AsString(ListedDirectory(full)), "B\\CDEF");
}

}  // namespace
}  // namespace wrnidx
