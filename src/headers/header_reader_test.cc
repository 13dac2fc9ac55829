#include "headers/header_reader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/system_host.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // Takes the length from the array and drops just the literal's own terminator, so NUL bytes
  // inside survive; a std::string made from the bare pointer would end at the first one.
  return std::string(literal, N - 1);
}

// A temporary directory holding one message file, read through the real host.
class HeaderReaderTest : public ::testing::Test {
 protected:
  // Returns a copy, while record_ and scratch_ stay in the fixture, so a second Read starts on
  // what the first one left.
  MessageRecord Read(const std::string& bytes, StatusRule rule = {'0', '4'}) {
    dir_.WriteFile("m.art", bytes);
    ReadHeader(*host_, record_, scratch_, ViewOf(dir_.DosPath()), "m.art", rule);
    return record_;
  }

  // The message file m.art written last, opened through the host.
  File& OpenMessage() {
    std::string path = dir_.DosPath() + "\\m.art";
    return host_->OpenFile(ViewOf(path));
  }

  ScopedTempDir dir_{"reader"};
  std::unique_ptr<Host> host_ = MakeSystemHost();
  MessageRecord record_;
  ParseScratch scratch_;
};

TEST_F(HeaderReaderTest, ReadLineAcrossBufferRefills) {
  // Lines placed so that LF, CR and 0x1A fall on either side of where a buffer ends.
  struct Case {
    const char* name;
    std::size_t before;  // ordinary bytes before `tail`
    std::string tail;
    std::vector<std::string> lines;  // what the reads give after the first line
  };
  const std::size_t kEdge = kFileBufferSize;
  const Case kCases[] = {
      {"LF first in the next buffer", kEdge, "\nb\n", {"b"}},
      {"CR LF split by the edge", kEdge - 1, "\r\nb\n", {"b"}},
      {"CR last in a buffer, then text", kEdge - 1, "\rx\n", {}},
      {"0x1A first in the next buffer",
       kEdge,
       "\x1A"
       "c\n",
       {"c"}},
      {"end of the file on the edge", kEdge, "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("m.art", std::string(c.before, 'a') + c.tail);
    File& file = OpenMessage();
    LineReader reader(*host_, file);
    // Room for two buffers, so the first line ends at its own LF, 0x1A or end of file and not at
    // the capacity.
    BoundedText<kFileBufferSize * 2> line;
    reader.ReadLine(line);
    std::string first = AsString(line);
    std::string expectedFirst(c.before, 'a');
    if (c.tail.rfind("\rx", 0) == 0) {
      expectedFirst += "x";  // the stray CR is dropped, the line goes on
    }
    EXPECT_EQ(first.size(), expectedFirst.size());
    EXPECT_TRUE(first == expectedFirst);
    for (const std::string& expected : c.lines) {
      EXPECT_NE(reader.PeekLineStart(), LineReader::kNoLine);
      reader.ReadLine(line);
      EXPECT_BYTES_EQ(AsString(line), expected);
    }
    EXPECT_EQ(reader.PeekLineStart(), LineReader::kNoLine);
    // At the end of the file a read still stores a terminator, so the line does not keep the text
    // of the read before.
    EXPECT_EQ(reader.ReadLine(line), 0u);
    EXPECT_BYTES_EQ(AsString(line), "");
    host_->Close(file);
  }
}

TEST_F(HeaderReaderTest, ReadLineStopsAtCapacityWithoutTakingTheNextByte) {
  struct Case {
    std::string bytes;
    std::string first, second;
  };
  // In the second case "ab" and "cd" fill the four bytes once the CR is dropped, and the LF is
  // left; the next read meets that LF at once and gives the empty text.
  const Case kCases[] = {
      {"abcd\r\nx\n", "abcd", ""},  // full: the CR and LF are the next read's
      {"ab\rcd\nx\n", "abcd", ""},  // a CR before the end takes no room
      {"abcdef\n", "abcd", "ef"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Visible(c.bytes));
    dir_.WriteFile("m.art", c.bytes);
    File& file = OpenMessage();
    LineReader reader(*host_, file);
    char four[4];
    reader.ReadLine(TextRef{four, 4});
    EXPECT_EQ(std::string(four, 4), c.first);
    BoundedText<16> next;
    reader.ReadLine(next);
    EXPECT_BYTES_EQ(AsString(next), c.second);
    host_->Close(file);
  }
}

TEST_F(HeaderReaderTest, ReadLineFindsEachCrEndOfFileByteAndNulOfTheBuffer) {
  // Each special byte placed in a later line than the one that first looks for it, and two in
  // one line, so a position remembered from an earlier line must still be right.
  struct Case {
    std::string bytes;
    std::vector<std::string> texts;  // each line's text, up to a NUL
    std::vector<std::size_t> lengths;
  };
  // The first read knows no positions yet and goes through TakeLine, whose searches look ahead
  // over the later lines; the reads after it rely on what was found. A NUL ends the text but not
  // the line: in the last case a, NUL, b and c are stored and the length is 1.
  const Case kCases[] = {
      {"ab\ncd\r\ne\rf\r\n", {"ab", "cd", "ef"}, {2, 2, 2}},
      {"ab\ncd\x1A"
       "ef\n",
       {"ab", "cd", "ef"},
       {2, 2, 2}},
      {Bytes("ab\ncd\0e\n\0\nf\0\0g\n"), {"ab", "cd", "", "f"}, {2, 2, 0, 1}},
      {Bytes("a\r\0b\rc\n"), {"a"}, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Visible(c.bytes));
    dir_.WriteFile("m.art", c.bytes);
    File& file = OpenMessage();
    LineReader reader(*host_, file);
    BoundedText<16> line;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_NE(reader.PeekLineStart(), LineReader::kNoLine);
      EXPECT_EQ(reader.ReadLine(line), c.lengths[i]);
      EXPECT_BYTES_EQ(AsString(line), c.texts[i]);
    }
    EXPECT_EQ(reader.PeekLineStart(), LineReader::kNoLine);
    host_->Close(file);
  }
}

