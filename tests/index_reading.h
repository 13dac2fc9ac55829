#pragma once

// Readers of the index files a run wrote, for tests that look at them line by line.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "index_lines.h"
#include "text_testing.h"

namespace wrnidx {

// The lines of `bytes`, each with its CR LF; the last line must be ended too.
inline std::vector<std::string> IndexLinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = bytes.find("\r\n"); end != std::string::npos;
       end = bytes.find("\r\n", start)) {
    lines.push_back(bytes.substr(start, end + 2 - start));
    start = end + 2;
  }
  EXPECT_EQ(start, bytes.size()) << "no line end at the end of " << Visible(bytes);
  return lines;
}

// The message identifier and the relative path (the third field and the last) of every line of
// a list file; a line of another number of fields, or an identifier listed twice, fails the test.
inline std::map<std::string, std::string> PathsById(const std::string& list) {
  std::map<std::string, std::string> paths;
  std::size_t start = 0;
  for (std::size_t end = list.find("\r\n"); end != std::string::npos;
       end = list.find("\r\n", start)) {
    std::vector<std::string> fields;
    for (std::size_t at = start; at < end;) {
      std::size_t separator = list.find(kSeparator, at);
      fields.push_back(list.substr(at, separator - at));
      at = separator + 1;
    }
    EXPECT_EQ(fields.size(), 14u) << Visible(list.substr(start, end - start));
    if (fields.size() == 14) {
      EXPECT_EQ(paths.count(fields[2]), 0u) << "indexed twice: " << fields[2];
      paths[fields[2]] = fields[13];
    }
    start = end + 2;
  }
  return paths;
}

}  // namespace wrnidx
