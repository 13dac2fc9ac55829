#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "decode/encoded_words.h"
#include "headers/message_record.h"
#include "host/host.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What a message's directory makes of its status: the value it starts with, and the value a
// To header gives it ('\0': a To header changes nothing).
struct StatusRule {
  char initial;
  char afterTo;
};

// Reads the lines of one open file. It keeps where the next CR, 0x1A and NUL of the buffered
// bytes stand, searching a stretch ahead of the line at a time: a header block is read to its
// end, and rarely fills the buffer. A line that ends at an LF in the buffer with none of them
// before it is taken with one search for the LF.
class LineReader {
 public:
  // What PeekLineStart gives when no line follows: the file ends, or 0x1A comes first.
  static constexpr int kNoLine = -1;

  // What LineStartSpells can tell from the buffered bytes.
  enum class Spelling { kSpells, kDiffers, kUnsure };

  LineReader(FileSource& source, File& file) : source_(source), file_(file) {}

  // Reads one physical line into `line`: CR dropped wherever it stands, LF ends the line, 0x1A
  // or the end of the file ends it too. Stops once the line is full, without taking the next
  // byte. Returns the length of the text stored (a NUL byte read ends it).
  std::size_t ReadLine(TextRef line) {
    std::size_t lineEnd = 0;
    if (!FindPlainLineEnd(line.capacity, true, lineEnd)) {
      return TakeLine<true>(line);
    }
    const std::size_t length = lineEnd - file_.start;
    std::memcpy(line.data, file_.bytes + file_.start, length);
    if (length < line.capacity) {
      line.data[length] = '\0';
    }
    file_.start = lineEnd + 1;
    return length;
  }

  // Takes the next physical line where the buffered bytes hold it as ReadLine would store it,
  // so that it need not be copied: it ends at an LF within `capacity` bytes with none of CR,
  // NUL and 0x1A before it, and the next line's first byte is buffered after it and begins no
  // continuation line (TAB or space). Then `text` is the line where it stands, `length` its
  // length and `next` what PeekLineStart now gives. Otherwise nothing is taken.
  bool TakeWholeLine(std::size_t capacity, const char*& text, std::size_t& length, int& next) {
    std::size_t lineEnd = 0;
    if (!FindPlainLineEnd(capacity, true, lineEnd) || lineEnd + 1 >= file_.end) {
      return false;
    }
    const char c = file_.bytes[lineEnd + 1];
    if (c == '\r' || c == kEndOfFileByte || c == '\t' || c == ' ') {
      return false;
    }
    text = file_.bytes + file_.start;
    length = lineEnd - file_.start;
    next = static_cast<unsigned char>(c);
    file_.start = lineEnd + 1;
    return true;
  }

  // Takes the next physical line as ReadLine would, with `capacity` bytes of room, storing
  // nothing.
  void SkipLine(std::size_t capacity) {
    std::size_t lineEnd = 0;
    if (!FindPlainLineEnd(capacity, false, lineEnd)) {
      TakeLine<false>(TextRef{nullptr, capacity});
      return;
    }
    file_.start = lineEnd + 1;
  }

  // The first byte the next line would store (CRs before it are taken), or kNoLine.
  int PeekLineStart() {
    if (file_.start < file_.end) {
      const char c = file_.bytes[file_.start];
      if (c != '\r' && c != kEndOfFileByte) {
        return static_cast<unsigned char>(c);
      }
    }
    return PeekPastCarriageReturns();
  }

  // The first 16 bytes of a name, and which bits of each a line's byte must match: a letter's
  // 0x20 bit is left out, so that either case of it matches, and bytes past the name are left
  // out whole. Names of a letter or '-' or ':' only.
  struct NamePrefix {
    std::uint64_t value[2];
    std::uint64_t mask[2];
  };

  // Whether the next line's text begins with `name` (upper-case, none of its bytes CR, LF, NUL
  // or 0x1A), a..z taken as A..Z, where the buffered bytes tell it for certain. `prefix` is the
  // name's: where 16 bytes are buffered they are compared with it at once.
  Spelling LineStartSpells(const char* name, std::size_t length, const NamePrefix& prefix) const {
    const char* bytes = file_.bytes + file_.start;
    const std::size_t buffered = file_.end - file_.start;
    if (buffered >= 16) {
      std::uint64_t words[2];
      std::memcpy(words, bytes, sizeof words);
      const std::uint64_t differing[2] = {(words[0] & prefix.mask[0]) ^ prefix.value[0],
                                          (words[1] & prefix.mask[1]) ^ prefix.value[1]};
      if ((differing[0] | differing[1]) == 0) {
        return Spelling::kSpells;
      }
      // The first byte that differs is the one the byte-wise comparison below stops at.
      const std::size_t at =
          differing[0] != 0 ? FirstMarkedByte(differing[0]) : 8 + FirstMarkedByte(differing[1]);
      return SpellingAt(bytes[at]);
    }
    const std::size_t checked = length < buffered ? length : buffered;
    for (std::size_t i = 0; i < checked; ++i) {
      const char c = bytes[i];
      if (UpperCaseChar(c) != name[i]) {
        return SpellingAt(c);
      }
    }
    return checked == length ? Spelling::kSpells : Spelling::kUnsure;
  }

