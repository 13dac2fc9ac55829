// End-to-end tests: build a store, run the real tool in it, compare the bytes it prints and
// every file it writes, deletes or leaves alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "index_lines.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

// The banner closes with an empty line, so what AfterBanner returns begins with the first byte the
// run prints about its arguments or its work.
constexpr std::string_view kBanner =
    "Wrenpost Reindexer\r\n"
    "Message store index rebuilder, Ver. 1.10\r\n"
    "\r\n";
constexpr std::string_view kUsage = "Usage : WRNIDX [group|all] [-d]\r\n\r\n";
// A count stands right-aligned in ten columns before CR LF, twelve bytes in all; zero is nine
// spaces and a 0.
constexpr std::string_view kEmptyBagFile = "         0\r\n";

// Checks the three banner lines and gives back everything printed after them.
std::string AfterBanner(const std::string& out) {
  // compare stops at the end of a shorter string, so output cut off inside the banner is reported
  // as a mismatch and does not throw. The whole output goes back to the caller, whose own
  // comparison then shows it too.
  if (out.compare(0, kBanner.size(), kBanner) != 0) {
    ADD_FAILURE() << "no banner at the start of " << Visible(out);
    return out;
  }
  return out.substr(kBanner.size());
}

// Counts line ends, not lines: "a\r\nb" gives 1. Text after the last CR LF is missed, which is why
// the file checks below also look at the last two bytes.
std::size_t CountLines(std::string_view bytes) {
  std::size_t lines = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string_view::npos;
       at = bytes.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t CountOccurrences(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// The console lines that open one directory.
std::string ReindexingLine(const TempStore& store, std::string_view directory) {
  // The leading CR LF does two jobs: it ends a row of progress marks left open by the directory
  // before, and after a finished line it leaves an empty one.
  return "\r\nReIndexing " + store.DosPath(directory) + "\r\n";
}

// The line that stands for one message with the debug switch: the directory in upper case,
// the file name as it is on disk.
std::string DebugLine(const TempStore& store, std::string_view directory, std::string_view file) {
  return store.DosPath(directory) + "\\" + std::string(file) + "\r\n";
}

// Messages of one directory come in the order the directory gives them; sorting every run of
// debug lines makes a console comparable while keeping the lines around them in place.
std::string SortDebugLines(const std::string& console) {
  // Each piece keeps its CR LF, so joining the pieces again gives back every byte. Text after the
  // last CR LF, such as an open row of marks, becomes the tail and is never sorted.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = console.find("\r\n"); end != std::string::npos;
       end = console.find("\r\n", start)) {
    lines.push_back(console.substr(start, end + 2 - start));
    start = end + 2;
  }
  std::string tail = console.substr(start);
  for (auto run = lines.begin(); run != lines.end();) {
    // A debug line is known by the drive it starts with. "ReIndexing" lines, empty lines and marks
    // do not start with it, so they end a run and lines never move from one directory to another.
    auto runEnd = std::find_if(
        run, lines.end(), [](const std::string& line) { return line.rfind(DosDrive(), 0) != 0; });
    std::sort(run, runEnd);
    // Steps over the line that ended the run. Starting again on that line would find an empty run
    // there each time and never finish.
    run = runEnd == lines.end() ? runEnd : runEnd + 1;
  }
  std::string sorted;
  for (const std::string& line : lines) {
    sorted += line;
  }
  return sorted + tail;
}

// A bag file with its count line and exactly that many lines after it, nothing else.
void ExpectBagFile(const TempStore& store, std::string_view path, unsigned count) {
  SCOPED_TRACE(path);
  // ASSERT leaves only this helper, so the calling test goes on to its next check even when the
  // file is missing.
  ASSERT_TRUE(store.Exists(path));
  std::string bag = store.ReadFile(path);
  EXPECT_BYTES_EQ(bag.substr(0, 12), CountLine(count));
  // The count line has a line end of its own: 42 messages make 43 line ends.
  EXPECT_EQ(CountLines(bag), count + 1u) << Visible(bag);
  EXPECT_TRUE(bag.size() >= 2 && bag.compare(bag.size() - 2, 2, "\r\n") == 0) << Visible(bag);
}

// A list file has no count line, so its line ends equal the messages indexed, and a pass that
// indexes nothing leaves a file of zero bytes.
void ExpectListFileLines(const TempStore& store, std::string_view path, std::size_t lines) {
  SCOPED_TRACE(path);
  ASSERT_TRUE(store.Exists(path));
  std::string list = store.ReadFile(path);
  EXPECT_EQ(CountLines(list), lines) << Visible(list);
  EXPECT_TRUE(list.empty() || list.compare(list.size() - 2, 2, "\r\n") == 0) << Visible(list);
}

// What a failed file operation prints last, "<label> : <path>. Dos Error Code <n>" and CR LF,
// is all that `printed` holds.
void ExpectFailureLine(std::string_view printed, std::string_view expected) {
  EXPECT_BYTES_EQ(printed, expected);
}

// The cases fix one rule for each place. The first argument may be "group", "all" or "-d", the
// second only "-d", both in either letter case, and a third is ignored. Each of the first two that
// does not fit adds one usage line: {"x", "y", "z"} gives 2, {"group", "all"} gives 1 and {"ALL",
// "-D", "extra"} gives none. Words must match whole, so "GROUPS", "group " with its space and the
// empty string are refused.
TEST(CommandLine, ChoosesPassesDebugSwitchAndUsageLines) {
  struct Case {
    std::vector<std::string> args;
    bool folders;
    bool newsgroups;
    bool debug;
    int usageLines;
  };
  const Case kCases[] = {
      {{}, true, false, false, 0},
      {{"group"}, false, true, false, 0},
      {{"all"}, true, true, false, 0},
      {{"-d"}, true, false, true, 0},
      {{"group", "-d"}, false, true, true, 0},
      {{"ALL", "-D", "extra"}, true, true, true, 0},
      {{"-d", "-d"}, true, false, true, 0},
      {{"Group"}, false, true, false, 0},
      {{"all", "-d"}, true, true, true, 0},
      {{"group", "x"}, false, false, false, 1},
      {{"-d", "all"}, false, false, false, 1},
      {{"group", "all"}, false, false, false, 1},
      {{"x"}, false, false, false, 1},
      {{"x", "-d"}, false, false, false, 1},
      {{"x", "y"}, false, false, false, 2},
      {{"x", "y", "z"}, false, false, false, 2},
      {{"GROUPS"}, false, false, false, 1},
      {{"-debug"}, false, false, false, 1},
      {{"group "}, false, false, false, 1},
      {{""}, false, false, false, 1},
  };
  const std::string kOldFolderList = "old folder list\r\n";
  const std::string kOldGroupList = "old newsgroup list\r\n";
  const std::string kOldFolderBag = "old folder bag\r\n";
  const std::string kOldGroupBag = "old newsgroup bag\r\n";
  for (const Case& c : kCases) {
    std::string shown;
    for (const std::string& arg : c.args) {
      shown += "[" + arg + "] ";
    }
    SCOPED_TRACE(shown);
    TempStore store;
    // Both kinds of directory hold a real message, an empty one and an old bag file. A pass
    // therefore shows by what it replaces and deletes, and a pass that was not chosen shows by old
    // bytes and an empty message still in place.
    store.WriteFile("INBOX.FLD/1.art", Message("in@x"));
    store.WriteFile("INBOX.FLD/2.art", "");
    store.WriteFile("INBOX.FLD/FOLDER.BAG", kOldFolderBag);
    store.WriteFile("COMP.GRP/1.art", Message("news@x"));
    store.WriteFile("COMP.GRP/2.art", "");
    store.WriteFile("COMP.GRP/NEWSGRP.BAG", kOldGroupBag);
    store.WriteFile("LISTFOLD.DAT", kOldFolderList);
    store.WriteFile("LISTNEWS.DAT", kOldGroupList);

    ToolRun run = store.RunTool(c.args);

    std::string expected;
    for (int i = 0; i < c.usageLines; ++i) {
      expected += kUsage;
    }
    if (c.folders) {
      // Only 1.art is expected on the console: the empty 2.art is deleted without a mark or a path
      // line.
      expected += ReindexingLine(store, "INBOX.FLD") +
                  (c.debug ? DebugLine(store, "INBOX.FLD", "1.art") : ".");
    }
    if (c.newsgroups) {
      expected += ReindexingLine(store, "COMP.GRP") +
                  (c.debug ? DebugLine(store, "COMP.GRP", "1.art") : ".");
    }
    EXPECT_BYTES_EQ(AfterBanner(run.out), expected);
    // One refused argument rules out both passes, even beside a valid one: {"group", "x"} prints
    // one usage line, exits with 2 and leaves the newsgroup files alone.
    EXPECT_EQ(run.exitStatus, c.usageLines > 0 ? 2 : 0);
    // The same four names must stand whichever pass ran, so a stray file left in the store's top
    // directory fails here.
    EXPECT_EQ(store.ListNames(),
              (std::vector<std::string>{"COMP.GRP", "INBOX.FLD", "LISTFOLD.DAT", "LISTNEWS.DAT"}));
    if (c.folders) {
      ExpectListFileLines(store, "LISTFOLD.DAT", 1);
      ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 1);
      EXPECT_FALSE(store.Exists("INBOX.FLD/2.art"));
    } else {
      EXPECT_BYTES_EQ(store.ReadFile("LISTFOLD.DAT"), kOldFolderList);
      EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG"), kOldFolderBag);
      EXPECT_TRUE(store.Exists("INBOX.FLD/2.art"));
    }
    if (c.newsgroups) {
      ExpectListFileLines(store, "LISTNEWS.DAT", 1);
      ExpectBagFile(store, "COMP.GRP/NEWSGRP.BAG", 1);
      EXPECT_FALSE(store.Exists("COMP.GRP/2.art"));
    } else {
      EXPECT_BYTES_EQ(store.ReadFile("LISTNEWS.DAT"), kOldGroupList);
      EXPECT_BYTES_EQ(store.ReadFile("COMP.GRP/NEWSGRP.BAG"), kOldGroupBag);
      EXPECT_TRUE(store.Exists("COMP.GRP/2.art"));
    }
  }
}

