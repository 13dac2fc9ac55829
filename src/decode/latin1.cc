#include "decode/latin1.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace wrnidx {

namespace {

// Every byte as it is translated.
constexpr std::array<char, 256> kTranslated = [] {
  std::array<char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<char>(i);
  }
  table[0xC4] = '\x8E';
  table[0xD6] = '\x99';
  table[0xDC] = '\x9A';
  table[0xDF] = '\xE1';
  table[0xE4] = '\x84';
  table[0xF6] = '\x94';
  table[0xFC] = '\x81';
  return table;
}();

}  // namespace

void TranslateLatin1Char(char& c) {
  c = kTranslated[static_cast<unsigned char>(c)];
}

void TranslateLatin1(TextRef text) {
  // Length() counts a text that fills its capacity in full, so its last byte is translated too.
  TranslateLatin1(text, Length(text));
}

void TranslateLatin1(TextRef text, std::size_t length) {
  if (length > text.capacity) {
    length = text.capacity;  // never so; it tells the compiler the bound
  }
  std::size_t i = 0;
  // Only bytes above 0x7F change: eight at a time are passed over while none of them is one.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, text.data + i, 8);
    if ((eight & kHighBits) != 0) {
      break;
    }
  }
  for (; i < length; ++i) {
    text.data[i] = kTranslated[static_cast<unsigned char>(text.data[i])];
  }
}

}  // namespace wrnidx
