// The host contract: one suite, run against the system's own host in every build (the Windows
// one under Wine), on a fresh temporary directory. Where the systems differ, a case says so.

#include "host/system_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "host_testing.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

#ifdef _WIN32
// The Win32 API as the Windows host's parts see it, without its CreateFile macro, which would
// rename the seam's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef CreateFile
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::uint32_t OwnProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

// The real host on a fresh temporary directory, named by its DOS path; file names are UTF-8.
class SystemHostTest : public ::testing::Test {
 protected:
  ~SystemHostTest() override {
    std::error_code ignored;
    fs::current_path(before_, ignored);
    // Windows takes nul.art for the NUL device, com1.art for a serial port, unless it is named
    // by its long path; the temporary directory's removal would not.
    for (const fs::path& path : longNamed_) {
      fs::remove(path, ignored);
    }
  }

  // Made on first use, so a case can change the current directory first.
  Host& host() {
    if (!host_) {
      host_ = MakeSystemHost();
    }
    return *host_;
  }
  // A written file the host has closed may still be put in place behind the caller; whatever of
  // the host looks at its directory next sees it there, and anyone does once the host has ended.
  void EndRun() { host_.reset(); }
  std::string Dos(const std::string& relative) { return dir_.DosPath() + "\\" + relative; }
  fs::path PathOf(std::string_view relative) { return Utf8Path(dir_.root()) / Utf8Path(relative); }
  void Write(std::string_view relative, std::string_view bytes) {
    fs::path path = PathOf(relative);
    fs::create_directories(path.parent_path());
#ifdef _WIN32
    // By its long path, so that nul.art is a file and not the NUL device.
    path = fs::path(L"\\\\?\\" + path.make_preferred().native());
    longNamed_.push_back(path);
#endif
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << relative;
  }
  std::string Read(std::string_view relative) {
    std::ifstream file(PathOf(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  void MakeReadOnly(std::string_view relative) {
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(PathOf(relative).c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
#else
    ASSERT_EQ(chmod(PathOf(relative).c_str(), 0444), 0);
#endif
  }
  // A name beginning with "." is hidden on POSIX systems; Windows keeps it as an attribute.
  void MakeHidden(std::string_view relative) {
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(PathOf(relative).c_str(), FILE_ATTRIBUTE_HIDDEN));
#else
    ASSERT_EQ(PathOf(relative).filename().string()[0], '.');
#endif
  }
  std::set<std::string> NamesIn(std::string_view relative) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(relative))) {
      std::u8string name = entry.path().filename().u8string();
      names.insert(std::string(name.begin(), name.end()));
    }
    return names;
  }

  using Entries = SearchEntries;
  Entries Search(const std::string& pattern, std::uint8_t mask) {
    return SearchAll(host(), Dos(pattern), mask);
  }
  std::string ReadAll(File& file) {
    return wrnidx::ReadAll(host(), file);
  }

  fs::path before_ = fs::current_path();
  std::vector<fs::path> longNamed_;
  ScopedTempDir dir_{"host"};
  std::unique_ptr<Host> host_;
};

