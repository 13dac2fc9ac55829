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

// A text field of the record with its length (that of its text, as Length gives it). Whatever
// writes the text sets the length with it, so the record writer copies the bytes without
// measuring them again.
template <std::size_t N>
struct RecordField : BoundedText<N> {
  std::size_t length = 0;
};

// The header fields of the message being indexed, in the order of a list line.
struct MessageRecord {
  char mark = '0';
  char status = '0';
  RecordField<kFieldCapacity> messageId;
  RecordField<kFieldCapacity> date;
  RecordField<kFieldCapacity> time;
  RecordField<kFieldCapacity> subject;
  RecordField<kFieldCapacity> fromAddress;
  RecordField<kFieldCapacity> fromName;
  RecordField<kFieldCapacity> fromFull;
  RecordField<kHeaderLineCapacity> references;
  RecordField<kHeaderLineCapacity> xref;
  RecordField<kHeaderLineCapacity> newsgroups;
  std::uint32_t lines = 0;
  // True when no text field holds a byte that would break a list or bag line (0xDE, CR, LF),
  // so that the record writer copies the fields as they stand. The header reader sets it for
  // each message; a record filled in any other way is written with every byte looked at.
  bool fieldsArePlain = false;
};

// The `fromLength` bytes of `from` (none of them NUL) replace the field's text, cut at its
// capacity; returns the length it keeps. Source and field may share storage.
template <std::size_t N>
std::size_t SetField(RecordField<N>& field, TextView from, std::size_t fromLength) {
  field.length = CopyText(field, from, fromLength);
  return field.length;
}

// Puts the empty placeholder (0xE1, then the terminator) into `field`.
inline void SetEmptyPlaceholder(RecordField<kHeaderLineCapacity>& field) {
  field.bytes[0] = kEmptyPlaceholder;
  field.bytes[1] = '\0';
  field.length = 1;
}

}  // namespace wrnidx