// A chosen pass creates its list file even when no directory matches, and a pass that was not
// chosen creates none. "all" therefore leaves two empty files, the other cases one.
TEST(ScanStore, EmptyStoreGivesEmptyListFiles) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  const Case kCases[] = {
      {{}, {"LISTFOLD.DAT"}},
      {{"group"}, {"LISTNEWS.DAT"}},
      {{"all"}, {"LISTFOLD.DAT", "LISTNEWS.DAT"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.files.size() == 2 ? "all" : c.files[0]);
    TempStore store;
    ToolRun run = store.RunTool(c.args);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_BYTES_EQ(AfterBanner(run.out), "");
    // An exact comparison of names, so it also proves that the list file of the other pass is
    // absent.
    EXPECT_EQ(store.ListNames(), c.files);
    for (const std::string& file : c.files) {
      EXPECT_BYTES_EQ(store.ReadFile(file), "");
    }
  }
}

// The store mixes one ordinary folder with things that match by name only, at both levels: what
// stands for a folder and what stands for a message. Each must be passed over in silence, without
// a console line, a failure or a deletion.
TEST(ScanStore, SeesOnlyDirectoriesThatAreNeitherHiddenNorSystem) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "needs a FIFO and symlinks, which Windows has not";
  }
  TempStore store;
  store.WriteFile("NOTES.FLD", "a file, not a folder\r\n");
  store.WriteFile(".OLD.FLD/1.art", Message("old@x"));
  // A FIFO has no writer here, so a tool that opened it for reading would block and the test would
  // hang in FinishTool.
  store.MakeFifo("PIPE.FLD");
  store.MakeSymlink(store.PathOf("nowhere"), "GONE.FLD");
  store.WriteFile("INBOX.FLD/1.art", Message("in@x"));
  store.WriteFile("INBOX.FLD/.2.art", Message("hidden@x"));  // hidden: not searched either
  store.WriteFile("INBOX.FLD/.3.art", "");                   // so not deleted either
  // A directory whose name fits the message pattern; it must be neither indexed nor removed.
  store.MakeDirectory("INBOX.FLD/SUB.art");
  store.MakeSymlink(store.PathOf("nothing"), "INBOX.FLD/4.art");

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0);
  // The one opening line and one mark are the whole console, so an attempt on any of the other
  // entries would show.
  EXPECT_BYTES_EQ(AfterBanner(run.out), ReindexingLine(store, "INBOX.FLD") + ".");
  EXPECT_BYTES_EQ(store.ReadFile("NOTES.FLD"), "a file, not a folder\r\n");
  EXPECT_EQ(store.ListNames(".OLD.FLD"), std::vector<std::string>{"1.art"});
  // Besides the new FOLDER.BAG, the names are just those set up above: .3.art is empty but hidden,
  // and the dangling 4.art is left where it is.
  EXPECT_EQ(
      store.ListNames("INBOX.FLD"),
      (std::vector<std::string>{".2.art", ".3.art", "1.art", "4.art", "FOLDER.BAG", "SUB.art"}));
  ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 1);
  ExpectListFileLines(store, "LISTFOLD.DAT", 1);
}