TEST_F(SystemHostTest, SearchGivesDosAttributesAndTheRealSize) {
  Write("D/plain.art", "x");
  Write("D/.hidden.art", "x");
  MakeHidden("D/.hidden.art");
  Write("D/locked.art", "xy");
  MakeReadOnly("D/locked.art");
  fs::create_directory(PathOf("D/sub.art"));
  // A sparse file of 4 GiB: its size must not wrap to 0 and make it look empty.
  { std::ofstream(PathOf("D/huge.art")); }
  fs::resize_file(PathOf("D/huge.art"), std::uint64_t{1} << 32);
  Write("D/other.msg", "x");
  Entries expected = {{"plain.art", {0x20, 1}},
                      {"locked.art", {0x21, 2}},
                      {"huge.art", {0x20, std::uint64_t{1} << 32}}};
#ifdef _WIN32
  Write("D/system.art", "x");
  ASSERT_TRUE(SetFileAttributesW(PathOf("D/system.art").c_str(), FILE_ATTRIBUTE_SYSTEM));
  // Their short names (X~1.ART, MAIL~1.FLD) match the patterns; their long names do not.
  Write("D/x.article", "x");
  fs::create_directory(PathOf("D/mail.fldx"));
  EXPECT_EQ(Search("D\\*.FLD", 0x10), Entries{});
#else
  ASSERT_EQ(mkfifo(PathOf("D/pipe.art").c_str(), 0644), 0);
  fs::create_symlink(PathOf("D/missing"), PathOf("D/dangling.art"));
  fs::create_symlink(PathOf("D/plain.art"), PathOf("D/link.art"));
  expected["link.art"] = {0x20, 1};
#endif

  EXPECT_EQ(Search("D\\*.ART", 0x21), expected);
  Entries all = Search("D\\*.art", 0x37);
  // Windows may keep the archive bit of a hidden or system file; POSIX sets it on every file.
  EXPECT_EQ(all[".hidden.art"].first & 0x17, 0x02);
  EXPECT_EQ(all["sub.art"].first, 0x10);
#ifdef _WIN32
  EXPECT_EQ(all["system.art"].first & 0x17, 0x04);
  EXPECT_EQ(all.size(), expected.size() + 3);
#else
  EXPECT_EQ(all["pipe.art"].first, 0x04);
  EXPECT_EQ(all["dangling.art"].first, 0x04);
  EXPECT_EQ(all.size(), expected.size() + 4);
#endif
}

// Reads each file it is run on to its end, and keeps its name and bytes in its output, of
// `outputCount` it has.
class ReadingJob final : public FileJob {
 public:
  explicit ReadingJob(int outputCount) : FileJob(outputCount, 17), outputs_(outputCount) {}
  bool Run(int, int slot, TextView name, FileSource& source, File& file) override {
    Output& output = outputs_.at(static_cast<std::size_t>(slot));
    output.name = AsString(name);
    output.bytes.clear();
    do {
      output.bytes.append(file.bytes + file.start, file.end - file.start);
      file.start = file.end;
    } while (source.Refill(file));
    return true;
  }

  struct Output {
    std::string name;
    std::string bytes;
  };
  const Output& At(int slot) const { return outputs_.at(static_cast<std::size_t>(slot)); }

 private:
  std::vector<Output> outputs_;
};

TEST_F(SystemHostTest, SearchThatOpensEachFileGivesItsEntriesInOrderWithTheirBytes) {
  // More messages than the host may read ahead at once, one longer than a buffer, an empty one,
  // and entries the message search never returns.
  std::map<std::string, std::string> messages;
  for (int i = 0; i < 150; ++i) {
    messages[std::to_string(i) + ".art"] = "Subject: " + std::to_string(i) + "\n\n" +
                                           std::string(static_cast<std::size_t>(i) * 37, 'b');
  }
  messages["long.art"] = std::string(kFileBufferSize * 2 + 5, 'l');
  for (const auto& [name, bytes] : messages) {
    Write("D/" + name, bytes);
  }
  Write("D/other.msg", "not of the pattern");
  fs::create_directory(PathOf("D/sub.art"));
  Write("D/.hidden.art", "hidden");
  MakeHidden("D/.hidden.art");

  // A job with room for 64 results may run where the files are read ahead; one with room for
  // a single result never does (the host reads ahead more at once), and the caller opens and
  // reads the files all the same.
  struct JobCase {
    int outputs;
    bool mayRun;
  };
  for (const JobCase& jobCase : {JobCase{64, true}, JobCase{1, false}}) {
    SCOPED_TRACE(jobCase.outputs);
    Write("D/empty.art", "");
    std::vector<std::string> order;  // as a search that opens nothing gives them
    DirSearch plain;
    for (bool more = host().FindFirst(ViewOf(Dos("D\\*.art")), 0x21, plain); more;
         more = host().FindNext(plain)) {
      order.push_back(AsString(plain.name));
      // The entry a search has returned opens as its path in the searched directory would.
      if (messages.count(order.back()) != 0) {
        File& file = host().OpenFile(plain);
        EXPECT_EQ(ReadAll(file), messages.at(order.back())) << order.back();
        host().Close(file);
      }
    }
    ASSERT_EQ(order.size(), messages.size() + 1);
    ReadingJob job(jobCase.outputs);
    DirSearch search;
    SearchAhead ahead;
    ahead.files = &job;
    std::vector<std::string> returned;
    std::map<std::string, std::string> read;
    for (bool more = host().FindFirst(ViewOf(Dos("D\\*.art")), 0x21, search, ahead); more;
         more = host().FindNext(search)) {
      const std::string name = AsString(search.name);
      returned.push_back(name);
      if (search.size == 0) {
        EXPECT_EQ(name, "empty.art");
        EXPECT_TRUE(host().DeleteEmptyFile(ViewOf(Dos("D\\" + name))));
        continue;
      }
      // Opened as the entry returned and closed either way; where the job ran, that tells what
      // its reads met, and the file gives no more bytes.
      File& file = host().OpenFile(search);
      if (search.output >= 0) {
        // The job ran on this very file.
        EXPECT_TRUE(jobCase.mayRun) << name;
        EXPECT_EQ(job.At(search.output).name, name);
        read[name] = job.At(search.output).bytes;
        EXPECT_EQ(ReadAll(file), "") << name;
      } else {
        read[name] = ReadAll(file);
      }
      host().Close(file);
    }
    EXPECT_EQ(returned, order);
    EXPECT_EQ(read, messages);
    EXPECT_FALSE(fs::exists(PathOf("D/empty.art")));
  }
}

