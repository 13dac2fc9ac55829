#include "headers/header_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/dos_path.h"
#include "host/posix_host.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// A temporary directory holding one message file, read through the real host.
class HeaderReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wrnidx-reader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = std::filesystem::canonical(pattern);
    BoundedText<kPathCapacity> dos;
    std::string host = directory_.string();
    DosPathOfHostPath(ViewOf(host), dos);
    dosDirectory_ = AsString(dos);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  MessageRecord Read(const std::string& bytes, DirectoryKind kind = DirectoryKind::kFolder,
                     MessageFileKind fileKind = MessageFileKind::kArt,
                     const std::string& directoryPath = "") {
    std::ofstream(directory_ / "m.art", std::ios::binary) << bytes;
    ReadHeader(host_, record_, ViewOf(directoryPath.empty() ? dosDirectory_ : directoryPath), kind,
               "m.art", fileKind);
    return record_;
  }

  std::filesystem::path directory_;
  std::string dosDirectory_;
  PosixHost host_;
  MessageRecord record_;
};

TEST_F(HeaderReaderTest, LineStructureAndLineCount) {
  const std::string kFull(2048 - 9, 'x');  // "Subject: " and these make 2048
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t lines;
    std::string subject;
  };
  const Case kCases[] = {
      {"first line empty", "\nSubject: a b\n\n", 0, "(null)"},
      {"only CR LF", "\r\nSubject: a b\r\n\r\n", 0, "(null)"},
      {"first byte 0x1A", "\x1ASubject: a b\n\n", 0, "(null)"},
      {"no empty line: last header not dispatched", "X: 1\nY: 2\nSubject: a b\n", 2, "(null)"},
      {"no empty line, no final LF", "X: 1\nSubject: a b", 1, "(null)"},
      {"LF LF", "X: 1\nSubject: a b\n\nbody\n", 2, "a b"},
      {"CR LF CR LF", "X: 1\r\nSubject: a b\r\n\r\nbody\r\n", 2, "a b"},
      {"stray CR inside a line", "Subj\rect: a\r b\n\n", 1, "a b"},
      {"Lines 12", "Lines: 12\nSubject: s\n\n", 12, "s"},
      {"Lines 0 gives the count", "X: 1\nLines: 0\nSubject: a b\n\n", 3, "a b"},
      {"0x1A mid-line, rest is a continuation", "Subject: ab\x1A\tcd\n\n", 1, "abcd"},
      {"0x1A mid-line, rest is its own line", "Subject: a b\x1AX: y\n\n", 2, "a b"},
      {"0x1A at a line start ends the block", "Subject: a b\n\x1AX: y\n\n", 0, "(null)"},
      {"NUL at a line start ends the block", Bytes("Subject: a b\n\0X: y\n\n"), 1, "a b"},
      {"NUL later ends the line's text", Bytes("Subject: a\0 b\n\n"), 1, "a"},
      {"single TAB continuation adds nothing", "Subject: a\n\t\nX: y\n\n", 2, "a"},
      {"blank-only continuation is joined", "Subject: a\n   \n\n", 1, "a  "},
      {"one TAB or space removed, not two", "Subject: Hello\n\tWorld\n  x\n\n", 1, "HelloWorld x"},
      {"first line starting with a space", " Subject: a b\nSubject: c\n\n", 2, "c"},
      {"exactly 2048 characters, then an empty line", "Subject: " + kFull + "\r\nX: y\n\n", 1,
       kFull.substr(0, 256)},
      {"more than 2048: the rest is a line of its own", "Subject: " + kFull + "yz: w\n\n", 2,
       kFull.substr(0, 256)},
      {"more than 2048: a rest starting with a blank continues", "Subject: " + kFull + " z\n\n", 1,
       kFull.substr(0, 256)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageRecord record = Read(c.bytes);
    EXPECT_EQ(record.lines, c.lines);
    EXPECT_BYTES_EQ(std::string(record.subject.bytes, Length(record.subject)), c.subject);
  }
}

TEST_F(HeaderReaderTest, JoinedLineIsCutAt2048) {
  std::string first(2000, 'a');
  std::string bytes = "References: <" + first + "\n <" + std::string(100, 'b') + ">\n\n";
  MessageRecord record = Read(bytes);
  std::string references = AsString(record.references);
  EXPECT_EQ(references.size(), 2048u - 12);  // the line held 2048 with "References: "
  EXPECT_EQ(references.substr(references.size() - 3), "bbb");
}

