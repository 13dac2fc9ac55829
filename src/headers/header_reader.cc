#include "headers/header_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "decode/latin1.h"
#include "headers/date_normaliser.h"
#include "headers/header_fields.h"
#include "headers/sender_parser.h"

namespace wrnidx {

namespace {

struct HeaderContext {
  MessageRecord& record;
  DecodeScratch& decode;
  Console& console;
  char afterTo;
};

// `length` is the length of the line's text. An action that only reads the line is given it
// where it stands when it is one physical line the reader's buffer holds whole.
using HeaderAction = void (*)(TextRef line, std::size_t length, HeaderContext& context);
using HeaderReading = void (*)(TextView line, std::size_t length, HeaderContext& context);

// What a line gives the text fields of the record: nothing, bytes of its own text (which holds
// no CR or LF), or whatever its encoded words decode to as well.
enum class FieldBytes { kNone, kLineText, kDecodedText };

struct HeaderName {
  const char* name;
  std::size_t length;
  FieldBytes fieldBytes;
  HeaderAction action;    // or nullptr, for a name that has a reading
  HeaderReading reading;  // or nullptr
  LineReader::NamePrefix prefix;
};

// The prefix LineReader::LineStartSpells compares a line's first 16 bytes with.
template <std::size_t N>
constexpr LineReader::NamePrefix PrefixOf(const char (&name)[N]) {
  static_assert(N - 1 <= 16);
  std::array<unsigned char, 16> value{};
  std::array<unsigned char, 16> mask{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const char c = name[i];
    const bool letter = c >= 'A' && c <= 'Z';
    // UpperCaseChar gives a letter for two bytes, and any other byte only for itself.
    assert(letter || c == '-' || c == ':');
    value[i] = static_cast<unsigned char>(c);
    mask[i] = letter ? 0xDF : 0xFF;
  }
  const auto words = [](const std::array<unsigned char, 16>& bytes, std::size_t from) {
    std::array<unsigned char, 8> eight{};
    for (std::size_t i = 0; i < 8; ++i) {
      eight[i] = bytes[from + i];
    }
    return std::bit_cast<std::uint64_t>(eight);
  };
  return {{words(value, 0), words(value, 8)}, {words(mask, 0), words(mask, 8)}};
}

template <std::size_t N>
constexpr HeaderName Header(const char (&name)[N], FieldBytes fieldBytes, HeaderAction action) {
  return {name, N - 1, fieldBytes, action, nullptr, PrefixOf(name)};
}

template <std::size_t N>
constexpr HeaderName Header(const char (&name)[N], HeaderReading reading) {
  return {name, N - 1, FieldBytes::kLineText, nullptr, reading, PrefixOf(name)};
}

// A line whose upper-cased start is one of these names goes to its parser.
constexpr HeaderName kHeaderNames[] = {
    Header("MESSAGE-ID:", [](TextView line, std::size_t length,
                             HeaderContext& c) { ParseMessageId(line, length, c.record); }),
    Header("DATE:", [](TextView line, std::size_t length,
                       HeaderContext& c) { ParseDate(line, length, c.record); }),
    Header("SUBJECT:", FieldBytes::kDecodedText,
           [](TextRef line, std::size_t length, HeaderContext& c) {
             TranslateLatin1(line, length);
             ParseSubject(line, length, c.record, c.decode, c.console);
           }),
    Header("FROM:", FieldBytes::kDecodedText,
           [](TextRef line, std::size_t length, HeaderContext& c) {
             TranslateLatin1(line, length);
             ParseFrom(line, length, c.record, c.decode, c.console);
           }),
    Header("REFERENCES:", [](TextView line, std::size_t length,
                             HeaderContext& c) { ParseReferences(line, length, c.record); }),
    Header("XREF:", [](TextView line, std::size_t length,
                       HeaderContext& c) { ParseXref(line, length, c.record); }),
    Header("NEWSGROUPS:", [](TextView line, std::size_t length,
                             HeaderContext& c) { ParseNewsgroups(line, length, c.record); }),
    Header("LINES:", FieldBytes::kNone,
           [](TextRef line, std::size_t length, HeaderContext& c) {
             ParseLines(line, length, c.record);
           }),
    Header("TO:", FieldBytes::kNone,
           [](TextRef, std::size_t, HeaderContext& c) {
             if (c.afterTo != '\0') {
               c.record.status = c.afterTo;
             }
           }),
};

// No two names begin with the same letter, so the first letter of a line picks the only name
// the line can begin with.
constexpr bool FirstLettersDiffer() {
  for (const HeaderName& a : kHeaderNames) {
    for (const HeaderName& b : kHeaderNames) {
      if (&a != &b && a.name[0] == b.name[0]) {
        return false;
      }
    }
  }
  return true;
}
static_assert(FirstLettersDiffer());

// ...and each is a letter A..Z, so the table below can hold its lower case as well.
constexpr bool FirstLettersAreCapitals() {
  for (const HeaderName& header : kHeaderNames) {
    if (header.name[0] < 'A' || header.name[0] > 'Z') {
      return false;
    }
  }
  return true;
}
static_assert(FirstLettersAreCapitals());

constexpr std::uint8_t kNoHeaderName = 0xFF;
// Position in kHeaderNames of the name that begins with a byte (a..z taken as A..Z), or
// kNoHeaderName.
constexpr std::array<std::uint8_t, 256> kHeaderNameByFirstByte = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNoHeaderName);
  for (std::size_t i = 0; i < std::size(kHeaderNames); ++i) {
    const char first = kHeaderNames[i].name[0];
    table[static_cast<unsigned char>(first)] = static_cast<std::uint8_t>(i);
    table[static_cast<unsigned char>(first + ('a' - 'A'))] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// Puts a short start value, terminator included, at the front of `field`.
template <std::size_t N>
void SetStartValue(RecordField<kFieldCapacity>& field, const char (&value)[N]) {
  static_assert(N <= kFieldCapacity);
  std::memcpy(field.bytes, value, N);
  field.length = N - 1;
}

// Every message starts from the values its headers would give with nothing after the colon,
// so nothing of the previous message carries over.
void ResetRecord(MessageRecord& record, char status) {
  record.mark = '0';
  record.status = status;
  SetStartValue(record.messageId, "");
  SetStartValue(record.date, "-error-");
  SetStartValue(record.time, "");
  SetStartValue(record.subject, kNullText);
  SetStartValue(record.fromAddress, kNullText);
  SetStartValue(record.fromName, kNullText);
  SetStartValue(record.fromFull, kNullText);
  SetEmptyPlaceholder(record.references);
  SetEmptyPlaceholder(record.xref);
  SetEmptyPlaceholder(record.newsgroups);
  record.lines = 0;
  record.fieldsArePlain = true;
}

// An encoded word begins with "=?"; a line without "=" decodes to itself.
constexpr char kEncodedWordStart = '=';

// Clears the record's fieldsArePlain when the line of `length` bytes may give one of its text
// fields a byte that breaks a line: a 0xDE of its text, or any byte a decoded word gives.
void NoteFieldBytes(const char* line, std::size_t length, FieldBytes fieldBytes,
                    MessageRecord& record) {
  if (!record.fieldsArePlain || fieldBytes == FieldBytes::kNone) {
    return;
  }
  if (std::memchr(line, kFieldSeparator, length) != nullptr ||
      (fieldBytes == FieldBytes::kDecodedText &&
       std::memchr(line, kEncodedWordStart, length) != nullptr)) {
    record.fieldsArePlain = false;
  }
}

bool IsContinuation(int c) {
  return c == '\t' || c == ' ';
}

// The only name a line beginning with `first` can spell, or nullptr.
const HeaderName* CandidateName(int first) {
  const std::uint8_t index = kHeaderNameByFirstByte[static_cast<unsigned char>(first)];
  return index == kNoHeaderName ? nullptr : &kHeaderNames[index];
}

// True when the text of `length` bytes, upper-cased, begins with the name.
bool BeginsWithName(const char* text, std::size_t length, const HeaderName& header) {
  if (length < header.length) {
    return false;
  }
  for (std::size_t i = 0; i < header.length; ++i) {
    if (UpperCaseChar(text[i]) != header.name[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool LineReader::Refill() {
  if (!source_.Refill(file_)) {
    return false;
  }
  carriageReturn_ = endOfFileByte_ = nul_ = Sighting{};
  return true;
}

std::size_t LineReader::Next(char c, Sighting& sighting, std::size_t upTo) {
  const std::size_t start = file_.start;
  if (sighting.at >= start && (sighting.found || sighting.at >= upTo)) {
    return sighting.at;
  }
  // Searching the whole buffer for a byte that rarely occurs would cost more than the header
  // block it holds. Most header blocks are short, so the first stretch is short too; each
  // later one reaches as far again as the search has come, so that a long block takes only a
  // few searches more.
  constexpr std::size_t kFirstStretch = 1024;
  const std::size_t from = std::max(start, sighting.at);
  const std::size_t stretch = std::max(kFirstStretch, from);
  const std::size_t limit = std::min(std::max(upTo, from + stretch), file_.end);
  const void* hit = std::memchr(file_.bytes + from, c, limit - from);
  sighting.found = hit != nullptr;
  sighting.at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - file_.bytes) : limit;
  return sighting.at;
}

template <bool kStore>
std::size_t LineReader::TakeLine(TextRef line) {
  std::size_t stored = 0;
  std::size_t textLength = kNotFound;
  // Whole runs of ordinary bytes are taken at once; only LF, CR and 0x1A need a decision.
  while (stored < line.capacity) {
    if (file_.start == file_.end && !Refill()) {
      break;
    }
    const std::size_t start = file_.start;
    const char* run = file_.bytes + start;
    std::size_t window = file_.end - start;
    if (window > line.capacity - stored) {
      window = line.capacity - stored;  // a full line takes nothing more, not even a CR
    }
    std::size_t length = window;
    if (const void* hit = std::memchr(run, '\n', length)) {
      length = static_cast<std::size_t>(static_cast<const char*>(hit) - run);
    }
    const std::size_t upTo = start + length;
    const std::size_t special =
        std::min(Next('\r', carriageReturn_, upTo), Next(kEndOfFileByte, endOfFileByte_, upTo)) -
        start;
    if (special < length) {
      length = special;
    }
    if constexpr (kStore) {
      if (textLength == kNotFound) {
        const std::size_t nul = Next('\0', nul_, start + length) - start;
        if (nul < length) {
          textLength = stored + nul;
        }
      }
      std::memcpy(line.data + stored, run, length);
    }
    stored += length;
    if (length == window) {
      file_.start = start + length;
      continue;
    }
    const char ending = run[length];
    file_.start = start + length + 1;
    if (ending == '\n' || ending == kEndOfFileByte) {
      break;
    }
  }
  if constexpr (kStore) {
    if (stored < line.capacity) {
      line.data[stored] = '\0';
    }
  }
  return textLength == kNotFound ? stored : textLength;
}

template std::size_t LineReader::TakeLine<true>(TextRef line);
template std::size_t LineReader::TakeLine<false>(TextRef line);

int LineReader::PeekPastCarriageReturns() {
  for (;;) {
    if (file_.start == file_.end && !Refill()) {
      return kNoLine;
    }
    const char c = file_.bytes[file_.start];
    if (c == kEndOfFileByte) {
      return kNoLine;
    }
    if (c != '\r') {
      return static_cast<unsigned char>(c);
    }
    ++file_.start;
  }
}

void ReadHeaderBlock(FileSource& source, File& file, MessageRecord& record, ParseScratch& scratch,
                     StatusRule statusRule, Console& console) {
  LineReader reader(source, file);

  ResetRecord(record, statusRule.initial);
  HeaderContext context{record, scratch.decode, console, statusRule.afterTo};
  TextRef current = scratch.current;
  TextRef lookAhead = scratch.lookAhead;
  std::uint32_t headerLineCount = 0;

  // Each logical line is its first physical line and the lines after it that begin with a TAB
  // or space. Only a line whose start can spell a name is stored; the others are only taken.
  int first = reader.PeekLineStart();
  for (;;) {
    // An empty line, or one whose text is empty (a NUL first), ends the header block.
    if (first == LineReader::kNoLine || first == '\n' || first == '\0') {
      break;
    }
    const HeaderName* header = CandidateName(first);
    // Set once the line's text is known to begin with the name.
    bool spelled = false;
    if (header != nullptr) {
      const LineReader::Spelling spelling =
          reader.LineStartSpells(header->name, header->length, header->prefix);
      spelled = spelling == LineReader::Spelling::kSpells;
      if (spelling == LineReader::Spelling::kDiffers) {
        header = nullptr;
      }
    }
    if (header == nullptr) {
      // A line no parser reads is only taken, with the lines that continue it.
      do {
        reader.SkipLine(kHeaderLineCapacity);
        first = reader.PeekLineStart();
      } while (IsContinuation(first));
      if (first == LineReader::kNoLine) {
        break;
      }
      ++headerLineCount;
      continue;
    }
    if (spelled && header->reading != nullptr) {
      const char* text = nullptr;
      std::size_t length = 0;
      if (reader.TakeWholeLine(kHeaderLineCapacity, text, length, first)) {
        ++headerLineCount;
        NoteFieldBytes(text, length, header->fieldBytes, record);
        header->reading(TextView(text, length), length, context);
        continue;
      }
    }
    std::size_t currentLength = reader.ReadLine(current);
    for (;;) {
      // The name stands whole in the text once it is this long; a line that turns out not to
      // spell it need not be joined any further.
      if (header != nullptr && !spelled && currentLength >= header->length) {
        spelled = BeginsWithName(current.data, currentLength, *header);
        if (!spelled) {
          header = nullptr;
        }
      }
      first = reader.PeekLineStart();
      if (!IsContinuation(first)) {
        break;
      }
      if (header == nullptr) {
        reader.SkipLine(kHeaderLineCapacity);
        continue;
      }
      // Unfolding drops exactly one TAB or space.
      const std::size_t lookAheadLength = reader.ReadLine(lookAhead);
      currentLength =
          AppendText(current, currentLength, TextView(lookAhead.data + 1, lookAhead.capacity - 1),
                     lookAheadLength - 1);
    }
    // A file that ends inside the header block leaves its last header line undispatched.
    if (first == LineReader::kNoLine) {
      break;
    }
    ++headerLineCount;
    if (header != nullptr && spelled) {
      NoteFieldBytes(current.data, currentLength, header->fieldBytes, record);
      if (header->reading != nullptr) {
        header->reading(current, currentLength, context);
      } else {
        header->action(current, currentLength, context);
      }
    }
  }

  if (record.lines == 0) {
    record.lines = headerLineCount;
  }
}

void ReadHeader(Host& host, MessageRecord& record, ParseScratch& scratch, TextView directoryPath,
                TextView fileName, StatusRule statusRule) {
  // A cut path names another file, whose headers would be listed as this one's.
  JoinPathOrFail(host, scratch.messagePath, directoryPath, fileName, kLabelOpen, kDosPathNotFound);
  File& file = host.OpenFile(scratch.messagePath);
  ReadHeaderBlock(host, file, record, scratch, statusRule, host);
  host.Close(file);
}

}  // namespace wrnidx