// Plans the search of "*.art" in each directory it is asked about, and keeps the names asked.
class RecordingPlanner final : public DirectoryPlanner {
 public:
  RecordingPlanner(std::string storeDosPath, FileJob& job)
      : store_(std::move(storeDosPath)), job_(job) {}
  bool PlanNext(TextView name, PlannedSearch& next) override {
    asked.push_back(AsString(name));
    pattern_ = store_ + "\\" + AsString(name) + "\\*.art";
    next.pattern = ViewOf(pattern_);
    next.mask = 0x21;
    next.job = &job_;
    return true;
  }

  std::vector<std::string> asked;

 private:
  std::string store_;
  FileJob& job_;
  std::string pattern_;
};

TEST_F(SystemHostTest, SearchOfDirectoriesAsksItsPlannerForTheDirectoryAfterEachDirectory) {
  // Directories and a file among them. Every second directory is searched by another pattern
  // than the one planned for it, which must give what that pattern finds.
  const std::map<std::string, std::string> files = {{"S/A.FLD/a1.art", "Subject: a1\n\n"},
                                                    {"S/A.FLD/a2.txt", "a2"},
                                                    {"S/B.FLD/b1.art", "Subject: b1\n\n"},
                                                    {"S/B.FLD/b2.txt", "b2"},
                                                    {"S/D.FLD/d1.art", "Subject: d1\n\n"},
                                                    {"S/D.FLD/d2.txt", "d2"},
                                                    {"S/E.FLD/e1.art", "Subject: e1\n\n"},
                                                    {"S/E.FLD/e2.txt", "e2"},
                                                    {"S/C.FLD", "a file"}};
  for (const auto& [path, bytes] : files) {
    Write(path, bytes);
  }
  std::map<std::string, std::string> expected;
  ReadingJob job(64);
  RecordingPlanner planner(Dos("S"), job);
  SearchAhead ahead;
  ahead.directories = &planner;
  std::vector<std::string> returned;
  std::vector<bool> isDirectory;
  std::vector<std::size_t> askedBefore;  // when each entry was returned
  std::map<std::string, std::string> read;
  int directories = 0;
  DirSearch store;
  for (bool more = host().FindFirst(ViewOf(Dos("S\\*.FLD")), 0x31, store, ahead); more;
       more = host().FindNext(store)) {
    const std::string name = AsString(store.name);
    returned.push_back(name);
    isDirectory.push_back((store.attributes & kAttributeDirectory) != 0);
    askedBefore.push_back(planner.asked.size());
    if (!isDirectory.back()) {
      continue;
    }
    const bool other = ++directories % 2 == 0;
    const std::string wildcard = other ? "*.txt" : "*.art";
    for (const auto& [path, bytes] : files) {
      if (path.rfind("S/" + name + "/", 0) == 0 && path.ends_with(other ? ".txt" : ".art")) {
        expected[path] = bytes;
      }
    }
    SearchAhead messages;
    messages.files = &job;
    DirSearch search;
    for (bool found =
             host().FindFirst(ViewOf(Dos("S\\" + name + "\\" + wildcard)), 0x21, search, messages);
         found; found = host().FindNext(search)) {
      const std::string path = "S/" + name + "/" + AsString(search.name);
      File& file = host().OpenFile(search);
      if (search.output >= 0) {
        EXPECT_EQ(job.At(search.output).name, AsString(search.name));
        read[path] = job.At(search.output).bytes;
      } else {
        read[path] = ReadAll(file);
      }
      host().Close(file);
    }
  }
  ASSERT_EQ(returned.size(), 5u);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(read, expected);
#ifdef _WIN32
  // No search is looked ahead on Windows.
  EXPECT_TRUE(planner.asked.empty());
#else
  // Asked once for each directory that follows a directory, by the time the one before it is
  // returned; never for a file, nor for a directory after a file.
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < returned.size(); ++i) {
    if (i > 0 && isDirectory[i] && isDirectory[i - 1]) {
      wanted.push_back(returned[i]);
      EXPECT_EQ(askedBefore[i - 1], wanted.size()) << returned[i];
    }
  }
  EXPECT_EQ(planner.asked, wanted);
