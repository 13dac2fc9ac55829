#pragma once

#include <cstddef>
#include <cstring>

namespace wrnidx {

// A text of single bytes in storage of fixed capacity: the bytes before the first NUL, or all
// of them when the text fills its capacity (then there is no terminator). Nothing allocates;
// every operation that writes cuts its result at the target's capacity without notice.

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

struct TextRef {  // writable window
  char* data;
  std::size_t capacity;
};

struct TextView {  // read-only window
  const char* data;
  std::size_t capacity;
  constexpr TextView(const char* d, std::size_t c) : data(d), capacity(c) {}
  constexpr TextView(TextRef t) : data(t.data), capacity(t.capacity) {}
  template <std::size_t N>
  constexpr TextView(const char (&literal)[N]) : data(literal), capacity(N - 1) {}
};

template <std::size_t N>
struct BoundedText {
  static constexpr std::size_t kCapacity = N;
  char bytes[N] = {};
  operator TextRef() { return {bytes, N}; }
  operator TextView() const { return {bytes, N}; }
};

// Number of bytes before the first NUL, or the capacity.
inline std::size_t Length(TextView text) {
  const void* nul = std::memchr(text.data, '\0', text.capacity);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data) : text.capacity;
}

// The text of `from` replaces `to`. Source and target may share storage.
void CopyText(TextRef to, TextView from);
// "ab" + "cd" gives "abcd".
void AppendText(TextRef to, TextView from);
void AppendChar(TextRef to, char c);
// Cuts the text to its first `length` bytes (nothing happens if it is not longer).
void TruncateText(TextRef text, std::size_t length);

// The same operations for a caller that holds the lengths already: `fromLength` counts the bytes
// of `from` to take (its length, or less; none of them NUL) and `length` is the length of `to`.
// Each returns the length of the text it leaves in `to`, cut at the capacity as above.
std::size_t CopyText(TextRef to, TextView from, std::size_t fromLength);
std::size_t AppendText(TextRef to, std::size_t length, TextView from, std::size_t fromLength);

// `to` := `first`, a backslash, `second`, cut at the capacity. True when nothing was cut.
bool JoinPath(TextRef to, TextView first, TextView second);

// Position of the first `c` (or `pattern`) at or after `from`, within the length; kNotFound.
// An empty pattern is never found.
std::size_t FindChar(TextView text, char c, std::size_t from = 0);
std::size_t FindText(TextView text, TextView pattern, std::size_t from = 0);
// The same within the first `length` bytes of the text, its length when the caller knows it,
// and for a pattern of `patternLength` bytes.
std::size_t FindChar(TextView text, std::size_t length, char c, std::size_t from);
std::size_t FindText(TextView text, std::size_t length, TextView pattern, std::size_t patternLength,
                     std::size_t from);
// Position of the last `c` before `before` (searching towards the start); kNotFound.
std::size_t FindLastChar(TextView text, char c, std::size_t before = kNotFound);

// Changes a..z into A..Z; no other byte changes.
void UpperCase(TextRef text);
constexpr char UpperCaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
// Equal only when both texts match over their whole length.
bool SameText(TextView a, TextView b);
// The same, with a..z and A..Z taken as equal.
bool SameTextIgnoringCase(TextView a, TextView b);

}  // namespace wrnidx