TEST(ScanStore, HandsOnDirectoryPathInUpperCaseAndFileNameAsFound) {
  TempStore store;
  store.WriteFile("Inbox.fld/Mixed.Art", Message("mixed@x"));

  ToolRun run = store.RunTool({"-d"});

  EXPECT_EQ(run.exitStatus, 0);
  // The expected text is built by hand from the store's path, so the upper-casing of "Inbox.fld"
  // is checked against a literal.
  std::string directory = store.DosPath() + "\\INBOX.FLD";
  EXPECT_BYTES_EQ(AfterBanner(run.out),
                  "\r\nReIndexing " + directory + "\r\n" + directory + "\\Mixed.Art\r\n");
  // Upper case is for printing and for the list line. On disk the directory keeps its spelling,
  // and the bag file is created inside it.
  EXPECT_EQ(store.ListNames("Inbox.fld"), (std::vector<std::string>{"FOLDER.BAG", "Mixed.Art"}));
  ExpectBagFile(store, "Inbox.fld/FOLDER.BAG", 1);
  // The relative path closes the list line: directory components upper-cased, name as found.
  std::string list = store.ReadFile("LISTFOLD.DAT");
  // The separator follows the last field too, so the line ends with separator and CR LF, not with
  // the file name.
  std::string ending = store.DosName() + "\\INBOX.FLD\\Mixed.Art" + kSeparator + "\r\n";
  // Without this check a list shorter than the ending would make the subtraction below wrap and
  // substr throw.
  ASSERT_GE(list.size(), ending.size());
  EXPECT_BYTES_EQ(list.substr(list.size() - ending.size()), ending);
}

// Both directories print as INBOX.FLD, so the console cannot tell them apart. The unequal numbers
// of messages, one and two, do: taking one directory twice would change the marks, the bag counts
// or the total.
TEST(ScanStore, IndexesDirectoriesThatDifferOnlyInLetterCaseEachOnce) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "needs two names that differ only in letter case, which Windows has not";
  }
  TempStore store;
  store.WriteFile("Inbox.fld/1.art", Message("one@x"));
  store.WriteFile("INBOX.FLD/1.art", Message("two@x"));
  store.WriteFile("INBOX.FLD/2.art", Message("three@x"));

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0);
  std::string opening = ReindexingLine(store, "INBOX.FLD");
  std::string console = AfterBanner(run.out);
  // The order in which a file system hands out the two names is not fixed, so either order passes:
  // one mark then two, or two then one.
  EXPECT_TRUE(console == opening + "." + opening + ".." ||
              console == opening + ".." + opening + ".")
      << Visible(console);
  EXPECT_EQ(store.ListNames("Inbox.fld"), (std::vector<std::string>{"1.art", "FOLDER.BAG"}));
  EXPECT_EQ(store.ListNames("INBOX.FLD"),
            (std::vector<std::string>{"1.art", "2.art", "FOLDER.BAG"}));
  ExpectBagFile(store, "Inbox.fld/FOLDER.BAG", 1);
  ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 2);
  // Both directories feed the same list file: 1 + 2 lines.
  ExpectListFileLines(store, "LISTFOLD.DAT", 3);
}

// Every directory holds 1.art, 2.msg and 3.msg, and an empty e.art and e.msg: the count tells
// the pattern, and only the empty file of that pattern is deleted.
void FillPatternProbe(const TempStore& store, const std::string& directory) {
  store.WriteFile(directory + "/1.art", Message("1@x"));
  store.WriteFile(directory + "/2.msg", Message("2@x"));
  store.WriteFile(directory + "/3.msg", Message("3@x"));
  store.WriteFile(directory + "/e.art", "");
  store.WriteFile(directory + "/e.msg", "");
}

void ExpectPatternProbe(const TempStore& store, const std::string& directory, bool msgPattern) {
  SCOPED_TRACE(directory);
  // The size test keeps size() - 4 from wrapping. Upper-casing lets "old.drafts.fld" count as a
  // folder.
  bool folder =
      directory.size() > 4 && UpperCaseAscii(directory.substr(directory.size() - 4)) == ".FLD";
  std::string bag = folder ? "FOLDER.BAG" : "NEWSGRP.BAG";
  // In a .msg search 2.msg and 3.msg are indexed, in an .art search 1.art alone, so the count
  // tells which pattern was used.
  ExpectBagFile(store, directory + "/" + bag, msgPattern ? 2 : 1);
  // The empty file that survives belongs to the pattern not searched: after a .msg search e.msg is
  // gone and e.art is left.
  std::vector<std::string> names{"1.art", "2.msg", "3.msg", bag, msgPattern ? "e.art" : "e.msg"};
  // ListNames sorts its result, and the bag's name differs between folders and newsgroups, so the
  // expected names are sorted as well.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(store.ListNames(directory), names);
}

TEST(ReindexDirectory, ChoosesMessagePatternByDirectoryPath) {
  struct Case {
    std::string directory;
    bool msgPattern;
  };
  const Case kCases[] = {
      {"INBOX.FLD", false}, {"DRAFTS.FLD", true},           {"MYDRAFTS.FLD", true},
      {"OUTBOX.FLD", true}, {"Sent.Outbox.fld", true},      {"old.drafts.fld", true},
      {"COMP.GRP", false},  {"DRAFTS.GRP", false},          {"ALT.DRAFTS.GRP", false},
      {"OUTBOX.GRP", true}, {"de.outbox.drafts.grp", true},
  };
  TempStore store;
  // Expected totals, adding 2 for a .msg directory and 1 for an .art directory. The folders give 1
  // + 5 * 2 = 11, the newsgroups 3 * 1 + 2 * 2 = 7, so 18 marks must be left at the end.
  std::size_t folderMessages = 0;
  std::size_t groupMessages = 0;
  for (const Case& c : kCases) {
    FillPatternProbe(store, c.directory);
    bool folder = UpperCaseAscii(c.directory).find(".FLD") != std::string::npos;
    (folder ? folderMessages : groupMessages) += c.msgPattern ? 2 : 1;
  }

  ToolRun run = store.RunTool({"all"});

  EXPECT_EQ(run.exitStatus, 0);
  std::string console = AfterBanner(run.out);
  for (const Case& c : kCases) {
    ExpectPatternProbe(store, c.directory, c.msgPattern);
    std::string opening = ReindexingLine(store, c.directory);
    // Exactly one opening line per directory, in whatever order they came. The ASSERT also guards
    // the erase below, which would throw if find returned npos.
    ASSERT_EQ(CountOccurrences(console, opening), 1u) << c.directory << Visible(console);
    // Taking the opening line out joins the marks around it, so after the loop the console should
    // be dots alone.
    console.erase(console.find(opening), opening.size());
  }
  // Without the directory lines, the marks of all directories are left.
  EXPECT_EQ(console, std::string(folderMessages + groupMessages, '.'));
  ExpectListFileLines(store, "LISTFOLD.DAT", folderMessages);
  ExpectListFileLines(store, "LISTNEWS.DAT", groupMessages);
}

