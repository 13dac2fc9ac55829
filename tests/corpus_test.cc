// Indexes the corpus of real Usenet articles and mail messages beside the project, as a folder
// and as a newsgroup directory, and checks what must hold for any input.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "store_support.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// The lines of an index file, split at CR LF; the last line must be ended too.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "index file does not end with CR LF";
  return lines;
}

TEST(Corpus, RealMessagesIndexCompletely) {
  const fs::path corpus = WRNIDX_CORPUS;
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus << "; skipped";
  }
  TempStore store("corpus");
  const std::map<std::string, std::string> written = CorpusStoreFiles(corpus);
  std::size_t number = written.size() / 2;
  std::size_t nonEmpty = 0;
  for (const auto& [path, bytes] : written) {
    nonEmpty += path.rfind("CORPUS.FLD/", 0) == 0 && !bytes.empty() ? 1 : 0;
  }
  ASSERT_GT(number, 1000u);
  for (const auto& [path, bytes] : written) {
    store.WriteFile(path, bytes);
  }

  ToolRun run = store.RunTool({"all"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");

  struct Index {
    const char* list;
    const char* bag;
    std::size_t bagSeparators;
  };
  const Index kIndexes[] = {{"LISTFOLD.DAT", "CORPUS.FLD/FOLDER.BAG", 7},
                            {"LISTNEWS.DAT", "CORPUS.GRP/NEWSGRP.BAG", 6}};
  for (const Index& index : kIndexes) {
    SCOPED_TRACE(index.list);
    std::vector<std::string> listLines = LinesOf(store.ReadFile(index.list));
    EXPECT_EQ(listLines.size(), nonEmpty);
    for (const std::string& line : listLines) {
      ASSERT_EQ(std::count(line.begin(), line.end(), '\xDE'), 14) << line;
    }
    std::vector<std::string> bagLines = LinesOf(store.ReadFile(index.bag));
    ASSERT_FALSE(bagLines.empty());
    std::string count = std::to_string(nonEmpty);
    EXPECT_EQ(bagLines[0], std::string(10 - count.size(), ' ') + count);
    EXPECT_EQ(bagLines.size(), nonEmpty + 1);
    for (std::size_t i = 1; i < bagLines.size(); ++i) {
      ASSERT_EQ(std::count(bagLines[i].begin(), bagLines[i].end(), '\xDE'),
                static_cast<long>(index.bagSeparators))
          << bagLines[i];
    }
  }
  // The tool never writes to a message file.
  for (const auto& [path, bytes] : written) {
    if (!bytes.empty()) {
      ASSERT_EQ(store.ReadFile(path), bytes) << path;
    }
  }
}

}  // namespace
}  // namespace wrnidx
