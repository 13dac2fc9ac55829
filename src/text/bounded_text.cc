/*
 * Copies, joins, searches and compares texts held in buffers of fixed capacity. A text ends at its
 * terminator or, when it fills its buffer, at the capacity, so lengths are measured first and the
 * bytes then handled by count. Writers cut what does not fit. The overloads that take lengths
 * return the new one, which lets appends be chained without measuring again.
 */
#include "text/bounded_text.h"

#include <cstring>

namespace wrnidx {

namespace {

// Ends the text after `length` bytes when there is room for the terminator.
void Terminate(TextRef text, std::size_t length) {
  // A text that fills its buffer gets no terminator, so it must not be read as a plain C string.
  if (length < text.capacity) {
    text.data[length] = '\0';
  }
}

}  // namespace

void CopyText(TextRef to, TextView from) {
  CopyText(to, from, Length(from));
}

std::size_t CopyText(TextRef to, TextView from, std::size_t fromLength) {
  // "HELLO" into a capacity of 4 leaves "HELL" and returns 4; a result below the length passed in
  // tells the caller of the cut.
  if (fromLength > to.capacity) {
    fromLength = to.capacity;
  }
  std::memmove(to.data, from.data, fromLength);
  Terminate(to, fromLength);
  return fromLength;
}

void AppendText(TextRef to, TextView from) {
  AppendText(to, Length(to), from, Length(from));
}

std::size_t AppendText(TextRef to, std::size_t length, TextView from, std::size_t fromLength) {
  // REQUIRES: `length` is at most the capacity, or the subtraction wraps. With capacity 8 and
  // length 6, five more bytes are cut to two.
  if (fromLength > to.capacity - length) {
    fromLength = to.capacity - length;
  }
  std::memmove(to.data + length, from.data, fromLength);
  Terminate(to, length + fromLength);
  return length + fromLength;
}

void AppendChar(TextRef to, char c) {
  char one[1] = {c};
  // NUL appends nothing, as it would only end the text where it already ends.
  AppendText(to, TextView(one, c == '\0' ? 0 : 1));
}

void TruncateText(TextRef text, std::size_t length) {
  // Only shortens: a terminator written beyond the present end would not change the text, and
  // might fall outside the buffer.
  if (length < Length(text)) {
    text.data[length] = '\0';
  }
}

bool JoinPath(TextRef to, TextView first, TextView second) {
  const std::size_t firstLength = Length(first);
  const std::size_t secondLength = Length(second);
  // An exact fit counts as whole, though it leaves no terminator. `second` must not lie where
  // `first` and the backslash are written, since it is copied after them.
  if (firstLength + 1 + secondLength <= to.capacity) {
    std::memmove(to.data, first.data, firstLength);
    to.data[firstLength] = '\\';
    std::memmove(to.data + firstLength + 1, second.data, secondLength);
    Terminate(to, firstLength + 1 + secondLength);
    return true;
  }
  // Too long: `to` still receives as much as fits, for the caller to report, and the comparison at
  // the end gives false again.
  std::size_t length = CopyText(to, first, firstLength);
  length = AppendText(to, length, "\\", 1);
  AppendText(to, length, second, secondLength);
  return firstLength + 1 + secondLength <= to.capacity;
}

std::size_t FindChar(TextView text, char c, std::size_t from) {
  return FindChar(text, Length(text), c, from);
}

std::size_t FindChar(TextView text, std::size_t length, char c, std::size_t from) {
  // Also keeps `length - from` below from wrapping.
  if (from >= length) {
    return kNotFound;
  }
  const void* hit = std::memchr(text.data + from, c, length - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data) : kNotFound;
}

std::size_t FindText(TextView text, TextView pattern, std::size_t from) {
  return FindText(text, Length(text), pattern, Length(pattern), from);
}

std::size_t FindText(TextView text, std::size_t length, TextView pattern, std::size_t patternLength,
                     std::size_t from) {
  // An empty pattern is never found.
  if (patternLength == 0 || from >= length || patternLength > length - from) {
    return kNotFound;
  }
  for (std::size_t at = from; at + patternLength <= length; ++at) {
    // Looks for the first byte only where the whole pattern still fits. For "OUTBOX" in "OOUTBOX"
    // that is positions 0 and 1: the hit at 0 fails the comparison, the one at 1 matches.
    const void* hit = std::memchr(text.data + at, pattern.data[0], length - patternLength + 1 - at);
    if (hit == nullptr) {
      return kNotFound;
    }
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data);
    if (std::memcmp(text.data + at, pattern.data, patternLength) == 0) {
      return at;
    }
  }
  return kNotFound;
}

std::size_t FindLastChar(TextView text, char c, std::size_t before) {
  std::size_t at = Length(text);
  // `before` is exclusive: in "a:1 b:22" a limit of 5 skips the colon at 5 and finds the one at 1.
  if (before < at) {
    at = before;
  }
  while (at > 0) {
    --at;
    if (text.data[at] == c) {
      return at;
    }
  }
  return kNotFound;
}

void UpperCase(TextRef text) {
  std::size_t length = Length(text);
  for (std::size_t i = 0; i < length; ++i) {
    text.data[i] = UpperCaseChar(text.data[i]);
  }
}

bool SameText(TextView a, TextView b) {
  std::size_t length = Length(a);
  // The lengths are compared first, so memcmp reads no further than either text goes.
  return length == Length(b) && std::memcmp(a.data, b.data, length) == 0;
}

bool SameTextIgnoringCase(TextView a, TextView b) {
  std::size_t length = Length(a);
  if (length != Length(b)) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (UpperCaseChar(a.data[i]) != UpperCaseChar(b.data[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace wrnidx