// OUTBOX is looked for in the full path and not just in the directory's own name, so a store below
// such a path searches *.msg even in INBOX.FLD and COMP.GRP. The second name shows that letter
// case does not matter.
TEST(ReindexDirectory, StorePathHoldingOutboxMakesEveryDirectorySearchMsg) {
  for (std::string_view namePart : {"OUTBOX", "my-outbox"}) {
    SCOPED_TRACE(namePart);
    TempStore store(namePart);
    // Makes sure the name part really reached the path; otherwise the test would probe an ordinary
    // store.
    ASSERT_NE(store.DosPath().find("OUTBOX"), std::string::npos);
    FillPatternProbe(store, "INBOX.FLD");
    FillPatternProbe(store, "COMP.GRP");

    ToolRun run = store.RunTool({"all"});

    EXPECT_EQ(run.exitStatus, 0);
    // Two marks for 2.msg and 3.msg in each directory. With "all", the folders are finished before
    // the newsgroups begin, so the order can be compared exactly.
    EXPECT_BYTES_EQ(AfterBanner(run.out), ReindexingLine(store, "INBOX.FLD") + ".." +
                                              ReindexingLine(store, "COMP.GRP") + "..");
    ExpectPatternProbe(store, "INBOX.FLD", true);
    ExpectPatternProbe(store, "COMP.GRP", true);
  }
}

TEST(ReindexDirectory, DirectoryWithoutMessagesGetsTwelveByteBagFile) {
  TempStore store;
  store.MakeDirectory("INBOX.FLD");

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0);
  // The directory is announced although it holds nothing, and no mark follows its opening line.
  EXPECT_BYTES_EQ(AfterBanner(run.out), ReindexingLine(store, "INBOX.FLD"));
  // The bag file is written even without messages and then consists of its count line; the list
  // file below gets no line at all.
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/FOLDER.BAG"), kEmptyBagFile);
  EXPECT_BYTES_EQ(store.ReadFile("LISTFOLD.DAT"), "");
}

TEST(ReindexDirectory, CountsFortyTwoMessages) {
  TempStore store;
  for (int i = 1; i <= 42; ++i) {
    store.WriteFile("COMP.GRP/" + std::to_string(i) + ".art", Message(std::to_string(i) + "@x"));
  }

  ToolRun run = store.RunTool({"group"});

  EXPECT_EQ(run.exitStatus, 0);
  // One mark per message with no line break among them, however many there are.
  EXPECT_BYTES_EQ(AfterBanner(run.out), ReindexingLine(store, "COMP.GRP") + std::string(42, '.'));
  std::string bag = store.ReadFile("COMP.GRP/NEWSGRP.BAG");
  // The text is spelled out here, eight spaces and 42, so the layout is pinned without the help of
  // CountLine.
  EXPECT_BYTES_EQ(bag.substr(0, 12), "        42\r\n");
  ExpectBagFile(store, "COMP.GRP/NEWSGRP.BAG", 42);
  ExpectListFileLines(store, "LISTNEWS.DAT", 42);
}

TEST(ReindexDirectory, DeletesEmptyMatchingMessagesWithoutCountingThem) {
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  // The next four files are empty and differ in what protects them. 2.art and 3.ART match the
  // pattern, whose letter case does not count, and are deleted; 4.msg has the other extension and
  // .5.art is hidden, so both stay.
  store.WriteFile("INBOX.FLD/2.art", "");
  store.WriteFile("INBOX.FLD/3.ART", "");
  store.WriteFile("INBOX.FLD/4.msg", "");
  store.WriteFile("INBOX.FLD/.5.art", "");
  store.WriteFile("EMPTY.FLD/1.art", "");
  store.WriteFile("EMPTY.FLD/2.art", "");

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 0);
  std::string inbox = ReindexingLine(store, "INBOX.FLD") + ".";
  std::string empty = ReindexingLine(store, "EMPTY.FLD");
  std::string console = AfterBanner(run.out);
  // INBOX.FLD and EMPTY.FLD may come in either order, as the file system hands them out.
  EXPECT_TRUE(console == inbox + empty || console == empty + inbox) << Visible(console);
  EXPECT_EQ(store.ListNames("INBOX.FLD"),
            (std::vector<std::string>{".5.art", "1.art", "4.msg", "FOLDER.BAG"}));
  ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 1);
  // Losing its last message does not remove a directory: it keeps a bag file with count 0.
  EXPECT_EQ(store.ListNames("EMPTY.FLD"), std::vector<std::string>{"FOLDER.BAG"});
  EXPECT_BYTES_EQ(store.ReadFile("EMPTY.FLD/FOLDER.BAG"), kEmptyBagFile);
  ExpectListFileLines(store, "LISTFOLD.DAT", 1);
}

TEST(ReindexDirectory, ReadOnlyEmptyMessageEndsRunWithDeleteFailure) {
  TempStore store;
  store.WriteFile("INBOX.FLD/1.art", "");
  // On a POSIX system removing a file depends on the permissions of its directory, not on those of
  // the file. The failure expected below therefore requires the tool to respect the file's own
  // read-only mode.
  store.SetMode("INBOX.FLD/1.art", 0444);

  ToolRun run = store.RunTool({});

  EXPECT_EQ(run.exitStatus, 1);
  std::string console = AfterBanner(run.out);
  std::string opening = ReindexingLine(store, "INBOX.FLD");
  // Checked before the substr below, which relies on the console being at least as long as the
  // opening line. No mark was printed yet, so the failure line follows without an extra line
  // break.
  ASSERT_EQ(console.compare(0, opening.size(), opening), 0) << Visible(console);
  ExpectFailureLine(
      std::string_view(console).substr(opening.size()),
      "Cannot delete file : " + store.DosPath("INBOX.FLD") + "\\1.art. Dos Error Code 5\r\n");
  // The run must end with the message still in place, empty as before.
  EXPECT_TRUE(store.Exists("INBOX.FLD/1.art"));
  EXPECT_BYTES_EQ(store.ReadFile("INBOX.FLD/1.art"), "");
}