 private:
  static constexpr char kEndOfFileByte = 0x1A;

  // What a line's byte that differs from the name's byte in its place tells, by the byte: a byte
  // the reader drops or stops at puts some other byte in this place.
  static constexpr std::array<Spelling, 256> kSpellingAt = [] {
    std::array<Spelling, 256> table{};
    table.fill(Spelling::kDiffers);
    for (char c : {'\r', '\n', '\0', kEndOfFileByte}) {
      table[static_cast<unsigned char>(c)] = Spelling::kUnsure;
    }
    return table;
  }();

  static Spelling SpellingAt(char c) { return kSpellingAt[static_cast<unsigned char>(c)]; }

  // Position among the eight bytes (in memory order) of the first one `marks` has a bit in.
  static std::size_t FirstMarkedByte(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    } else {
      return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    }
  }

  // Where a byte was last looked for: `at` is its position when `found`, else the end of the
  // stretch searched, which held none of it. No such byte stands in [reader's position, at).
  struct Sighting {
    std::size_t at = 0;
    bool found = false;
  };

  // True, with the position of the LF in `lineEnd`, when the next line ends at an LF within the
  // buffered bytes and `capacity`, with no 0x1A before it (nor CR or NUL, if it is `stored`). A
  // sighting that does not reach the LF is searched on from where it stopped.
  bool FindPlainLineEnd(std::size_t capacity, bool stored, std::size_t& lineEnd) {
    const std::size_t start = file_.start;
    std::size_t window = file_.end - start;
    if (window > capacity) {
      window = capacity;
    }
    const void* hit = std::memchr(file_.bytes + start, '\n', window);
    if (hit == nullptr) {
      return false;
    }
    lineEnd = static_cast<std::size_t>(static_cast<const char*>(hit) - file_.bytes);
    // A CR before the LF matters only to a line that is stored: dropping it cannot make a line
    // that ends at an LF within `capacity` bytes any longer.
    return NoneBefore(kEndOfFileByte, endOfFileByte_, lineEnd) &&
           (!stored || (NoneBefore('\r', carriageReturn_, lineEnd) &&
                        NoneBefore('\0', nul_, lineEnd)));
  }

  // True when no `c` stands between the reader's position and `upTo`.
  bool NoneBefore(char c, Sighting& sighting, std::size_t upTo) {
    return sighting.at >= upTo || Next(c, sighting, upTo) >= upTo;
  }

  // ReadLine, storing the bytes only when kStore is set.
  template <bool kStore>
  std::size_t TakeLine(TextRef line);
  int PeekPastCarriageReturns();
  // Buffer position of the next `c` at or after the reader's position when it stands before
  // `upTo`; otherwise some position at or past `upTo`.
  std::size_t Next(char c, Sighting& sighting, std::size_t upTo);
  bool Refill();

  FileSource& source_;
  File& file_;
  Sighting carriageReturn_;
  Sighting endOfFileByte_;
  Sighting nul_;
};

// The working storage of one message's parse: its two line texts, its path and the decoder's
// texts. Every part is written before it is read, so nothing of one message reaches the next;
// two parses at once need two of these.
struct ParseScratch {
  BoundedText<kHeaderLineCapacity> current;
  BoundedText<kHeaderLineCapacity> lookAhead;
  BoundedText<kPathCapacity> messagePath;
  DecodeScratch decode;
};

// Reads the header block of the open `file`, reading on through `source`, and fills `record`:
// start values first, then every recognised header line through its parser, which prints on
// `console` what a decoder prints. The body is never read.
void ReadHeaderBlock(FileSource& source, File& file, MessageRecord& record, ParseScratch& scratch,
                     StatusRule statusRule, Console& console);

// Opens the message `fileName` in `directoryPath`, reads its header block as above and closes
// it before it returns.
void ReadHeader(Host& host, MessageRecord& record, ParseScratch& scratch, TextView directoryPath,
                TextView fileName, StatusRule statusRule);

}  // namespace wrnidx
