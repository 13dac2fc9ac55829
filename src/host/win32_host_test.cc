#include "host/win32_host.h"

#include <gtest/gtest.h>
#include <windows.h>
// The seam's own CreateFile, not the system's macro for CreateFileA.
#undef CreateFile

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "host_testing.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// The real host on a fresh temporary directory, named by its DOS path.
class Win32HostTest : public ::testing::Test {
 protected:
  std::string Dos(const std::string& relative) { return dir_.DosPath() + "\\" + relative; }
  std::string System(const std::string& relative) { return dir_.PathOf(relative); }
  void SetAttributes(const std::string& relative, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesA(System(relative).c_str(), attributes)) << relative;
  }

  using Entries = SearchEntries;
  Entries Search(const std::string& pattern, std::uint8_t mask) {
    return SearchAll(*host_, Dos(pattern), mask);
  }
  std::string ReadAll(File& file) { return wrnidx::ReadAll(*host_, file); }

  ScopedTempDir dir_{"host"};
  std::unique_ptr<wrnidx::Host> host_ = MakeWin32Host();
};

TEST_F(Win32HostTest, SearchGivesTheEntrysAttributesAndMatchesLongNamesOnly) {
  dir_.WriteFile("D/plain.art", "x");
  dir_.WriteFile("D/hidden.art", "x");
  SetAttributes("D/hidden.art", FILE_ATTRIBUTE_HIDDEN);
  dir_.WriteFile("D/system.art", "x");
  SetAttributes("D/system.art", FILE_ATTRIBUTE_SYSTEM);
  dir_.WriteFile("D/locked.art", "xy");
  SetAttributes("D/locked.art", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  fs::create_directory(System("D/sub.art"));
  // Their short names (X~1.ART, MAIL~1.FLD) match the patterns; their long names do not.
  dir_.WriteFile("D/x.article", "x");
  fs::create_directory(System("D/mail.fldx"));
  // A sparse file of 4 GiB: its size must not wrap to 0 and make it look empty.
  { std::ofstream(System("D/huge.art")); }
  fs::resize_file(System("D/huge.art"), std::uint64_t{1} << 32);

  Entries ordinary = Search("D\\*.ART", 0x21);
  EXPECT_EQ(ordinary.size(), 3u);
  EXPECT_EQ(ordinary["plain.art"].second, 1u);
  EXPECT_EQ(ordinary["locked.art"], (std::pair<int, std::uint64_t>{0x21, 2}));
  EXPECT_EQ(ordinary["huge.art"].second, std::uint64_t{1} << 32);
  Entries all = Search("D\\*.art", 0x37);
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all["hidden.art"].first & 0x17, 0x02);
  EXPECT_EQ(all["system.art"].first & 0x17, 0x04);
  EXPECT_EQ(all["sub.art"].first & 0x17, 0x10);
  EXPECT_EQ(Search("D\\*.FLD", 0x10), Entries{});
}

TEST_F(Win32HostTest, ReplacesAnIndexFileWholeUnderItsOwnNameAndReadsItBack) {
  dir_.WriteFile("Inbox.fld/folder.bag", "old contents");
  dir_.WriteFile("Inbox.fld/Mixed.Art", "Subject: x\n\n");
  File& bag = host_->CreateFile(ViewOf(Dos("INBOX.FLD\\FOLDER.BAG")));
  // More than a buffer's worth, so the buffer is written out on the way.
  std::string written(kFileBufferSize * 2 + 17, 'b');
  WriteBytes(*host_, bag, written.data(), written.size());
  host_->Seek(bag, 1);
  WriteBytes(*host_, bag, "e", 1);
  // Until it is closed, the new index file is a hidden one beside the old, which stays whole.
  std::string temporary = ".folder.bag.wrnidx-" + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(dir_.ReadFile("Inbox.fld/folder.bag"), "old contents");
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x21).count(temporary), 0u);
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x23).count(temporary), 1u);
  host_->Close(bag);
  written[1] = 'e';
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x37),
            (Entries{{"folder.bag", {0x20, written.size()}}, {"Mixed.Art", {0x20, 12}}}));
  EXPECT_EQ(dir_.ReadFile("Inbox.fld/folder.bag"), written);

  File& message = host_->OpenFile(ViewOf(Dos("inbox.FLD\\mixed.art")));
  EXPECT_EQ(ReadAll(message), "Subject: x\n\n");
  host_->Close(message);
  File& fresh = host_->CreateFile(ViewOf(Dos("INBOX.FLD\\NEW.BAG")));
  WriteBytes(*host_, fresh, "n", 1);
  host_->Close(fresh);
  EXPECT_EQ(dir_.ReadFile("Inbox.fld/NEW.BAG"), "n");
}

TEST_F(Win32HostTest, DeletesOnlyAFileThatIsStillEmptyAndNotInUse) {
  dir_.WriteFile("D/empty.art", "");
  dir_.WriteFile("D/grown.art", "Subject: new\n\n");  // written since the search saw it empty
  dir_.WriteFile("D/busy.art", "");
  HANDLE writer =
      CreateFileA(System("D/busy.art").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(host_->DeleteEmptyFile(ViewOf(Dos("D\\EMPTY.ART"))));
  EXPECT_FALSE(fs::exists(System("D/empty.art")));
  EXPECT_FALSE(host_->DeleteEmptyFile(ViewOf(Dos("D\\grown.art"))));
  EXPECT_TRUE(fs::exists(System("D/grown.art")));
  EXPECT_FALSE(host_->DeleteEmptyFile(ViewOf(Dos("D\\busy.art"))));
  CloseHandle(writer);
  EXPECT_TRUE(fs::exists(System("D/busy.art")));
  // Gone before its delete (another run took it): nothing left to index.
  EXPECT_TRUE(host_->DeleteEmptyFile(ViewOf(Dos("D\\gone.art"))));
}

TEST_F(Win32HostTest, CurrentDirectoryIsTheSystemsPathUpperCased) {
  char before[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof before, before), 0u);
  fs::create_directory(System("Store"));
  ASSERT_TRUE(SetCurrentDirectoryA(System("Store").c_str()));
  BoundedText<4096> current;
  host_->CurrentDirectory(current);
  SetCurrentDirectoryA(before);
  EXPECT_EQ(AsString(current), Dos("STORE"));
  EXPECT_EQ(AsString(current).substr(1, 2), ":\\");
}

}  // namespace
}  // namespace wrnidx