TEST(ReindexDirectory, NeverCreatesOrDeletesThroughACutPath) {
  // A file of the user's that the cut path would name (letter case aside) must stay as it is.
  struct Case {
    const char* name;
    int directoryExtra;  // characters past a directory whose bag path is just 256 long
    std::string emptyMessage;
    std::string victim, victimBytes;
    std::string label;
    std::string failedName;  // the last name of the cut path
    std::string code;
  };
  // Each case sets the directory so that one path is too long. With directoryExtra 1 the bag path
  // has 257 characters, and cut to 256 it ends in FOLDER.BA. With 0 the bag path just fits, the
  // directory's path has 245, and the delete path cut to 255 keeps a backslash and nine of the
  // e's. Each cut name exists in the directory as the victim.
  const Case kCases[] = {
      {"bag path one too long", 1, "e.art", "folder.ba", "a file of the user's",
       "Cannot create file", "FOLDER.BA", "3"},
      {"delete path too long", 0, std::string(16, 'e') + ".art", std::string(9, 'e'), "",
       "Cannot delete file", std::string(9, 'e'), "2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The store's own path is long, so the directory name decides where the paths are cut.
    TempStore store(std::string(150, 'p'));
    // The length of the store's path and the backslash after it.
    const std::size_t base = store.DosPath().size() + 1;
    // The 11 is a backslash and FOLDER.BAG. With the store's part and the directory they add up to
    // 256 characters, plus directoryExtra.
    const std::size_t directoryLength = 256 - base - 11 + c.directoryExtra;
    // The four characters taken off are those of ".FLD", so the whole name has exactly
    // directoryLength characters.
    std::string directory = std::string(directoryLength - 4, 'D') + ".FLD";
    store.WriteFile(directory + "/" + c.victim, c.victimBytes);
    store.WriteFile(directory + "/" + c.emptyMessage, "");

    ToolRun run = store.RunTool({});

    EXPECT_EQ(run.exitStatus, 1);
    std::string console = AfterBanner(run.out);
    std::string opening = ReindexingLine(store, directory);
    ASSERT_EQ(console.compare(0, opening.size(), opening), 0) << Visible(console);
    // The line shows the cut path, not the full one, with the code of the operation that failed: 3
    // for the bag file, 2 for the deletion.
    ExpectFailureLine(std::string_view(console).substr(opening.size()),
                      c.label + " : " + store.DosPath(directory) + "\\" + c.failedName +
                          ". Dos Error Code " + c.code + "\r\n");
    // Checked with ASSERT because reading the victim makes sense only if it is still there.
    ASSERT_TRUE(store.Exists(directory + "/" + c.victim));
    EXPECT_EQ(store.ReadFile(directory + "/" + c.victim), c.victimBytes);
    // Holds in both cases: the run ends at the bag file before a message is deleted, or at the
    // deletion itself.
    EXPECT_TRUE(store.Exists(directory + "/" + c.emptyMessage));
  }
}

TEST(ReindexDirectory, ReplacesExistingIndexFilesWhole) {
  TempStore store;
  // The old files are far longer than the new ones, so writing over them without cutting them off
  // would leave "old line" text behind the fresh lines.
  std::string oldLines;
  for (int i = 0; i < 500; ++i) {
    oldLines += "old line " + std::to_string(i) + "\r\n";
  }
  store.WriteFile("LISTFOLD.DAT", oldLines);
  store.WriteFile("LISTNEWS.DAT", oldLines);
  store.WriteFile("INBOX.FLD/FOLDER.BAG", "      9999\r\n" + oldLines);
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  store.WriteFile("COMP.GRP/NEWSGRP.BAG", "      9999\r\n" + oldLines);
  store.WriteFile("COMP.GRP/1.art", Message("2@x"));

  ToolRun run = store.RunTool({"all"});

  EXPECT_EQ(run.exitStatus, 0);
  for (std::string_view file :
       {"LISTFOLD.DAT", "LISTNEWS.DAT", "INBOX.FLD/FOLDER.BAG", "COMP.GRP/NEWSGRP.BAG"}) {
    EXPECT_EQ(store.ReadFile(file).find("old line"), std::string::npos) << file;
  }
  ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 1);
  ExpectBagFile(store, "COMP.GRP/NEWSGRP.BAG", 1);
  ExpectListFileLines(store, "LISTFOLD.DAT", 1);
  ExpectListFileLines(store, "LISTNEWS.DAT", 1);
}

// An index file is looked up without regard to letter case and keeps the name it has. A second
// file such as LISTFOLD.DAT beside listfold.dat would break the lists of names below.
TEST(ReindexDirectory, ReplacesIndexFilesOfOtherLetterCaseInPlace) {
  TempStore store;
  store.WriteFile("listfold.dat", "old folder list\r\n");
  store.WriteFile("ListNews.Dat", "old newsgroup list\r\n");
  store.WriteFile("INBOX.FLD/folder.bag", "old bag\r\n");
  store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
  store.WriteFile("COMP.GRP/Newsgrp.bag", "old bag\r\n");
  store.WriteFile("COMP.GRP/1.art", Message("2@x"));

  ToolRun run = store.RunTool({"all"});

  EXPECT_EQ(run.exitStatus, 0);
  // Four names and no more: the old files were replaced under their own spelling.
  EXPECT_EQ(store.ListNames(),
            (std::vector<std::string>{"COMP.GRP", "INBOX.FLD", "ListNews.Dat", "listfold.dat"}));
  EXPECT_EQ(store.ListNames("INBOX.FLD"), (std::vector<std::string>{"1.art", "folder.bag"}));
  EXPECT_EQ(store.ListNames("COMP.GRP"), (std::vector<std::string>{"1.art", "Newsgrp.bag"}));
  ExpectBagFile(store, "INBOX.FLD/folder.bag", 1);
  ExpectBagFile(store, "COMP.GRP/Newsgrp.bag", 1);
  ExpectListFileLines(store, "listfold.dat", 1);
  ExpectListFileLines(store, "ListNews.Dat", 1);
}

