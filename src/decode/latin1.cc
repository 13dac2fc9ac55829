#include "decode/latin1.h"

namespace wrnidx {

void TranslateLatin1Char(char& c) {
  switch (static_cast<unsigned char>(c)) {
    case 0xC4:
      c = '\x8E';
      break;
    case 0xD6:
      c = '\x99';
      break;
    case 0xDC:
      c = '\x9A';
      break;
    case 0xDF:
      c = '\xE1';
      break;
    case 0xE4:
      c = '\x84';
      break;
    case 0xF6:
      c = '\x94';
      break;
    case 0xFC:
      c = '\x81';
      break;
    default:
      break;
  }
}

void TranslateLatin1(TextRef text) {
  // Length() counts a text that fills its capacity in full, so its last byte is translated too.
  std::size_t length = Length(text);
  for (std::size_t i = 0; i < length; ++i) {
    TranslateLatin1Char(text.data[i]);
  }
}

}  // namespace wrnidx