TEST_F(HeaderReaderTest, LineStructureAndLineCount) {
  const std::string kFull(2048 - 9, 'x');  // "Subject: " and these make 2048
  // 30 plain lines of 100 bytes: what follows stands past where the first searches for CR,
  // 0x1A and NUL stop.
  std::string kPlain;
  for (int i = 0; i < 30; ++i) {
    kPlain += "X-Pad: " + std::string(92, 'p') + "\n";
  }
  std::string kCrLines;
  for (int i = 0; i < 40; ++i) {
    kCrLines += "X-Pad: " + std::string(91, 'p') + "\r\n";
  }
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
      {"name completed by its continuation", "Subj\n ect: a b\n\n", 1, "a b"},
      {"NUL inside the name, continuation completes the text", Bytes("Sub\0zz\n ject: a\n\n"), 1,
       "a"},
      {"name that differs only after a fold", "Subjx\n ect: a\n\n", 1, "(null)"},
      {"CR inside the name", "Sub\rject: a\n\n", 1, "a"},
      {"CR inside the name, a long line", "Sub\rject: aaaaaaaaaa\n\n", 1, "aaaaaaaaaa"},
      {"NUL inside the name, a long line", Bytes("Sub\0ject: aaaaaaaaaa\n\n"), 1, "(null)"},
      // 0x1A is ':' but for its 0x20 bit, which only a letter may differ in.
      {"0x1A where the colon stands", "Subject: b\nSubject\x1A a cccccccc\n\n", 2, "b"},
      {"0x1A where the colon stands, in lower case", "Subject: b\nsubject\x1A a cccccccc\n\n",
       2, "b"},
      {"unknown header longer than 2048: its rest is a line",
       "X-Other: " + kFull + "Subject: z\n\n", 2, "z"},
      {"a CR takes no room in an unknown header either",
       "X-Other: " + kFull.substr(0, 1000) + "\r" + kFull.substr(1000) + "Subject: z\n\n", 2, "z"},
      {"unknown header of 2048, then CR LF ends the block",
       "X-Other: " + kFull + "\r\nSubject: z\n\n", 1, "(null)"},
      {"folds of an unknown header are not dispatched", "X-Note: a\n Subject: b\n\tFrom: c\n\n", 1,
       "(null)"},
      {"folds of a header that only starts like a name", "Subjects: a\n Subject: b\n\n", 1,
       "(null)"},
      {"CR far into the block", kPlain + "X-A: 1\r\nSubject: a\rb\r\n\r\n", 32, "ab"},
      {"0x1A far into the block", kPlain + "X-A: 1\x1ASubject: q\n\n", 32, "q"},
      {"NUL far into the block", kPlain + Bytes("Subject: a\0b\n\n"), 31, "a"},
      {"0x1A at a line start far into the block", kPlain + "\x1ASubject: q\n\n", 29, "(null)"},
      {"CR LF unknown lines, then a known one", kCrLines + "Subject: c\r\n\r\n", 41, "c"},
      {"CR LF unknown lines, then a fold", kCrLines + " Subject: c\r\n\r\n", 40, "(null)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageRecord record = Read(c.bytes);
    EXPECT_EQ(record.lines, c.lines);
    EXPECT_BYTES_EQ(std::string(record.subject.bytes, Length(record.subject)), c.subject);
  }
}