TEST(ReindexDirectory, ConsoleLayoutWithAndWithoutDebugSwitch) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> folderFiles;  // in INBOX.FLD
    std::vector<std::string> groupFiles;   // in COMP.GRP
  };
  // Argument lists must not be empty here, since the loop below calls front() and back() on them.
  const Case kCases[] = {
      {"marks", {"all"}, {"1.art", "2.art", "3.art"}, {"1.art"}},
      {"paths", {"all", "-d"}, {"1.art", "2.art", "3.art"}, {"1.art"}},
      {"empty folder: empty line of marks", {"all"}, {}, {"1.art"}},
      {"empty folder, debug", {"all", "-d"}, {}, {"1.art"}},
      {"nothing indexed", {"all", "-d"}, {}, {}},
      {"file names as found", {"-d"}, {"One.Art", "two.ART"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    // Both directories are made first, so a case without files still has an empty directory to
    // announce, and COMP.GRP is there to be ignored when only {"-d"} is given.
    store.MakeDirectory("INBOX.FLD");
    store.MakeDirectory("COMP.GRP");
    for (const std::string& file : c.folderFiles) {
      store.WriteFile("INBOX.FLD/" + file, Message(file));
    }
    for (const std::string& file : c.groupFiles) {
      store.WriteFile("COMP.GRP/" + file, Message(file));
    }
    // The switch is last if given and the pass word first: {"all"} ends in "all" and {"-d"} starts
    // with "-d", so each test is false where it should be.
    bool debug = c.args.back() == "-d";
    bool groups = c.args.front() == "all";

    ToolRun run = store.RunTool(c.args);

    std::string expected = ReindexingLine(store, "INBOX.FLD");
    for (const std::string& file : c.folderFiles) {
      expected += debug ? DebugLine(store, "INBOX.FLD", file) : ".";
    }
    if (groups) {
      expected += ReindexingLine(store, "COMP.GRP");
      for (const std::string& file : c.groupFiles) {
        expected += debug ? DebugLine(store, "COMP.GRP", file) : ".";
      }
    }
    EXPECT_EQ(run.exitStatus, 0);
    // Both sides are sorted the same way, because the order of files inside a directory is the
    // file system's. Marks are all alike and need no sorting.
    EXPECT_BYTES_EQ(SortDebugLines(AfterBanner(run.out)), SortDebugLines(expected));
  }
}

TEST(ReindexDirectory, ClosedConsoleDoesNotStopTheRun) {
  TempStore store;
  for (int i = 1; i <= 50; ++i) {
    store.WriteFile("INBOX.FLD/" + std::to_string(i) + ".art", Message(std::to_string(i)));
  }
  store.WriteFile("COMP.GRP/1.art", Message("news"));

  // The child starts with SIGPIPE at its default action and nobody reads its output. A tool that
  // did not deal with this would be killed at its first write and show 128 plus the signal's
  // number instead of 0.
  ToolRun run = store.RunTool({"all", "-d"}, ToolOutput::kClosedPipe);

  EXPECT_EQ(run.exitStatus, 0);
  // The count proves the work went on to the end although no path line could be printed.
  ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 50);
  ExpectBagFile(store, "COMP.GRP/NEWSGRP.BAG", 1);
  ExpectListFileLines(store, "LISTFOLD.DAT", 50);
  ExpectListFileLines(store, "LISTNEWS.DAT", 1);
}

TEST(ReindexDirectory, TerminalShowsTheBytesOfARedirectedRun) {
  if (TestsWindowsBuild()) {
    GTEST_SKIP() << "POSIX only: the Windows build's console is Wine's";
  }
  // Marks, paths, what B words print, and a failure line after marks: on a terminal the console
  // is written out in fewer pieces, never in another order.
  TempStore store;
  // 150 messages in five folders give the console enough text to be written in several pieces,
  // which is where a change of order could show.
  store.FillFolders(5, 30, [](std::string_view id) {
    return "Message-ID: <" + std::string(id) + ">\r\nSubject: =?iso-8859-1?B?5A==?=\r\n\r\n";
  });
  store.WriteFile("COMP.GRP/1.art", Message("news"));
  for (const auto& words : {std::vector<std::string>{"all"}, {"all", "-d"}}) {
    SCOPED_TRACE(words.back());
    // The redirected run serves as the expected value. Running twice on one store is sound because
    // none of these messages is empty, so the first run deletes nothing, and the index files are
    // simply replaced.
    ToolRun redirected = store.RunTool(words);
    ToolRun shown = store.RunTool(words, ToolOutput::kTerminal);
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_BYTES_EQ(shown.out, redirected.out);
  }
  store.WriteFile("9.FLD/1.art", Message("nine"));
  // A directory under the bag file's name cannot be replaced by a file, so the run fails at 9.FLD
  // wherever that folder comes in the order.
  store.MakeDirectory("9.FLD/FOLDER.BAG");
  ToolRun redirected = store.RunTool({"all"});
  ToolRun shown = store.RunTool({"all"}, ToolOutput::kTerminal);
  EXPECT_EQ(shown.exitStatus, 1);
  EXPECT_BYTES_EQ(shown.out, redirected.out);
  const std::string failure =
      "Cannot create file : " + store.DosPath("9.FLD/FOLDER.BAG") + ". Dos Error Code 5\r\n";
  // The failure line must be the last text on the terminal and must have something before it.
  // Equal bytes alone would not prove that the run got as far as this failure.
  EXPECT_TRUE(shown.out.size() > failure.size() &&
              shown.out.compare(shown.out.size() - failure.size(), failure.size(), failure) == 0)
      << Visible(shown.out);
}

