#include "host/posix_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
class PosixHostTest : public ::testing::Test {
 protected:
  std::string Dos(const std::string& relative) { return dir_.DosPath() + "\\" + relative; }
  fs::path Host(const std::string& relative) { return dir_.PathOf(relative); }

  using Entries = SearchEntries;
  Entries Search(const std::string& pattern, std::uint8_t mask) {
    return SearchAll(*host_, Dos(pattern), mask);
  }
  std::string ReadAll(File& file) { return wrnidx::ReadAll(*host_, file); }

  ScopedTempDir dir_{"host"};
  std::unique_ptr<wrnidx::Host> host_ = MakePosixHost();
};

TEST_F(PosixHostTest, SearchGivesDosAttributesAndTheRealSize) {
  dir_.WriteFile("D/plain.art", "x");
  dir_.WriteFile("D/.hidden.art", "x");
  dir_.WriteFile("D/locked.art", "xy");
  chmod(Host("D/locked.art").c_str(), 0444);
  fs::create_directory(Host("D/sub.art"));
  mkfifo(Host("D/pipe.art").c_str(), 0644);
  fs::create_symlink(Host("D/missing"), Host("D/dangling.art"));
  fs::create_symlink(Host("D/plain.art"), Host("D/link.art"));
  // A sparse file of 4 GiB: its size must not wrap to 0 and make it look empty.
  { std::ofstream(Host("D/huge.art")); }
  fs::resize_file(Host("D/huge.art"), std::uint64_t{1} << 32);
  dir_.WriteFile("D/other.msg", "x");

  EXPECT_EQ(Search("D\\*.ART", 0x21), (Entries{{"plain.art", {0x20, 1}},
                                               {"locked.art", {0x21, 2}},
                                               {"link.art", {0x20, 1}},
                                               {"huge.art", {0x20, std::uint64_t{1} << 32}}}));
  Entries all = Search("D\\*.art", 0x37);
  EXPECT_EQ(all[".hidden.art"].first, 0x22);
  EXPECT_EQ(all["sub.art"].first, 0x10);
  EXPECT_EQ(all["pipe.art"].first, 0x04);
  EXPECT_EQ(all["dangling.art"].first, 0x04);
}

TEST_F(PosixHostTest, DeletesOnlyAFileThatIsStillEmptyAndRegular) {
  dir_.WriteFile("D/empty.art", "");
  dir_.WriteFile("D/grown.art", "Subject: new\n\n");  // written since the search saw it empty
  dir_.WriteFile("D/target", "");
  fs::create_symlink(Host("D/target"), Host("D/link.art"));
  EXPECT_TRUE(host_->DeleteEmptyFile(ViewOf(Dos("D\\empty.art"))));
  EXPECT_FALSE(fs::exists(Host("D/empty.art")));
  EXPECT_FALSE(host_->DeleteEmptyFile(ViewOf(Dos("D\\grown.art"))));
  EXPECT_TRUE(fs::exists(Host("D/grown.art")));
  EXPECT_FALSE(host_->DeleteEmptyFile(ViewOf(Dos("D\\link.art"))));
  EXPECT_TRUE(fs::is_symlink(Host("D/link.art")));
  EXPECT_TRUE(fs::exists(Host("D/target")));
  // Gone before its delete (another run took it): nothing left to index.
  EXPECT_TRUE(host_->DeleteEmptyFile(ViewOf(Dos("D\\gone.art"))));
  // Nothing of the tool's hidden names is left behind.
  EXPECT_EQ(Search("D\\*", 0x37).size(), 3u);
}

TEST_F(PosixHostTest, ReplacesFilesOfAnyLetterCaseInPlaceAndReadsThemBack) {
  dir_.WriteFile("Inbox.fld/folder.bag", "old contents");
  dir_.WriteFile("Inbox.fld/Mixed.Art", "Subject: x\n\n");
  File& bag = host_->CreateFile(ViewOf(Dos("INBOX.FLD\\FOLDER.BAG")));
  // More than a buffer's worth, so the buffer is written out on the way.
  std::string written(kFileBufferSize * 2 + 17, 'b');
  WriteBytes(*host_, bag, written.data(), written.size());
  host_->Seek(bag, 1);
  WriteBytes(*host_, bag, "e", 1);
  host_->Close(bag);
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x21).size(), 2u);  // no second file beside it
  written[1] = 'e';
  EXPECT_EQ(dir_.ReadFile("Inbox.fld/folder.bag"), written);

  File& message = host_->OpenFile(ViewOf(Dos("inbox.FLD\\mixed.art")));
  EXPECT_EQ(ReadAll(message), "Subject: x\n\n");
  host_->Close(message);
  File& again = host_->OpenFile(ViewOf(Dos("INBOX.FLD\\FOLDER.BAG")));
  EXPECT_EQ(ReadAll(again), written);
  host_->Close(again);
}

TEST_F(PosixHostTest, EntryASearchReturnedWinsOverAnotherLetterCase) {
  dir_.WriteFile("Inbox.fld/1.art", "one");
  dir_.WriteFile("INBOX.FLD/1.art", "two");
  std::map<std::string, std::string> seen;
  DirSearch search;
  std::string pattern = Dos("*.FLD");
  for (bool more = host_->FindFirst(ViewOf(pattern), 0x31, search); more;
       more = host_->FindNext(search)) {
    // The tool hands the directory on upper-cased; it must still mean the entry just found.
    File& file = host_->OpenFile(ViewOf(Dos("INBOX.FLD\\1.ART")));
    seen[AsString(search.name)] = ReadAll(file);
    host_->Close(file);
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"Inbox.fld", "one"}, {"INBOX.FLD", "two"}}));
}

}  // namespace
}  // namespace wrnidx