TEST_F(HeaderReaderTest, LinesAroundTheBufferEdge) {
  // 101 lines of 100 bytes, then a line that begins with `first` and ends `before` bytes short
  // of the buffer's edge, so that `tail` is split by it.
  struct Case {
    const char* name;
    std::string first;
    // How many bytes of `tail` still fall into the first buffer: with 4, "Subj" stands before the
    // edge and "ect: q" after it, so LineStartSpells cannot tell and the name is compared once the
    // line is read.
    std::size_t before;
    std::string tail;
    std::uint32_t lines;  // counted after the first 102
    std::string subject;
  };
  // In the long fold, the TAB and 3000 letters make 3001 bytes; SkipLine takes 2048 of them, and
  // the other 953 count as a line of their own besides the Subject. The 130 letters of the known
  // header follow from the buffer size: 10240 - 10100 - 9 - 1.
  const Case kCases[] = {
      {"name split by the edge", "X-Pad: ", 4, "Subject: q\n\n", 1, "q"},
      {"name just before the edge", "X-Pad: ", 9, "Subject: q\n\n", 1, "q"},
      {"name just after the edge", "X-Pad: ", 0, "Subject: q\n\n", 1, "q"},
      {"CR inside a name at the edge", "X-Pad: ", 3, "Sub\rject: q\n\n", 1, "q"},
      {"fold of an unknown header across the edge", "X-Pad: ", 2, " Subject: no\n\tx\n\n", 0,
       "(null)"},
      {"long fold of an unknown header at the edge, its rest a line", "X-Pad: ", 0,
       std::string(1, '\t').append(3000, 'f').append("\nSubject: q\n\n"), 2, "q"},
      {"known header folded at the edge", "Subject: ", 0, "\tz\n\n", 0,
       std::string(130, 'p') + "z"},
      {"CR of an empty line last in the buffer", "X-Pad: ", 1, "\r\n\r\nSubject: q\n", 0, "(null)"},
  };
  const std::string pad = "X-Pad: " + std::string(92, 'p') + "\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    for (int i = 0; i < 101; ++i) {
      bytes += pad;
    }
    bytes += c.first;
    // One byte is taken off for the LF. The buffer must be larger than the 101 lines and `first`
    // together, as the subtraction is unsigned and would wrap.
    bytes += std::string(kFileBufferSize - c.before - bytes.size() - 1, 'p') + "\n";
    ASSERT_EQ(bytes.size(), kFileBufferSize - c.before);
    MessageRecord record = Read(bytes + c.tail);
    EXPECT_EQ(record.lines, 102 + c.lines);
    EXPECT_BYTES_EQ(std::string(record.subject.bytes, Length(record.subject)), c.subject);
  }
}

