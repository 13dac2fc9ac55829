// The Windows build against the POSIX build on one store: where both systems list its
// directories in the same order, the index files are the same byte for byte and the console
// the same but for the drive letter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "store_support.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // relative path -> bytes

// Where a directory's order of entries is the order in which they were made, or its reverse.
const char kOrderedParent[] = "/dev/shm";

enum class Listing { kAsMade, kReversed, kOther };

Listing ListingUnder(const std::string& parent) {
  std::error_code error;
  if (!fs::is_directory(parent, error)) {
    return Listing::kOther;
  }
  ScopedTempDir probe("order", parent);
  const std::vector<std::string> kMade = {"b", "e", "a", "d", "c"};
  for (const std::string& name : kMade) {
    probe.WriteFile(name, "");
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(probe.root())) {
    listed.push_back(entry.path().filename().string());
  }
  if (listed == kMade) {
    return Listing::kAsMade;
  }
  std::reverse(listed.begin(), listed.end());
  return listed == kMade ? Listing::kReversed : Listing::kOther;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directories of the store in the order a debug run met them, each with its messages in
// the order it met them; directory names as the run printed them (upper-cased).
struct RunOrder {
  std::vector<std::string> directories;
  std::map<std::string, std::vector<std::string>> messages;
};

RunOrder OrderOfDebugRun(const std::string& out, const std::string& dosStore) {
  RunOrder order;
  const std::string opening = "ReIndexing " + dosStore + "\\";
  std::string directory;
  std::size_t start = 0;
  for (std::size_t end = out.find("\r\n"); end != std::string::npos;
       end = out.find("\r\n", start)) {
    std::string line = out.substr(start, end - start);
    start = end + 2;
    if (line.rfind(opening, 0) == 0) {
      directory = line.substr(opening.size());
      order.directories.push_back(directory);
      continue;
    }
    // Characters of base64 words may stand before a path on its line.
    std::string prefix = dosStore + "\\" + directory + "\\";
    std::size_t at = directory.empty() ? std::string::npos : line.find(prefix);
    if (at != std::string::npos) {
      order.messages[directory].push_back(line.substr(at + prefix.size()));
    }
  }
  return order;
}

// Makes `files` in `store` so that every directory lists the directories and messages of
// `order` as `order` has them, on a file system that lists entries by `listing`.
void MakeInOrder(const TempStore& store, const Files& files, const RunOrder& order,
                 Listing listing) {
  std::map<std::string, std::string> directoryOf;  // as printed -> as in `files`
  for (const auto& [path, bytes] : files) {
    std::size_t slash = path.find('/');
    if (slash != std::string::npos) {
      directoryOf[UpperCaseAscii(path.substr(0, slash))] = path.substr(0, slash);
    }
  }
  auto inListingOrder = [&](std::vector<std::string> names) {
    if (listing == Listing::kReversed) {
      std::reverse(names.begin(), names.end());
    }
    return names;
  };
  std::vector<std::string> directories;
  for (const std::string& printed : order.directories) {
    directories.push_back(directoryOf.at(printed));
  }
  for (const std::string& directory : inListingOrder(directories)) {
    store.MakeDirectory(directory);
    auto messages = order.messages.find(UpperCaseAscii(directory));
    if (messages == order.messages.end()) {
      continue;
    }
    for (const std::string& name : inListingOrder(messages->second)) {
      store.WriteFile(directory + "/" + name, files.at(directory + "/" + name));
    }
  }
  for (const auto& [path, bytes] : files) {  // the rest: their place in the order is no matter
    if (!store.Exists(path)) {
      store.WriteFile(path, bytes);
    }
  }
}

Files IndexFilesOf(const TempStore& store) {
  Files index;
  for (const auto& [path, bytes] : store.Snapshot()) {
    std::string name = UpperCaseAscii(path.substr(path.rfind('/') + 1));
    if (name == "LISTFOLD.DAT" || name == "LISTNEWS.DAT" || name == "FOLDER.BAG" ||
        name == "NEWSGRP.BAG") {
      index[path] = bytes;
    }
  }
  return index;
}

// The first line where two index files differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  std::size_t lineStart = a.rfind("\r\n", at);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 2;
  return Visible(a.substr(lineStart, 300)) + "\n  against\n" + Visible(b.substr(lineStart, 300));
}

