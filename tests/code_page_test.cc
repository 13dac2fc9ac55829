// Stores whose names the OEM code page spells in ways a DOS path can mistake: double-byte
// characters whose trail byte is 0x5C (a backslash) or a..z (which a directory path upper-cases
// into another character), names outside the code page under a directory that cannot be
// listed, and two folders whose short names coincide. The Windows build runs in one Wine prefix
// per code page (WRNIDX_TEST_CODE_PAGE: 437 in the default prefix, 852, 866, 932); each message
// is indexed once under a name of its own, or the run ends with a line naming the entry.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index_lines.h"
#include "index_reading.h"
#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

// "posix" for the POSIX build, else the OEM code page of the Wine prefix the .exe runs in.
std::string CodePage() {
  if (!TestsWindowsBuild()) {
    return "posix";
  }
  const char* codePage = std::getenv("WRNIDX_TEST_CODE_PAGE");
  return codePage != nullptr ? codePage : "437";
}

// UTF-8 of the names in the stores.
constexpr char kSo[] = "\xE3\x82\xBD";                // katakana so: 83 5C in code page 932
constexpr char kFu[] = "\xE3\x83\x95";                // katakana fu: 83 74 ("t") in code page 932
constexpr char kODoubleAcute[] = "\xC5\x91";          // 8B in code page 852
constexpr char kZhuk[] = "\xD0\x96\xD1\x83\xD0\xBA";  // "Zhuk" in Cyrillic: 86 E3 AA in 866
constexpr char kZhe[] = "\xD0\x96";                   // Cyrillic capital zhe: 86 in 866
constexpr char kCapitalLStroke[] = "\xC5\x81";        // 9D in code page 852
constexpr char kSmallLStroke[] = "\xC5\x82";          // 88 in code page 852

TEST(CodePages, TrailBytesAndNamesOutsideTheCodePageUnderADirectoryThatCannotBeListed) {
  // Under Wine nothing below Z:\dev can be listed: a walk of the store's path would fail there.
  TempStore outer("cp", "/dev/shm");
  const std::string kStore = std::string("S") + kFu;
  outer.WriteFile(kStore + "/A.FLD/" + kSo + ".art", Message("so@x"));
  outer.WriteFile(kStore + "/A.FLD/" + kFu + ".art", Message("fu@x"));
  outer.WriteFile(kStore + "/A.FLD/" + kODoubleAcute + ".art", Message("o-double-acute@x"));
  outer.WriteFile(kStore + "/A.FLD/" + kZhuk + ".art", Message("zhuk@x"));
  outer.WriteFile(kStore + "/A.FLD/1.art", Message("one@x"));
  outer.WriteFile(kStore + "/" + kFu + ".FLD/1.art", Message("fu-folder@x"));
  outer.WriteFile(kStore + "/" + kZhe + ".FLD/1.art", Message("zhe-folder@x"));

  ToolRun run = outer.RunToolIn(kStore, {});

  ASSERT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
  EXPECT_EQ(run.err, "");
  // What each name is spelled as, by code page: its bytes there where they can stand in a DOS
  // path, else Wine's short name for it.
  struct Spellings {
    std::string store, so, fu, oDoubleAcute, zhuk, fuFolder, zheFolder;
  };
  const std::map<std::string, Spellings> kSpellings = {
      {"posix",
       {"S\xE3\x83\x95", "\xE3\x82\xBD.art", "\xE3\x83\x95.art", "\xC5\x91.art",
        "\xD0\x96\xD1\x83\xD0\xBA.art", "\xE3\x83\x95.FLD", "\xD0\x96.FLD"}},
      {"437",
       {"S_~~~DQK", "_~~~~GMV.ART", "_~~~~GIT.ART", "_~~~~QSK.ART", "___~~NRM.ART", "_~~~~HV3.FLD",
        "_~~~~JPS.FLD"}},
      {"852",
       {"S_~~~DQK", "_~~~~GMV.ART", "_~~~~GIT.ART", "\x8B.art", "___~~NRM.ART", "_~~~~HV3.FLD",
        "_~~~~JPS.FLD"}},
      {"866",
       {"S_~~~DQK", "_~~~~GMV.ART", "_~~~~GIT.ART", "_~~~~QSK.ART", "\x86\xE3\xAA.art",
        "_~~~~HV3.FLD", "\x86.FLD"}},
      // 83 5C and a directory's 83 74 give short names; a file's 83 74, and the Cyrillic
      // letters' trail bytes (84 47 84 85 84 7B, "G" already upper case), are exact.
      {"932",
       {"S_~~~DQK", "_~~~~GMV.ART", "\x83t.art", "_~~~~QSK.ART", "\x84G\x84\x85\x84{.art",
        "_~~~~HV3.FLD", "\x84G.FLD"}},
  };
  ASSERT_EQ(kSpellings.count(CodePage()), 1u) << CodePage();
  const Spellings& s = kSpellings.at(CodePage());
  EXPECT_EQ(PathsById(outer.ReadFile(kStore + "/LISTFOLD.DAT")),
            (std::map<std::string, std::string>{
                {"<so@x>", s.store + "\\A.FLD\\" + s.so},
                {"<fu@x>", s.store + "\\A.FLD\\" + s.fu},
                {"<o-double-acute@x>", s.store + "\\A.FLD\\" + s.oDoubleAcute},
                {"<zhuk@x>", s.store + "\\A.FLD\\" + s.zhuk},
                {"<one@x>", s.store + "\\A.FLD\\1.art"},
                {"<fu-folder@x>", s.store + "\\" + s.fuFolder + "\\1.art"},
                {"<zhe-folder@x>", s.store + "\\" + s.zheFolder + "\\1.art"},
            }));
  const std::string dosStore = outer.DosPath() + "\\" + s.store;
  for (const std::string& folder : {std::string("A.FLD"), s.fuFolder, s.zheFolder}) {
    EXPECT_NE(run.out.find("\r\nReIndexing " + dosStore + "\\" + folder + "\r\n"),
              std::string::npos)
        << Visible(folder) << "\n"
        << Visible(run.out);
  }
  EXPECT_BYTES_EQ(outer.ReadFile(kStore + "/A.FLD/FOLDER.BAG").substr(0, 12), CountLine(5));
  EXPECT_BYTES_EQ(outer.ReadFile(kStore + "/" + kFu + ".FLD/FOLDER.BAG").substr(0, 12),
                  CountLine(1));
  EXPECT_BYTES_EQ(outer.ReadFile(kStore + "/" + kZhe + ".FLD/FOLDER.BAG").substr(0, 12),
                  CountLine(1));
}