TEST_F(HeaderReaderTest, LinesReadWhereTheyStandEndAndJoinAsCopiedOnes) {
  // References is parsed from the buffer where its line stands whole, with a line after it that
  // does not continue it; every other shape is copied first. Both give the same field.
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t lines;
    std::string references;
  };
  const std::string pad = "X-Pad: " + std::string(92, 'p') + "\n";
  std::string padding;
  for (int i = 0; i < 101; ++i) {
    padding += pad;
  }
  // A References line whose LF is the last byte of the first buffer.
  const std::string head = "References: <a>";
  const std::string toEdge =
      padding + head + std::string(kFileBufferSize - padding.size() - head.size() - 1, 'r') + "\n";
  const std::string edgeValue =
      "<a>" + std::string(toEdge.size() - padding.size() - head.size() - 1, 'r');
  const Case kCases[] = {
      {"one line, then an empty one", "References: <a> <b>\n\n", 1, "<a> <b>"},
      {"then another header", "References: <a>\nSubject: s\n\n", 2, "<a>"},
      {"folded with a TAB", "References: <a>\n\t<b>\n\n", 1, "<a><b>"},
      {"folded with a space", "References: <a>\n <b>\nX: y\n\n", 2, "<a><b>"},
      {"CR LF line ends", "References: <a>\r\nX: y\r\n\r\n", 2, "<a>"},
      {"CR inside the value", "References: <a\r>\n\n", 1, "<a>"},
      {"CR first on the next line", "References: <a>\n\r\n", 1, "<a>"},
      {"NUL inside the value", Bytes("References: <a>\0<b>\n\n"), 1, "<a>"},
      {"0x1A inside the value, its rest a fold", "References: <a>\x1A\t<b>\n\n", 1, "<a><b>"},
      {"0x1A first on the next line", "References: <a>\n\x1AX: y\n\n", 0, "\xE1"},
      {"last header without an empty line", "X: 1\nReferences: <a>\n", 1, "\xE1"},
      {"LF last in the buffer, then a fold", toEdge + "\t<b>\n\n", 102, edgeValue + "<b>"},
      {"LF last in the buffer, then another header", toEdge + "X: y\n\n", 103, edgeValue},
      {"LF last in the buffer, then an empty line", toEdge + "\n", 102, edgeValue},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageRecord record = Read(c.bytes);
    EXPECT_EQ(record.lines, c.lines);
    EXPECT_BYTES_EQ(std::string(record.references.bytes, Length(record.references)),
                    c.references.substr(0, 2048));
  }
}

TEST_F(HeaderReaderTest, JoinedLineIsCutAt2048) {
  std::string first(2000, 'a');
  // The name, "<" and 2000 letters take 2013 bytes, which leaves 35 for the fold: its "<" and 34
  // of the 100 letters. The closing ">" is cut off.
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
  // CR is '-' but for its 0x20 bit; the CR is dropped, and "MessageID:" is no name.
  EXPECT_EQ(AsString(Read("Message\rID: <no@x>\nSubject: s\n\n").messageId), "");
  // A CR past the eighth byte of a name is dropped as well.
  EXPECT_EQ(AsString(Read("Message-I\rD: <cr@x>\nSubject: s\n\n").messageId), "<cr@x>");
  EXPECT_EQ(AsString(Read("mEssage-i\rd: <cr@x>\nSubject: s\n\n").messageId), "<cr@x>");
}

TEST_F(HeaderReaderTest, NothingCarriesOverFromThePreviousMessage) {
  Read(
      "Message-ID: <a@b>\nDate: Tue, 5 Mar 2002 10:11:12 +0100\nSubject: Hi there\n"
      "From: N <u@h>\nReferences: <r>\nXref: h g:1\nNewsgroups: g\nLines: 9\n\n");
  // Makes sure the first message really filled the record; otherwise the start values below would
  // prove nothing.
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
  // The e is written \x65 because a plain e after \xDF would be read as a further hex digit of the
  // escape.
  MessageRecord record = Read("Subject: Gr\xFC\xDF\x65\nFrom: J\xF6rg <j@x>\nReferences: \xE4\n\n");
  EXPECT_BYTES_EQ(AsString(record.subject), "Gr\x81\xE1\x65");
  EXPECT_BYTES_EQ(AsString(record.fromName), "J\x94rg");
  EXPECT_BYTES_EQ(AsString(record.references), "\xE4");  // other headers stay as read
}

// Hands out a message one line per refill, taking turns with the other parse: each refill
// waits until the other parse has had its line, so that the two parses run interleaved line by
// line on two threads.
class TakingTurns {
 public:
  // With only one parse, it never waits.
  explicit TakingTurns(int parses) : done_{false, parses < 2} {}

  // `who` has to be 0 or 1, as 1 - who_ indexes the other parse. The TakingTurns object must
  // outlive its sources, which refer to it.
  class Source final : public FileSource {
   public:
    Source(TakingTurns& turns, int who, std::string bytes)
        : turns_(turns), who_(who), bytes_(std::move(bytes)) {}

    bool Refill(File& file) override {
      std::unique_lock<std::mutex> lock(turns_.mutex_);
      // Sleeps until it is this parse's turn or the other one is done. With a single parse the
      // slot of parse 1 counts as done from the start, so parse 0 passes at once.
      turns_.changed_.wait(lock, [&] { return turns_.turn_ == who_ || turns_.done_[1 - who_]; });
      // Takes the bytes up to and including the next LF, or whatever is left; once none are left
      // the length is 0, and the call returns false.
      const std::size_t end = bytes_.find('\n', at_);
      const std::size_t length = (end == std::string::npos ? bytes_.size() : end + 1) - at_;
      std::memcpy(file.bytes, bytes_.data() + at_, length);
      at_ += length;
      file.start = 0;
      file.end = length;
      // A parse is marked done when it asks for bytes beyond its last one; one that stops at the
      // empty line does not get that far. The two messages need nine and eight refills, so the
      // alternating turns leave neither parse waiting.
      turns_.done_[who_] = length == 0;
      turns_.turn_ = 1 - who_;
      turns_.changed_.notify_all();
      return length > 0;
    }

