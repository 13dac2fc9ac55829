#include "index/message_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace wrnidx {
namespace {

// Hands out the bytes of a message `chunk` bytes a refill and then ends, as a file ends or a
// read fails there; notes what the job had printed in its slot when the source first ended.
class EndingSource final : public FileSource {
 public:
  EndingSource(const MessageJob& job, int slot, std::string bytes, std::size_t chunk)
      : job_(job), slot_(slot), bytes_(std::move(bytes)), chunk_(chunk) {}

  bool Refill(File& file) override {
    file.start = 0;
    file.end = 0;
    if (at_ == bytes_.size()) {
      if (!ended_) {
        ended_ = true;
        const MessageOutput& output = job_.Output(slot_);
        printedAtEnd_ = std::string(output.printed, output.printedLength);
      }
      return false;
    }
    const std::size_t length = std::min(chunk_, bytes_.size() - at_);
    std::memcpy(file.bytes, bytes_.data() + at_, length);
    at_ += length;
    file.end = length;
    return true;
  }

  bool ended() const { return ended_; }
  const std::string& printedAtEnd() const { return printedAtEnd_; }

 private:
  const MessageJob& job_;
  int slot_;
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
  bool ended_ = false;
  std::string printedAtEnd_;
};

// The reindexer prints what a job printed and then, where a read failed inside it, the
// failure line; the path that reads on the indexing thread stops printing at that read. So a
// job prints nothing once its source has ended, whether it ends there or a read failed there:
// a header line still open when the source ends is left undispatched.
TEST(MessageJob, PrintsNothingAfterItsSourceHasEnded) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* printedAtEnd;  // what the job has printed when its source ends
    bool sourceEnds;           // false: the header block ends before the source does
  };
  // "*" and "=" stand outside the base64 alphabet: the parse of a Subject prints them.
  const std::string subject = "Subject: =?iso-8859-1?B?S*k=?=\r\n";
  const std::vector<Case> cases = {
      {"ends after the line that prints", subject, "", true},
      {"ends inside the line that prints", "Subject: =?iso-8859-1?B?S*k=?=", "", true},
      {"ends inside its continuation", subject + " =?iso-8859-1?B?S*k=?=", "", true},
      {"ends after its continuation", subject + " =?iso-8859-1?B?S*k=?=\r\n", "", true},
      {"ends on the line after it", subject + "From: a@b.c\r\n", "*=", true},
      {"ends on a bare CR after it", subject + "\r", "", true},
      {"header block ends first", subject + "\r\nbody =?iso-8859-1?B?S*k=?=\r\n", "*=", false},
  };
  auto job = std::unique_ptr<MessageJob>(new (std::nothrow) MessageJob);
  ASSERT_NE(job, nullptr);
  PlanDirectory(job->Plan(0), "C:\\STORE\\FOLDER001.FLD", DirectoryKind::kFolder);
  constexpr int kSlot = 5;
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, kFileBufferSize}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(chunk) + " bytes a refill");
      EndingSource source(*job, kSlot, c.bytes, chunk);
      std::vector<char> bytes(kFileBufferSize);
      File file;
      file.bytes = bytes.data();
      ASSERT_TRUE(source.Refill(file));
      job->Files(0).Run(1, kSlot, "1.art", source, file);
      const MessageOutput& output = job->Output(kSlot);
      const std::string printed(output.printed, output.printedLength);
      EXPECT_EQ(source.ended(), c.sourceEnds);
      if (c.sourceEnds) {
        EXPECT_EQ(source.printedAtEnd(), c.printedAtEnd);
      }
      EXPECT_EQ(printed, c.printedAtEnd);
    }
  }
}

// A byte that would break a line reaches a field through any header that fills one, raw or
// decoded, on a line read whole from the buffer or joined from pieces; wherever it comes from,
// the list line holds a space for it and its fields stay apart.
TEST(MessageJob, EveryWayABreakingByteReachesAFieldGivesASpace) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string field;  // as the list line holds it, between two separators
  };
  const std::vector<Case> cases = {
      {"message id",
       "Message-ID: <a\xDE"
       "b>\n\n",
       "<a b>"},
      {"date",
       "Date: 5 Mar 20\xDE"
       "02\n\n",
       "20 02-03-05"},
      {"subject", "Subject: x\xDEy\n\n", "x y"},
      {"sender", "From: N\xDEx <u@h>\n\n", "N x <u@h>"},
      {"references", "References: <r\xDE>\n\n", "<r >"},
      {"cross-reference", "Xref: h g:1\xDE\n\n", "h g:1 "},
      {"newsgroups",
       "Newsgroups: a\xDE"
       "b\n\n",
       "a b"},
      {"folded references", "References: <a>\n \xDE<b>\n\n", "<a> <b>"},
      {"CR decoded in the subject", "Subject: =?iso-8859-1?Q?a=0Db?=\n\n", "a b"},
      {"LF decoded in the subject", "Subject: =?iso-8859-1?Q?a=0Ab?=\n\n", "a b"},
      {"0xDE decoded in the sender", "From: =?iso-8859-1?Q?N=DEx?= <u@h>\n\n", "N x <u@h>"},
  };
  auto job = std::unique_ptr<MessageJob>(new (std::nothrow) MessageJob);
  ASSERT_NE(job, nullptr);
  PlanDirectory(job->Plan(0), "C:\\STORE\\FOLDER001.FLD", DirectoryKind::kFolder);
  constexpr int kSlot = 3;
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{7}, kFileBufferSize}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(chunk) + " bytes a refill");
      EndingSource source(*job, kSlot, c.bytes, chunk);
      std::vector<char> bytes(kFileBufferSize);
      File file;
      file.bytes = bytes.data();
      ASSERT_TRUE(source.Refill(file));
      ASSERT_TRUE(job->Files(0).Run(1, kSlot, "1.art", source, file));
      const RecordLines& lines = job->Output(kSlot).lines;
      const std::string list(lines.listLine, lines.listLength);
      EXPECT_NE(list.find("\xDE" + c.field + "\xDE"), std::string::npos) << list;
      EXPECT_EQ(std::count(list.begin(), list.end(), '\xDE'), 14) << list;
      EXPECT_EQ(list.find_first_of("\r\n"), list.size() - 2) << list;
    }
  }
}

}  // namespace
}  // namespace wrnidx
