// The Windows host's names through its seam to Win32: the spelling each OEM code page gives a
// name, and what the host does where the system converts nothing or lists no short name. The
// code page is the seam's, so every code page runs here, whatever the system's own is.

#include "host/win32/system_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/win32/host.h"
#include "host/win32/text.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

// The system's calls, with the OEM code page a test chooses, and the conversions refusing
// what the system's documentation says it refuses: for UTF-8 and GB18030 any flag but
// WC_ERR_INVALID_CHARS (MB_ERR_INVALID_CHARS back), for the ISO-2022 pages any flag at all.
class CodePageCalls : public Win32SystemCalls {
 public:
  explicit CodePageCalls(UINT codePage) : codePage_(codePage) {}
  UINT OemCodePage() override { return codePage_; }
  int ToCodePage(UINT codePage, DWORD flags, const wchar_t* units, int count, char* bytes,
                 int capacity) override {
    if (!Allowed(codePage, flags, WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    return Win32SystemCalls::ToCodePage(codePage, flags, units, count, bytes, capacity);
  }
  int FromCodePage(UINT codePage, DWORD flags, const char* bytes, int count, wchar_t* units,
                   int capacity) override {
    if (!Allowed(codePage, flags, MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    return Win32SystemCalls::FromCodePage(codePage, flags, bytes, count, units, capacity);
  }

 private:
  static bool Allowed(UINT codePage, DWORD flags, DWORD invalidCharacters) {
    if (codePage == 65001 || codePage == 54936) {
      return (flags & ~invalidCharacters) == 0;
    }
    return !(codePage >= 50220 && codePage <= 50229) || flags == 0;
  }
  UINT codePage_;
};

std::string Repeated(std::string_view bytes, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) {
    repeated += bytes;
  }
  return repeated;
}

TEST(OemOfWide, ExactOnlyWhereTheSpellingStandsForTheNameInADosPath) {
  struct Case {
    UINT codePage;
    std::wstring name;
    NameKind kind;
    std::string bytes;  // what the conversion gives
    bool exact;
  };
  const std::wstring kana128 = std::wstring(128, L'\u30A2');  // 83 41 each in code page 932
  const Case kCases[] = {
      {437, L"INBOX.FLD", NameKind::kDirectory, "INBOX.FLD", true},
      {437, L"\u00E4.art", NameKind::kFile, "\x84.art", true},
      {437, L"\u0151.art", NameKind::kFile, "?.art", false},  // no look-alike "o"
      {437, L"\u20AC.art", NameKind::kFile, "?.art", false},
      {850, L"\u00E4\u00D8.art", NameKind::kFile, "\x84\x9D.art", true},
      {852, L"\u0151.art", NameKind::kFile, "\x8B.art", true},
      {852, L"\u0141.FLD", NameKind::kDirectory, "\x9D.FLD", true},
      {852, L"\u20AC.art", NameKind::kFile, "?.art", false},
      {866, L"\u0416\u0443\u043A.art", NameKind::kFile, "\x86\xE3\xAA.art", true},
      {866, L"\u0436\u0443\u043A.fld", NameKind::kDirectory, "\xA6\xE3\xAA.fld", true},
      // Trail bytes: 0x5C in a name of any kind, a..z in a directory's.
      {932, L"\u30BD.art", NameKind::kFile, "\x83\\.art", false},
      {932, L"\u8868.art", NameKind::kFile, "\x95\\.art", false},
      {932, L"\u30D5.art", NameKind::kFile, "\x83t.art", true},
      {932, L"\u30D5.FLD", NameKind::kDirectory, "\x83t.FLD", false},
      {932, L"\u30A2.FLD", NameKind::kDirectory, "\x83\x41.FLD", true},
      {932, L"a\u30A2.fld", NameKind::kDirectory, "a\x83\x41.fld", true},
      {932, kana128.substr(0, 125) + L".art", NameKind::kFile, Repeated("\x83\x41", 125) + ".art",
       true},
      {932, kana128 + L".art", NameKind::kFile, Repeated("\x83\x41", 128) + ".art", false},
      // UTF-8 takes no best-fit flag and no default character.
      {65001, L"\u0151.art", NameKind::kFile, "\xC5\x91.art", true},
      {65001, L"\u30D5.FLD", NameKind::kDirectory, "\xE3\x83\x95.FLD", true},
      {65001, L"\xD800.art", NameKind::kFile, "", false},  // a lone surrogate
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", case " << (&c - kCases));
    CodePageCalls calls(c.codePage);
    BoundedText<3 * 255 + 1> oem;
    OemText text = OemOfWide(calls, c.name.data(), c.name.size(), c.kind, oem);
    EXPECT_EQ(text.exact, c.exact);
    EXPECT_EQ(Visible(std::string(oem.bytes, text.length)), Visible(c.bytes));
  }
}

// A store directory of its own as the current directory, for a host made in the test.
class Win32SeamTest : public ::testing::Test {
 protected:
  Win32SeamTest() : before_(fs::current_path()) {}
  ~Win32SeamTest() override {
    std::error_code ignored;
    fs::current_path(before_, ignored);
  }
  void Write(const std::wstring& relative) {
    fs::path path = fs::path(std::u8string(reinterpret_cast<const char8_t*>(dir_.root().data()),
                                           dir_.root().size())) /
                    relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "Message-ID: <m@x>\r\n\r\nbody\r\n";
  }
  void Enter(const std::wstring& relative) {
    fs::current_path(fs::path(std::u8string(reinterpret_cast<const char8_t*>(dir_.root().data()),
                                            dir_.root().size())) /
                     relative);
  }
  // Starts a search for the messages of the current directory, as the reindexer asks for them.
  static bool FindFirstMessage(Host& host, DirSearch& search) {
    BoundedText<256> current;
    host.CurrentDirectory(current);
    std::string pattern = AsString(current) + "\\*.art";
    return host.FindFirst(ViewOf(pattern), 0x21, search);
  }

  ScopedTempDir dir_{"seam"};
  fs::path before_;
};

// Converts nothing beyond ASCII, as a system could refuse to.
class NoConversion : public Win32SystemCalls {
 public:
  int ToCodePage(UINT, DWORD, const wchar_t*, int, char*, int) override {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
};

// Also lists no short name, as a volume that keeps none.
class NoConversionNoShortName : public NoConversion {
 public:
  HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW& entry) override {
    HANDLE handle = NoConversion::FindFirst(pattern, entry);
    entry.cAlternateFileName[0] = L'\0';
    return handle;
  }
  BOOL FindNext(HANDLE search, WIN32_FIND_DATAW& entry) override {
    BOOL found = NoConversion::FindNext(search, entry);
    entry.cAlternateFileName[0] = L'\0';
    return found;
  }
};

// And takes every entry for gone.
class NothingThere : public NoConversionNoShortName {
 public:
  DWORD Attributes(const wchar_t*) override {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
};

TEST_F(Win32SeamTest, NameWithoutSpellingIsPassedOverOnlyWhenTheSystemSaysItIsGone) {
  Write(L"A.FLD\\\u20AC.art");
  Write(L"A.FLD\\1.art");
  Enter(L"A.FLD");
  NothingThere calls;
  std::unique_ptr<Host> host = MakeWin32Host(0, calls);
  DirSearch search;
  ASSERT_TRUE(FindFirstMessage(*host, search));
  EXPECT_EQ(AsString(search.name), "1.art");
  EXPECT_FALSE(host->FindNext(search));
}

TEST_F(Win32SeamTest, NameTheSystemCannotConvertIsReturnedByItsShortName) {
  Write(L"A.FLD\\\u20AC.art");
  Enter(L"A.FLD");
  NoConversion calls;
  std::unique_ptr<Host> host = MakeWin32Host(0, calls);
  DirSearch search;
  ASSERT_TRUE(FindFirstMessage(*host, search));
  // Wine's short name for it; Windows makes another, as long as it is 8.3 and ASCII.
  std::string name = AsString(search.name);
  EXPECT_EQ(name.size(), 12u) << name;
  EXPECT_EQ(name.substr(8), ".ART");
  EXPECT_FALSE(host->FindNext(search));
}

TEST_F(Win32SeamTest, NameWithoutConversionOrShortNameEndsTheRunNamingIt) {
  Write(L"A.FLD\\\u20AC.art");
  Write(L"A.FLD\\1.art");
  Enter(L"A.FLD");
  // The death test runs the case again in a process of its own, with a directory of its own.
  const std::string line =
      "Cannot search directory : C:\\\\.*\\\\A\\.FLD\\\\\\?\\.art\\. Dos Error Code 2";
  EXPECT_EXIT(
      {
        // The failure line goes to standard output, which the death test does not see.
        SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
        NoConversionNoShortName calls;
        std::unique_ptr<Host> host = MakeWin32Host(0, calls);
        DirSearch search;
        int found = 0;
        for (bool more = FindFirstMessage(*host, search); more;
             more = host->FindNext(search)) {
          ++found;
        }
        std::exit(10 + found);  // every entry returned and none failed: not what is asked
      },
      testing::ExitedWithCode(1), line);
}

}  // namespace
}  // namespace wrnidx
