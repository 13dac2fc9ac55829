// Feeds arbitrary header lines to the encoded-word decoder and checks what must hold for any of
// them: nothing is read or written outside the line (the sanitizers watch that), the line never
// grows, it either stays exactly as it was or gets shorter, and the text before the first "=?"
// is kept.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/encoded_words.h"
#include "host/console.h"
#include "text/bounded_text.h"

namespace {

constexpr std::size_t kLineCapacity = 2048;

class CountingConsole : public wrnidx::Console {
 public:
  void Print(wrnidx::TextView text) override { printed += wrnidx::Length(text); }
  std::size_t printed = 0;
};

void Check(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLineCapacity) {
    size = kLineCapacity;
  }
  // A line of exactly the capacity has no terminator, so any read past it is caught.
  wrnidx::BoundedText<kLineCapacity> line;
  if (size > 0) {
    std::memcpy(line.bytes, data, size);
  }
  wrnidx::BoundedText<kLineCapacity> original = line;
  std::size_t before = wrnidx::Length(line);

  CountingConsole console;
  static wrnidx::DecodeScratch scratch;
  const std::size_t given = wrnidx::DecodeEncodedWords(line, before, scratch, console);
  std::size_t after = wrnidx::Length(line);

  Check(given == after);

  Check(after <= before);
  if (after == before) {
    Check(std::memcmp(line.bytes, original.bytes, before) == 0);
  }
  std::size_t opening = wrnidx::FindText(original, "=?");
  if (opening == wrnidx::kNotFound) {
    Check(after == before);
  } else {
    Check(after >= opening && std::memcmp(line.bytes, original.bytes, opening) == 0);
  }
  // Every printed character stands in the encoded text of a word, each of them once.
  Check(console.printed <= before);
  if (console.printed > 0) {
    Check(after < before);
  }
  return 0;
}
