// The list lines and bag lines the tool writes for small stores, compared byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

// In the expected list lines this fills the three fields between the full sender and the header
// line count, for messages that have no header to fill them.
const std::string& kNone = kPlaceholder;

// Four header lines, a blank line and one body line. The list line ends its counts at "4", so
// neither the blank line nor the body is counted.
const char kExample[] =
    "Message-ID: <abc@x>\r\n"
    "Date: Tue, 5 Mar 2002 10:11:12 +0100\r\n"
    "Subject: Hello\r\n"
    "From: Name <user@host>\r\n"
    "\r\n"
    "Body text.\r\n";

TEST(RecordFormat, CompleteFolderExample) {
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", kExample);
  ToolRun run = store.RunTool({});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  // The date becomes 2002-03-05, but the time stays 10:11:12: the +0100 zone is not applied. The
  // From value is listed three ways, as address, name and whole text.
  EXPECT_BYTES_EQ(store.ReadFile("LISTFOLD.DAT"),
                  IndexLine({"0", "0", "<abc@x>", "2002-03-05", "10:11:12", "Hello", "user@host",
                             "Name", "Name <user@host>", kNone, kNone, kNone, "4",
                             store.DosName() + "\\INBOX.FLD\\1.art"}));
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG"),
                  BagFile(1, IndexLine({"0", "1", "1", "0", "0", "<abc@x>", "0"})));
}

TEST(RecordFormat, NewsArticleInNewsgroupAndInFolder) {
  // Bare LF line ends, a date without its weekday and a sender without a name. With no name to
  // take, a@b fills the address, name and whole-text fields alike.
  const char kArticle[] =
      "Message-ID: <n1@news>\nSubject: News\nFrom: a@b\nDate: 5 Mar 2002 10:11:12 GMT\n\n";
  TempStore store;
  store.WriteFile("COMP.GRP/1.art", kArticle);
  store.WriteFile("SAVED.FLD/1.art", kArticle);
  // With "all" one run writes both LISTNEWS.DAT and LISTFOLD.DAT, so the same article can be
  // compared in each.
  ASSERT_EQ(store.RunTool({"all"}).exitStatus, 0);
  const std::string fields[] = {"<n1@news>", "2002-03-05", "10:11:12", "News", "a@b", "a@b",
                                "a@b",       kNone,        kNone,      kNone,  "4"};
  // Only the second field and the path differ between the two lists: "1" for the newsgroup, "0"
  // for the folder.
  auto listLine = [&](const std::string& status, const std::string& path) {
    return IndexLine({"0", status, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                      fields[6], fields[7], fields[8], fields[9], fields[10], path});
  };
  EXPECT_BYTES_EQ(store.ReadFile("LISTNEWS.DAT"),
                  listLine("1", store.DosName() + "\\COMP.GRP\\1.art"));
  // A newsgroup's bag line has six fields; the folder's below has a seventh, the Xref flag.
  EXPECT_BYTES_EQ(store.ReadFile("COMP.GRP/NEWSGRP.BAG"),
                  BagFile(1, IndexLine({"0", "1", "1", "0", "0", "<n1@news>"})));
  EXPECT_BYTES_EQ(store.ReadFile("LISTFOLD.DAT"),
                  listLine("0", store.DosName() + "\\SAVED.FLD\\1.art"));
  EXPECT_BYTES_EQ(store.ReadFile("SAVED.FLD/FOLDER.BAG"),
                  BagFile(1, IndexLine({"0", "1", "1", "0", "0", "<n1@news>", "0"})));
}