void ExpectSameAsThePosixBuild(const Files& files) {
  Listing listing = ListingUnder(kOrderedParent);
  if (listing == Listing::kOther) {
    GTEST_SKIP() << kOrderedParent << " does not list entries in the order they were made";
  }
  // The order the Windows build meets the store in (Windows lists by name).
  TempStore probe("order-of-windows", kOrderedParent);
  for (const auto& [path, bytes] : files) {
    probe.WriteFile(path, bytes);
  }
  ToolRun debug = probe.RunTool({"all", "-d"});
  ASSERT_EQ(debug.exitStatus, 0) << debug.err;
  RunOrder order = OrderOfDebugRun(debug.out, probe.DosPath());
  ASSERT_FALSE(order.directories.empty()) << Visible(debug.out.substr(0, 2000));

  TempStore store("same-order", kOrderedParent);
  MakeInOrder(store, files, order, listing);
  RunningTool posixRunning = StartInChild(store.root(), ToolOutput::kCaptured, [] {
    const char* posixBuild = WRNIDX_BINARY;
    execl(posixBuild, "wrnidx", "all", static_cast<char*>(nullptr));
  });
  ToolRun posix = FinishTool(posixRunning);
  ASSERT_EQ(posix.exitStatus, 0) << posix.err;
  const Files posixIndex = IndexFilesOf(store);

  ToolRun windows = store.RunTool({"all"});

  ASSERT_EQ(windows.exitStatus, 0) << windows.err;
  const Files windowsIndex = IndexFilesOf(store);
  ASSERT_EQ(windowsIndex.size(), posixIndex.size());
  for (const auto& [path, bytes] : posixIndex) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(windowsIndex.count(path));
    EXPECT_TRUE(windowsIndex.at(path) == bytes) << FirstDifference(windowsIndex.at(path), bytes);
  }
  // The console names the store on the drive each system shows it on.
  std::string console = windows.out;
  const std::string windowsStore = store.DosPath();
  const std::string posixStore = "C:" + windowsStore.substr(DosDrive().size());
  for (std::size_t at = console.find(windowsStore); at != std::string::npos;
       at = console.find(windowsStore, at + posixStore.size())) {
    console.replace(at, windowsStore.size(), posixStore);
  }
  EXPECT_TRUE(console == posix.out) << FirstDifference(console, posix.out);
  EXPECT_EQ(windows.err, posix.err);
}

TEST(WindowsBuild, DemoStoreGivesThePosixBuildsIndexFilesByteForByte) {
  if (!TestsWindowsBuild()) {
    GTEST_SKIP() << "runs against the Windows build only (make test-windows runs it under Wine)";
  }
  Files files;
  const fs::path demo = WRNIDX_DEMO_STORE;
  for (const auto& entry : fs::recursive_directory_iterator(demo)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), demo).string()] = ReadWhole(entry.path());
    }
  }
  ASSERT_GT(files.size(), 10u);
  ExpectSameAsThePosixBuild(files);
}

TEST(WindowsBuild, CorpusGivesThePosixBuildsIndexFilesByteForByte) {
  if (!TestsWindowsBuild()) {
    GTEST_SKIP() << "runs against the Windows build only (make test-windows runs it under Wine)";
  }
  const fs::path corpus = WRNIDX_CORPUS;
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus << "; skipped";
  }
  Files files = CorpusStoreFiles(corpus);
  ASSERT_GT(files.size(), 2000u);
  ExpectSameAsThePosixBuild(files);
}

}  // namespace
}  // namespace wrnidx
