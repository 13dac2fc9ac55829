#pragma once

// Helpers for tests: cross between bounded texts and std::string, and capture console output.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

inline TextView ViewOf(std::string_view s) {
  return TextView(s.data(), s.size());
}

inline std::string AsString(TextView text) {
  return std::string(text.data, Length(text));
}

// Fills `to` with `s` (cut at the capacity, terminated when shorter).
inline void SetText(TextRef to, std::string_view s) {
  CopyText(to, ViewOf(s));
}

// Shows bytes outside printable ASCII as \xNN, so CR LF, 0xDE and 0xE1 are visible.
inline std::string Visible(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

#define EXPECT_BYTES_EQ(actual, expected) \
  EXPECT_EQ(::wrnidx::Visible(actual), ::wrnidx::Visible(expected))

class CapturingConsole : public Console {
 public:
  void Print(TextView text) override { printed += AsString(text); }
  std::string printed;
};

}  // namespace wrnidx
