#pragma once

#include <cstddef>
#include <cstdint>

namespace wrnidx {

// The lines of a file read piece by piece: one per line end, and one more for a last line
// without its end. "a\r\nb" is two lines, "a\r\n" one, an empty file none.
class LineCount {
 public:
  void Add(const char* bytes, std::size_t count);
  std::uint64_t Lines() const { return ends_ + (last_ != '\n' ? 1 : 0); }

 private:
  std::uint64_t ends_ = 0;
  char last_ = '\n';
};

}  // namespace wrnidx
