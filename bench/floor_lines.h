#pragma once

// What the floor programs of both systems share: the lengths of the lines they write in the
// tool's place, and the lines themselves.

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace floor_lines {

inline constexpr std::size_t kLineCapacity = 4096;

struct Lengths {
  std::size_t list;
  std::size_t bag;
};

// `floor [list line length] [bag line length]`, 250 and 40 where a word is missing or no length.
inline Lengths LengthsOf(int argc, char** argv) {
  auto length = [&](int index, std::size_t fallback) {
    long value = argc > index ? std::strtol(argv[index], nullptr, 10) : 0;
    return value >= 2 && value < static_cast<long>(kLineCapacity) ? static_cast<std::size_t>(value)
                                                                  : fallback;
  };
  return {length(1, 250), length(2, 40)};
}

// A line of `length` bytes that ends in CR LF and starts with the file name (its characters
// cut to 7 bits), as a record does.
template <typename Char>
void FillLine(char* line, std::size_t length, const Char* fileName) {
  std::memset(line, 'x', length);
  for (std::size_t i = 0; i + 2 < length && fileName[i] != 0; ++i) {
    line[i] = static_cast<char>(fileName[i] & 0x7F);
  }
  line[length - 2] = '\r';
  line[length - 1] = '\n';
}

}  // namespace floor_lines