   private:
    TakingTurns& turns_;
    int who_;
    std::string bytes_;
    std::size_t at_ = 0;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
  bool done_[2];
};

std::vector<std::string> FieldsOf(const MessageRecord& record) {
  return {std::string(1, record.status), AsString(record.messageId),  AsString(record.date),
          AsString(record.time),         AsString(record.subject),    AsString(record.fromAddress),
          AsString(record.fromName),     AsString(record.fromFull),   AsString(record.references),
          AsString(record.xref),         AsString(record.newsgroups), std::to_string(record.lines)};
}

// Parses `bytes` through `source` into `record` on its own scratch.
void Parse(FileSource& source, MessageRecord& record, CapturingConsole& console) {
  // Scratch, buffer and File belong to this call alone, so two calls on two threads share nothing
  // but the TakingTurns object behind their sources.
  auto scratch = std::make_unique<ParseScratch>();
  std::vector<char> buffer(kFileBufferSize);
  File file;
  file.bytes = buffer.data();
  ReadHeaderBlock(source, file, record, *scratch, StatusRule{'0', '4'}, console);
}

TEST(ReadHeaderBlock, TwoParsesInterleavedLineByLineGiveWhatEachGivesAlone) {
  // Folded lines (the look-ahead line), encoded words (the decoder's texts, and what it
  // prints) and a long subject in both, so that each parse has its working texts in use while
  // the other reads its next line.
  const std::string kMessages[2] = {
      "Message-ID: <one@x>\nSubject: =?iso-8859-1?Q?Gr=FC=DFe?= aus\n\tK=F6ln " +
          std::string(300, 'a') +
          "\nFrom: =?iso-8859-1?B?SvZyZw==?= <j@x>\nTo: t@x\n"
          "References: <r1>\n <r2>\nLines: 7\n\nbody\n",
      "Date: Tue, 5 Mar 2002 10:11:12 +0100\nSubject: =?utf-8?B?QUJD?= " + std::string(200, 'b') +
          "\nXref: host g:42\nNewsgroups: a,\n b\nFrom: N\n <u@h>\n\n",
  };
  MessageRecord alone[2];
  CapturingConsole aloneConsole[2];
  for (int i = 0; i < 2; ++i) {
    TakingTurns turns(1);
    TakingTurns::Source source(turns, 0, kMessages[i]);
    Parse(source, alone[i], aloneConsole[i]);
  }
  // The decoded word and " aus" take 9 bytes, the unfolded "K=F6ln " 7, which leaves room for 240
  // of the 300 letters. "=F6" stays as it is because it stands outside an encoded word.
  EXPECT_BYTES_EQ(AsString(alone[0].subject),
                  "Gr\x81\xE1"
                  "e ausK=F6ln " +
                      std::string(240, 'a'));
  EXPECT_BYTES_EQ(AsString(alone[0].fromName), "J\x94rg");
  EXPECT_EQ(AsString(alone[0].references), "<r1><r2>");
  EXPECT_EQ(AsString(alone[1].subject), "ABC " + std::string(200, 'b'));
  EXPECT_EQ(AsString(alone[1].fromAddress), "u@h");
  EXPECT_EQ(aloneConsole[0].printed, "==");

  TakingTurns turns(2);
  TakingTurns::Source sources[2] = {{turns, 0, kMessages[0]}, {turns, 1, kMessages[1]}};
  MessageRecord together[2];
  CapturingConsole togetherConsole[2];
  std::thread other([&] { Parse(sources[1], together[1], togetherConsole[1]); });
  Parse(sources[0], together[0], togetherConsole[0]);
  // The other thread's record and console may be read only after it has ended.
  other.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FieldsOf(together[i]), FieldsOf(alone[i]));
    EXPECT_EQ(togetherConsole[i].printed, aloneConsole[i].printed);
  }
}

}  // namespace
}  // namespace wrnidx
