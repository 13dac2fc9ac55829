// The read-ahead of the Windows build changes nothing the run prints or writes: the tool with its
// read-ahead workers and the tool without them (every file opened and read on the indexing
// thread) run over the same store, each in a process of its own, and every byte is compared; a
// message that cannot be opened ends the run at that message in both.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/win32/system.h"
#include "scoped_temp_dir.h"
#include "text_testing.h"

namespace wrnidx {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // path in UTF-8 -> bytes

struct ToolRun {
  DWORD exitCode = ~DWORD{0};
  std::string out;
  std::string err;
};

// The tool's builds, beside this test program.
fs::path BesideThisProgram(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / name;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HANDLE InheritedFile(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs `binary` with `words` in `directory`, standard input from NUL and its output into files
// of `scratch`, and waits for it.
ToolRun RunIn(const fs::path& directory, const fs::path& binary, const std::wstring& words,
              const fs::path& scratch) {
  const fs::path outPath = scratch / "out";
  const fs::path errPath = scratch / "err";
  HANDLE in = InheritedFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritedFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = InheritedFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring commandLine = L"\"" + binary.native() + L"\" " + words;
  PROCESS_INFORMATION process = {};
  ToolRun run;
  if (CreateProcessW(binary.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     directory.c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << binary.string() << ": error " << GetLastError();
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  run.out = ReadWhole(outPath);
  run.err = ReadWhole(errPath);
  return run;
}

class Win32ReadAheadTest : public ::testing::Test {
 protected:
  ~Win32ReadAheadTest() override {
    for (HANDLE handle : held_) {
      CloseHandle(handle);
    }
    // Read-only files stand in the way of the store's removal.
    for (const auto& entry : fs::recursive_directory_iterator(store_.root())) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  fs::path PathOf(std::string_view relative) {
    return fs::path(store_.root()) / fs::path(std::u8string(relative.begin(), relative.end()));
  }
  void Write(std::string_view relative, std::string_view bytes) {
    fs::path path = PathOf(relative);
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << relative;
  }
  // Held open by this process, as another program would hold it, with the sharing given.
  void Hold(std::string_view relative, DWORD sharing) {
    HANDLE handle = CreateFileW(PathOf(relative).c_str(), GENERIC_READ | GENERIC_WRITE, sharing,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << relative;
    held_.push_back(handle);
  }
  Files Snapshot() {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(store_.root())) {
      if (entry.is_regular_file()) {
        std::u8string name = entry.path().lexically_relative(store_.root()).generic_u8string();
        files[std::string(name.begin(), name.end())] = ReadWhole(entry.path());
      }
    }
    return files;
  }
  // The store as it was: files the run made removed, the ones it deleted or replaced back.
  void Restore(const Files& files) {
    const Files now = Snapshot();
    for (const auto& [name, bytes] : now) {
      if (!files.count(name)) {
        fs::remove(PathOf(name));
      }
    }
    for (const auto& [name, bytes] : files) {
      auto found = now.find(name);
      if (found == now.end() || found->second != bytes) {
        Write(name, bytes);
      }
    }
  }

  // Runs the tool without read-ahead workers and with them from the same store, and compares
  // all they print and write; the one-thread run's, for the case to check further.
  ToolRun ExpectSameOnBothPaths(const std::wstring& words) {
    const Files before = Snapshot();
    ToolRun oneThread =
        RunIn(store_.root(), BesideThisProgram(L"wrnidx_one_thread.exe"), words, scratch_.root());
    const Files afterOneThread = Snapshot();
    Restore(before);
    ToolRun readAhead =
        RunIn(store_.root(), BesideThisProgram(L"wrnidx.exe"), words, scratch_.root());
    EXPECT_EQ(readAhead.exitCode, oneThread.exitCode);
    EXPECT_BYTES_EQ(readAhead.out, oneThread.out);
    EXPECT_EQ(readAhead.err, oneThread.err);
    EXPECT_EQ(Snapshot(), afterOneThread);
    return oneThread;
  }

  // A message whose B word prints its pad character on the console.
  static std::string Padded(const std::string& id) {
    return "Message-ID: <" + id + ">\r\nSubject: =?iso-8859-1?B?5A==?=\r\n\r\nBody\r\n";
  }

  ScopedTempDir store_{"readahead"};
  ScopedTempDir scratch_{"readahead-output"};
  std::vector<HANDLE> held_;
};

TEST_F(Win32ReadAheadTest, GivesTheBytesOfTheOneThreadPath) {
  // Folders of more messages than the read-ahead holds at once.
  for (int folder = 0; folder < 3; ++folder) {
    for (int m = 0; m < 150; ++m) {
      std::string id = std::to_string(folder) + "." + std::to_string(m);
      Write(std::to_string(folder) + ".FLD/" + std::to_string(m) + ".art", Padded(id));
    }
  }
  // A header block longer than the first buffer, one the file ends inside, an empty message,
  // an empty one a writer holds open (a message being written: indexed, not deleted), a
  // read-only one, one whose name code page 437 has no letters for, a directory and a hidden
  // file of the pattern.
  Write("0.FLD/long.art", "Subject: x\r\n" + std::string(30000, 'X') + "\r\n\r\n");
  Write("1.FLD/cut.art", "Subject: no end\r\nFrom: a@b");
  Write("1.FLD/empty.art", "");
  Write("2.FLD/busy.art", "");
  Hold("2.FLD/busy.art", FILE_SHARE_READ | FILE_SHARE_WRITE);
  Write("2.FLD/locked.art", Padded("locked"));
  ASSERT_TRUE(SetFileAttributesW(PathOf("2.FLD/locked.art").c_str(), FILE_ATTRIBUTE_READONLY));
  Write("2.FLD/\xE2\x82\xAC.art", Padded("euro"));
  fs::create_directories(PathOf("1.FLD/dir.art"));
  Write("1.FLD/hidden.art", Padded("hidden"));
  ASSERT_TRUE(SetFileAttributesW(PathOf("1.FLD/hidden.art").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Write("OUTBOX.FLD/1.msg", Padded("out"));
  Write("COMP.GRP/1.art", Padded("news"));
  for (const wchar_t* words : {L"all", L"all -d"}) {
    SCOPED_TRACE(fs::path(words).string());
    ToolRun run = ExpectSameOnBothPaths(words);
    EXPECT_EQ(run.exitCode, 0u) << Visible(run.out) << run.err;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(Win32ReadAheadTest, MessageThatCannotBeOpenedEndsTheRunAtThatMessage) {
  for (int folder = 0; folder < 2; ++folder) {
    for (int m = 0; m < 100; ++m) {
      std::string id = std::to_string(folder) + "." + std::to_string(m);
      Write(std::to_string(folder) + ".FLD/" + std::to_string(m) + ".art", Padded(id));
    }
  }
  Write("LISTFOLD.DAT", "old list\r\n");
  // Held open without sharing: no other process may open it.
  Hold("1.FLD/57.art", 0);
  const std::string path = store_.DosPath("1.FLD") + "\\57.art";
  const std::string line = "Cannot open file : " + path + ". Dos Error Code 5\r\n";
  for (const wchar_t* words : {L"", L"-d"}) {
    SCOPED_TRACE(fs::path(words).string());
    ToolRun run = ExpectSameOnBothPaths(words);
    EXPECT_EQ(run.exitCode, 1u);
    // With -d the message's own path line comes right before the failure.
    const std::string end = words[0] == L'\0' ? line : path + "\r\n" + line;
    ASSERT_GE(run.out.size(), end.size()) << Visible(run.out);
    EXPECT_BYTES_EQ(run.out.substr(run.out.size() - end.size()), end);
    EXPECT_NE(run.err.find("57.art"), std::string::npos) << run.err;
    EXPECT_EQ(ReadWhole(PathOf("LISTFOLD.DAT")), "old list\r\n");
    // Nothing of the run is left where it failed: no bag file, no temporary one.
    std::size_t names = 0;
    for (const auto& entry : fs::directory_iterator(PathOf("1.FLD"))) {
      EXPECT_EQ(entry.path().extension(), ".art") << entry.path().string();
      ++names;
    }
    EXPECT_EQ(names, 100u);
  }
}

}  // namespace
}  // namespace wrnidx
