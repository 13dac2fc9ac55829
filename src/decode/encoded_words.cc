#include "decode/encoded_words.h"

#include <cstring>

#include "decode/base64.h"
#include "decode/latin1.h"
#include "decode/quoted_printable.h"

namespace wrnidx {

namespace {

constexpr TextView kWordOpening = "=?";
constexpr TextView kWordClosing = "?=";
constexpr TextView kEncodingMarkers[] = {"?q?", "?Q?", "?B?", "?b?"};
constexpr char kDelimiter = '?';

// The markers above fill their capacity, so it is their length.
std::size_t Find(TextView text, std::size_t length, TextView marker, std::size_t from) {
  return FindText(text, length, marker, marker.capacity, from);
}

enum class Encoding { kQuotedPrintable, kBase64 };

// Where the parts of the encoded word opened at `start` lie in the text.
struct EncodedWord {
  std::size_t start;  // the "=?"
  Encoding encoding;
  std::size_t encodedStart;  // first character of the encoded text
  std::size_t encodedEnd;    // the "?" that ends it
  std::size_t end;           // just past the closing "?="
};

// The three tests are made on the text from `from` on and do not look at where the markers
// stand: a rest of the line that lacks one is left as it is, even after a decoded word.
bool HoldsMarkers(TextView text, std::size_t length, std::size_t from) {
  if (Find(text, length, kWordOpening, from) == kNotFound ||
      Find(text, length, kWordClosing, from) == kNotFound) {
    return false;
  }
  for (TextView marker : kEncodingMarkers) {
    if (Find(text, length, marker, from) != kNotFound) {
      return true;
    }
  }
  return false;
}

// Finds the word that the first "=?" at or after `from` opens. False when the text from `from`
// on holds nothing to decode: then none of it is decoded, later words included. The word is
// found whole before it is decoded, so one that cannot be completed prints nothing either.
bool FindEncodedWord(TextView text, std::size_t length, std::size_t from, EncodedWord& word) {
  if (!HoldsMarkers(text, length, from)) {
    return false;
  }
  word.start = Find(text, length, kWordOpening, from);
  // The charset name is never looked at; it may be empty.
  std::size_t charsetEnd = FindChar(text, length, kDelimiter, word.start + 2);
  if (charsetEnd == kNotFound || charsetEnd + 1 >= length) {
    return false;
  }
  char letter = UpperCaseChar(text.data[charsetEnd + 1]);
  if (letter == 'Q') {
    word.encoding = Encoding::kQuotedPrintable;
  } else if (letter == 'B') {
    word.encoding = Encoding::kBase64;
  } else {
    return false;
  }
  // The character after the letter closes the marker in a well-formed word; it is not tested.
  if (charsetEnd + 2 >= length) {
    return false;
  }
  word.encodedStart = charsetEnd + 3;
  word.encodedEnd = FindChar(text, length, kDelimiter, word.encodedStart);
  if (word.encodedEnd == kNotFound) {
    return false;
  }
  // Searching from the "?" that ended the encoded text lets that "?" be the closing one; what
  // lies between it and a later "?=" is dropped.
  std::size_t closing = Find(text, length, kWordClosing, word.encodedEnd);
  if (closing == kNotFound) {
    return false;
  }
  word.end = closing + 2;
  return true;
}

}  // namespace

std::size_t DecodeEncodedWords(TextRef text, std::size_t length, DecodeScratch& scratch,
                               Console& console) {
  // Most header lines hold no "=" at all; one search tells them.
  if (std::memchr(text.data, kWordOpening.data[0], length) == nullptr) {
    return length;
  }
  TextView line(text.data, length);
  EncodedWord word{};
  if (!FindEncodedWord(line, length, 0, word)) {
    return length;
  }
  // Each word and the text before it go to the result, then the rest of the line is taken up
  // as a line of its own, so that a line of hundreds of words needs no deeper storage.
  TextRef result = scratch.result;
  TextRef encoded = scratch.encoded;
  TextRef decoded = scratch.decoded;
  std::size_t resultLength = 0;
  std::size_t rest = 0;
  do {
    resultLength = AppendText(result, resultLength, TextView(line.data + rest, word.start - rest),
                              word.start - rest);
    const std::size_t encodedLength = word.encodedEnd - word.encodedStart;
    CopyText(encoded, TextView(line.data + word.encodedStart, encodedLength), encodedLength);
    if (word.encoding == Encoding::kQuotedPrintable) {
      DecodeQuotedPrintable(encoded, decoded);
    } else {
      DecodeBase64(encoded, decoded, console);
    }
    TranslateLatin1(decoded);
    // A decoded byte 0x00 ends what the word gives.
    resultLength = AppendText(result, resultLength, decoded, Length(decoded));
    rest = word.end;
  } while (FindEncodedWord(line, length, rest, word));
  resultLength =
      AppendText(result, resultLength, TextView(line.data + rest, length - rest), length - rest);
  return CopyText(text, result, resultLength);
}

}  // namespace wrnidx
