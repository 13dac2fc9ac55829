#pragma once

// Builders for the lines of the index files, so tests spell expected bytes field by field.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wrnidx {

inline constexpr char kSeparator = '\xDE';
// The empty placeholder: stands for an absent References, Xref or Newsgroups header.
inline const std::string kPlaceholder = "\xE1";

// Each field followed by the separator 0xDE, then CR LF.
inline std::string IndexLine(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view field : fields) {
    line += field;
    line += kSeparator;
  }
  return line + "\r\n";
}

// The count line of a bag file: the count right-aligned in 10 characters, then CR LF.
inline std::string CountLine(unsigned count) {
  char line[16];
  std::snprintf(line, sizeof line, "%10u\r\n", count);
  return line;
}

// A whole bag file: its count line and `lines`.
inline std::string BagFile(unsigned count, std::string_view lines) {
  return CountLine(count) + std::string(lines);
}

}  // namespace wrnidx