#endif
}

TEST_F(SystemHostTest, DeletesOnlyAFileThatIsStillEmptyAndPlain) {
  Write("D/empty.art", "");
  Write("D/grown.art", "Subject: new\n\n");  // written since the search saw it empty
  EXPECT_TRUE(host().DeleteEmptyFile(ViewOf(Dos("D\\empty.art"))));
  EXPECT_FALSE(fs::exists(PathOf("D/empty.art")));
  EXPECT_FALSE(host().DeleteEmptyFile(ViewOf(Dos("D\\GROWN.ART"))));
  EXPECT_TRUE(fs::exists(PathOf("D/grown.art")));
  // Gone before its delete (another run took it): nothing left to index.
  EXPECT_TRUE(host().DeleteEmptyFile(ViewOf(Dos("D\\gone.art"))));
#ifdef _WIN32
  // A file another program holds open is a message about to be written.
  Write("D/busy.art", "");
  HANDLE writer =
      CreateFileW(PathOf("D/busy.art").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(host().DeleteEmptyFile(ViewOf(Dos("D\\busy.art"))));
  CloseHandle(writer);
  EXPECT_TRUE(fs::exists(PathOf("D/busy.art")));
  const std::set<std::string> kLeft = {"busy.art", "grown.art"};
#else
  // A link is never deleted, nor what it leads to. (A file held open: see the end-to-end suite,
  // which needs a file system with leases.)
  Write("D/target", "");
  fs::create_symlink(PathOf("D/target"), PathOf("D/link.art"));
  EXPECT_FALSE(host().DeleteEmptyFile(ViewOf(Dos("D\\link.art"))));
  EXPECT_TRUE(fs::is_symlink(PathOf("D/link.art")));
  EXPECT_TRUE(fs::exists(PathOf("D/target")));
  const std::set<std::string> kLeft = {"grown.art", "link.art", "target"};
#endif
  // Nothing of the tool's hidden names is left behind.
  EXPECT_EQ(NamesIn("D"), kLeft);
}

TEST_F(SystemHostTest, ReplacesAnIndexFileWholeUnderItsOwnNameAndReadsItBack) {
  Write("Inbox.fld/folder.bag", "old contents");
  Write("Inbox.fld/Mixed.Art", "Subject: x\n\n");
  File& bag = host().CreateFile(ViewOf(Dos("INBOX.FLD\\FOLDER.BAG")));
  // More than a buffer's worth, so the buffer is written out on the way.
  std::string written(kFileBufferSize * 2 + 17, 'b');
  WriteBytes(host(), bag, written.data(), written.size());
  host().Seek(bag, 1);
  WriteBytes(host(), bag, "e", 1);
  // Until it is closed, the new index file is a hidden one beside the old, which stays whole.
  std::string temporary = ".folder.bag.wrnidx-" + std::to_string(OwnProcessId());
  EXPECT_EQ(Read("Inbox.fld/folder.bag"), "old contents");
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x21).count(temporary), 0u);
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x23).count(temporary), 1u);
  host().Close(bag);
  written[1] = 'e';
  EXPECT_EQ(Search("INBOX.FLD\\*", 0x37),
            (Entries{{"folder.bag", {0x20, written.size()}}, {"Mixed.Art", {0x20, 12}}}));
  EXPECT_EQ(Read("Inbox.fld/folder.bag"), written);

  File& message = host().OpenFile(ViewOf(Dos("inbox.FLD\\mixed.art")));
  EXPECT_EQ(ReadAll(message), "Subject: x\n\n");
  host().Close(message);
  File& again = host().OpenFile(ViewOf(Dos("INBOX.FLD\\FOLDER.BAG")));
  EXPECT_EQ(ReadAll(again), written);
  host().Close(again);
  File& fresh = host().CreateFile(ViewOf(Dos("INBOX.FLD\\NEW.BAG")));
  WriteBytes(host(), fresh, "n", 1);
  host().Close(fresh);
  EndRun();
  EXPECT_EQ(Read("Inbox.fld/NEW.BAG"), "n");
}

