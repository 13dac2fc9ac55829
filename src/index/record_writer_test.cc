#include "index/record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/system_host.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

// The bytes a field holds as written: 0xDE, CR and LF become spaces.
std::string Safe(std::string text) {
  for (char& c : text) {
    if (c == '\xDE' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return text;
}

TEST(WriteRecord, BreakingFieldBytesBecomeSpacesAtEveryPosition) {
  // Subjects of every length up to 20 with one such byte (or a PC code page letter, which
  // stays) at every position, so that each falls at every place of the eight bytes copied at
  // once; hundreds of lines, so that some fields also cross the edge of the file's buffer.
  ScopedTempDir dir("writer");
  std::unique_ptr<Host> host = MakeSystemHost();
  const std::string listPath = dir.DosPath("LIST.DAT");
  const std::string bagPath = dir.DosPath("BAG.DAT");
  File& list = host->CreateFile(ViewOf(listPath));
  File& bag = host->CreateFile(ViewOf(bagPath));
  MessageRecord record;
  SetText(record.messageId, "<m@x>");
  SetText(record.date, "2002-03-05");
  SetText(record.time, "10:11:12");
  SetText(record.fromAddress, "a@b");
  SetText(record.fromName, "N");
  SetText(record.fromFull, "N <a@b>");
  SetText(record.references, "\xE1");
  SetText(record.xref, "\xE1");
  SetText(record.newsgroups, "\xE1");
  record.lines = 7;
  std::string expected;
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : {'\xDE', '\r', '\n', '\x81'}) {
        std::string subject(length, 's');
        subject[at] = special;
        subject.back() = length % 2 == 0 ? '\xDE' : 'e';  // and sometimes one last
        SetText(record.subject, subject);
        WriteRecord(*host, record, list, bag, ListedDirectory("C:\\NEWS\\STORE\\INBOX.FLD"),
                    "1.art", DirectoryKind::kFolder);
        expected +=
            "0\xDE"
            "0\xDE<m@x>\xDE"
            "2002-03-05\xDE"
            "10:11:12\xDE" +
            Safe(subject) +
            "\xDE"
            "a@b\xDEN\xDEN <a@b>\xDE\xE1\xDE\xE1\xDE\xE1\xDE"
            "7\xDESTORE\\INBOX.FLD\\1.art\xDE\r\n";
      }
    }
  }
  host->Close(list);
  host->Close(bag);
  ASSERT_GT(expected.size(), 3 * kFileBufferSize);
  EXPECT_BYTES_EQ(dir.ReadFile("LIST.DAT"), expected);
}

TEST(ListedDirectory, KeepsTheLastTwoComponents) {
  struct Case {
    std::string_view path, listed;
  };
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
