// Names a PC code page cannot spell: messages, folders and the store's own path whose letters a
// lossy conversion would turn into "?" or into look-alikes of other names. Each file is indexed
// once, under a name that leads back to it, and nothing is written outside the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "index_lines.h"
#include "index_reading.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

// The path lines a debug run printed, whatever their order.
std::vector<std::string> SortedLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = out.find("\r\n"); end != std::string::npos;
       end = out.find("\r\n", start)) {
    lines.push_back(out.substr(start, end - start));
    start = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(StoreNames, NamesOutsideThePcCodePageAreIndexedOnceEach) {
  TempStore outer("names");
  // A euro sign that code page 437 has not, an o with double acute that a lossy conversion
  // makes "o" beside a real o.art, and a folder with an L with stroke.
  outer.WriteFile("S/A.FLD/\xE2\x82\xAC.art", Message("euro@x"));
  outer.WriteFile("S/A.FLD/\xC5\x91.art", Message("o-double-acute@x"));
  outer.WriteFile("S/A.FLD/o.art", Message("o@x"));
  outer.WriteFile("S/\xC5\x81.FLD/1.art", Message("l-stroke@x"));
  const auto before = outer.Snapshot();

  ToolRun run = outer.RunToolIn("S", {"-d"});

  ASSERT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
  EXPECT_EQ(run.err, "");
  // Windows spells a name without an exact form in code page 437 by its short name (these are
  // the ones Wine makes); POSIX takes every name's bytes as they are.
  const bool windows = TestsWindowsBuild();
  const std::string euro = windows ? "_~~~~CMU.ART" : "\xE2\x82\xAC.art";
  const std::string doubleAcute = windows ? "_~~~~QSK.ART" : "\xC5\x91.art";
  const std::string lStroke = windows ? "_~~~~3HE.FLD" : "\xC5\x81.FLD";
  const std::string store = outer.DosPath("S");
  EXPECT_EQ(SortedLines(run.out.substr(run.out.find("\r\n\r\n") + 4)),
            SortedLines("\r\nReIndexing " + store + "\\A.FLD\r\n" +            //
                        store + "\\A.FLD\\" + euro + "\r\n" +                  //
                        store + "\\A.FLD\\" + doubleAcute + "\r\n" +           //
                        store + "\\A.FLD\\o.art\r\n" +                         //
                        "\r\nReIndexing " + store + "\\" + lStroke + "\r\n" +  //
                        store + "\\" + lStroke + "\\1.art\r\n"));
  EXPECT_EQ(PathsById(outer.ReadFile("S/LISTFOLD.DAT")),
            (std::map<std::string, std::string>{
                {"<euro@x>", "S\\A.FLD\\" + euro},
                {"<o-double-acute@x>", "S\\A.FLD\\" + doubleAcute},
                {"<o@x>", "S\\A.FLD\\o.art"},
                {"<l-stroke@x>", "S\\" + lStroke + "\\1.art"},
            }));
  EXPECT_BYTES_EQ(outer.ReadFile("S/A.FLD/FOLDER.BAG").substr(0, 12), CountLine(3));
  EXPECT_BYTES_EQ(outer.ReadFile("S/\xC5\x81.FLD/FOLDER.BAG").substr(0, 12), CountLine(1));
  // Three index files more, and nothing else changed.
  auto after = outer.Snapshot();
  EXPECT_EQ(after.size(), before.size() + 3);
  for (const auto& [path, bytes] : before) {
    EXPECT_EQ(after[path], bytes) << Visible(path);
  }
  EXPECT_EQ(outer.ListNames(), std::vector<std::string>{"S"});
}

TEST(StoreNames, StoreUnderAPathOutsideThePcCodePageIsNeverTakenForItsLookAlike) {
  TempStore outer("names");
  const std::string kStore =
      "Dvo\xC5\x99"
      "ak";  // r with caron: "Dvorak" in a lossy conversion
  outer.WriteFile(kStore + "/A.FLD/1.art", Message("store@x"));
  outer.WriteFile("Dvorak/A.FLD/1.art", Message("sibling@x"));
  outer.WriteFile("Dvorak/LISTFOLD.DAT", "the sibling's list\r\n");
  const auto sibling = outer.Snapshot();

  ToolRun run = outer.RunToolIn(kStore, {});

  ASSERT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
  const std::string spelled = TestsWindowsBuild() ? "DVO_~HWQ"
                                                  : "DVO\xC5\x99"
                                                    "AK";
  EXPECT_NE(run.out.find("\r\nReIndexing " + outer.DosPath() + "\\" + spelled + "\\A.FLD\r\n."),
            std::string::npos)
      << Visible(run.out);
  EXPECT_EQ(PathsById(outer.ReadFile(kStore + "/LISTFOLD.DAT")),
            (std::map<std::string, std::string>{{"<store@x>", spelled + "\\A.FLD\\1.art"}}));
  EXPECT_BYTES_EQ(outer.ReadFile(kStore + "/A.FLD/FOLDER.BAG").substr(0, 12), CountLine(1));
  // The sibling of look-alike letters is left as it was.
  auto after = outer.Snapshot();
  for (const auto& [path, bytes] : sibling) {
    EXPECT_EQ(after[path], bytes) << Visible(path);
  }
  EXPECT_EQ(outer.ListNames("Dvorak"), (std::vector<std::string>{"A.FLD", "LISTFOLD.DAT"}));
  EXPECT_EQ(outer.ListNames("Dvorak/A.FLD"), std::vector<std::string>{"1.art"});
  EXPECT_EQ(outer.ListNames(), (std::vector<std::string>{"Dvorak", kStore}));
}

TEST(StoreNames, NameWithoutAnyDosSpellingEndsTheRunNamingIt) {
  if (!TestsWindowsBuild()) {
    GTEST_SKIP() << "a POSIX host spells every name by its bytes";
  }
  TempStore store("names");
  store.WriteFile("A.FLD/\xC5\x91.art", Message("o-double-acute@x"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");

  ToolRun run = store.RunTool({});

  if (run.exitStatus == 0) {
    GTEST_SKIP() << "this file system gives the name a short name, as Wine does to every name "
                    "that is not 8.3: no name without a DOS spelling can be made here";
  }
  EXPECT_EQ(run.exitStatus, 1);
  std::string line =
      "Cannot search directory : " + store.DosPath("A.FLD") + "\\?.art. Dos Error Code 2\r\n";
  ASSERT_GE(run.out.size(), line.size());
  EXPECT_BYTES_EQ(run.out.substr(run.out.size() - line.size()), line);
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
  EXPECT_EQ(store.ListNames("A.FLD"), std::vector<std::string>{"\xC5\x91.art"});
}

TEST(StoreNames, MessagesWhoseShortNamesCoincideEndTheRunAtTheSecond) {
  TempStore store("names");
  store.WriteFile("A.FLD/\xC5\x81.art", Message("capital@x"));
  store.WriteFile("A.FLD/\xC5\x82.art", Message("small@x"));
  store.WriteFile("A.FLD/1.art", Message("one@x"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");

  ToolRun run = store.RunTool({});

  if (!TestsWindowsBuild()) {
    ASSERT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
    EXPECT_EQ(PathsById(store.ReadFile("LISTFOLD.DAT")).size(), 3u);
    return;
  }
  // Wine gives both the short name _~~~~20K.ART, and code page 437 has neither letter: the
  // first is indexed by it, the second would be too, and the run ends there.
  EXPECT_EQ(run.exitStatus, 1) << Visible(run.out) << run.err;
  const std::string line = "Cannot search directory : " + store.DosPath("A.FLD") +
                           "\\_~~~~20K.ART. Dos Error Code 2\r\n";
  ASSERT_GE(run.out.size(), line.size()) << Visible(run.out);
  EXPECT_BYTES_EQ(run.out.substr(run.out.size() - line.size()), line);
  EXPECT_NE(run.err.find("another entry of the directory has the same DOS name"), std::string::npos)
      << run.err;
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
}

}  // namespace
}  // namespace wrnidx
