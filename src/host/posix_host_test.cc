#include "host/posix_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/dos_path.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// The real host on a fresh temporary directory, named by its DOS path.
class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wrnidx-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);
    BoundedText<256> dos;
    std::string host = root_.string();
    DosPathOfHostPath(ViewOf(host), dos);
    dosRoot_ = AsString(dos);
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string Dos(const std::string& relative) { return dosRoot_ + "\\" + relative; }

  // Every entry a search returns, by name, with its attributes and size.
  std::map<std::string, std::pair<int, std::uint64_t>> Search(const std::string& pattern,
                                                              std::uint8_t mask) {
    std::map<std::string, std::pair<int, std::uint64_t>> found;
    DirSearch search;
    std::string dosPattern = Dos(pattern);
    for (bool more = host_.FindFirst(ViewOf(dosPattern), mask, search); more;
         more = host_.FindNext(search)) {
      found[AsString(search.name)] = {search.attributes, search.size};
    }
    return found;
  }

  fs::path root_;
  std::string dosRoot_;
  PosixHost host_;
};

TEST_F(PosixHostTest, SearchGivesDosAttributesAndTheRealSize) {
  Write("D/plain.art", "x");
  Write("D/.hidden.art", "x");
  Write("D/locked.art", "xy");
  chmod((root_ / "D/locked.art").c_str(), 0444);
  fs::create_directory(root_ / "D/sub.art");
  mkfifo((root_ / "D/pipe.art").c_str(), 0644);
  fs::create_symlink(root_ / "D/missing", root_ / "D/dangling.art");
  fs::create_symlink(root_ / "D/plain.art", root_ / "D/link.art");
  // A sparse file of 4 GiB: its size must not wrap to 0 and make it look empty.
  { std::ofstream(root_ / "D/huge.art"); }
  fs::resize_file(root_ / "D/huge.art", std::uint64_t{1} << 32);
  Write("D/other.msg", "x");

  using Entries = std::map<std::string, std::pair<int, std::uint64_t>>;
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
  Write("D/empty.art", "");
  Write("D/grown.art", "Subject: new\n\n");  // written since the search saw it empty
  Write("D/target", "");
  fs::create_symlink(root_ / "D/target", root_ / "D/link.art");
  EXPECT_TRUE(host_.DeleteEmptyFile(ViewOf(Dos("D\\empty.art"))));
  EXPECT_FALSE(fs::exists(root_ / "D/empty.art"));
  EXPECT_FALSE(host_.DeleteEmptyFile(ViewOf(Dos("D\\grown.art"))));
  EXPECT_TRUE(fs::exists(root_ / "D/grown.art"));
  EXPECT_FALSE(host_.DeleteEmptyFile(ViewOf(Dos("D\\link.art"))));
  EXPECT_TRUE(fs::is_symlink(root_ / "D/link.art"));
  EXPECT_TRUE(fs::exists(root_ / "D/target"));
}

TEST_F(PosixHostTest, MapsDosPathsOntoNamesOfAnyLetterCase) {
  Write("Inbox.fld/folder.bag", "old contents");
  Write("Inbox.fld/Mixed.Art", "Subject: x\n\n");
  FileBuffer buffer;
  FileId bag = host_.CreateFile(ViewOf(Dos("INBOX.FLD\\FOLDER.BAG")), buffer);
  host_.Write(bag, "new", 3);
  host_.Close(bag);
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x21).size(), 2u);  // replaced in place, no second file
  std::ifstream in(root_ / "Inbox.fld/folder.bag");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  FileId message = host_.OpenFile(ViewOf(Dos("inbox.FLD\\mixed.art")), buffer);
  EXPECT_EQ(NextByte(host_, message, buffer), 'S');
  host_.Close(message);
}

}  // namespace
}  // namespace wrnidx
