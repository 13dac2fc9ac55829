#include "decode/encoded_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

struct Case {
  std::string text, expected, console;
};

void ExpectDecoded(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(Visible(c.text));
    BoundedText<2048> text;
    SetText(text, c.text);
    CapturingConsole console;
    DecodeScratch scratch;
    const std::size_t length = DecodeEncodedWords(text, Length(text), scratch, console);
    EXPECT_BYTES_EQ(AsString(text), c.expected);
    EXPECT_EQ(length, c.expected.size());
    EXPECT_BYTES_EQ(console.printed, c.console);
  }
}

TEST(DecodeEncodedWords, DecodesWordsInBothEncodings) {
  const Case kCases[] = {
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=",
       "Subject: Gr\x81\xE1"
       "e aus K\x94ln",
       ""},
      {"Subject: =?iso-8859-1?B?QUJD?=", "Subject: ABC", ""},
      {"Subject: =?iso-8859-1?B?5A==?=", "Subject: \x84", "=="},
      {"Subject: =?iso-8859-1?Q?a?= =?iso-8859-1?Q?b?=", "Subject: a b", ""},
      {"Subject: =?iso-8859-1?Q?a?==?iso-8859-1?Q?b?=", "Subject: ab", ""},
      {"Subject: =?a?Q?1?= =?b?B?Mg==?= =?c?q?3?=", "Subject: 1 2 3", "=="},
      {"Subject: Re: =?iso-8859-1?Q?=C4rger?= im Job", "Subject: Re: \x8Erger im Job", ""},
      {"Subject: =?iso-8859-1?Q?unterminated", "Subject: =?iso-8859-1?Q?unterminated", ""},
      {"Subject: =?iso-8859-1?Q?a?= =?iso-8859-1?Q?b", "Subject: a =?iso-8859-1?Q?b", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, MalformedWordsAndEmptyParts) {
  const Case kCases[] = {
      {"", "", ""},
      {"Subject: nothing to decode", "Subject: nothing to decode", ""},
      {"Subject: a =? b ?= c", "Subject: a =? b ?= c", ""},
      {"Subject: =??Q?abc?=", "Subject: abc", ""},
      {"Subject: a=?x?Q?\?=b", "Subject: ab", ""},
      {"Subject: a=?x?B?\?=b", "Subject: ab", ""},
      {"Subject: =?utf-8?Q?=C3=A4?=", "Subject: \xC3\xA4", ""},
      {"Subject: =?iso-8859-1?Q?a=00b?= c", "Subject: a c", ""},
      {"Subject: =?iso-8859-1?q?ab?cd?= tail", "Subject: ab tail", ""},
      {"Subject: x=?y =?iso-8859-1?Q?a?=", "Subject: x=?y =?iso-8859-1?Q?a?=", ""},
      {"Subject: =?iso-8859-1?Q?a?= =?iso-8859-1?X?b?=", "Subject: a =?iso-8859-1?X?b?=", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, TranslatesOnlyTheDecodedBytes) {
  const Case kCases[] = {
      {"Subject: =?x?Q?=C4=D6=DC=DF=E4=F6=FC?=", "Subject: \x8E\x99\x9A\xE1\x84\x94\x81", ""},
      {"Subject: \xE4 =?x?Q?=E4?= \xFC", "Subject: \xE4 \x84 \xFC", ""},
      {"Subject: =?x?b?3/w=?=", "Subject: \xE1\x81", "="},
      {"Subject: =?x?Q?=E9?=", "Subject: \xE9", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, FollowsTheWordBoundaries) {
  const Case kCases[] = {
      // The "?" closing the encoded text may open the "?=", but a "?=" before it does not count.
      {"=?a?Q?=?b?=", "=", ""},
      {"=?a?Q?x?y?=z", "xz", ""},
      // The encoding letter is followed by a character that is not tested.
      {"Subject: =?a?Qxabc?= ?q?", "Subject: abc ?q?", ""},
      // A charset name reaches to the first "?", so "b" is the encoding letter here.
      {"=?a?b?Q?x?=", "@", ""},
      {"=?x?Q?=e4?=", "=e4", ""},
      {"=?x?Q?=4G?=", "\x04", ""},
      {"Subject: =?a?Q?x?= tail ?= more", "Subject: x tail ?= more", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, LeavesAWordThatCannotBeCompletedUnchanged) {
  const Case kCases[] = {
      // No "?" after the charset name.
      {"?Q? ?= =?abc", "?Q? ?= =?abc", ""},
      // The text ends with the encoding letter, or directly after it.
      {"?Q? ?= =?x?Q", "?Q? ?= =?x?Q", ""},
      {"?Q? ?= =?x?Q?", "?Q? ?= =?x?Q?", ""},
      // No "?" after the encoded text.
      {"?Q? ?= =?x?Q?abc", "?Q? ?= =?x?Q?abc", ""},
      // The only "?=" stands before the "?" that ends the encoded text; nothing is printed.
      {"?= =?x?Q?abc?def", "?= =?x?Q?abc?def", ""},
      {"?= =?x?B?QQ==?def", "?= =?x?B?QQ==?def", ""},
      // The same after a complete word: that rest of the line stays as it is.
      {"Subject: =?a?Q?x?= ?= =?b?Q?y", "Subject: x ?= =?b?Q?y", ""},
      {"Subject: =?a?Q?x?= ?= =?b?B?QQ==?y", "Subject: x ?= =?b?B?QQ==?y", ""},
      {"Subject: =?a?Q?x?= =?b?B?QQ==?y ?=", "Subject: x A", "=="},
      {"=?a?Q?x?= ?Q? ?= =?abc", "x ?Q? ?= =?abc", ""},
      {"=?a?Q?x?= =?b?Q", "x =?b?Q", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, TestsTheMarkersAgainInEveryRestOfTheLine) {
  const Case kCases[] = {
      // The rest holds "=?" and "?=" but no encoding marker: "?Qx" is no marker.
      {"=?a?Q?x?= =?c?Qxy?=", "x =?c?Qxy?=", ""},
      // The rest lacks "?=".
      {"=?a?B?eA==?= =?b?B?eQ==", "x =?b?B?eQ==", "=="},
      // The rest lacks "=?"; its "?=" and marker do not open a word.
      {"=?a?Q?x?= ?Q?y?=", "x ?Q?y?=", ""},
      // An unusable letter stops the decoding of everything after it.
      {"=?a?Q?x?= =?b?Z?y?= =?c?Q?z?=", "x =?b?Z?y?= =?c?Q?z?=", ""},
      {"=?a?Z?x?= =?c?Q?z?=", "=?a?Z?x?= =?c?Q?z?=", ""},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, PrintsCharactersOfEveryBWordInLineOrder) {
  const Case kCases[] = {
      {"=?a?B?QQ==?= =?b?B?QUI=?= =?c?B?QU-D?=", "A AB AKC", "===-"},
      {"=?a?B?AA==?=!", "!", "=="},
  };
  ExpectDecoded(kCases, std::size(kCases));
}

TEST(DecodeEncodedWords, WorksOnAShorterCapacity) {
  BoundedText<64> text;
  SetText(text, "From: =?x?Q?J=F6rg?= <j@example.org>");
  CapturingConsole console;
  DecodeScratch scratch;
  DecodeEncodedWords(text, Length(text), scratch, console);
  EXPECT_BYTES_EQ(AsString(text), "From: J\x94rg <j@example.org>");
}

// The smallest word that gives a character takes eight, so a full line holds 256 of them.
TEST(DecodeEncodedWords, DecodesEveryWordOfAFullLine) {
  struct {
    BoundedText<2048> text;
    char after[4] = {'?', '=', '?', '='};
  } storage;
  std::string line, expected;
  for (int i = 0; i < 256; ++i) {
    char letter = static_cast<char>('a' + i % 26);
    line +=
        i % 2 == 0 ? std::string("=??Q?") + letter + "?=" : std::string("=??q?") + letter + "?=";
    expected += letter;
  }
  ASSERT_EQ(line.size(), 2048u);
  std::memcpy(storage.text.bytes, line.data(), line.size());
  CapturingConsole console;
  DecodeScratch scratch;
  DecodeEncodedWords(storage.text, Length(storage.text), scratch, console);
  EXPECT_EQ(AsString(storage.text), expected);
  EXPECT_EQ(std::string(storage.after, 4), "?=?=");
}

TEST(DecodeEncodedWords, DecodesHundredsOfWordsWithTextBetween) {
  // 292 words of the shortest form fill all but four characters of a line.
  std::string line;
  for (int i = 0; i < 292; ++i) {
    line += i % 3 == 0 ? "=??B?\?=" : "=??Q?\?=";
  }
  line += "tail";
  ASSERT_EQ(line.size(), 2048u);
  BoundedText<2048> text;
  std::memcpy(text.bytes, line.data(), line.size());
  CapturingConsole console;
  DecodeScratch scratch;
  DecodeEncodedWords(text, Length(text), scratch, console);
  EXPECT_EQ(AsString(text), "tail");

  std::string spaced, expected = "Subject:";
  spaced = "Subject:";
  for (int i = 0; i < 150; ++i) {
    spaced += " =?x?B?QQ==?=";
    expected += " A";
  }
  SetText(text, spaced);
  DecodeEncodedWords(text, Length(text), scratch, console);
  EXPECT_EQ(AsString(text), expected);
  EXPECT_EQ(console.printed, std::string(300, '='));
}

TEST(DecodeEncodedWords, ReadsNothingPastAFullLine) {
  struct Case {
    std::string end;  // the line's last characters; the bytes after the line are "?=?="
    std::string expected;
  };
  const Case kCases[] = {
      {"?Q? ?= =?x?Q?abc", "?Q? ?= =?x?Q?abc"},
      {"?= =?x?Q?abc?", "?= =?x?Q?abc?"},
      {"?Q? ?= =?x?Q?", "?Q? ?= =?x?Q?"},
      {"?Q? ?= =?x?Q", "?Q? ?= =?x?Q"},
      {"?Q? ?= =?x", "?Q? ?= =?x"},
      {"?Q? ?= =?", "?Q? ?= =?"},
      {"=?x?Q?ab?= =?y?Q?c", "ab =?y?Q?c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.end);
    struct {
      BoundedText<2048> text;
      char after[4] = {'?', '=', '?', '='};
    } storage;
    std::memset(storage.text.bytes, '.', sizeof storage.text.bytes);
    std::memcpy(storage.text.bytes + 2048 - c.end.size(), c.end.data(), c.end.size());
    CapturingConsole console;
    DecodeScratch scratch;
    DecodeEncodedWords(storage.text, Length(storage.text), scratch, console);
    std::string dots(2048 - c.end.size(), '.');
    EXPECT_EQ(AsString(storage.text), dots + c.expected);
    EXPECT_EQ(std::string(storage.after, 4), "?=?=");
    EXPECT_EQ(console.printed, "");
  }
}

}  // namespace
}  // namespace wrnidx
