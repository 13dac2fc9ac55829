#include "decode/base64.h"

#include <cstring>

namespace wrnidx {

namespace {

constexpr char kPad = '=';
constexpr std::size_t kGroupCharacters = 4;
constexpr std::size_t kGroupBytes = 3;

}  // namespace

std::uint8_t Base64Value(char c, Console& console) {
  if (c >= 'A' && c <= 'Z') {
    return static_cast<std::uint8_t>(c - 'A');
  }
  if (c >= 'a' && c <= 'z') {
    return static_cast<std::uint8_t>(c - 'a' + 26);
  }
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0' + 52);
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  // The newsreader's users see pad characters and stray bytes of B words on the console.
  if (c != '\0') {
    console.Print(TextView(&c, 1));
  }
  return static_cast<std::uint8_t>(c);
}

void DecodeBase64Group(TextView group, char* destination, Console& console) {
  std::size_t length = Length(group);
  unsigned value[kGroupCharacters] = {};
  for (std::size_t i = 0; i < kGroupCharacters && i < length; ++i) {
    value[i] = Base64Value(group.data[i], console);
  }
  // Only the last value is masked; the others keep all eight bits and only the stored byte is
  // cut, which is what gives "=" (61) its effect on the bytes around it.
  destination[0] = static_cast<char>((value[0] * 4 + value[1] / 16) & 0xFF);
  destination[1] = static_cast<char>((value[1] * 16 + value[2] / 4) & 0xFF);
  destination[2] = static_cast<char>((value[2] * 64 + (value[3] & 0x3F)) & 0xFF);
}

void DecodeBase64(TextView source, TextRef destination, Console& console) {
  std::size_t length = Length(source);
  std::size_t out = 0;
  for (std::size_t in = 0; in < length; in += kGroupCharacters) {
    std::size_t count = length - in < kGroupCharacters ? length - in : kGroupCharacters;
    char group[8] = {};
    std::memcpy(group, source.data + in, count);
    // Characters missing from a short last group are never pad characters.
    std::size_t pads = 0;
    if (count == kGroupCharacters && source.data[in + 3] == kPad) {
      pads = source.data[in + 2] == kPad ? 2 : 1;
    }
    char bytes[kGroupBytes];
    DecodeBase64Group(TextView(group, count), bytes, console);
    // A destination too small for the group keeps what fits; the decoding goes on so that
    // every character still reaches the console.
    for (std::size_t i = 0; i < kGroupBytes && out + i < destination.capacity; ++i) {
      destination.data[out + i] = bytes[i];
    }
    out += kGroupBytes - pads;
    if (out > destination.capacity) {
      out = destination.capacity;
    }
  }
  if (out < destination.capacity) {
    destination.data[out] = '\0';
  }
}

}  // namespace wrnidx