// The first field is the text after the last colon of Xref, so "a.b:10 c.d:77" gives 77. It is
// copied as text: "5 " keeps its blank and a final colon gives an empty field. Without a colon it
// is "0". The last field is 6 whenever the header is present, even with an empty value, and 0
// otherwise.
TEST(RecordFormat, BagLineArticleNumberAndXrefFlag) {
  struct Case {
    const char* name;
    std::string header;
    std::string folderBag;
  };
  const Case kCases[] = {
      {"xref ending in :77", "Message-ID: <m>\nXref: host a.b:10 c.d:77\n\n",
       IndexLine({"77", "1", "1", "0", "0", "<m>", "6"})},
      {"trailing blank kept", "Message-ID: <m>\nXref: host a.b:5 \n\n",
       IndexLine({"5 ", "1", "1", "0", "0", "<m>", "6"})},
      {"colon last", "Message-ID: <m>\nXref: host a.b:\n\n",
       IndexLine({"", "1", "1", "0", "0", "<m>", "6"})},
      {"no colon", "Message-ID: <m>\nXref: host\n\n",
       IndexLine({"0", "1", "1", "0", "0", "<m>", "6"})},
      {"empty value", "Message-ID: <m>\nXref: \n\n",
       IndexLine({"0", "1", "1", "0", "0", "<m>", "6"})},
      {"empty message identifier", "Message-ID: none\n\n",
       IndexLine({"0", "1", "1", "0", "0", "", "0"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so the bag holds that case's message alone and its count is 1.
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", c.header);
    ASSERT_EQ(store.RunTool({}).exitStatus, 0);
    EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG"), BagFile(1, c.folderBag));
  }
}

// The blank first line ends the header block at once, so the Subject after it is body text and the
// count is 0. The other fields show what a message starts with before any header is read.
TEST(RecordFormat, FirstLineEmptyListsTheStartValues) {
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", "\r\nSubject: not a header\r\n");
  ASSERT_EQ(store.RunTool({}).exitStatus, 0);
  EXPECT_BYTES_EQ(store.ReadFile("LISTFOLD.DAT"),
                  IndexLine({"0", "0", "", "-error-", "", "(null)", "(null)", "(null)", "(null)",
                             kNone, kNone, kNone, "0", store.DosName() + "\\INBOX.FLD\\1.art"}));
}

TEST(RecordFormat, NoHeaderCarriesOverToTheNextMessage) {
  TempStore store;
  // One directory per message, so the search order within a directory does not matter.
  store.WriteFile("A.FLD/1.art", kExample);
  store.WriteFile("B.FLD/2.art", "X-Nothing: here\n\n");
  ASSERT_EQ(store.RunTool({}).exitStatus, 0);
  std::string list = store.ReadFile("LISTFOLD.DAT");
  // A value carried over from the first message would show here as its identifier, date, subject
  // or sender. The unknown header still counts as one line.
  std::string bare = IndexLine({"0", "0", "", "-error-", "", "(null)", "(null)", "(null)", "(null)",
                                kNone, kNone, kNone, "1", store.DosName() + "\\B.FLD\\2.art"});
  // Searched for, not compared whole, because the list also holds the line of A.FLD.
  EXPECT_NE(list.find(bare), std::string::npos) << Visible(list);
}

// A raw 0xDE would split a field in two and a line break would end the record early. Each such
// byte becomes one space, so the decoded CR LF gives the two spaces in "N  x". The identifier's
// literal is cut after \xDE because the b would otherwise be read as part of the hex escape.
TEST(RecordFormat, SeparatorAndLineBreakBytesInValuesBecomeSpaces) {
  TempStore store;
  // 0xDE raw in the subject; CR LF decoded from a Q word in the sender.
  store.WriteFile("INBOX.FLD/1.art",
                  "Message-ID: <a\xDE"
                  "b>\nSubject: x\xDEy\nFrom: =?iso-8859-1?Q?N=0D=0Ax?= <u@h>\n\n");
  ASSERT_EQ(store.RunTool({}).exitStatus, 0);
  std::string list = store.ReadFile("LISTFOLD.DAT");
  EXPECT_BYTES_EQ(
      list, IndexLine({"0", "0", "<a b>", "-error-", "", "x y", "u@h", "N  x", "N  x <u@h>", kNone,
                       kNone, kNone, "3", store.DosName() + "\\INBOX.FLD\\1.art"}));
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG"),
                  BagFile(1, IndexLine({"0", "1", "1", "0", "0", "<a b>", "0"})));
}

TEST(RecordFormat, EncodedWordsFoldingAndRepeatedHeaders) {
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art",
                  "Subject: =?iso-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=\n"
                  "From: =?ISO-8859-1?B?SvZyZw==?= <j@x>\n\n");
  // Two encoded words on one line: the blank between them is kept, giving "a b".
  store.WriteFile("NEWS.FLD/2.art",
                  "Subject: =?iso-8859-1?q?a?= =?iso-8859-1?Q?b?=\n"
                  "From: \"=?iso-8859-1?Q?M=FCller?=\" <m@x>\n\n");
  // The later Subject and From replace the earlier ones. Here the encoded words are parted by a
  // fold, which vanishes: "xy".
  store.WriteFile("OTHER.FLD/3.art",
                  "Subject: first\nSubject: =?iso-8859-1?Q?x?=\n\t=?iso-8859-1?Q?y?=\n"
                  "From: Old <o@x>\nFrom: New <n@x>\n\n");
  // Unfolding drops the line break and one white-space character. The tab goes, giving "Foldme",
  // while one of the two blanks before "twice" stays.
  store.WriteFile("PLAIN.FLD/4.art", "Subject: Fold\n\tme\n  twice\nFrom: \xC4rger <a@x>\n\n");
  ToolRun run = store.RunTool({});
  ASSERT_EQ(run.exitStatus, 0);
  std::string list = store.ReadFile("LISTFOLD.DAT");
  // The separators at both ends make the search match whole neighbouring fields, not a part of a
  // longer value.
  auto fields = [&](const std::string& subject, const std::string& address, const std::string& name,
                    const std::string& full) {
    return "\xDE" + subject + "\xDE" + address + "\xDE" + name + "\xDE" + full + "\xDE";
  };
  // Latin-1 letters are expected as DOS code page bytes, whether encoded or raw: 0xFC becomes 0x81
  // and 0xC4 becomes 0x8E. Quotes around a name are left out of the name field but kept in the
  // whole text.
  const std::string kExpected[] = {
      fields("Gr\x81\xE1"
             "e aus K\x94ln",
             "j@x", "J\x94rg", "J\x94rg <j@x>"),
      fields("a b", "m@x", "M\x81ller", "\"M\x81ller\" <m@x>"),
      fields("xy", "n@x", "New", "New <n@x>"),
      fields("Foldme twice", "a@x", "\x8Erger", "\x8Erger <a@x>"),
  };
  for (const std::string& expected : kExpected) {
    EXPECT_NE(list.find(expected), std::string::npos) << Visible(expected) << "\n" << Visible(list);
  }
  // The pad characters of a B word reach the console right after the message's mark.
  EXPECT_NE(run.out.find("\\INBOX.FLD\r\n.=="), std::string::npos) << Visible(run.out);
}

}  // namespace
}  // namespace wrnidx