TEST_F(HeaderReaderTest, NamesMatchAtTheStartInAnyCase) {
  MessageRecord record = Read(
      "reply-to: x@y\nResent-From: r@s\nResent-Date: Mon, 1 Jan 2001 00:00:00\n"
      "MESSAGE-id: <m@x>\nsubject: s t\nfRoM: a@b\nX-Subject: no\n\n");
  EXPECT_EQ(AsString(record.messageId), "<m@x>");
  EXPECT_EQ(AsString(record.subject), "s t");
  EXPECT_EQ(AsString(record.fromAddress), "a@b");
  EXPECT_EQ(AsString(record.date), "-error-");
  EXPECT_EQ(record.lines, 7u);
}

TEST_F(HeaderReaderTest, StatusByFileKindDirectoryAndTo) {
  struct Case {
    const char* name;
    DirectoryKind kind;
    MessageFileKind fileKind;
    std::string directory;
    bool hasTo;
    char status;
  };
  const Case kCases[] = {
      {"art in folder", DirectoryKind::kFolder, MessageFileKind::kArt, "", false, '0'},
      {"art in folder with To", DirectoryKind::kFolder, MessageFileKind::kArt, "", true, '4'},
      {"art in newsgroup", DirectoryKind::kNewsgroup, MessageFileKind::kArt, "", false, '1'},
      {"art in newsgroup with To", DirectoryKind::kNewsgroup, MessageFileKind::kArt, "", true, '1'},
      {"msg", DirectoryKind::kFolder, MessageFileKind::kMsg, "", false, '6'},
      {"msg in OUTBOX", DirectoryKind::kFolder, MessageFileKind::kMsg, "\\OUTBOX.FLD", false, '3'},
      {"msg in OUTBOX and DRAFTS", DirectoryKind::kFolder, MessageFileKind::kMsg,
       "\\DRAFTS\\OUTBOX.FLD", false, '3'},
      {"msg in OUTBOX with To", DirectoryKind::kFolder, MessageFileKind::kMsg, "\\OUTBOX.FLD", true,
       '4'},
      {"msg in DRAFTS with To", DirectoryKind::kFolder, MessageFileKind::kMsg, "\\DRAFTS.FLD", true,
       '4'},
      {"msg in newsgroup OUTBOX with To", DirectoryKind::kNewsgroup, MessageFileKind::kMsg,
       "\\OUTBOX.GRP", true, '3'},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path sub = directory_;
    std::string dos = dosDirectory_;
    if (!c.directory.empty()) {
      std::string hostSub = c.directory;
      for (char& ch : hostSub) {
        ch = ch == '\\' ? '/' : ch;
      }
      sub = directory_.string() + hostSub;
      std::filesystem::create_directories(sub);
      dos += c.directory;
    }
    std::ofstream(sub / "m.art", std::ios::binary)
        << (c.hasTo ? "To: a@b\nX: y\n\n" : "X: y\nZ: w\n\n");
    ReadHeader(host_, record_, ViewOf(dos), c.kind, "m.art", c.fileKind);
    EXPECT_EQ(record_.status, c.status);
    EXPECT_EQ(record_.lines, 2u);  // a To line is counted in every directory
    EXPECT_EQ(record_.mark, '0');
  }
}

TEST_F(HeaderReaderTest, NothingCarriesOverFromThePreviousMessage) {
  Read(
      "Message-ID: <a@b>\nDate: Tue, 5 Mar 2002 10:11:12 +0100\nSubject: Hi there\n"
      "From: N <u@h>\nReferences: <r>\nXref: h g:1\nNewsgroups: g\nLines: 9\n\n");
  ASSERT_EQ(AsString(record_.messageId), "<a@b>");
  MessageRecord record = Read("X-Other: 1\n\n");
  EXPECT_EQ(AsString(record.messageId), "");
  EXPECT_EQ(AsString(record.date), "-error-");
  EXPECT_EQ(AsString(record.time), "");
  EXPECT_EQ(AsString(record.subject), "(null)");
  EXPECT_EQ(AsString(record.fromAddress), "(null)");
  EXPECT_EQ(AsString(record.fromName), "(null)");
  EXPECT_EQ(AsString(record.fromFull), "(null)");
  EXPECT_BYTES_EQ(AsString(record.references), "\xE1");
  EXPECT_BYTES_EQ(AsString(record.xref), "\xE1");
  EXPECT_BYTES_EQ(AsString(record.newsgroups), "\xE1");
  EXPECT_EQ(record.lines, 1u);
}

TEST_F(HeaderReaderTest, LatinLettersOfSubjectAndFromAreTranslated) {
  MessageRecord record = Read("Subject: Gr\xFC\xDF\x65\nFrom: J\xF6rg <j@x>\nReferences: \xE4\n\n");
  EXPECT_BYTES_EQ(AsString(record.subject), "Gr\x81\xE1\x65");
  EXPECT_BYTES_EQ(AsString(record.fromName), "J\x94rg");
  EXPECT_BYTES_EQ(AsString(record.references), "\xE4");  // other headers stay as read
}

}  // namespace
}  // namespace wrnidx