TEST(FailFileOperation, IndexFileThatCannotBeCreatedEndsRun) {
  enum class Blocker { kSymlinkToFile, kDanglingSymlink, kDirectory };
  struct Opened {
    std::string directory;
    std::string marks;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string blocked;  // store-relative path of the index file
    Blocker blocker;
    std::vector<Opened> printed;  // the directories announced before the failure
  };
  // The expected text shows when each file is created. A list file comes before any directory of
  // its pass, so a blocked LISTFOLD.DAT prints nothing after the banner. A bag file comes after
  // its directory's opening line and before its messages, so there the marks are empty.
  const Case kCases[] = {
      {"list file is a symlink", {}, "LISTFOLD.DAT", Blocker::kSymlinkToFile, {}},
      {"list file is a dangling symlink", {}, "LISTFOLD.DAT", Blocker::kDanglingSymlink, {}},
      {"list file is a directory", {}, "LISTFOLD.DAT", Blocker::kDirectory, {}},
      {"second list file", {"all"}, "LISTNEWS.DAT", Blocker::kSymlinkToFile, {{"INBOX.FLD", "."}}},
      {"bag file is a symlink",
       {},
       "INBOX.FLD/FOLDER.BAG",
       Blocker::kSymlinkToFile,
       {{"INBOX.FLD", ""}}},
      {"bag file is a directory",
       {},
       "INBOX.FLD/FOLDER.BAG",
       Blocker::kDirectory,
       {{"INBOX.FLD", ""}}},
      {"newsgroup bag file",
       {"all"},
       "COMP.GRP/NEWSGRP.BAG",
       Blocker::kDanglingSymlink,
       {{"INBOX.FLD", "."}, {"COMP.GRP", ""}}},
  };
  const std::string kKept = "the link's target\r\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Windows has no symlinks a test can make; the directory cases run there too.
    if (c.blocker != Blocker::kDirectory && TestsWindowsBuild()) {
      continue;
    }
    TempStore store;
    store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
    store.WriteFile("COMP.GRP/1.art", Message("2@x"));
    store.WriteFile("target.txt", kKept);
    switch (c.blocker) {
      case Blocker::kSymlinkToFile:
        // The link gets an absolute target, so it leads to target.txt from the store and from
        // INBOX.FLD alike.
        store.MakeSymlink(store.PathOf("target.txt"), c.blocked);
        break;
      case Blocker::kDanglingSymlink:
        // made.txt does not exist. A tool that created its file through the link would bring it
        // into being, and the check after the run looks for that.
        store.MakeSymlink(store.PathOf("made.txt"), c.blocked);
        break;
      case Blocker::kDirectory:
        store.MakeDirectory(c.blocked);
        break;
    }

    ToolRun run = store.RunTool(c.args);

    EXPECT_EQ(run.exitStatus, 1);
    std::string before;
    for (const Opened& opened : c.printed) {
      before += ReindexingLine(store, opened.directory) + opened.marks;
    }
    // Progress marks left open on the console line are ended before the failure line.
    if (!c.printed.empty() && !c.printed.back().marks.empty()) {
      before += "\r\n";
    }
    // A list file is created under its bare name, a bag file under its directory's path.
    bool bag = c.blocked.find('/') != std::string::npos;
    std::string dosPath = bag ? store.DosPath(c.blocked) : c.blocked;
    std::string console = AfterBanner(run.out);
    // The prefix must match before the rest is cut off, since substr would throw on a shorter
    // console.
    ASSERT_EQ(console.compare(0, before.size(), before), 0) << Visible(console);
    ExpectFailureLine(std::string_view(console).substr(before.size()),
                      "Cannot create file : " + dosPath + ". Dos Error Code 5\r\n");
    EXPECT_BYTES_EQ(store.ReadFile("target.txt"), kKept);
    EXPECT_FALSE(store.Exists("made.txt"));
    // The cases with "all" are blocked in the second pass only, so the folder pass must have left
    // complete files.
    if (c.args == std::vector<std::string>{"all"}) {  // the folder pass was complete
      ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 1);
      ExpectListFileLines(store, "LISTFOLD.DAT", 1);
    }
  }
}

TEST(FailFileOperation, FailedRunLeavesEveryUnfinishedIndexFileAsItWas) {
  struct Case {
    const char* name;
    std::string readOnly;  // store-relative path of the index file that cannot be replaced
    bool folderPassDone;   // the folder pass was complete before the failure
  };
  // The first case fails before anything is printed or replaced. In the second, both folder files
  // are already new when the newsgroup bag file cannot be replaced.
  const Case kCases[] = {
      {"first list file", "LISTFOLD.DAT", false},
      {"newsgroup bag file after the folder pass", "COMP.GRP/NEWSGRP.BAG", true},
  };
  const std::string kOld[] = {"LISTFOLD.DAT", "LISTNEWS.DAT", "INBOX.FLD/FOLDER.BAG",
                              "COMP.GRP/NEWSGRP.BAG"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    // Each old file holds its own path, so the comparison at the end would also notice one file's
    // bytes under another's name.
    for (const std::string& file : kOld) {
      store.WriteFile(file, "old " + file + "\r\n");
    }
    store.WriteFile("INBOX.FLD/1.art", Message("1@x"));
    store.WriteFile("COMP.GRP/1.art", Message("2@x"));
    // Only the file is made read-only; its directory stays writable, so a new file could still be
    // moved over it. The refusal has to come from the file's own mode.
    store.SetMode(c.readOnly, 0444);

    ToolRun run = store.RunTool({"all"});

    EXPECT_EQ(run.exitStatus, 1);
    std::string before;
    if (c.folderPassDone) {
      // The mark of INBOX.FLD is ended by the CR LF that opens the COMP.GRP line. No mark follows
      // COMP.GRP, so the failure line starts right there.
      before = ReindexingLine(store, "INBOX.FLD") + "." + ReindexingLine(store, "COMP.GRP");
    }
    bool bag = c.readOnly.find('/') != std::string::npos;
    std::string console = AfterBanner(run.out);
    ASSERT_EQ(console.compare(0, before.size(), before), 0) << Visible(console);
    std::string dosPath = bag ? store.DosPath(c.readOnly) : c.readOnly;
    ExpectFailureLine(std::string_view(console).substr(before.size()),
                      "Cannot create file : " + dosPath + ". Dos Error Code 5\r\n");
    // Standard error tells the same in one line, with the path as the system spells it.
    EXPECT_BYTES_EQ(run.err, "wrnidx: cannot create " + store.SystemPathOf(c.readOnly) +
                                 ": the file is read-only and is not replaced\n");
    // No temporary file is left behind, and what was not finished is as it was.
    EXPECT_EQ(store.ListNames(),
              (std::vector<std::string>{"COMP.GRP", "INBOX.FLD", "LISTFOLD.DAT", "LISTNEWS.DAT"}));
    EXPECT_EQ(store.ListNames("INBOX.FLD"), (std::vector<std::string>{"1.art", "FOLDER.BAG"}));
    EXPECT_EQ(store.ListNames("COMP.GRP"), (std::vector<std::string>{"1.art", "NEWSGRP.BAG"}));
    for (const std::string& file : kOld) {
      // In the second case LISTNEWS.DAT counts as unfinished although its pass had begun: its old
      // bytes must stay until that pass is complete.
      bool finished =
          c.folderPassDone && (file == "LISTFOLD.DAT" || file == "INBOX.FLD/FOLDER.BAG");
      if (!finished) {
        EXPECT_BYTES_EQ(store.ReadFile(file), "old " + file + "\r\n");
      }
    }
    if (c.folderPassDone) {
      ExpectListFileLines(store, "LISTFOLD.DAT", 1);
      ExpectBagFile(store, "INBOX.FLD/FOLDER.BAG", 1);
    }
  }
}