// An index file many times a buffer long, in pieces of an odd size: every byte lands where
// it was written, and a seek back (into what was written out long before, and into the last
// bytes) writes over exactly the bytes it names, whether the host writes as it goes or gathers
// the bytes and writes them out later, here or behind the caller.
TEST_F(SystemHostTest, LongIndexFileKeepsEveryByteAndEverySeekInItsPlace) {
  File& list = host().CreateFile(ViewOf(Dos("LONG.DAT")));
  std::string written;
  for (int piece = 0; written.size() < 700000; ++piece) {
    std::string bytes(997, static_cast<char>('a' + piece % 26));
    bytes.back() = static_cast<char>('0' + piece % 10);
    WriteBytes(host(), list, bytes.data(), bytes.size());
    written += bytes;
  }
  host().Seek(list, 3);
  WriteBytes(host(), list, "HEAD", 4);
  host().Seek(list, static_cast<std::uint32_t>(written.size() - 2));
  WriteBytes(host(), list, "!!", 2);
  host().Close(list);
  EndRun();
  written.replace(3, 4, "HEAD");
  written.replace(written.size() - 2, 2, "!!");
  const std::string read = Read("LONG.DAT");
  EXPECT_EQ(read.size(), written.size());
  EXPECT_TRUE(read == written) << "the file differs from what was written";
}

TEST_F(SystemHostTest, EveryNameIsReachedByTheNameItsSearchGave) {
  // Three names that a lossy conversion to a PC code page would make "?.art", "o.art" and
  // "o.art"; and a folder whose name no PC code page has.
  const std::map<std::string, std::string> kMessages = {
      {"\xE2\x82\xAC.art", "euro"}, {"\xC5\x91.art", "o with double acute"}, {"o.art", "o"}};
  for (const auto& [name, bytes] : kMessages) {
    Write("D/" + name, bytes);
  }
  Write("\xC5\x81.FLD/1.art", "in the folder");
  std::map<std::string, std::string> read;  // the name the search gave -> the bytes it led to
  for (const auto& [name, entry] : Search("D\\*.art", 0x21)) {
    File& file = host().OpenFile(ViewOf(Dos("D\\" + name)));
    read[name] = ReadAll(file);
    host().Close(file);
  }
#ifdef _WIN32
  // The exact name where code page 437 has every character, else the 8.3 short name.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.at("o.art"), "o");
  std::set<std::string> contents;
  for (const auto& [name, bytes] : read) {
    contents.insert(bytes);
    EXPECT_EQ(name.find('?'), std::string::npos) << name;
    for (unsigned char c : name) {
      EXPECT_LT(c, 0x80) << Visible(name);
    }
  }
  EXPECT_EQ(contents, (std::set<std::string>{"euro", "o with double acute", "o"}));
#else
  // The name's own bytes.
  EXPECT_EQ(read, kMessages);
#endif

  Entries folders = Search("*.FLD", 0x31);
  ASSERT_EQ(folders.size(), 1u);
  std::string folder = UpperCaseAscii(folders.begin()->first);  // as the store scan hands it on
  File& bag = host().CreateFile(ViewOf(Dos(folder + "\\FOLDER.BAG")));
  WriteBytes(host(), bag, "bag", 3);
  host().Close(bag);
  EndRun();
  EXPECT_EQ(Read("\xC5\x81.FLD/FOLDER.BAG"), "bag");
  EXPECT_EQ(NamesIn(""), std::set<std::string>({"D", "\xC5\x81.FLD"}));
}