TEST(CodePages, FoldersWhoseShortNamesCoincideAreEachIndexedOrTheRunNamesTheSecond) {
  TempStore store("cp");
  store.WriteFile(std::string(kCapitalLStroke) + ".FLD/1.art", Message("capital@x"));
  store.WriteFile(std::string(kSmallLStroke) + ".FLD/1.art", Message("small@x"));
  store.WriteFile("B.FLD/1.art", Message("b@x"));
  store.WriteFile("LISTFOLD.DAT", "old list\r\n");

  ToolRun run = store.RunTool({});

  const std::string codePage = CodePage();
  if (codePage == "posix" || codePage == "852") {
    // Each folder by a name of its own: its bytes, or its letters in code page 852.
    ASSERT_EQ(run.exitStatus, 0) << Visible(run.out) << run.err;
    const bool posix = codePage == "posix";
    EXPECT_EQ(
        PathsById(store.ReadFile("LISTFOLD.DAT")),
        (std::map<std::string, std::string>{
            {"<capital@x>", store.DosName() + (posix ? "\\\xC5\x81" : "\\\x9D") + ".FLD\\1.art"},
            {"<small@x>", store.DosName() + (posix ? "\\\xC5\x82" : "\\\x88") + ".FLD\\1.art"},
            {"<b@x>", store.DosName() + "\\B.FLD\\1.art"},
        }));
    return;
  }
  // Elsewhere both are _~~~~3HE.FLD under Wine: the second one listed ends the run, and the
  // old list stays.
  EXPECT_EQ(run.exitStatus, 1) << Visible(run.out) << run.err;
  const std::string line =
      "Cannot search directory : " + store.DosPath() + "\\_~~~~3HE.FLD. Dos Error Code 2\r\n";
  ASSERT_GE(run.out.size(), line.size()) << Visible(run.out);
  EXPECT_BYTES_EQ(run.out.substr(run.out.size() - line.size()), line);
  EXPECT_NE(run.err.find("another entry of the directory has the same DOS name"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("ReIndexing " + store.DosPath() + "\\_~~~~3HE.FLD"),
            run.out.rfind("ReIndexing " + store.DosPath() + "\\_~~~~3HE.FLD"))
      << "one folder reindexed, and only once: " << Visible(run.out);
  EXPECT_EQ(store.ReadFile("LISTFOLD.DAT"), "old list\r\n");
}

}  // namespace
}  // namespace wrnidx
