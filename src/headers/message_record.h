#pragma once

#include <cstddef>
#include <cstdint>

#include "text/bounded_text.h"

namespace wrnidx {

inline constexpr std::size_t kFieldCapacity = 256;
inline constexpr std::size_t kHeaderLineCapacity = 2048;

// Written after every field of a list line and a bag line.
inline constexpr char kFieldSeparator = '\xDE';
// Stands for an absent References, Xref or Newsgroups header.
inline constexpr char kEmptyPlaceholder = '\xE1';
inline constexpr char kNullText[] = "(null)";

// The header fields of the message being indexed, in the order of a list line.
struct MessageRecord {
  char mark = '0';
  char status = '0';
  BoundedText<kFieldCapacity> messageId;
  BoundedText<kFieldCapacity> date;
  BoundedText<kFieldCapacity> time;
  BoundedText<kFieldCapacity> subject;
  BoundedText<kFieldCapacity> fromAddress;
  BoundedText<kFieldCapacity> fromName;
  BoundedText<kFieldCapacity> fromFull;
  BoundedText<kHeaderLineCapacity> references;
  BoundedText<kHeaderLineCapacity> xref;
  BoundedText<kHeaderLineCapacity> newsgroups;
  std::uint32_t lines = 0;
};

// Puts the empty placeholder (0xE1, then the terminator) into `field`.
inline void SetEmptyPlaceholder(TextRef field) {
  field.data[0] = kEmptyPlaceholder;
  field.data[1] = '\0';
}

}  // namespace wrnidx