TEST_F(SystemHostTest, DeviceNamesAndPathsPastTheOldLimitAreFilesLikeAnyOther) {
  // Names a POSIX machine may have given messages, which Windows reserves for devices.
  Write("D/nul.art", "nul");
  Write("D/com1.art", "com1");
  for (const auto& [name, entry] : Search("D\\*.art", 0x21)) {
    File& file = host().OpenFile(ViewOf(Dos("D\\" + name)));
    EXPECT_EQ(ReadAll(file), name.substr(0, name.find('.')));
    host().Close(file);
  }
  EXPECT_EQ(Search("D\\*.art", 0x21).size(), 2u);
  // An index file whose path takes all of the tool's 256 characters, and whose temporary name is
  // longer than the 260 of the old calls.
  std::string directory = "L";
  while (dir_.DosPath().size() + 1 + directory.size() + 1 + 10 < 256) {
    directory += directory.size() % 100 == 99 ? '/' : 'l';
  }
  std::string dosDirectory = directory;
  std::replace(dosDirectory.begin(), dosDirectory.end(), '/', '\\');
  std::string bagPath = Dos(UpperCaseAscii(dosDirectory) + "\\FOLDER.BAG");
  ASSERT_EQ(bagPath.size(), 256u);
  fs::create_directories(PathOf(directory));
  File& bag = host().CreateFile(ViewOf(bagPath));
  WriteBytes(host(), bag, "long", 4);
  host().Close(bag);
  EndRun();
  EXPECT_EQ(Read(directory + "/FOLDER.BAG"), "long");
}

TEST_F(SystemHostTest, EntryASearchReturnedWinsOverAnotherLetterCase) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no two names that differ only in letter case";
#else
  Write("Inbox.fld/1.art", "one");
  Write("INBOX.FLD/1.art", "two");
  std::map<std::string, std::string> seen;
  DirSearch search;
  std::string pattern = Dos("*.FLD");
  for (bool more = host().FindFirst(ViewOf(pattern), 0x31, search); more;
       more = host().FindNext(search)) {
    // The tool hands the directory on upper-cased; it must still mean the entry just found.
    File& file = host().OpenFile(ViewOf(Dos("INBOX.FLD\\1.ART")));
    seen[AsString(search.name)] = ReadAll(file);
    host().Close(file);
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"Inbox.fld", "one"}, {"INBOX.FLD", "two"}}));
#endif
}

TEST_F(SystemHostTest, CurrentDirectoryIsTheSystemsPathUpperCased) {
  fs::create_directory(PathOf("Store"));
  fs::current_path(PathOf("Store"));
  BoundedText<4096> current;
  host().CurrentDirectory(current);
  EXPECT_EQ(AsString(current), Dos("STORE"));
  EXPECT_EQ(AsString(current).substr(1, 2), ":\\");
}

TEST_F(SystemHostTest, CurrentDirectoryIsNeverTakenForASiblingOfLookAlikeLetters) {
  fs::create_directories(
      PathOf("Dvo\xC5\x99"
             "ak"));
  fs::create_directories(PathOf("Dvorak"));
  fs::current_path(
      PathOf("Dvo\xC5\x99"
             "ak"));
  BoundedText<4096> current;
  host().CurrentDirectory(current);
  std::string spelled = AsString(current);
  ASSERT_EQ(spelled.rfind(dir_.DosPath() + "\\", 0), 0u) << Visible(spelled);
  std::string last = spelled.substr(dir_.DosPath().size() + 1);
#ifdef _WIN32
  // Code page 437 has no r with caron: the folder goes by its short name.
  EXPECT_NE(last, "DVORAK");
  for (unsigned char c : last) {
    EXPECT_LT(c, 0x80) << Visible(last);
  }
#else
  EXPECT_BYTES_EQ(last,
                  "DVO\xC5\x99"
                  "AK");
#endif
  File& list = host().CreateFile("LIST.DAT");
  WriteBytes(host(), list, "list", 4);
  host().Close(list);
  File& again = host().OpenFile(ViewOf(spelled + "\\LIST.DAT"));
  EXPECT_EQ(ReadAll(again), "list");
  host().Close(again);
  EXPECT_EQ(Read("Dvo\xC5\x99"
                 "ak/LIST.DAT"),
            "list");
  EXPECT_TRUE(fs::is_empty(PathOf("Dvorak")));
}