// Header block of the complete example: four lines, then the empty line.
constexpr std::string_view kExampleHeader =
    "Message-ID: <abc@x>\r\n"
    "Date: Tue, 5 Mar 2002 10:11:12 +0100\r\n"
    "Subject: Hello\r\n"
    "From: Name <user@host>\r\n";

// The defaults describe the example header on its own. A case names only the leading fields it
// changes, so their order here matters to the braces in the table below.
struct ListFields {
  char status = '0';
  std::string references{kPlaceholder};
  std::string xref{kPlaceholder};
  std::string newsgroups{kPlaceholder};
  // Without a "Lines:" header the field is the number of header lines, and the body does not
  // count: four for the example, five with "To:", six with "Newsgroups:" and "Xref:". A "Lines:
  // 12" header is taken at its word and gives 12.
  unsigned lines = 4;
};

// The list line of the complete example with the fields that vary between the cases below.
std::string ListLine(const ListFields& f, const std::string& relativePath) {
  // Fourteen fields with the path last. Date and time are those written in the header, so 10:11:12
  // +0100 stays 10:11:12. The sender appears three times: as address, as name and as the full
  // header text.
  return IndexLine({"0", std::string(1, f.status), "<abc@x>", "2002-03-05", "10:11:12", "Hello",
                    "user@host", "Name", "Name <user@host>", f.references, f.xref, f.newsgroups,
                    std::to_string(f.lines), relativePath});
}

// xrefFlag is '6' or '0' in a folder directory, 0 in a newsgroup directory (no such field).
std::string BagLine(std::string_view articleNumber, char xrefFlag) {
  // Compares with the zero character, not the digit '0'. A newsgroup line ends after the
  // identifier with six fields; a folder line has the flag as its seventh.
  if (xrefFlag == 0) {
    return IndexLine({articleNumber, "1", "1", "0", "0", "<abc@x>"});
  }
  return IndexLine({articleNumber, "1", "1", "0", "0", "<abc@x>", std::string(1, xrefFlag)});
}

TEST(WriteRecord, StatusAndFieldsByDirectoryAndFileKind) {
  struct Case {
    std::string directory;
    std::string file;
    std::string extraHeaders;  // after the example's four lines
    ListFields fields;
    std::string bagLine;
  };
  const std::string kTo = "To: a@b\r\n";
  // In a folder "To:" gives status 4 whatever the name; without it OUTBOX gives 3, DRAFTS 6 and
  // INBOX 0, and OUTBOX wins when both words appear. In a newsgroup "To:" changes nothing: the
  // status is 3 for OUTBOX and otherwise 1. The article number is 0 for 1.art without an "Xref:"
  // header, 20 for 20.art with c.d:20 and 9 for 9.art with a.b:9.
  const Case kCases[] = {
      {"INBOX.FLD", "1.art", "", {'0'}, BagLine("0", '0')},
      {"INBOX.FLD",
       "1.art",
       kTo,
       {'4', kPlaceholder, kPlaceholder, kPlaceholder, 5},
       BagLine("0", '0')},
      {"OUTBOX.FLD", "1.msg", "", {'3'}, BagLine("0", '0')},
      {"DRAFTS.FLD", "1.msg", "", {'6'}, BagLine("0", '0')},
      {"OUTBOX.DRAFTS.FLD", "1.msg", "", {'3'}, BagLine("0", '0')},
      {"OUTBOX.FLD",
       "1.msg",
       kTo,
       {'4', kPlaceholder, kPlaceholder, kPlaceholder, 5},
       BagLine("0", '0')},
      {"DRAFTS.FLD",
       "1.msg",
       kTo,
       {'4', kPlaceholder, kPlaceholder, kPlaceholder, 5},
       BagLine("0", '0')},
      {"OUTBOX.GRP", "1.msg", "", {'3'}, BagLine("0", 0)},
      {"DRAFTS.GRP",
       "1.art",
       kTo,
       {'1', kPlaceholder, kPlaceholder, kPlaceholder, 5},
       BagLine("0", 0)},
      {"COMP.GRP",
       "20.art",
       "References: <r1@x> <r2@x>\r\nXref: host a.b:10 c.d:20\r\nNewsgroups: a.b,c.d\r\n"
       "Lines: 12\r\n",
       {'1', "<r1@x> <r2@x>", "host a.b:10 c.d:20", "a.b,c.d", 12},
       BagLine("20", 0)},
      {"INBOX.FLD",
       "9.art",
       "Newsgroups: a.b\r\nXref: host a.b:9\r\n",
       {'0', kPlaceholder, "host a.b:9", "a.b", 6},
       BagLine("9", '6')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.directory + "/" + c.file + " " + Visible(c.extraHeaders));
    TempStore store;
    // The extra headers go before the empty line that ends the header block, so they count as
    // headers and "Body line" does not.
    store.WriteFile(c.directory + "/" + c.file,
                    std::string(kExampleHeader) + c.extraHeaders + "\r\nBody line\r\n");
    bool folder = c.directory.find(".FLD") != std::string::npos;

    ToolRun run =
        store.RunTool(folder ? std::vector<std::string>{} : std::vector<std::string>{"group"});

    EXPECT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
    std::string relativePath = store.DosName() + "\\" + c.directory + "\\" + c.file;
    // The store holds one message, so the whole list file is compared with one line; a surplus
    // line or a missing separator fails here.
    EXPECT_BYTES_EQ(store.ReadFile(folder ? "LISTFOLD.DAT" : "LISTNEWS.DAT"),
                    ListLine(c.fields, relativePath));
    // The bag file is compared whole as well: the count line for one message, then that message's
    // line.
    EXPECT_BYTES_EQ(store.ReadFile(c.directory + (folder ? "/FOLDER.BAG" : "/NEWSGRP.BAG")),
                    CountLine(1) + c.bagLine);
  }
}

}  // namespace
}  // namespace wrnidx