TEST_F(SystemHostTest, CreateTakesOverTheTemporaryOfAnEarlierProcessOfThisNumber) {
  // Process numbers come round again: a killed run's temporary may bear this process's.
  const std::string kLeftover = ".LIST.DAT.wrnidx-" + std::to_string(OwnProcessId());
  Write("A/" + kLeftover, "left by a killed run, and longer than the new file");
  File& list = host().CreateFile(ViewOf(Dos("A\\LIST.DAT")));
  WriteBytes(host(), list, "new", 3);
  host().Close(list);
  EndRun();
  EXPECT_EQ(Read("A/LIST.DAT"), "new");
  EXPECT_EQ(NamesIn("A"), std::set<std::string>{"LIST.DAT"});
}

// A process that runs until End or until the object goes; its number stays that of an ended
// process, given to no other, for as long as the object lives.
class ChildProcess {
 public:
  ChildProcess() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    wchar_t commandLine[] = L"wrnidx_tests --gtest_list_tests";
    if (CreateProcessW(self, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                       nullptr, &startup, &process_)) {
      id_ = process_.dwProcessId;
    }
#else
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
    id_ = pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0;
#endif
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    End();
#ifdef _WIN32
    if (id_ != 0) {
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
#endif
  }
  void End() {
#ifdef _WIN32
    // The handle stays open, so that Windows gives the number to no new process meanwhile.
    if (id_ != 0) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, INFINITE);
    }
#else
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ended_ = true;
    }
#endif
  }
  std::uint32_t id() const {
    return id_;
  }

 private:
  std::uint32_t id_ = 0;
#ifdef _WIN32
  PROCESS_INFORMATION process_ = {};
#else
  pid_t pid_ = -1;
  bool ended_ = false;
#endif
};

TEST_F(SystemHostTest, SearchRemovesTheTemporariesOfEndedRunsOfTheIndexFileItWrites) {
  ChildProcess live;
  ChildProcess ended;
  ended.End();
  ASSERT_NE(live.id(), 0u);
  ASSERT_NE(ended.id(), 0u);
  const std::string kLive = std::to_string(live.id());
  const std::string kEnded = std::to_string(ended.id());
  const std::string kGone = ".FOLDER.BAG.wrnidx-" + kEnded;
  // Kept: a live process's, one of an index file this run does not write here, a name not of
  // the tool's form, and a user's visible file.
  const std::set<std::string> kKept = {
      ".FOLDER.BAG.wrnidx-" + kLive,   ".NEWSGRP.BAG.wrnidx-" + kEnded, ".notes.wrnidx-" + kEnded,
      ".FOLDER.BAG.wrnidx-0" + kEnded, "FOLDER.BAG.wrnidx-" + kEnded,   "1.art"};
  Write("A.FLD/" + kGone, "half a bag");
  for (const std::string& name : kKept) {
    Write("A.FLD/" + name, "kept");
  }
  File& bag = host().CreateFile(ViewOf(Dos("A.FLD\\FOLDER.BAG")));
  const std::string kThisRuns = ".FOLDER.BAG.wrnidx-" + std::to_string(OwnProcessId());

  Entries found = Search("A.FLD\\*", 0x37);

  std::set<std::string> expected = kKept;
  expected.insert(kThisRuns);
  std::set<std::string> names;
  for (const auto& [name, entry] : found) {
    names.insert(name);
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(NamesIn("A.FLD"), expected);
  host().Close(bag);
  EndRun();
  expected.erase(kThisRuns);
  expected.insert("FOLDER.BAG");
  EXPECT_EQ(NamesIn("A.FLD"), expected);
}

}  // namespace
}  // namespace wrnidx
